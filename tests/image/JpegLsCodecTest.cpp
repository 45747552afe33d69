// JpegLsCodec: lossless round trips give the exact bytes for every depth and
// layout, near-lossless ones stay within the bound, streams written by
// plane or by line decode like sample-interleaved ones, and contradicting
// or damaged streams are refused with the frame named.

#include "ImageFixtures.h"

#include <charls/charls.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

using namespace kalep_image_test;

// Rows come first here and samples third, while the shapeOf calls in JpegXlCodecTest put samples
// first and the size last. The size and depth arguments share one type, so swapped values compile
// without a warning. Fields not set here, such as frames, planar and photometric, keep the
// defaults of Shape.
Shape shapeOf(std::uint16_t rows, std::uint16_t columns, std::uint16_t samples, std::uint16_t allocated,
              std::uint16_t stored, std::uint16_t representation = 0) {
    Shape shape;
    shape.rows = rows;
    shape.columns = columns;
    shape.samples = samples;
    shape.bitsAllocated = allocated;
    shape.bitsStored = stored;
    shape.pixelRepresentation = representation;
    return shape;
}

// The buffer is 16 bytes longer than the frame, but decode is told only the frame's size. The 0xEE
// tail therefore shows a write past the end. The tail is cut off before returning, so callers can
// compare whole vectors.
Bytes decoded(const Bytes& stream, const Shape& shape, kalep::SampleLayout layout) {
    Bytes out(shape.frameSize() + 16, 0xEE);
    kalep::JpegLsCodec::decode(stream.data(), stream.size(), shape.attributes(), out.data(), shape.frameSize(),
                               layout);
    EXPECT_EQ(Bytes(out.end() - 16, out.end()), Bytes(16, 0xEE));
    out.resize(shape.frameSize());
    return out;
}

// The index counts samples, not bytes. With 16 bits the low byte comes first, so 0x34 0x12 gives
// 0x1234. The result is unsigned: a sample of FF FF reads as 65535, so differences are meaningful
// only for unsigned shapes.
int sampleAt(const Bytes& frame, const Shape& shape, std::size_t i) {
    return shape.bitsAllocated == 16 ? frame[2 * i] | (frame[2 * i + 1] << 8) : frame[i];
}

