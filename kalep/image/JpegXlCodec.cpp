// JpegXlCodec: libjxl's decoder and encoder over whole buffers. libjxl
// gives and takes 8- and 16-bit samples scaled to the full range of the
// type, so samples of fewer bits are scaled to and from it (exactly: the
// rounding is undone by rounding back).

#include "kalep/image/JpegXlCodec.h"

#include "kalep/Exception.h"
#include "kalep/image/FrameSamples.h"
#include "kalep/io/LittleEndian.h"

#include <jxl/decode.h>
#include <jxl/encode.h>

#include <memory>
#include <string>

namespace kalep {

namespace {

// Converts single frames to and from JPEG XL with libjxl, using an interleaved buffer of
// full-range samples between the caller's frame and the library. Decoding runs the library's event
// loop, checks the header when it arrives, and afterwards scales each sample back to the stream's
// depth, restores the sign bits and places it in the wanted layout. Encoding does the reverse: it
// gathers the samples, settles the depth, scales them up and compresses losslessly. The depth
// written to the header is what lets decoding undo the scaling.
[[noreturn]] void fail(const std::string& what) { throw Exception("JPEG XL: " + what); }

// Frees the decoder on every way out, including the exceptions thrown inside the event loop.
struct DecoderDeleter {
    void operator()(JxlDecoder* decoder) const { JxlDecoderDestroy(decoder); }
};
struct EncoderDeleter {
    void operator()(JxlEncoder* encoder) const { JxlEncoderDestroy(encoder); }
};


// Run first by both directions. The code after it relies on one- or two-byte samples and on 1 or 3
// channels that are grey or colour.
void checkShape(const ImageAttributes& attributes) {
    if (attributes.bitsAllocated() != 8 && attributes.bitsAllocated() != 16) {
        fail(formatString("Bits Allocated %u は扱えません(8 か 16)", attributes.bitsAllocated()));
    }
    if (attributes.samplesPerPixel() != 1 && attributes.samplesPerPixel() != 3) {
        fail(formatString("Samples per Pixel %u は扱えません(1 か 3)", attributes.samplesPerPixel()));
    }
}

}  // namespace

void JpegXlCodec::decode(const std::uint8_t* data, std::size_t size, const ImageAttributes& attributes,
                         std::uint8_t* output, std::size_t outputSize, SampleLayout layout) {
    checkShape(attributes);
    if (outputSize < attributes.frameSize()) {
        fail(formatString("出力先 %zu バイトはフレーム %llu バイトより小さいです", outputSize,
                          static_cast<unsigned long long>(attributes.frameSize())));
    }
    // Data too short to tell is refused here as well, since only the two positive answers pass.
    const JxlSignature signature = JxlSignatureCheck(data, size);
    if (signature != JXL_SIG_CODESTREAM && signature != JXL_SIG_CONTAINER) {
        fail(formatString("コードストリームでもコンテナでもありません(%zu バイト)", size));
    }
    std::unique_ptr<JxlDecoder, DecoderDeleter> decoder(JxlDecoderCreate(nullptr));
    // Keeping the orientation leaves the pixels as coded; otherwise the decoder would turn the
    // image by its orientation tag and could swap width and height. Only the header and the
    // finished image are subscribed to, so other events do not reach the loop.
    if (!decoder || JxlDecoderSubscribeEvents(decoder.get(), JXL_DEC_BASIC_INFO | JXL_DEC_FULL_IMAGE) != JXL_DEC_SUCCESS ||
        JxlDecoderSetKeepOrientation(decoder.get(), JXL_TRUE) != JXL_DEC_SUCCESS ||
        JxlDecoderSetInput(decoder.get(), data, size) != JXL_DEC_SUCCESS) {
        fail("デコーダを設定できません");
    }
    // The whole stream was given above, so the decoder is told that no more bytes will follow.
    JxlDecoderCloseInput(decoder.get());

    const std::uint32_t samples = attributes.samplesPerPixel();
    const std::size_t pixels = static_cast<std::size_t>(attributes.pixelCount());
    const std::size_t bytes = attributes.bytesPerSample();
    // The byte order is fixed to match readUInt16 below, and alignment 0 leaves the rows unpadded.
    const JxlPixelFormat format{samples, bytes == 1 ? JXL_TYPE_UINT8 : JXL_TYPE_UINT16, JXL_LITTLE_ENDIAN, 0};
    std::vector<std::uint8_t> image;
    std::uint32_t depth = 0;
    bool decoded = false;
    // Expected order: the header, the request for a buffer, the full image. The loop ends at the
    // first full image, so later frames are not decoded.
    while (!decoded) {
        const JxlDecoderStatus status = JxlDecoderProcessInput(decoder.get());
        switch (status) {
        case JXL_DEC_BASIC_INFO: {
            // The header is checked before the decoder allocates the image.
            JxlBasicInfo info;
            if (JxlDecoderGetBasicInfo(decoder.get(), &info) != JXL_DEC_SUCCESS) {
                fail("ヘッダを読めません");
            }
            if (info.xsize != attributes.columns() || info.ysize != attributes.rows()) {
                fail(formatString("画像の大きさ %u x %u が Columns x Rows %u x %u と合いません", info.xsize,
                                  info.ysize, attributes.columns(), attributes.rows()));
            }
            // Extra channels such as alpha have no place in the output frame, so a stream that has
            // them is refused.
            if (info.num_color_channels != samples || info.num_extra_channels != 0) {
                fail(formatString("チャンネル数 %u (ほかに %u) が Samples per Pixel %u と合いません",
                                  info.num_color_channels, info.num_extra_channels, samples));
            }
            // Only integer samples are taken. The bounds keep depth between 1 and 16, so depthMax
            // below is neither zero nor larger than typeMax.
            if (info.exponent_bits_per_sample != 0 || info.bits_per_sample < 1 ||
                info.bits_per_sample > attributes.bitsAllocated()) {
                fail(formatString("精度 %u ビットが Bits Allocated %u に収まりません", info.bits_per_sample,
                                  attributes.bitsAllocated()));
            }
            depth = info.bits_per_sample;
            break;
        }
        case JXL_DEC_NEED_IMAGE_OUT_BUFFER: {
            std::size_t needed = 0;
            // The conversion loop below indexes image by this same product, so a different size
            // must not get past here.
            if (JxlDecoderImageOutBufferSize(decoder.get(), &format, &needed) != JXL_DEC_SUCCESS ||
                needed != pixels * samples * bytes) {
                fail("出力の大きさが合いません");
            }
            // The decoder keeps a pointer into image, which is therefore not resized again.
            image.resize(needed);
            if (JxlDecoderSetImageOutBuffer(decoder.get(), &format, image.data(), image.size()) != JXL_DEC_SUCCESS) {
                fail("出力先を設定できません");
            }
            break;
        }
        case JXL_DEC_FULL_IMAGE:
            decoded = true;
            break;
        case JXL_DEC_NEED_MORE_INPUT:
            // fail does not return, so this case and the ones after it need no break.
            fail("データが途中で終わっています");
        case JXL_DEC_SUCCESS:
            // Success before any full image means the stream ended without one.
            fail("画像がありません");
        case JXL_DEC_ERROR:
            fail("展開できません");
        default:
            fail(formatString("思わぬ状態 %d です", static_cast<int>(status)));
        }
    }
    if (image.empty()) {
        fail("画像がありません");
    }
    // Full range of the type back to the stream's depth, then sign
    // extension from Bits Stored for a signed image.
    const std::uint32_t typeMax = bytes == 1 ? 0xFFu : 0xFFFFu;
    const std::uint32_t depthMax = (1u << depth) - 1;
    const std::uint32_t stored = attributes.bitsStored();
    // A depth above Bits Stored means the stream carries whole samples with their sign bits
    // already in place, so nothing is extended.
    const bool extend = attributes.isSigned() && depth <= stored;
    const std::uint32_t signBit = 1u << (stored - 1);
    for (std::size_t p = 0; p < pixels; ++p) {
        for (std::uint32_t c = 0; c < samples; ++c) {
            const std::uint8_t* in = image.data() + (p * samples + c) * bytes;
            const std::uint32_t full = bytes == 1 ? in[0] : le::readUInt16(in);
            // Adding half the divisor rounds to nearest. At depth 12 a full-range 32776 gives
            // (32776 * 4095 + 32767) / 65535 = 2048, the value that encode scaled up. The product
            // fits 32 bits, as depthMax is at most 32767 whenever this branch is taken with 16-bit
            // samples.
            std::uint32_t value = depthMax == typeMax ? full : (full * depthMax + typeMax / 2) / typeMax;
            // With 12 bits stored, 0x800 has the sign bit set, gains every bit from 12 upwards and
            // is written as 0xF800, which is -2048.
            if (extend && (value & signBit) != 0) {
                value |= ~((signBit << 1) - 1);
            }
            // image is interleaved, so the requested layout matters only for the output position.
            std::uint8_t* out = output + sampleOffset(p, c, samples, pixels, bytes, layout);
            if (bytes == 1) {
                out[0] = static_cast<std::uint8_t>(value);
            } else {
                le::writeUInt16(out, static_cast<std::uint16_t>(value));
            }
        }
    }
}

std::vector<std::uint8_t> JpegXlCodec::encode(const std::uint8_t* frame, std::size_t size,
                                              const ImageAttributes& attributes, SampleLayout layout) {
    checkShape(attributes);
    if (size < attributes.frameSize()) {
        fail(formatString("フレームは %llu バイト必要です(%zu バイト)",
                          static_cast<unsigned long long>(attributes.frameSize()), size));
    }
    const std::uint32_t samples = attributes.samplesPerPixel();
    const std::size_t pixels = static_cast<std::size_t>(attributes.pixelCount());
    const std::size_t bytes = attributes.bytesPerSample();
    const std::uint32_t allocated = attributes.bitsAllocated();
    const std::uint32_t stored = attributes.bitsStored();
    const std::uint32_t allocatedMask = bytes == 1 ? 0xFFu : 0xFFFFu;
    const std::uint32_t storedMask = (1u << stored) - 1;
    // The depth is Bits Stored if every sample is within it (a signed one
    // sign-extended from it).
    std::vector<std::uint32_t> values(pixels * samples);
    bool fitsStored = true;
    for (std::size_t p = 0; p < pixels; ++p) {
        for (std::uint32_t c = 0; c < samples; ++c) {
            const std::uint8_t* in = frame + sampleOffset(p, c, samples, pixels, bytes, layout);
            const std::uint32_t value = bytes == 1 ? in[0] : le::readUInt16(in);
            // Rebuilds what the sample would be if only its stored bits counted. For signed 12 in
            // 16 bits, 0xF800 gives 0x800, then 0xF800 again, and fits. An unsigned 0x1005 gives
            // 0x005, differs, and forces the depth to 16.
            std::uint32_t expected = value & storedMask;
            if (attributes.isSigned() && stored < allocated && (expected & (1u << (stored - 1))) != 0) {
                expected |= allocatedMask & ~storedMask;
            }
            // One misfit decides for the whole frame, but the loop runs on because values must be
            // filled completely.
            fitsStored = fitsStored && expected == value;
            values[p * samples + c] = value;
        }
    }
    const std::uint32_t depth = fitsStored ? stored : allocated;
    const std::uint32_t depthMask = depth == 32 ? 0xFFFFFFFFu : (1u << depth) - 1;
    const std::uint32_t typeMax = allocatedMask;
    std::vector<std::uint8_t> image(pixels * samples * bytes);
    for (std::size_t i = 0; i < values.size(); ++i) {
        // Drops the sign extension, which decode puts back from Bits Stored.
        const std::uint32_t value = values[i] & depthMask;
        // Stretches 0..depthMask over the full type: at depth 12, 4095 becomes 65535 and 2048
        // becomes (2048 * 65535 + 2047) / 4095 = 32776. When depth fills the type the value passes
        // unchanged.
        const std::uint32_t full =
            depthMask == typeMax ? value : static_cast<std::uint32_t>((std::uint64_t{value} * typeMax + depthMask / 2) / depthMask);
        if (bytes == 1) {
            image[i] = static_cast<std::uint8_t>(full);
        } else {
            le::writeUInt16(image.data() + 2 * i, static_cast<std::uint16_t>(full));
        }
    }
    values.clear();

    std::unique_ptr<JxlEncoder, EncoderDeleter> encoder(JxlEncoderCreate(nullptr));
    if (!encoder) {
        fail("エンコーダを作れません");
    }
    JxlBasicInfo info;
    // Fills in the library's defaults first, so the fields not set below hold valid values.
    JxlEncoderInitBasicInfo(&info);
    info.xsize = attributes.columns();
    info.ysize = attributes.rows();
    info.bits_per_sample = depth;
    info.exponent_bits_per_sample = 0;
    info.num_color_channels = samples;
    info.num_extra_channels = 0;
    info.alpha_bits = 0;
    // Keeps the samples in their own colour space; the lossy internal colour transform would
    // prevent an exact round trip.
    info.uses_original_profile = JXL_TRUE;
    JxlColorEncoding colour;
    // Merely labels the samples as grey or RGB: they are not converted, and the photometric
    // interpretation is not recorded in the stream.
    JxlColorEncodingSetToSRGB(&colour, samples == 1 ? JXL_TRUE : JXL_FALSE);
    JxlEncoderFrameSettings* settings = nullptr;
    // The order matters: basic info comes before the colour encoding, and the settings must exist
    // before lossless is set on them. They belong to the encoder and are not freed separately.
    if (JxlEncoderSetBasicInfo(encoder.get(), &info) != JXL_ENC_SUCCESS ||
        JxlEncoderSetColorEncoding(encoder.get(), &colour) != JXL_ENC_SUCCESS ||
        (settings = JxlEncoderFrameSettingsCreate(encoder.get(), nullptr)) == nullptr ||
        JxlEncoderSetFrameLossless(settings, JXL_TRUE) != JXL_ENC_SUCCESS) {
        fail("エンコーダを設定できません");
    }
    const JxlPixelFormat format{samples, bytes == 1 ? JXL_TYPE_UINT8 : JXL_TYPE_UINT16, JXL_LITTLE_ENDIAN, 0};
    if (JxlEncoderAddImageFrame(settings, &format, image.data(), image.size()) != JXL_ENC_SUCCESS) {
        fail("フレームを渡せません");
    }
    // Without this the encoder would wait for further frames and not finish the stream.
    JxlEncoderCloseInput(encoder.get());
    std::vector<std::uint8_t> out(64 * 1024);
    std::uint8_t* next = out.data();
    std::size_t available = out.size();
    for (;;) {
        const JxlEncoderStatus status = JxlEncoderProcessOutput(encoder.get(), &next, &available);
        if (status == JXL_ENC_SUCCESS) {
            break;
        }
        if (status != JXL_ENC_NEED_MORE_OUTPUT) {
            fail("符号化できません");
        }
        // The offset is taken before resizing, because resize may move the storage and leave next
        // dangling. If all 65536 bytes are used, the buffer grows to 131072 and 65536 are
        // available again.
        const std::size_t used = static_cast<std::size_t>(next - out.data());
        out.resize(out.size() * 2);
        next = out.data() + used;
        available = out.size() - used;
    }
    // next stands just past the last byte written, so this drops the unused tail.
    out.resize(static_cast<std::size_t>(next - out.data()));
    return out;
}

}  // namespace kalep
