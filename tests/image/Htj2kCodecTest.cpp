// Htj2kCodec and its place in the image layer: decoding is refused (the
// frame named through ImageFrames), whatever the stream; encodes are HT
// codestreams of the frame's size and depth in the RPCL order, which the
// JPEG 2000 decoder refuses too, and lossy ones meet their ratio. The
// encodes' samples are checked against an outside decoder by the peer
// script.

#include "ImageFixtures.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

using namespace kalep_image_test;

std::uint32_t big16(const Bytes& b, std::size_t at) { return (std::uint32_t{b[at]} << 8) | b[at + 1]; }
std::uint32_t big32(const Bytes& b, std::size_t at) { return (big16(b, at) << 16) | big16(b, at + 2); }

// The position of the first main-header segment with this marker, or 0.
std::size_t markerAt(const Bytes& stream, std::uint32_t marker) {
    std::size_t at = 2;
    while (at + 4 <= stream.size() && big16(stream, at) != 0xFF90) {
        if (big16(stream, at) == marker) return at;
        at += 2 + big16(stream, at + 2);
    }
    return 0;
}

void expectRefused(const Bytes& stream, const Shape& shape) {
    Bytes out(shape.frameSize() + 1, 0xA5);
    try {
        kalep::Htj2kCodec::decode(stream.data(), stream.size(), shape.attributes(), out.data(), shape.frameSize(),
                                  kalep::SampleLayout::Interleaved);
        ADD_FAILURE() << "decoded";
    } catch (const kalep::Exception& error) {
        EXPECT_EQ(error.getMessage().rfind("HTJ2K: 展開しません", 0), 0u) << error.getMessage();
    }
    EXPECT_EQ(out, Bytes(shape.frameSize() + 1, 0xA5)) << "written to";
}

TEST(Htj2kCodecTest, EncodesAreHtCodestreamsOfTheFrame) {
    const Shape cases[] = {shapeOf(1, 8, 8, 0, 16, 16),   shapeOf(1, 16, 12, 0, 23, 17), shapeOf(1, 16, 16, 1, 9, 40),
                           shapeOf(1, 8, 7, 1, 5, 6),     shapeOf(3, 8, 8, 0, 13, 11),   shapeOf(3, 16, 16, 0, 4, 70),
                           shapeOf(1, 8, 8, 0, 1, 1),     shapeOf(1, 16, 10, 0, 1, 300)};
    for (const Shape& shape : cases) {
        for (double ratio : {0.0, 4.0}) {
            SCOPED_TRACE(testing::Message() << shape.samples << " samples, " << shape.bitsStored << " of "
                                            << shape.bitsAllocated << (shape.pixelRepresentation ? " signed " : " ")
                                            << shape.rows << "x" << shape.columns << " ratio " << ratio);
            const Bytes frame = samplePattern(shape, shape.rows * 7 + shape.columns);
            const Bytes stream = kalep::Htj2kCodec::encode(frame.data(), frame.size(), shape.attributes(),
                                                           kalep::SampleLayout::Interleaved, ratio);
            ASSERT_GE(stream.size(), 4u);
            EXPECT_EQ(big32(stream, 0), 0xFF4FFF51u);
            // SIZ: the frame's extent, components, depth and sign.
            const std::size_t siz = 2;
            EXPECT_EQ(big32(stream, siz + 6), shape.columns);
            EXPECT_EQ(big32(stream, siz + 10), shape.rows);
            ASSERT_EQ(big16(stream, siz + 38), shape.samples);
            for (std::size_t c = 0; c < shape.samples; ++c) {
                EXPECT_EQ(stream[siz + 40 + 3 * c], (shape.bitsStored - 1) | (shape.pixelRepresentation ? 0x80 : 0));
            }
            // COD: RPCL, the colour transform for three samples, HT code
            // blocks, the 5/3 wavelet when lossless and the 9/7 otherwise.
            const std::size_t cod = markerAt(stream, 0xFF52);
            ASSERT_GT(cod, 0u);
            EXPECT_EQ(stream[cod + 5], 2);
            EXPECT_EQ(stream[cod + 8], shape.samples == 3 ? 1 : 0);
            EXPECT_NE(stream[cod + 12] & 0x40, 0);
            EXPECT_EQ(stream[cod + 13], ratio == 0.0 ? 1 : 0);
            // The JPEG 2000 decoder refuses it, as it does every HT stream.
            Bytes out(shape.frameSize());
            try {
                kalep::Jpeg2000Codec::decode(stream.data(), stream.size(), shape.attributes(), out.data(), out.size(),
                                             kalep::SampleLayout::Interleaved);
                ADD_FAILURE() << "decoded";
            } catch (const kalep::Exception& error) {
                EXPECT_NE(error.getMessage().find("HT 符号ブロック"), std::string::npos) << error.getMessage();
            }
        }
    }
}

TEST(Htj2kCodecTest, LossyEncodeMeetsItsRatio) {
    const Shape shapes[] = {shapeOf(1, 16, 12, 0, 64, 64), shapeOf(3, 8, 8, 0, 48, 40), shapeOf(1, 16, 16, 1, 32, 50)};
    for (const Shape& shape : shapes) {
        SCOPED_TRACE(testing::Message() << shape.samples << " samples, " << shape.bitsStored << " bits");
        // A smooth gradient: a noisy frame may stay larger (the step is bounded).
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
        const Bytes lossless = kalep::Htj2kCodec::encode(frame.data(), frame.size(), shape.attributes(),
                                                         kalep::SampleLayout::Interleaved);
        const double ratio = 8.0;
        const Bytes stream = kalep::Htj2kCodec::encode(frame.data(), frame.size(), shape.attributes(),
                                                       kalep::SampleLayout::Interleaved, ratio);
        EXPECT_LE(static_cast<double>(stream.size()), frame.size() / ratio);
        EXPECT_LT(stream.size(), lossless.size());
    }
}

TEST(Htj2kCodecTest, DecodeIsRefusedWhateverTheStream) {
    const Shape shape = shapeOf(1, 16, 12, 0, 8, 8);
    const Bytes frame = samplePattern(shape, 9);
    const Bytes stream = kalep::Htj2kCodec::encode(frame.data(), frame.size(), shape.attributes(),
                                                   kalep::SampleLayout::Interleaved);
    const Bytes lossy = kalep::Htj2kCodec::encode(frame.data(), frame.size(), shape.attributes(),
                                                  kalep::SampleLayout::Interleaved, 4.0);
    const Bytes truncated(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(stream.size() / 2));
    const Bytes cases[] = {stream, lossy, truncated, Bytes(64, 0x5A), Bytes()};
    for (const Bytes& c : cases) {
        SCOPED_TRACE(testing::Message() << c.size() << " bytes");
        expectRefused(c, shape);
    }
}

TEST(Htj2kImageTest, EveryHtj2kSyntaxEncodesAndDecodingIsRefused) {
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
        // Decoding is refused, naming the frame.
        for (std::uint32_t i = 0; i < shape.frames; ++i) {
            try {
                frames.frame(i);
                ADD_FAILURE() << "frame " << i << " decoded";
            } catch (const kalep::Exception& error) {
                const std::string expected = "ImageFrames: フレーム " + std::to_string(i) + ": HTJ2K: 展開しません";
                EXPECT_EQ(error.getMessage().rfind(expected, 0), 0u) << error.getMessage();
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

}  // namespace
