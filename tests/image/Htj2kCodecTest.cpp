// Htj2kCodec and its place in the image layer: lossless encodes decode back
// byte for byte in every shape and layout, lossy encodes meet their ratio
// and stay close, and streams that lie about their size, components or
// depth are refused naming the frame.

#include "ImageFixtures.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

using namespace kalep_image_test;

Shape shapeOf(std::uint16_t samples, std::uint16_t allocated, std::uint16_t stored, std::uint16_t signedness,
              std::uint16_t rows, std::uint16_t columns) {
    Shape shape;
    shape.samples = samples;
    shape.bitsAllocated = allocated;
    shape.bitsStored = stored;
    shape.pixelRepresentation = signedness;
    shape.rows = rows;
    shape.columns = columns;
    return shape;
}

Bytes decoded(const Bytes& stream, const Shape& shape, kalep::SampleLayout layout = kalep::SampleLayout::Interleaved) {
    Bytes out(shape.frameSize() + 1, 0xA5);
    kalep::Htj2kCodec::decode(stream.data(), stream.size(), shape.attributes(), out.data(), shape.frameSize(), layout);
    EXPECT_EQ(out.back(), 0xA5) << "written past the frame";
    out.pop_back();
    return out;
}

TEST(Htj2kCodecTest, LosslessEncodesDecodeBackInEveryShapeAndLayout) {
    const Shape cases[] = {shapeOf(1, 8, 8, 0, 16, 16),   shapeOf(1, 16, 12, 0, 23, 17), shapeOf(1, 16, 16, 1, 9, 40),
                           shapeOf(1, 16, 12, 1, 12, 12), shapeOf(1, 8, 7, 1, 5, 6),     shapeOf(3, 8, 8, 0, 13, 11),
                           shapeOf(3, 16, 16, 0, 4, 70),  shapeOf(1, 8, 8, 0, 1, 1),     shapeOf(1, 16, 10, 0, 1, 300),
                           shapeOf(1, 16, 16, 0, 130, 70)};
    for (const Shape& shape : cases) {
        for (auto layout : {kalep::SampleLayout::Interleaved, kalep::SampleLayout::Planar}) {
            SCOPED_TRACE(testing::Message() << shape.samples << " samples, " << shape.bitsStored << " of "
                                            << shape.bitsAllocated << (shape.pixelRepresentation ? " signed " : " ")
                                            << shape.rows << "x" << shape.columns
                                            << (layout == kalep::SampleLayout::Planar ? " planar" : ""));
            Bytes frame = samplePattern(shape, shape.rows * 7 + shape.columns);
            if (layout == kalep::SampleLayout::Planar) frame = toPlanar(frame, shape);
            const Bytes stream = kalep::Htj2kCodec::encode(frame.data(), frame.size(), shape.attributes(), layout);
            EXPECT_EQ(decoded(stream, shape, layout), frame);
        }
    }
    // Bits above Bits Stored that are no sign extension come back too.
    const Shape shape = shapeOf(1, 16, 12, 0, 6, 7);
    Bytes frame = samplePattern(shape, 3);
    frame[1] = static_cast<std::uint8_t>(frame[1] | 0x40);
    const Bytes stream = kalep::Htj2kCodec::encode(frame.data(), frame.size(), shape.attributes(),
                                                   kalep::SampleLayout::Interleaved);
    EXPECT_EQ(decoded(stream, shape), frame);
}

