// JpegXlCodec and its place in the image layer: lossless encodes decode
// back byte for byte in every shape and layout (depths below the sample
// type's included, which the library scales), signed samples come back
// sign-extended, and streams that lie about their size, channels or depth
// are refused naming the frame.

#include "ImageFixtures.h"

#include <gtest/gtest.h>

namespace {

using namespace kalep_image_test;

// One extra byte behind the frame holds 0xA5 and has to survive, since decode is given only the
// frame's size. It is dropped before returning so that the result compares directly with the
// source frame.
Bytes decoded(const Bytes& stream, const Shape& shape, kalep::SampleLayout layout = kalep::SampleLayout::Interleaved) {
    Bytes out(shape.frameSize() + 1, 0xA5);
    kalep::JpegXlCodec::decode(stream.data(), stream.size(), shape.attributes(), out.data(), shape.frameSize(), layout);
    EXPECT_EQ(out.back(), 0xA5) << "written past the frame";
    out.pop_back();
    return out;
}

TEST(JpegXlCodecTest, LosslessEncodesDecodeBackInEveryShapeAndLayout) {
    // The arguments are samples, bits allocated, bits stored, signedness, rows and columns. The
    // list reaches the edges: a single pixel, a single row of 300, and a depth of 1 bit.
    const Shape cases[] = {shapeOf(1, 8, 8, 0, 16, 16),   shapeOf(1, 16, 12, 0, 23, 17), shapeOf(1, 16, 16, 1, 9, 40),
                           shapeOf(1, 16, 12, 1, 12, 12), shapeOf(1, 8, 7, 1, 5, 6),     shapeOf(3, 8, 8, 0, 13, 11),
                           shapeOf(3, 16, 16, 0, 4, 70),  shapeOf(1, 8, 8, 0, 1, 1),     shapeOf(1, 16, 10, 0, 1, 300),
                           shapeOf(3, 16, 9, 0, 7, 5),    shapeOf(1, 8, 1, 0, 4, 4)};
    for (const Shape& shape : cases) {
        for (auto layout : {kalep::SampleLayout::Interleaved, kalep::SampleLayout::Planar}) {
            SCOPED_TRACE(testing::Message() << shape.samples << " samples, " << shape.bitsStored << " of "
                                            << shape.bitsAllocated << (shape.pixelRepresentation ? " signed " : " ")
                                            << shape.rows << "x" << shape.columns
                                            << (layout == kalep::SampleLayout::Planar ? " planar" : ""));
            Bytes frame = samplePattern(shape, shape.rows * 7 + shape.columns);
            // Encode and decode get the same layout, so the result is compared with the frame as
            // it was passed in, without converting back.
            if (layout == kalep::SampleLayout::Planar) frame = toPlanar(frame, shape);
            const Bytes stream = kalep::JpegXlCodec::encode(frame.data(), frame.size(), shape.attributes(), layout);
            EXPECT_EQ(decoded(stream, shape, layout), frame);
        }
    }
    // Bits above Bits Stored that are no sign extension come back too.
    for (std::uint16_t signedness : {0, 1}) {
        const Shape shape = shapeOf(1, 16, 12, signedness, 6, 7);
        Bytes frame = samplePattern(shape, 3);
        // Rewrites the high byte of the first sample. The low four bits stay, as they belong to
        // the 12 stored bits, and the upper four become 0100. A high byte of 0x0A turns into 0x4A,
        // which neither zero filling (0x0A) nor sign extension (0xFA) would produce.
        frame[1] = static_cast<std::uint8_t>((frame[1] & 0x0F) | 0x40);
        const Bytes stream = kalep::JpegXlCodec::encode(frame.data(), frame.size(), shape.attributes(),
                                                        kalep::SampleLayout::Interleaved);
        EXPECT_EQ(decoded(stream, shape), frame) << (signedness ? "signed" : "unsigned");
    }
}

// One 8 x 8 stream of 12 bits is decoded against attributes that differ from it, followed by
// broken streams against the right attributes.
TEST(JpegXlCodecTest, StreamsThatDisagreeWithTheAttributesAreRefused) {
    const Shape shape = shapeOf(1, 16, 12, 0, 8, 8);
    const Bytes frame = samplePattern(shape, 9);
    const Bytes stream = kalep::JpegXlCodec::encode(frame.data(), frame.size(), shape.attributes(),
                                                    kalep::SampleLayout::Interleaved);
    // Half of the stream keeps its beginning, so the decoder meets a plausible start and runs out
    // of data later.
    const Bytes truncated(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(stream.size() / 2));
    Shape cmyk = shapeOf(4, 16, 12, 0, 8, 8);
    // Four samples need a matching photometric interpretation, so that the sample count is what
    // gets refused.
    cmyk.photometric = "CMYK";
    struct Case {
        const char* what;
        Bytes stream;
        Shape shape;
        const char* message;
    };
    // The message column holds a fragment that has to occur in the error: an attribute's name for
    // contradictions, the format's name for unreadable data.
    const Case cases[] = {
        {"more rows than the attributes", stream, shapeOf(1, 16, 12, 0, 7, 8), "Columns x Rows"},
        {"more columns than the attributes", stream, shapeOf(1, 16, 12, 0, 8, 9), "Columns x Rows"},
        {"one channel for three samples", stream, shapeOf(3, 16, 12, 0, 8, 8), "Samples per Pixel"},
        {"12-bit depth for 8 bits allocated", stream, shapeOf(1, 8, 8, 0, 8, 8), "Bits Allocated"},
        {"four samples", stream, cmyk, "Samples per Pixel"},
        {"a truncated stream", truncated, shape, "JPEG XL"},
        {"no stream", Bytes(64, 0x5A), shape, "JPEG XL"},
        {"an empty stream", Bytes(), shape, "JPEG XL"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes out(c.shape.frameSize() + 1, 0xA5);
        try {
            // For the empty stream the size is 0 and data() may be a null pointer.
            kalep::JpegXlCodec::decode(c.stream.data(), c.stream.size(), c.shape.attributes(), out.data(),
                                       c.shape.frameSize(), kalep::SampleLayout::Interleaved);
            ADD_FAILURE() << "decoded";
        } catch (const kalep::Exception& error) {
            EXPECT_NE(error.getMessage().find(c.message), std::string::npos) << error.getMessage();
        }
        // Checked after the refusal as well: a decode that fails midway must still keep within the
        // frame.
        EXPECT_EQ(out.back(), 0xA5);
    }
}

// The first half takes a planar RGB image through the encoder and back. The second builds an image
// whose second stream has another height than the data set says.
TEST(JpegXlImageTest, LosslessEncodeReadsBackAndALyingFrameIsNamed) {
    Shape shape = shapeOf(3, 8, 8, 0, 20, 24);
    shape.planar = 1;
    shape.frames = 2;
    const Bytes interleaved = samplePattern(shape, 17);
    Bytes stored;
    // Planes are formed frame by frame, because each stored frame holds its own red, green and
    // blue plane. Converting both frames at once would mix them.
    for (std::uint32_t i = 0; i < shape.frames; ++i) {
        const Bytes planes = toPlanar(frameOf(interleaved, shape, i), shape);
        stored.insert(stored.end(), planes.begin(), planes.end());
    }
    auto source = nativeImage(shape, stored);
    const auto encoded = kalep::ImageEncoder::encode(*source, kalep::jpegXlLosslessUid);
    const kalep::ImageFrames frames(*encoded);
    EXPECT_EQ(frames.encoding(), kalep::PixelEncoding::JpegXl);
    // The source says planar 1, but the frames read back interleaved, so the encoded data set has
    // to say 0.
    EXPECT_EQ(frames.attributes().planarConfiguration(), 0u);
    EXPECT_EQ(frames.attributes().photometricInterpretation(), "RGB");
    for (std::uint32_t i = 0; i < shape.frames; ++i) {
        EXPECT_EQ(frames.frame(i), frameOf(interleaved, shape, i)) << "frame " << i;
    }
    // The lossy JPEG XL syntaxes are decoded only.
    EXPECT_THROW(kalep::ImageEncoder::encode(*source, kalep::jpegXlUid), kalep::Exception);

    const Shape mono = shapeOf(1, 8, 8, 0, 8, 8);
    // One row more than the data set will declare. The stream is encoded with its own attributes,
    // so it is valid in itself and wrong only in this image.
    const Shape taller = shapeOf(1, 8, 8, 0, 9, 8);
    const Bytes good = samplePattern(mono);
    const Bytes tall = samplePattern(taller);
    Shape two = mono;
    two.frames = 2;
    const auto data = encapsulatedImage(
        two,
        {kalep::JpegXlCodec::encode(good.data(), good.size(), mono.attributes(), kalep::SampleLayout::Interleaved),
         kalep::JpegXlCodec::encode(tall.data(), tall.size(), taller.attributes(), kalep::SampleLayout::Interleaved)},
        Bytes(), kalep::jpegXlLosslessUid);
    const kalep::ImageFrames lying(*data);
    // A bad second frame does not keep the first from being read.
    EXPECT_EQ(lying.frame(0), good);
    try {
        lying.frame(1);
        ADD_FAILURE() << "decoded";
    } catch (const kalep::Exception& error) {
        // Both parts are needed: which frame failed, and which codec refused it.
        EXPECT_NE(error.getMessage().find("フレーム 1"), std::string::npos) << error.getMessage();
        EXPECT_NE(error.getMessage().find("JPEG XL"), std::string::npos) << error.getMessage();
    }
}

}  // namespace
