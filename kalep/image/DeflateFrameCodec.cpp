// DeflateFrameCodec: zlib raw deflate and inflate of one native frame.

#include "kalep/image/DeflateFrameCodec.h"

#include "kalep/Exception.h"
#include "kalep/image/FrameSamples.h"

#include <zlib.h>

#include <climits>
#include <cstring>

namespace kalep {

namespace {

[[noreturn]] void fail(const std::string& what) { throw Exception("deflate: " + what); }

// The order of the samples inside the compressed frame, as opposed to the layout a caller works
// in. The planar configuration counts only with more than one sample per pixel.
SampleLayout storedLayout(const ImageAttributes& attributes) {
    return attributes.samplesPerPixel() > 1 && attributes.planarConfiguration() == 1 ? SampleLayout::Planar
                                                                                    : SampleLayout::Interleaved;
}

// zlib counts in uInt: the frame and the stream must fit in one.
void checkSize(std::size_t size, const char* what) {
    // Without this test the casts to uInt that set up the stream would drop the high bits of a
    // larger size.
    if (size > UINT_MAX) {
        fail(formatString("%s %zu バイトは大きすぎます", what, size));
    }
}

}  // namespace

void DeflateFrameCodec::decode(const std::uint8_t* data, std::size_t size, const ImageAttributes& attributes,
                               std::uint8_t* output, std::size_t outputSize, SampleLayout layout) {
    const std::size_t frameSize = static_cast<std::size_t>(attributes.frameSize());
    // A larger buffer is accepted; bytes after the first frameSize are left as they were.
    if (output == nullptr || outputSize < frameSize) {
        fail(formatString("バッファ %zu バイトはフレーム %zu バイトより小さいです", outputSize, frameSize));
    }
    checkSize(size, "ストリーム");
    checkSize(frameSize, "フレーム");
    const SampleLayout stored = storedLayout(attributes);
    // With one sample per pixel both layouts are the same bytes. Otherwise a differing layout is
    // inflated into stage first and reordered from there into output.
    const bool direct = stored == layout || attributes.samplesPerPixel() == 1;
    std::vector<std::uint8_t> stage(direct ? 0 : frameSize);
    std::uint8_t* target = direct ? output : stage.data();

    z_stream stream{};
    // Negative window bits select raw deflate, with no zlib header or checksum; encode must use
    // the same setting.
    if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) {
        fail("zlib を初期化できません");
    }
    // Made only once inflateInit2 has succeeded. Its destructor releases zlib's state on return
    // and also when fail() throws below.
    struct StreamEnd {
        z_stream& stream;
        ~StreamEnd() { inflateEnd(&stream); }
    } streamEnd{stream};
    stream.next_in = const_cast<Bytef*>(data);
    stream.avail_in = static_cast<uInt>(size);
    stream.next_out = target;
    // The room given is frameSize, not outputSize, so a stream that is too long cannot write past
    // the frame even in a larger buffer.
    stream.avail_out = static_cast<uInt>(frameSize);
    // The whole stream is at hand, so one call can finish it. Bytes after its end stay in
    // avail_in, which is not looked at again, so padding there does not fail the frame.
    int status = inflate(&stream, Z_FINISH);
    if (status == Z_BUF_ERROR && stream.avail_out == 0) {
        // The frame is full but the stream goes on: inflate one byte aside
        // to tell a stream that ends here from one that holds more.
        std::uint8_t beyond = 0;
        stream.next_out = &beyond;
        stream.avail_out = 1;
        status = inflate(&stream, Z_FINISH);
        if (stream.avail_out == 0) {
            fail(formatString("ストリームがフレーム %zu バイトより長く展開されます", frameSize));
        }
    }
    if (status == Z_DATA_ERROR || status == Z_NEED_DICT || status == Z_STREAM_ERROR) {
        fail(formatString("deflate ストリームが壊れています(%s)", stream.msg != nullptr ? stream.msg : "zlib"));
    }
    if (status == Z_MEM_ERROR) {
        fail("展開するメモリがありません");
    }
    if (status != Z_STREAM_END) {
        fail(formatString("ストリームが途中で終わっています(%zu / %zu バイト展開)", frameSize - stream.avail_out,
                          frameSize));
    }
    if (stream.avail_out != 0) {
        fail(formatString("ストリームは %zu バイトに展開され、フレーム %zu バイトに足りません",
                          frameSize - stream.avail_out, frameSize));
    }
    // The last argument is the layout of the source. As this runs after the checks, a failed
    // decode through stage leaves output untouched, while a direct one may have written part of
    // it.
    if (!direct) {
        relayout(stage.data(), output, attributes, stored);
    }
}

std::vector<std::uint8_t> DeflateFrameCodec::encode(const std::uint8_t* frame, std::size_t size,
                                                    const ImageAttributes& attributes, SampleLayout layout) {
    const std::size_t frameSize = static_cast<std::size_t>(attributes.frameSize());
    if (frame == nullptr || size < frameSize) {
        fail(formatString("フレーム %zu バイトは %zu バイトに足りません", size, frameSize));
    }
    checkSize(frameSize, "フレーム");
    const SampleLayout stored = storedLayout(attributes);
    // Declared outside the branch because in may point into it until deflate has run.
    std::vector<std::uint8_t> stage;
    const std::uint8_t* in = frame;
    if (stored != layout && attributes.samplesPerPixel() > 1) {
        stage.resize(frameSize);
        // Here the source has the caller's layout, so layout is passed where decode passes stored.
        relayout(frame, stage.data(), attributes, layout);
        in = stage.data();
    }
    z_stream stream{};
    if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        fail("zlib を初期化できません");
    }
    struct StreamEnd {
        z_stream& stream;
        ~StreamEnd() { deflateEnd(&stream); }
    } streamEnd{stream};
    // deflateBound needs the initialised stream. It gives the worst-case size, so that the single
    // Z_FINISH call below has room to end the stream.
    std::vector<std::uint8_t> out(deflateBound(&stream, static_cast<uLong>(frameSize)));
    stream.next_in = const_cast<Bytef*>(in);
    stream.avail_in = static_cast<uInt>(frameSize);
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    if (deflate(&stream, Z_FINISH) != Z_STREAM_END) {
        fail("フレームを圧縮できません");
    }
    // avail_out is the room left unused: 600 bytes reserved with 450 left make a stream of 150. No
    // padding is added for an odd length.
    out.resize(out.size() - stream.avail_out);
    return out;
}

}  // namespace kalep