TEST(Htj2kCodecTest, LossyEncodeMeetsItsRatioAndStaysClose) {
    const Shape shapes[] = {shapeOf(1, 16, 12, 0, 64, 64), shapeOf(3, 8, 8, 0, 48, 40), shapeOf(1, 16, 16, 1, 32, 50)};
    for (const Shape& shape : shapes) {
        SCOPED_TRACE(testing::Message() << shape.samples << " samples, " << shape.bitsStored << " bits");
        const std::size_t bytes = shape.bitsAllocated / 8;
        const std::int64_t top = (std::int64_t{1} << shape.bitsStored) - 1;
        const std::int64_t low = shape.pixelRepresentation ? -(top + 1) / 2 : 0;
        Bytes frame;
        for (std::size_t y = 0; y < shape.rows; ++y) {
            for (std::size_t x = 0; x < shape.columns; ++x) {
                for (std::size_t s = 0; s < shape.samples; ++s) {
                    const std::int64_t v = low + (top * (x + y + 5 * s)) / (shape.rows + shape.columns + 10);
                    for (std::size_t b = 0; b < bytes; ++b) frame.push_back(static_cast<std::uint8_t>(v >> (8 * b)));
                }
            }
        }
        const double ratio = 8.0;
        const Bytes stream = kalep::Htj2kCodec::encode(frame.data(), frame.size(), shape.attributes(),
                                                       kalep::SampleLayout::Interleaved, ratio);
        EXPECT_LE(static_cast<double>(stream.size()), frame.size() / ratio);
        const Bytes out = decoded(stream, shape);
        double error = 0;
        for (std::size_t i = 0; i < frame.size(); i += bytes) {
            std::int64_t a = 0, b = 0;
            for (std::size_t k = 0; k < bytes; ++k) {
                a |= std::int64_t{frame[i + k]} << (8 * k);
                b |= std::int64_t{out[i + k]} << (8 * k);
            }
            if (shape.pixelRepresentation) {
                const std::int64_t sign = std::int64_t{1} << (8 * bytes - 1);
                a = (a ^ sign) - sign;
                b = (b ^ sign) - sign;
            }
            error += static_cast<double>(std::llabs(a - b));
        }
        EXPECT_LT(error / (frame.size() / bytes), 0.02 * static_cast<double>(top));
    }
}