// Encodes with a bound of 0 and compares whole frames after decoding. Bits above Bits Stored count
// too: a signed 12-bit -1 stored as FF FF has to come back as FF FF, although the stream carries
// 12 bits of it.
TEST(JpegLsCodecTest, LosslessRoundTripsGiveTheSameBytes) {
    struct Case {
        const char* what;
        Shape shape;
    };
    const Case cases[] = {
        {"grey 8-bit", shapeOf(17, 23, 1, 8, 8)},
        {"2 of 8 bits", shapeOf(9, 11, 1, 8, 2)},
        {"12 of 16 bits", shapeOf(20, 31, 1, 16, 12)},
        {"16 bits", shapeOf(8, 64, 1, 16, 16)},
        {"signed 12 of 16 bits, sign-extended", shapeOf(10, 10, 1, 16, 12, 1)},
        {"signed 8 bits", shapeOf(6, 7, 1, 8, 8, 1)},
        {"6 of 16 bits (one byte a sample in the codec)", shapeOf(5, 9, 1, 16, 6)},
        {"RGB 8-bit", shapeOf(13, 15, 3, 8, 8)},
        {"RGB 16-bit", shapeOf(7, 5, 3, 16, 16)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes frame = samplePattern(c.shape, 3);
        const Bytes stream = kalep::JpegLsCodec::encode(frame.data(), frame.size(), c.shape.attributes(),
                                                        kalep::SampleLayout::Interleaved, 0);
        EXPECT_EQ(decoded(stream, c.shape, kalep::SampleLayout::Interleaved), frame);
        // With one sample per pixel both layouts are the same bytes, so the planar checks add
        // something only for three samples.
        if (c.shape.samples == 3) {
            EXPECT_EQ(decoded(stream, c.shape, kalep::SampleLayout::Planar), toPlanar(frame, c.shape));
            // toPlanar only reorders, so frame.size() fits its result as well. The temporary
            // vector lives until the end of the full expression, which keeps its data() pointer
            // valid during encode.
            const Bytes fromPlanar = kalep::JpegLsCodec::encode(toPlanar(frame, c.shape).data(), frame.size(),
                                                                c.shape.attributes(), kalep::SampleLayout::Planar, 0);
            // The input layout must leave no trace in the stream: planar and interleaved input of
            // one picture give identical bytes.
            EXPECT_EQ(fromPlanar, stream);
        }
    }
}

// Frames of noise over the whole depth, which do not compress: the
// library's estimate of the output is too small for them.
TEST(JpegLsCodecTest, NoiseThatDoesNotCompressStillRoundTrips) {
    const Shape shapes[] = {shapeOf(320, 320, 1, 16, 16), shapeOf(64, 96, 1, 8, 8), shapeOf(40, 48, 3, 8, 8),
                            shapeOf(33, 70, 3, 16, 16)};
    for (const Shape& shape : shapes) {
        SCOPED_TRACE(std::to_string(shape.samples) + " samples of " + std::to_string(shape.bitsAllocated) + " bits");
        Bytes frame(shape.frameSize());
        // The fixed seed gives the same noise on each run, so a failure can be repeated.
        std::uint32_t state = 17;
        for (auto& byte : frame) {
            state = state * 1103515245u + 12345u;
            // Takes bits 16 to 23, because the low bits of such a generator repeat after short
            // periods and could compress.
            byte = static_cast<std::uint8_t>(state >> 16);
        }
        const Bytes stream = kalep::JpegLsCodec::encode(frame.data(), frame.size(), shape.attributes(),
                                                        kalep::SampleLayout::Interleaved, 0);
        // Proves that the case does its job: the stream has to outgrow the raw frame, 204800 bytes
        // for the first shape, or the output buffer was never put under pressure.
        EXPECT_GT(stream.size(), frame.size());
        EXPECT_EQ(decoded(stream, shape, kalep::SampleLayout::Interleaved), frame);
    }
}

TEST(JpegLsCodecTest, NearLosslessStaysWithinTheBound) {
    for (const int near : {1, 3, 10}) {
        // Both shapes are unsigned, which sampleAt needs for its differences to be right.
        for (const Shape& shape : {shapeOf(16, 19, 1, 16, 12), shapeOf(11, 12, 3, 8, 8)}) {
            SCOPED_TRACE(testing::Message() << "near " << near << ", " << shape.samples << " samples");
            const Bytes frame = samplePattern(shape, 9);
            const Bytes stream = kalep::JpegLsCodec::encode(frame.data(), frame.size(), shape.attributes(),
                                                            kalep::SampleLayout::Interleaved, near);
            const Bytes out = decoded(stream, shape, kalep::SampleLayout::Interleaved);
            int worst = 0;
            // Divides by the bytes per sample to count samples: 16 x 19 at 16 bits is 608 bytes
            // and 304 samples.
            for (std::size_t i = 0; i < frame.size() / (shape.bitsAllocated / 8); ++i) {
                worst = std::max(worst, std::abs(sampleAt(out, shape, i) - sampleAt(frame, shape, i)));
            }
            EXPECT_LE(worst, near);
            // An encoder that ignored the bound and wrote losslessly would pass the check above,
            // so at least one sample has to differ.
            EXPECT_GT(worst, 0);
        }
    }
}

// A stream CharLS writes from planes (no interleave) or lines.
Bytes charlsStream(const Bytes& planes, const Shape& shape, charls::interleave_mode mode) {
    // The handle is released by the destroy call below. EXPECT lets the function run on to it
    // after a failed step, and ASSERT would not compile in a function that returns a value.
    charls_jpegls_encoder* encoder = charls_jpegls_encoder_create();
    // CharLS wants the width before the height, the reverse of the order in shapeOf.
    charls_frame_info info{shape.columns, shape.rows, shape.bitsStored, shape.samples};
    // Twice the input plus 1024 bytes leaves room for headers and for data that grows. The buffer
    // must not be resized before encoding ends, because the encoder holds its address.
    Bytes out(planes.size() * 2 + 1024);
    EXPECT_EQ(charls_jpegls_encoder_set_frame_info(encoder, &info), charls::jpegls_errc::success);
    EXPECT_EQ(charls_jpegls_encoder_set_interleave_mode(encoder, mode), charls::jpegls_errc::success);
    EXPECT_EQ(charls_jpegls_encoder_set_destination_buffer(encoder, out.data(), out.size()),
              charls::jpegls_errc::success);
    // A stride of 0 lets CharLS work out the row length from the frame info and the interleave
    // mode.
    EXPECT_EQ(charls_jpegls_encoder_encode_from_buffer(encoder, planes.data(), planes.size(), 0),
              charls::jpegls_errc::success);
    size_t written = 0;
    EXPECT_EQ(charls_jpegls_encoder_get_bytes_written(encoder, &written), charls::jpegls_errc::success);
    charls_jpegls_encoder_destroy(encoder);
    out.resize(written);
    return out;
}

TEST(JpegLsCodecTest, StreamsByPlaneOrByLineDecodeInEitherLayout) {
    const Shape shape = shapeOf(9, 14, 3, 8, 8);
    const Bytes frame = samplePattern(shape, 4);
    const Bytes planes = toPlanar(frame, shape);
    // CharLS takes planes for no interleave and pixels for line interleave.
    const Bytes byPlane = charlsStream(planes, shape, charls::interleave_mode::none);
    const Bytes byLine = charlsStream(frame, shape, charls::interleave_mode::line);
    // Two streams in two layouts give four combinations, so the decoder has to reorder samples
    // whenever the stream's order is not the one asked for.
    for (const Bytes* stream : {&byPlane, &byLine}) {
        SCOPED_TRACE(stream == &byPlane ? "by plane" : "by line");
        EXPECT_EQ(decoded(*stream, shape, kalep::SampleLayout::Interleaved), frame);
        EXPECT_EQ(decoded(*stream, shape, kalep::SampleLayout::Planar), planes);
    }
}

// Each case takes two routes: straight into the codec, then as frame 1 of an encapsulated image,
// where the message has to carry the frame number too.
TEST(JpegLsCodecTest, RefusesDamagedOrContradictingStreamsNamingTheFrame) {
    const Shape shape = shapeOf(16, 16, 1, 16, 12);
    const Bytes frame = samplePattern(shape, 7);
    const Bytes good = kalep::JpegLsCodec::encode(frame.data(), frame.size(), shape.attributes(),
                                                  kalep::SampleLayout::Interleaved, 0);
    struct Case {
        const char* what;
        Bytes stream;
        Shape shape;
        const char* message;
    };
    // The good stream is 16 x 16 with one component of 12 bits. Four cases leave it intact and
    // change only the attributes it is decoded against.
    const Case cases[] = {
        {"cut in half", Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(good.size() / 2)), shape,
         "JPEG-LS: "},
        {"not a JPEG-LS stream", Bytes(64, 0x5A), shape, "ヘッダ"},
        {"more rows than the attributes", good, shapeOf(15, 16, 1, 16, 12), "Rows"},
        {"one component for three samples", good, shapeOf(16, 16, 3, 16, 12), "Samples per Pixel"},
        {"12-bit precision in 8 bits allocated", good, shapeOf(16, 16, 1, 8, 8), "Bits Allocated 8"},
        {"32 bits allocated", good, shapeOf(16, 16, 1, 32, 12), "Bits Allocated 32"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The buffer is sized by the attributes, not by the stream. With 15 rows it holds 480
        // bytes while the stream describes 512, so decoding by the stream's own header would run
        // into the guard bytes.
        const std::size_t size = c.shape.frameSize();
        Bytes out(size + 16, 0xEE);
        try {
            kalep::JpegLsCodec::decode(c.stream.data(), c.stream.size(), c.shape.attributes(), out.data(), size,
                                       kalep::SampleLayout::Interleaved);
            ADD_FAILURE() << "accepted";
        } catch (const kalep::Exception& error) {
            EXPECT_NE(error.getMessage().find(c.message), std::string::npos) << error.getMessage();
        }
        EXPECT_EQ(Bytes(out.end() - 16, out.end()), Bytes(16, 0xEE));

        // The bad stream goes second so that the reported number is 1 and cannot be mistaken for a
        // default of 0. Frame 0 is not read here.
        Shape two = c.shape;
        two.frames = 2;
        auto data = encapsulatedImage(two, {good, c.stream}, {}, kalep::jpegLsLosslessUid);
        // Built outside the try block: constructing ImageFrames has to succeed, and the refusal
        // has to come from frame(1).
        const kalep::ImageFrames frames(*data);
        try {
            frames.frame(1);
            ADD_FAILURE() << "frame 1 accepted";
        } catch (const kalep::Exception& error) {
            // Searching backwards from position 0 can match only at the start, so this tests for a
            // prefix.
            EXPECT_EQ(error.getMessage().rfind("ImageFrames: フレーム 1: JPEG-LS: ", 0), 0u) << error.getMessage();
        }
    }
}

TEST(JpegLsCodecTest, EncoderRefusesShapesAndBoundsItCannotWrite) {
    Shape palette = shapeOf(4, 4, 1, 8, 8);
    palette.photometric = "PALETTE COLOR";
    struct Case {
        const char* what;
        Shape shape;
        int near;
    };
    // The bound occupies one byte in a JPEG-LS scan header, so 256 does not fit. For palette
    // images a bound of 2 could turn index 5 into 7, which may be an unrelated colour.
    const Case cases[] = {
        {"32 bits allocated", shapeOf(4, 4, 1, 32, 32), 0},
        {"near 256", shapeOf(4, 4, 1, 8, 8), 256},
        {"near -1", shapeOf(4, 4, 1, 8, 8), -1},
        {"lossy palette indices", palette, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The frame has the size its shape asks for, so a wrong length cannot be what makes encode
        // throw.
        const Bytes frame(c.shape.frameSize(), 1);
        EXPECT_THROW(kalep::JpegLsCodec::encode(frame.data(), frame.size(), c.shape.attributes(),
                                                kalep::SampleLayout::Interleaved, c.near),
                     kalep::Exception);
    }
    // Palette indices encode losslessly.
    const Bytes frame(palette.frameSize(), 1);
    const Bytes stream = kalep::JpegLsCodec::encode(frame.data(), frame.size(), palette.attributes(),
                                                    kalep::SampleLayout::Interleaved, 0);
    // The same palette shape passes with a bound of 0, which shows that the refusal above depends
    // on the bound and not on the photometric interpretation.
    EXPECT_EQ(decoded(stream, palette, kalep::SampleLayout::Interleaved), frame);
}

}  // namespace
