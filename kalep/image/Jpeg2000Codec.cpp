// Jpeg2000Codec: OpenJPEG over memory streams, with the frame's attributes
// checked against the stream's header before anything is decoded.

#include "kalep/image/Jpeg2000Codec.h"

#include "kalep/Exception.h"
#include "kalep/image/FrameSamples.h"
#include "kalep/io/LittleEndian.h"

#include <openjpeg.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

namespace kalep {

namespace {

// Errors raised here share this prefix. Because it never returns, functions such as jp2Codestream
// and encode can end in a failure without a return statement.
[[noreturn]] void fail(const std::string& what) { throw Exception("JPEG 2000: " + what); }

// The three deleters let unique_ptr release the library's objects when a check throws halfway
// through decoding or encoding.
struct CodecDeleter {
    void operator()(opj_codec_t* codec) const { opj_destroy_codec(codec); }
};
struct StreamDeleter {
    void operator()(opj_stream_t* stream) const { opj_stream_destroy(stream); }
};
struct ImageDeleter {
    void operator()(opj_image_t* image) const { opj_image_destroy(image); }
};
using CodecPtr = std::unique_ptr<opj_codec_t, CodecDeleter>;
using StreamPtr = std::unique_ptr<opj_stream_t, StreamDeleter>;
using ImagePtr = std::unique_ptr<opj_image_t, ImageDeleter>;

// The library's first error message is kept for ours; warnings and
// information are dropped (nothing goes to standard error).
void keepError(const char* message, void* user) {
    // user is the string that quiet registered. Once it holds text, later messages are dropped.
    std::string& kept = *static_cast<std::string*>(user);
    if (kept.empty() && message != nullptr) {
        kept = message;
        // Trailing newlines and spaces are cut because failWith puts this text at the end of an
        // exception message.
        while (!kept.empty() && (kept.back() == '\n' || kept.back() == ' ')) {
            kept.pop_back();
        }
    }
}
void ignoreMessage(const char*, void*) {}

// The codec keeps the address of error, not a copy, so the string must live as long as the codec
// does. Call this before the setup functions so that their messages are caught too.
void quiet(opj_codec_t* codec, std::string& error) {
    opj_set_error_handler(codec, keepError, &error);
    opj_set_warning_handler(codec, ignoreMessage, nullptr);
    opj_set_info_handler(codec, ignoreMessage, nullptr);
}

// The library can fail without having reported a message. In that case only our own text is used,
// with no dangling colon.
[[noreturn]] void failWith(const char* what, const std::string& error) {
    fail(error.empty() ? std::string(what) : std::string(what) + ": " + error);
}

// The bytes of one frame, read by the library as a stream.
struct Input {
    // Borrowed from the caller of decode, not copied. The callbacks below keep position between 0
    // and size, so size - position cannot wrap.
    const std::uint8_t* data;
    std::size_t size;
    std::size_t position;
};

// Returns fewer bytes than asked for near the end, and the library's end-of-stream value (-1) once
// nothing is left. With 10 bytes left and 65536 asked for, one call gives 10 and the next gives
// -1.
OPJ_SIZE_T readInput(void* buffer, OPJ_SIZE_T count, void* user) {
    Input& in = *static_cast<Input*>(user);
    if (in.position >= in.size) {
        return static_cast<OPJ_SIZE_T>(-1);
    }
    const std::size_t n = std::min<std::size_t>(count, in.size - in.position);
    std::memcpy(buffer, in.data + in.position, n);
    in.position += n;
    return n;
}

// count is relative and may be negative. Moving back past the first byte is refused and leaves
// position unchanged.
OPJ_OFF_T skipInput(OPJ_OFF_T count, void* user) {
    Input& in = *static_cast<Input*>(user);
    if (count < 0) {
        if (static_cast<std::size_t>(-count) > in.position) {
            return -1;
        }
        in.position -= static_cast<std::size_t>(-count);
        return count;
    }
    // A forward skip stops at the end and reports the distance really moved: 50 asked for at
    // position 90 of 100 moves 10 and returns 10.
    const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(count), in.size - in.position);
    in.position += n;
    return static_cast<OPJ_OFF_T>(n);
}

OPJ_BOOL seekInput(OPJ_OFF_T position, void* user) {
    Input& in = *static_cast<Input*>(user);
    // A position equal to size is accepted; the next read then reports the end of the stream.
    if (position < 0 || static_cast<std::uint64_t>(position) > in.size) {
        return OPJ_FALSE;
    }
    in.position = static_cast<std::size_t>(position);
    return OPJ_TRUE;
}

// The encoded bytes, written by the library as a stream.
struct Output {
    // The stream written so far. position is the write cursor, which falls behind bytes.size()
    // when the library moves back to overwrite something.
    std::vector<std::uint8_t> bytes;
    std::size_t position = 0;
};

OPJ_SIZE_T writeOutput(void* buffer, OPJ_SIZE_T count, void* user) {
    Output& out = *static_cast<Output*>(user);
    // The vector grows only when the write passes its end. With 100 bytes held, writing 4 at
    // position 6 replaces bytes 6 to 9 and keeps the rest.
    if (out.bytes.size() < out.position + count) {
        out.bytes.resize(out.position + count);
    }
    std::memcpy(out.bytes.data() + out.position, buffer, count);
    out.position += count;
    return count;
}

OPJ_OFF_T skipOutput(OPJ_OFF_T count, void* user) {
    Output& out = *static_cast<Output*>(user);
    if (count < 0 && static_cast<std::size_t>(-count) > out.position) {
        return -1;
    }
    // The sum is done in the signed type so that a negative count moves back: position 100 with
    // count -30 becomes 70. The check above keeps the result from going below zero.
    out.position = static_cast<std::size_t>(static_cast<OPJ_OFF_T>(out.position) + count);
    // Moving past the end fills the gap with zero bytes, so position never exceeds bytes.size()
    // after a skip.
    if (out.bytes.size() < out.position) {
        out.bytes.resize(out.position);
    }
    return count;
}

// Unlike seekInput, a position past the end is no error here: the stream is extended with zeros up
// to it.
OPJ_BOOL seekOutput(OPJ_OFF_T position, void* user) {
    Output& out = *static_cast<Output*>(user);
    if (position < 0) {
        return OPJ_FALSE;
    }
    out.position = static_cast<std::size_t>(position);
    if (out.bytes.size() < out.position) {
        out.bytes.resize(out.position);
    }
    return OPJ_TRUE;
}


// decode writes whole samples of one, two or four bytes, so other sizes, such as 1-bit images, are
// refused before any work is done.
void checkAttributes(const ImageAttributes& attributes) {
    if (attributes.bitsAllocated() != 8 && attributes.bitsAllocated() != 16 && attributes.bitsAllocated() != 32) {
        fail(formatString("Bits Allocated %u は扱えません", attributes.bitsAllocated()));
    }
}

// The big-endian readers do no bounds checks; callers make sure the bytes exist first. The bytes
// FF 51 give 0xFF51.
std::uint32_t readBig16(const std::uint8_t* p) { return (std::uint32_t{p[0]} << 8) | p[1]; }
std::uint32_t readBig32(const std::uint8_t* p) { return (readBig16(p) << 16) | readBig16(p + 2); }
// The upper half is widened to 64 bits before the shift, since shifting a 32-bit value by 32 is
// undefined.
std::uint64_t readBig64(const std::uint8_t* p) { return (std::uint64_t{readBig32(p)} << 32) | readBig32(p + 4); }

[[noreturn]] void damaged(const std::string& what) { fail("ヘッダが壊れています(" + what + ")"); }

[[noreturn]] void refuseHt() { fail("HT 符号ブロックは展開しません(このライブラリは壊れた HT 符号で異常終了します)"); }

// The code-block style flag of high-throughput code blocks, and the
// capability bit announcing them.
constexpr std::uint8_t htCodeBlocks = 0x40;
// CAP counts the parts of the standard from the top bit down, so Part 15 (high-throughput coding)
// is 1 << (32 - 15).
constexpr std::uint32_t htCapability = 0x00020000;

// The codestream inside a JP2 file: the contents of its first 'jp2c' box.
std::pair<const std::uint8_t*, std::size_t> jp2Codestream(const std::uint8_t* data, std::size_t size) {
    // at is the start of the current box and never passes size, which keeps the unsigned size - at
    // from wrapping.
    std::size_t at = 0;
    while (at < size) {
        if (size - at < 8) {
            damaged(formatString("箱が %zu バイト目で途中で終わっています", at));
        }
        std::uint64_t length = readBig32(data + at);
        std::size_t header = 8;
        // A 32-bit length of 1 means the real length follows the box type as 64 bits, making the
        // header 16 bytes instead of 8.
        if (length == 1) {
            if (size - at < 16) {
                damaged(formatString("箱が %zu バイト目で途中で終わっています", at));
            }
            length = readBig64(data + at + 8);
            header = 16;
        } else if (length == 0) {
            // Length 0 marks a box that runs to the end of the data.
            length = size - at;
        }
        // The length includes the header, so a smaller one is damaged. The lower limit also makes
        // each round move on by at least 8 bytes, so the loop ends; the upper limit keeps at
        // within size.
        if (length < header || length > size - at) {
            damaged(formatString("%zu バイト目の箱の長さ %llu が合いません", at, static_cast<unsigned long long>(length)));
        }
        if (std::memcmp(data + at + 4, "jp2c", 4) == 0) {
            // The result points into data without copying. A box of length 100 with an 8-byte
            // header gives 92 bytes of codestream.
            return {data + at + header, static_cast<std::size_t>(length) - header};
        }
        at += static_cast<std::size_t>(length);
    }
    // Reached when the boxes end exactly at the end of the data, or there are none, and no 'jp2c'
    // was seen.
    damaged("コードストリームの箱がありません");
}

// Walks the marker segments of one header from at until the marker that
// ends it (SOT for the main header, SOD for a tile-part's), refusing HT code
// blocks in COD and COC and the HT capability in CAP. Returns the position
// of the ending marker.
std::size_t walkHeader(const std::uint8_t* data, std::size_t size, std::size_t at, std::uint32_t end,
                       std::uint32_t& components) {
    // Expects at to be no greater than size on entry. Both calls in refuseHtCodestream check
    // enough bytes first.
    for (;;) {
        if (size - at < 2) {
            damaged(formatString("ヘッダが %zu バイト目で途中で終わっています", at));
        }
        const std::uint32_t marker = readBig16(data + at);
        // Tested before a length is read, because SOD is followed directly by coded data and has
        // no length field.
        if (marker == end) {
            return at;
        }
        if ((marker & 0xFF00) != 0xFF00 || size - at < 4) {
            damaged(formatString("%zu バイト目にマーカーがありません", at));
        }
        const std::uint32_t length = readBig16(data + at + 2);
        // The segment length counts its own two bytes but not the marker's two: hence the minimum
        // of 2 and the 2 taken off the remaining bytes.
        if (length < 2 || length > size - at - 2) {
            damaged(formatString("マーカー %04X の長さ %u がストリームを超えています", marker, length));
        }
        const std::uint8_t* segment = data + at + 2;  // from the length on
        // Guards the fixed offsets read below. length is already known to fit in the stream, so
        // comparing with it is enough.
        auto need = [&](std::uint32_t bytes) {
            if (length < bytes) {
                damaged(formatString("マーカー %04X の長さ %u が短すぎます", marker, length));
            }
        };
        if (marker == 0xFF51) {  // SIZ: the component count
            // Offsets count from the length field: 2 bytes of length, 2 of capabilities and eight
            // 4-byte sizes put the component count at 36, ending at 38.
            need(38);
            components = readBig16(segment + 36);
        } else if (marker == 0xFF52) {  // COD: the code-block style
            // The style byte follows the length (2), coding style (1), progression, layers and
            // transform (4), levels (1) and code-block width and height (2), so it is at offset
            // 10.
            need(11);
            if ((segment[10] & htCodeBlocks) != 0) {
                refuseHt();
            }
        } else if (marker == 0xFF53) {  // COC: the same for one component
            // The width of COC's component index depends on the count from SIZ, so without that
            // count the style byte cannot be located.
            if (components == 0) {
                damaged("COC が SIZ より前にあります");
            }
            // The index takes one byte for up to 256 components and two above that. With 3
            // components the style byte is segment[7] and the segment needs at least 8 bytes.
            const std::uint32_t index = components < 257 ? 1 : 2;
            need(7 + index);
            if ((segment[6 + index] & htCodeBlocks) != 0) {
                refuseHt();
            }
        } else if (marker == 0xFF50) {  // CAP: the capabilities used
            // The 32 capability bits come straight after the 2-byte length.
            need(6);
            if ((readBig32(segment + 2) & htCapability) != 0) {
                refuseHt();
            }
        }
        // Steps over the marker and its segment. The length check above keeps at from passing
        // size.
        at += 2 + length;
    }
}

// Walks the main header and every tile-part header of a codestream before
// the library sees it: the library's HT code-block decoder aborts the
// process on damaged code blocks, so streams using them are refused.
void refuseHtCodestream(const std::uint8_t* data, std::size_t size) {
    // Requiring SIZ as the first segment means the component count is known before any COC is met.
    if (size < 4 || readBig16(data) != 0xFF4F || readBig16(data + 2) != 0xFF51) {
        damaged("SOC と SIZ で始まっていません");
    }
    std::uint32_t components = 0;
    // Starts at 2 to step over SOC, which has no length, and stops at the first SOT.
    std::size_t at = walkHeader(data, size, 2, 0xFF90, components);
    for (;;) {
        // SOT: Lsot, Isot, Psot (the tile-part's length from SOT), TPsot, TNsot.
        if (size - at < 12 || readBig16(data + at + 2) != 10) {
            damaged(formatString("%zu バイト目の SOT が壊れています", at));
        }
        const std::uint32_t tilePart = readBig32(data + at + 6);
        // 14 is the 12 bytes of SOT plus the 2 of SOD, the least a tile-part can hold. It also
        // guarantees that the loop moves forward.
        if (tilePart != 0 && tilePart < 14) {
            damaged(formatString("%zu バイト目のタイルパートの長さ %u が短すぎます", at, tilePart));
        }
        // Walked only for its checks, so the position is not used. components carries the main
        // header's count into the COC test, since COD and COC may appear here as well.
        walkHeader(data, size, at + 12, 0xFF93, components);
        // Psot 0 is the last tile-part; one running past the end is a
        // truncated last tile-part, whose data the library tolerates.
        if (tilePart == 0 || tilePart >= size - at) {
            return;
        }
        // Jumps over the tile-part's coded data, which is not examined, to the marker after it.
        at += tilePart;
        // EOC ends the codestream; bytes after it are not looked at.
        if (size - at >= 2 && readBig16(data + at) == 0xFFD9) {
            return;
        }
        // The next round assumes an SOT marker at this position, so anything else stops the walk.
        if (size - at < 2 || readBig16(data + at) != 0xFF90) {
            damaged(formatString("%zu バイト目に SOT がありません", at));
        }
    }
}

}  // namespace