TEST(Htj2kCodecTest, StreamsThatDisagreeWithTheAttributesAreRefused) {
    const Shape shape = shapeOf(1, 16, 12, 0, 8, 8);
    const Bytes frame = samplePattern(shape, 9);
    const Bytes stream = kalep::Htj2kCodec::encode(frame.data(), frame.size(), shape.attributes(),
                                                   kalep::SampleLayout::Interleaved);
    Bytes huge = stream;
    for (std::size_t i : {8u, 12u, 24u, 28u}) {
        huge[i] = 0x00;
        huge[i + 1] = 0x00;
        huge[i + 2] = 0xF0;
        huge[i + 3] = 0x00;
    }
    Bytes truncated(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(stream.size() / 2));
    struct Case {
        const char* what;
        Bytes stream;
        Shape shape;
        const char* message;
    };
    const Case cases[] = {
        {"more rows than the attributes", stream, shapeOf(1, 16, 12, 0, 7, 8), "Columns x Rows"},
        {"more columns than the attributes", stream, shapeOf(1, 16, 12, 0, 8, 9), "Columns x Rows"},
        {"a size of 61440 x 61440", huge, shape, "Columns x Rows"},
        {"one component for three samples", stream, shapeOf(3, 16, 12, 0, 8, 8), "Samples per Pixel"},
        {"12-bit precision for 8 bits allocated", stream, shapeOf(1, 8, 8, 0, 8, 8), "Bits Allocated"},
        {"a truncated stream", truncated, shape, "HTJ2K"},
        {"no codestream", Bytes(64, 0x5A), shape, "HTJ2K"},
        {"an empty stream", Bytes(), shape, "HTJ2K"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes out(c.shape.frameSize() + 1, 0xA5);
        try {
            kalep::Htj2kCodec::decode(c.stream.data(), c.stream.size(), c.shape.attributes(), out.data(),
                                      c.shape.frameSize(), kalep::SampleLayout::Interleaved);
            // A truncated stream may decode with its missing code blocks
            // as zeros rather than fail: only the bounds matter then.
            if (std::string(c.what) != "a truncated stream") ADD_FAILURE() << "decoded";
        } catch (const kalep::Exception& error) {
            EXPECT_NE(error.getMessage().find(c.message), std::string::npos) << error.getMessage();
        }
        EXPECT_EQ(out.back(), 0xA5);
    }
}

TEST(Htj2kImageTest, EveryHtj2kSyntaxEncodesAndReadsBack) {
    Shape shape = shapeOf(3, 8, 8, 0, 20, 24);
    shape.frames = 2;
    const Bytes interleaved = samplePattern(shape, 13);
    auto source = nativeImage(shape, interleaved);
    struct Case {
        const char* uid;
        const char* photometric;
        bool lossy;
    };
    const Case cases[] = {{kalep::htj2kLosslessUid, "YBR_RCT", false},
                          {kalep::htj2kLosslessRpclUid, "YBR_RCT", false},
                          {kalep::htj2kUid, "YBR_ICT", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.uid);
        const auto encoded = kalep::ImageEncoder::encode(*source, c.uid);
        kalep::FileWriter writer;
        writer.setImplicitVR(0);
        writer.setTransferSyntaxUid(c.uid);
        std::vector<std::uint8_t> file;
        writer.write(encoded.get(), file);
        kalep::DicomData back;
        kalep::FileReader reader;
        reader.read(&back, file.data(), file.size(), "htj2k.dcm");
        const kalep::ImageFrames frames(back);
        EXPECT_EQ(frames.encoding(), kalep::PixelEncoding::Htj2k);
        EXPECT_EQ(frames.attributes().photometricInterpretation(), c.photometric);
        EXPECT_EQ(back.search(0x0028, 0x2110) != nullptr, c.lossy);
        for (std::uint32_t i = 0; i < shape.frames; ++i) {
            const Bytes frame = frames.frame(i);
            if (c.lossy) {
                EXPECT_NE(frame, frameOf(interleaved, shape, i));
            } else {
                EXPECT_EQ(frame, frameOf(interleaved, shape, i)) << "frame " << i;
            }
        }
        // The RPCL progression order: byte 5 of the COD segment after SIZ.
        const kalep::ElementBase* pixelData = back.search(0x7FE0, 0x0010);
        ASSERT_NE(pixelData, nullptr);
        const kalep::SequenceBase* fragment = pixelData->getSequence(1);
        Bytes stream(fragment->valueLength());
        fragment->readValue(stream.data(), 0, stream.size());
        bool rpcl = false;
        for (std::size_t i = 0; i + 5 < stream.size(); ++i) {
            if (stream[i] == 0xFF && stream[i + 1] == 0x52) {
                rpcl = stream[i + 5] == 2;
                break;
            }
        }
        EXPECT_TRUE(rpcl);
    }
}

TEST(Htj2kImageTest, AFrameThatLiesIsRefusedNamingTheFrame) {
    const Shape shape = shapeOf(1, 8, 8, 0, 8, 8);
    const Shape wider = shapeOf(1, 8, 8, 0, 8, 9);
    const Bytes good = samplePattern(shape);
    const Bytes wide = samplePattern(wider);
    const std::vector<Bytes> fragments = {
        kalep::Htj2kCodec::encode(good.data(), good.size(), shape.attributes(), kalep::SampleLayout::Interleaved),
        kalep::Htj2kCodec::encode(wide.data(), wide.size(), wider.attributes(), kalep::SampleLayout::Interleaved)};
    Shape two = shape;
    two.frames = 2;
    const auto data = encapsulatedImage(two, fragments, Bytes(), kalep::htj2kLosslessUid);
    const kalep::ImageFrames frames(*data);
    EXPECT_EQ(frames.frame(0), good);
    try {
        frames.frame(1);
        ADD_FAILURE() << "decoded";
    } catch (const kalep::Exception& error) {
        EXPECT_NE(error.getMessage().find("フレーム 1"), std::string::npos) << error.getMessage();
        EXPECT_NE(error.getMessage().find("HTJ2K"), std::string::npos) << error.getMessage();
    }
}

}  // namespace
