// JpegLsCodec: CharLS's C interface, its decoded samples (one byte each up
// to 8 bits, two bytes above) widened or narrowed to Bits Allocated and put
// in the asked layout.

#include "kalep/image/JpegLsCodec.h"

#include "kalep/Exception.h"

#include <charls/charls.h>

#include <cstring>
#include <memory>

namespace kalep {

namespace {

// Decodes and encodes single JPEG-LS frames through CharLS, moving samples between the library's
// packing and the one the attributes and layout describe. Decoding compares the stream header with
// the attributes before any pixel is decoded, then writes straight into the caller's buffer or,
// when sample width or layout differ, goes through a staging buffer. Encoding scans the samples to
// settle the precision, repacks them if needed, and runs the library a second time with a larger
// buffer if the first was too small. Library error codes become exceptions, and the handles are
// released as those unwind.
[[noreturn]] void fail(const std::string& what) { throw Exception("JPEG-LS: " + what); }

// Turns a library code into an exception whose text is the step followed by CharLS's own message,
// so each call below needs no branch of its own.
void check(charls_jpegls_errc code, const char* step) {
    if (code != charls::jpegls_errc::success) {
        fail(formatString("%s: %s", step, charls_get_error_message(code)));
    }
}

// Lets unique_ptr own the C handle, so it is destroyed also when a check throws halfway.
struct DecoderFree {
    void operator()(charls_jpegls_decoder* decoder) const { charls_jpegls_decoder_destroy(decoder); }
};
struct EncoderFree {
    void operator()(charls_jpegls_encoder* encoder) const { charls_jpegls_encoder_destroy(encoder); }
};

// Sample s of pixel p in a frame of `pixels` pixels with `samples` samples.
inline std::size_t sampleIndex(std::size_t p, std::size_t s, std::size_t pixels, std::size_t samples, bool planar) {
    // With 4 pixels of 3 samples, sample 2 of pixel 1 is at 2 * 4 + 1 = 9 when planar and at 1 * 3
    // + 2 = 5 when interleaved. The result counts samples, so callers multiply it by the sample
    // width.
    return planar ? s * pixels + p : p * samples + s;
}

}  // namespace

void JpegLsCodec::decode(const std::uint8_t* data, std::size_t size, const ImageAttributes& attributes,
                         std::uint8_t* output, std::size_t outputSize, SampleLayout layout) {
    // Checked before anything is decoded, because the writes below rely on the frame size alone.
    if (outputSize < attributes.frameSize()) {
        fail("出力バッファがフレームより小さいです");
    }
    if (attributes.bitsAllocated() != 8 && attributes.bitsAllocated() != 16) {
        fail(formatString("Bits Allocated %u の JPEG-LS は展開できません", attributes.bitsAllocated()));
    }
    const std::unique_ptr<charls_jpegls_decoder, DecoderFree> decoder(charls_jpegls_decoder_create());
    if (!decoder) {
        fail("デコーダを作れません");
    }
    check(charls_jpegls_decoder_set_source_buffer(decoder.get(), data, size), "ストリーム");
    check(charls_jpegls_decoder_read_header(decoder.get()), "ヘッダ");
    charls_frame_info info{};
    check(charls_jpegls_decoder_get_frame_info(decoder.get(), &info), "フレーム情報");
    const std::uint32_t samples = attributes.samplesPerPixel();
    if (info.width != attributes.columns() || info.height != attributes.rows() ||
        static_cast<std::uint32_t>(info.component_count) != samples) {
        fail(formatString("ストリームの %u x %u、成分 %d 個は Columns %u x Rows %u、Samples per Pixel %u と合いません",
                          info.width, info.height, info.component_count, attributes.columns(), attributes.rows(),
                          samples));
    }
    // The precision is held against Bits Allocated, not Bits Stored, since encode may have raised
    // it to the whole sample.
    if (info.bits_per_sample < 2 || static_cast<std::uint32_t>(info.bits_per_sample) > attributes.bitsAllocated()) {
        fail(formatString("精度 %d ビットは Bits Allocated %u と合いません", info.bits_per_sample,
                          attributes.bitsAllocated()));
    }
    charls_interleave_mode mode{};
    check(charls_jpegls_decoder_get_interleave_mode(decoder.get(), &mode), "インターリーブ");
    // The precision is at most Bits Allocated, so codecBytes never exceeds outBytes: samples are
    // copied or widened from one byte to two.
    const std::size_t codecBytes = info.bits_per_sample > 8 ? 2 : 1;
    const std::size_t outBytes = attributes.bytesPerSample();
    const std::size_t pixels = static_cast<std::size_t>(attributes.pixelCount());
    const std::size_t total = pixels * samples * codecBytes;
    size_t needed = 0;
    // The stride of 0 means rows without padding, here and in the decode calls, which is what
    // makes the size comparable with total.
    check(charls_jpegls_decoder_get_destination_size(decoder.get(), 0, &needed), "出力の大きさ");
    if (needed != total) {
        fail(formatString("出力 %zu バイトはフレームの %zu バイトと合いません", needed, total));
    }
    // CharLS gives the components by plane for no interleave, by pixel
    // otherwise (line interleaved scans too).
    const bool codecPlanar = mode == charls::interleave_mode::none && samples > 1;
    // With one sample per pixel both layouts are the same bytes, so planar counts only above one
    // and the direct path stays open.
    const bool wantPlanar = layout == SampleLayout::Planar && samples > 1;
    // Width and layout already match, so the library fills the caller's buffer without a copy. A
    // stream that fails partway may leave part of a frame in output.
    if (codecBytes == outBytes && codecPlanar == wantPlanar) {
        check(charls_jpegls_decoder_decode_to_buffer(decoder.get(), output, total, 0), "展開");
        return;
    }
    std::vector<std::uint8_t> stage(total);
    check(charls_jpegls_decoder_decode_to_buffer(decoder.get(), stage.data(), stage.size(), 0), "展開");
    for (std::size_t p = 0; p < pixels; ++p) {
        for (std::size_t s = 0; s < samples; ++s) {
            const std::size_t from = sampleIndex(p, s, pixels, samples, codecPlanar) * codecBytes;
            const std::size_t to = sampleIndex(p, s, pixels, samples, wantPlanar) * outBytes;
            // A one-byte sample leaves the upper byte zero: 200 from an 8-bit stream becomes C8 00
            // at 16 bits allocated. Streams from encode need no sign extension here, as it raises
            // the precision when upper bits are set.
            const unsigned value = codecBytes == 2 ? stage[from] | (stage[from + 1] << 8) : stage[from];
            output[to] = static_cast<std::uint8_t>(value & 0xFF);
            if (outBytes == 2) {
                output[to + 1] = static_cast<std::uint8_t>(value >> 8);
            }
        }
    }
}

std::vector<std::uint8_t> JpegLsCodec::encode(const std::uint8_t* frame, std::size_t size,
                                              const ImageAttributes& attributes, SampleLayout layout,
                                              int nearLossless) {
    const std::uint32_t allocated = attributes.bitsAllocated();
    const std::uint32_t samples = attributes.samplesPerPixel();
    if (allocated != 8 && allocated != 16) {
        fail(formatString("Bits Allocated %u は符号化できません(8 か 16 のみ)", allocated));
    }
    if (attributes.bitsStored() < 2) {
        fail(formatString("Bits Stored %u は符号化できません(2 ビット以上)", attributes.bitsStored()));
    }
    // Only the outer range is tested here; whether the bound suits the precision is left to the
    // library, whose refusal comes back through check.
    if (nearLossless < 0 || nearLossless > 255) {
        fail(formatString("near 値 %d は 0 から 255 までです", nearLossless));
    }
    // Palette indices are not intensities: an index off by one can name an unrelated colour.
    if (nearLossless > 0 && attributes.photometricInterpretation() == "PALETTE COLOR") {
        fail("PALETTE COLOR の索引は非可逆に符号化できません");
    }
    if (size < attributes.frameSize()) {
        fail("フレームのバイトが足りません");
    }
    const std::size_t pixels = static_cast<std::size_t>(attributes.pixelCount());
    const std::size_t count = pixels * samples;
    const std::size_t inBytes = allocated / 8;
    // Precision: Bits Stored, or the whole sample when any sample uses the
    // bits above it.
    std::uint32_t precision = attributes.bitsStored();
    // For 12 bits stored the limit is 4095.
    const std::uint32_t limit = precision >= 16 ? 0xFFFFu : (1u << precision) - 1;
    // Stops at the first sample above the limit, and does not run when Bits Stored fills the
    // sample. With 12 bits in 16, a sign-extended -1 reads as 0xFFFF, exceeds 4095 and makes the
    // precision 16.
    for (std::size_t i = 0; i < count && precision < allocated; ++i) {
        const unsigned value = inBytes == 2 ? frame[2 * i] | (frame[2 * i + 1] << 8) : frame[i];
        if (value > limit) {
            precision = allocated;
        }
    }
    // Follows the settled precision, not Bits Allocated: 8-bit values held in 16-bit samples are
    // passed as one byte each.
    const std::size_t codecBytes = precision > 8 ? 2 : 1;
    const bool planar = layout == SampleLayout::Planar && samples > 1;
    std::vector<std::uint8_t> stage;
    const std::uint8_t* source = frame;
    // An interleaved frame of the right width is handed over as it is. Otherwise stage receives a
    // copy that is interleaved whatever the input layout, to match the interleave mode set below.
    if (codecBytes != inBytes || planar) {
        stage.resize(count * codecBytes);
        for (std::size_t p = 0; p < pixels; ++p) {
            for (std::size_t s = 0; s < samples; ++s) {
                const std::size_t from = sampleIndex(p, s, pixels, samples, planar) * inBytes;
                const std::size_t to = (p * samples + s) * codecBytes;
                const unsigned value = inBytes == 2 ? frame[from] | (frame[from + 1] << 8) : frame[from];
                stage[to] = static_cast<std::uint8_t>(value & 0xFF);
                if (codecBytes == 2) {
                    stage[to + 1] = static_cast<std::uint8_t>(value >> 8);
                }
            }
        }
        // The pointer stays valid for both attempts because stage is not resized after this.
        source = stage.data();
    }
    // One encode into a buffer of capacity bytes; the library's code.
    std::vector<std::uint8_t> encoded;
    size_t written = 0;
    const auto encodeInto = [&](std::size_t capacity) -> charls_jpegls_errc {
        // Each attempt gets a new encoder, so a retry carries nothing over from the failed one.
        const std::unique_ptr<charls_jpegls_encoder, EncoderFree> encoder(charls_jpegls_encoder_create());
        if (!encoder) {
            fail("エンコーダを作れません");
        }
        charls_frame_info info{};
        info.width = attributes.columns();
        info.height = attributes.rows();
        info.bits_per_sample = static_cast<std::int32_t>(precision);
        info.component_count = static_cast<std::int32_t>(samples);
        check(charls_jpegls_encoder_set_frame_info(encoder.get(), &info), "フレーム情報");
        check(charls_jpegls_encoder_set_near_lossless(encoder.get(), nearLossless), "near 値");
        check(charls_jpegls_encoder_set_interleave_mode(
                  encoder.get(), samples > 1 ? charls::interleave_mode::sample : charls::interleave_mode::none),
              "インターリーブ");
        // Zero asks for the library's own estimate, which depends on the frame information set
        // above and so must come after it.
        if (capacity == 0) {
            check(charls_jpegls_encoder_get_estimated_destination_size(encoder.get(), &capacity), "出力の見積もり");
        }
        // The encoder writes into this storage, so encoded must not be resized again until the
        // encode call has returned.
        encoded.assign(capacity, 0);
        check(charls_jpegls_encoder_set_destination_buffer(encoder.get(), encoded.data(), encoded.size()), "出力");
        const charls_jpegls_errc code =
            charls_jpegls_encoder_encode_from_buffer(encoder.get(), source, count * codecBytes, 0);
        // Only the encode result is returned rather than thrown, so that the caller can react to a
        // short buffer. On failure written keeps its value of 0.
        if (code == charls::jpegls_errc::success) {
            check(charls_jpegls_encoder_get_bytes_written(encoder.get(), &written), "出力の長さ");
        }
        return code;
    };
    charls_jpegls_errc code = encodeInto(0);
    if (code == charls::jpegls_errc::destination_buffer_too_small) {
        // The library's estimate is too small for samples that do not
        // compress (noise at full depth). A sample's code is at most
        // 2 x (precision + max(8, precision)) bits, four times its bytes,
        // plus the stuffed bits after 0xFF bytes and the markers.
        code = encodeInto(count * codecBytes * 5 + 4096);
    }
    // Covers both attempts: any other failure of the first, or whatever the second returned.
    check(code, "符号化");
    // Cuts the buffer from its capacity to the bytes really written.
    encoded.resize(written);
    return encoded;
}

}  // namespace kalep