// Shared by encodeSamples, which turns the library's component transform on by it, and encode,
// which checks lossless results only where it applies. Three-sample images with another
// photometric interpretation are coded without a transform.
bool Jpeg2000Codec::usesColourTransform(const ImageAttributes& attributes) {
    const std::string& photometric = attributes.photometricInterpretation();
    return attributes.samplesPerPixel() == 3 &&
           (photometric == "RGB" || photometric == "YBR_RCT" || photometric == "YBR_ICT");
}

// Works from cheap checks to costly ones: attributes and buffer size, start bytes, a walk over the
// marker segments, the library's header, then the decoding itself. output is written only after
// decoding has succeeded.
void Jpeg2000Codec::decode(const std::uint8_t* data, std::size_t size, const ImageAttributes& attributes,
                           std::uint8_t* output, std::size_t outputSize, SampleLayout layout) {
    checkAttributes(attributes);
    // The sample loop at the end writes without checking bounds, so the buffer must hold the whole
    // frame.
    if (outputSize < attributes.frameSize()) {
        fail(formatString("出力先 %zu バイトはフレーム %llu バイトより小さいです", outputSize,
                          static_cast<unsigned long long>(attributes.frameSize())));
    }
    static const std::uint8_t jp2Signature[12] = {0x00, 0x00, 0x00, 0x0C, 0x6A, 0x50, 0x20, 0x20, 0x0D, 0x0A, 0x87, 0x0A};
    static const std::uint8_t codestreamStart[4] = {0xFF, 0x4F, 0xFF, 0x51};
    OPJ_CODEC_FORMAT format;
    // The start bytes choose the library's codec, and each size test comes first so that memcmp
    // does not read past short input.
    if (size >= sizeof jp2Signature && std::memcmp(data, jp2Signature, sizeof jp2Signature) == 0) {
        format = OPJ_CODEC_JP2;
    } else if (size >= sizeof codestreamStart && std::memcmp(data, codestreamStart, sizeof codestreamStart) == 0) {
        format = OPJ_CODEC_J2K;
    } else {
        fail(formatString("コードストリームでも JP2 でもありません(%zu バイト)", size));
    }

    if (format == OPJ_CODEC_JP2) {
        // The marker walk needs the bare codestream, while the library below is still given the
        // whole JP2 data.
        const auto codestream = jp2Codestream(data, size);
        refuseHtCodestream(codestream.first, codestream.second);
    } else {
        refuseHtCodestream(data, size);
    }

    // Declared before codec so that it is destroyed after it: the codec's error handler holds its
    // address.
    std::string error;
    CodecPtr codec(opj_create_decompress(format));
    if (!codec) {
        fail("デコーダを作れません");
    }
    quiet(codec.get(), error);
    opj_dparameters_t parameters;
    opj_set_default_decoder_parameters(&parameters);
    if (!opj_setup_decoder(codec.get(), &parameters)) {
        failWith("デコーダを設定できません", error);
    }
    // Declared before stream for the same reason. The null free function below leaves input owned
    // by this function.
    Input input{data, size, 0};
    StreamPtr stream(opj_stream_create(64 * 1024, OPJ_TRUE));
    if (!stream) {
        fail("ストリームを作れません");
    }
    opj_stream_set_user_data(stream.get(), &input, nullptr);
    // The library cannot ask the callbacks for the total, so it is told here how many bytes the
    // stream holds.
    opj_stream_set_user_data_length(stream.get(), size);
    opj_stream_set_read_function(stream.get(), readInput);
    opj_stream_set_skip_function(stream.get(), skipInput);
    opj_stream_set_seek_function(stream.get(), seekInput);

    opj_image_t* header = nullptr;
    const OPJ_BOOL headerRead = opj_read_header(stream.get(), codec.get(), &header);
    // Taken over before the result is tested, so that an image created by a failing header read is
    // released too.
    ImagePtr image(header);
    if (!headerRead || !image) {
        failWith("ヘッダを読めません", error);
    }
    // The header is checked against the attributes before any decoding,
    // so a stream that lies about its size never makes the library
    // allocate for it.
    const std::uint32_t samples = attributes.samplesPerPixel();
    if (image->numcomps != samples) {
        fail(formatString("コンポーネント数 %u が Samples per Pixel %u と合いません", image->numcomps, samples));
    }
    for (std::uint32_t c = 0; c < samples; ++c) {
        const opj_image_comp_t& comp = image->comps[c];
        // The sample loop uses one pixel index for each component, so subsampled components have
        // no place in it.
        if (comp.dx != 1 || comp.dy != 1) {
            fail(formatString("コンポーネント %u は間引かれています(%u x %u)", c, comp.dx, comp.dy));
        }
        if (comp.w != attributes.columns() || comp.h != attributes.rows()) {
            fail(formatString("コンポーネント %u の大きさ %u x %u が Columns x Rows %u x %u と合いません", c, comp.w,
                              comp.h, attributes.columns(), attributes.rows()));
        }
        // More bits than Bits Allocated would be cut off when written, and the library hands
        // samples over as signed 32-bit integers, which hold at most 31 bits without a sign.
        if (comp.prec < 1 || comp.prec > attributes.bitsAllocated() || comp.prec > 31) {
            fail(formatString("コンポーネント %u の精度 %u ビットが Bits Allocated %u に収まりません", c, comp.prec,
                              attributes.bitsAllocated()));
        }
    }
    if (!opj_decode(codec.get(), stream.get(), image.get()) || !opj_end_decompress(codec.get(), stream.get())) {
        failWith("展開できません", error);
    }

    const std::size_t pixels = static_cast<std::size_t>(attributes.pixelCount());
    const std::size_t bytes = attributes.bytesPerSample();
    const std::uint32_t stored = attributes.bitsStored();
    for (std::uint32_t c = 0; c < samples; ++c) {
        const opj_image_comp_t& comp = image->comps[c];
        // Checked again after decoding, because the loop below reads Rows x Columns values from
        // each component's data.
        if (comp.data == nullptr || comp.w != attributes.columns() || comp.h != attributes.rows()) {
            fail(formatString("コンポーネント %u が展開されていません", c));
        }
        // Unsigned components of a signed image hold the two's complement
        // bits of Bits Stored.
        const bool extend = !comp.sgnd && attributes.isSigned() && comp.prec <= stored && stored < 32;
        // With Bits Stored 12 the sign bit is 2048. A stored 3996 has it set, so 4096 is
        // subtracted and the sample becomes -100.
        const std::int64_t signBit = std::int64_t{1} << (stored - 1);
        for (std::size_t p = 0; p < pixels; ++p) {
            std::int64_t value = comp.data[p];
            if (extend && (value & signBit) != 0) {
                value -= signBit << 1;
            }
            std::uint8_t* out = output + sampleOffset(p, c, samples, pixels, bytes, layout);
            // Conversion to unsigned keeps the two's complement bits, so the sign fills the sample
            // up to Bits Allocated: -100 in 16 bits is 0xFF9C, written as 9C FF.
            const auto word = static_cast<std::uint32_t>(value);
            if (bytes == 1) {
                out[0] = static_cast<std::uint8_t>(word);
            } else if (bytes == 2) {
                le::writeUInt16(out, static_cast<std::uint16_t>(word));
            } else {
                le::writeUInt32(out, word);
            }
        }
    }
}

// A ratio of 0 encodes losslessly and a larger one sets the compression ratio. The result is a
// bare codestream, not a JP2 file.
std::vector<std::uint8_t> Jpeg2000Codec::encode(const std::uint8_t* frame, std::size_t size,
                                                const ImageAttributes& attributes, SampleLayout layout,
                                                double ratio) {
    if (attributes.bitsAllocated() != 8 && attributes.bitsAllocated() != 16) {
        fail(formatString("Bits Allocated %u は符号化できません(8 か 16)", attributes.bitsAllocated()));
    }
    if (size < attributes.frameSize()) {
        fail(formatString("フレームは %llu バイト必要です(%zu バイト)",
                          static_cast<unsigned long long>(attributes.frameSize()), size));
    }
    // Written as a negated test so that NaN, which fails both comparisons, is refused as well.
    // Values such as 0.5 and 1 are refused too.
    if (!(ratio == 0.0 || ratio > 1.0) || ratio > 10000.0) {
        fail(formatString("圧縮率 %g は使えません(0 で可逆、1 より大きい値で非可逆)", ratio));
    }

    // Every sample as a number: signed samples as two's complement at Bits
    // Allocated. The precision is Bits Stored if every sample fits it.
    const PlaneSamples planes = planeSamples(frame, attributes, layout);
    // A reference into planes, which lives until the end of the function, so retries reuse the
    // samples without converting them again.
    const std::vector<std::int32_t>& values = planes.values;
    const std::uint32_t precision = planes.precision;

    // As many resolution levels as the smaller side allows, at most 6.
    const std::uint32_t side = std::min(attributes.rows(), attributes.columns());
    int resolutions = 1;
    // A side of 5 gives 3 levels, since 5 >> 2 is 1 and 5 >> 3 is 0. A side of 512 stops at the
    // limit of 6, and a side of 1 gives 1.
    while (resolutions < 6 && (side >> resolutions) > 0) {
        ++resolutions;
    }
    // A lossy result is not meant to match its samples, so it is returned without the comparison
    // below.
    if (ratio > 0.0) {
        return encodeSamples(values, attributes, precision, ratio, resolutions);
    }
    // Debian's OpenJPEG 2.5.0 writes some small colour frames with the
    // reversible colour transform and four or more levels that do not decode
    // back to their samples. A lossless frame is therefore decoded and
    // compared, and encoded again with fewer levels until it is exact.
    std::vector<std::uint8_t> check(static_cast<std::size_t>(attributes.frameSize()));
    for (; resolutions >= 1; --resolutions) {
        std::vector<std::uint8_t> encoded = encodeSamples(values, attributes, precision, ratio, resolutions);
        // Frames coded without the colour transform are accepted at the first attempt, with no
        // decoding.
        if (!usesColourTransform(attributes)) {
            return encoded;
        }
        // Decoded in the caller's own layout, so the two buffers can be compared byte for byte.
        decode(encoded.data(), encoded.size(), attributes, check.data(), check.size(), layout);
        if (std::memcmp(check.data(), frame, check.size()) == 0) {
            return encoded;
        }
    }
    // Reached only when even a single resolution level did not give the samples back.
    fail("可逆符号化した結果が元のサンプルに戻りません");
}

// One complete encoding at a given number of levels. values holds the components one after
// another, each with one value per pixel; encode calls this again with fewer levels when a check
// fails.
std::vector<std::uint8_t> Jpeg2000Codec::encodeSamples(const std::vector<std::int32_t>& values,
                                                       const ImageAttributes& attributes, std::uint32_t precision,
                                                       double ratio, int resolutions) {
    const std::uint32_t samples = attributes.samplesPerPixel();
    const std::size_t pixels = static_cast<std::size_t>(attributes.pixelCount());
    const bool isSigned = attributes.isSigned();
    std::vector<opj_image_cmptparm_t> components(samples);
    for (opj_image_cmptparm_t& component : components) {
        // Clears the fields not set below, among them the component's offsets.
        std::memset(&component, 0, sizeof component);
        component.dx = 1;
        component.dy = 1;
        component.w = attributes.columns();
        component.h = attributes.rows();
        component.prec = precision;
        component.sgnd = isSigned ? 1 : 0;
    }
    ImagePtr image(opj_image_create(samples, components.data(), samples == 1 ? OPJ_CLRSPC_GRAY : OPJ_CLRSPC_SRGB));
    if (!image) {
        fail("画像を作れません");
    }
    image->x0 = 0;
    image->y0 = 0;
    // opj_image_create sizes the components but leaves the image area unset. With a sampling step
    // of 1 the area equals Columns x Rows.
    image->x1 = attributes.columns();
    image->y1 = attributes.rows();
    for (std::uint32_t c = 0; c < samples; ++c) {
        // The library stores samples as 32-bit integers too, so a plain copy is enough. With 100
        // pixels, component 2 starts at value 200.
        std::memcpy(image->comps[c].data, values.data() + c * pixels, pixels * sizeof(std::int32_t));
    }

    opj_cparameters_t parameters;
    opj_set_default_encoder_parameters(&parameters);
    parameters.tcp_numlayers = 1;
    // Makes the library share out bytes by the rate in tcp_rates, where 0 means no limit and so
    // suits the lossless case.
    parameters.cp_disto_alloc = 1;
    parameters.tcp_rates[0] = static_cast<float>(ratio);
    // Selects the irreversible wavelet for a lossy ratio and the reversible one for 0. Exact
    // lossless results depend on the latter.
    parameters.irreversible = ratio > 0.0 ? 1 : 0;
    parameters.tcp_mct = usesColourTransform(attributes) ? 1 : 0;
    parameters.numresolution = resolutions;

    std::string error;
    // The bare codestream format, which decode recognises by its start bytes when encode checks
    // the result.
    CodecPtr codec(opj_create_compress(OPJ_CODEC_J2K));
    if (!codec) {
        fail("エンコーダを作れません");
    }
    quiet(codec.get(), error);
    if (!opj_setup_encoder(codec.get(), &parameters, image.get())) {
        failWith("エンコーダを設定できません", error);
    }
    // Declared before stream, which keeps its address for the callbacks.
    Output output;
    StreamPtr stream(opj_stream_create(64 * 1024, OPJ_FALSE));
    if (!stream) {
        fail("ストリームを作れません");
    }
    opj_stream_set_user_data(stream.get(), &output, nullptr);
    opj_stream_set_write_function(stream.get(), writeOutput);
    opj_stream_set_skip_function(stream.get(), skipOutput);
    opj_stream_set_seek_function(stream.get(), seekOutput);
    // The three calls must run in this order, and the first failure skips the rest. Ending the
    // compression flushes the stream's buffer through writeOutput, so output.bytes is complete
    // only afterwards.
    if (!opj_start_compress(codec.get(), image.get(), stream.get()) || !opj_encode(codec.get(), stream.get()) ||
        !opj_end_compress(codec.get(), stream.get())) {
        failWith("符号化できません", error);
    }
    // bytes is a member of a local object, so without the move the return would copy the whole
    // stream.
    return std::move(output.bytes);
}

}  // namespace kalep
