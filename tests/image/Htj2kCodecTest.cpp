// Htj2kCodec and its place in the image layer: encodes are HT codestreams
// of the frame's size and depth in the RPCL order, which the JPEG 2000
// decoder refuses, and lossy ones meet their ratio; lossless encodes decode
// back to the source in either layout, lossy ones close to it; streams that
// contradict the attributes or are damaged throw, naming the frame through
// ImageFrames, and leave the output untouched. Streams of an outside
// encoder are checked by the peer script.

#include "ImageFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>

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

std::string decodeError(const Bytes& stream, const Shape& shape, Bytes& out) {
    try {
        kalep::Htj2kCodec::decode(stream.data(), stream.size(), shape.attributes(), out.data(), shape.frameSize(),
                                  kalep::SampleLayout::Interleaved);
    } catch (const kalep::Exception& error) {
        return error.getMessage();
    }
    return "";
}

// The largest difference between two frames' samples (as signed or
// unsigned numbers at Bits Allocated).
std::int64_t largestDifference(const Bytes& a, const Bytes& b, const Shape& shape) {
    const std::size_t bytes = shape.bitsAllocated / 8;
    std::int64_t worst = 0;
    for (std::size_t i = 0; i + bytes <= a.size(); i += bytes) {
        std::int64_t x = bytes == 1 ? a[i] : a[i] | (a[i + 1] << 8);
        std::int64_t y = bytes == 1 ? b[i] : b[i] | (b[i + 1] << 8);
        if (shape.pixelRepresentation) {
            const std::int64_t wrap = std::int64_t{1} << (8 * bytes);
            if (x >= wrap / 2) x -= wrap;
            if (y >= wrap / 2) y -= wrap;
        }
        worst = std::max(worst, std::abs(x - y));
    }
    return worst;
}

// A smooth frame (what lossy coding keeps well): gradients across the
// range of the depth, signed ones centred on zero.
Bytes gradientFrame(const Shape& shape) {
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
    return frame;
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
        const Bytes frame = gradientFrame(shape);
        const Bytes lossless = kalep::Htj2kCodec::encode(frame.data(), frame.size(), shape.attributes(),
                                                         kalep::SampleLayout::Interleaved);
        const double ratio = 8.0;
        const Bytes stream = kalep::Htj2kCodec::encode(frame.data(), frame.size(), shape.attributes(),
                                                       kalep::SampleLayout::Interleaved, ratio);
        EXPECT_LE(static_cast<double>(stream.size()), frame.size() / ratio);
        EXPECT_LT(stream.size(), lossless.size());
        // It decodes close to the source: within a twentieth of the range.
        Bytes out(frame.size());
        kalep::Htj2kCodec::decode(stream.data(), stream.size(), shape.attributes(), out.data(), out.size(),
                                  kalep::SampleLayout::Interleaved);
        EXPECT_LE(largestDifference(out, frame, shape), (std::int64_t{1} << shape.bitsStored) / 20);
        EXPECT_NE(out, frame);
    }
}

TEST(Htj2kCodecTest, LosslessEncodesDecodeToTheSourceInEitherLayout) {
    const Shape cases[] = {shapeOf(1, 8, 8, 0, 16, 16),  shapeOf(1, 16, 12, 0, 23, 17), shapeOf(1, 16, 16, 1, 9, 40),
                           shapeOf(1, 8, 7, 1, 5, 6),    shapeOf(3, 8, 8, 0, 13, 11),   shapeOf(3, 16, 16, 0, 4, 70),
                           shapeOf(3, 16, 12, 1, 7, 9),  shapeOf(1, 8, 8, 0, 1, 1),     shapeOf(1, 16, 10, 0, 1, 300),
                           shapeOf(1, 16, 16, 0, 130, 70)};
    for (const Shape& shape : cases) {
        SCOPED_TRACE(testing::Message() << shape.samples << " samples, " << shape.bitsStored << " of "
                                        << shape.bitsAllocated << (shape.pixelRepresentation ? " signed " : " ")
                                        << shape.rows << "x" << shape.columns);
        const Bytes frame = samplePattern(shape, shape.rows * 3 + shape.columns);
        const Bytes stream = kalep::Htj2kCodec::encode(frame.data(), frame.size(), shape.attributes(),
                                                       kalep::SampleLayout::Interleaved);
        Bytes out(frame.size() + 8, 0xEE);
        kalep::Htj2kCodec::decode(stream.data(), stream.size(), shape.attributes(), out.data(), frame.size(),
                                  kalep::SampleLayout::Interleaved);
        EXPECT_EQ(Bytes(out.begin() + static_cast<std::ptrdiff_t>(frame.size()), out.end()), Bytes(8, 0xEE));
        out.resize(frame.size());
        EXPECT_EQ(out, frame);
        if (shape.samples == 3) {
            const Bytes planar = toPlanar(frame, shape);
            Bytes planarOut(frame.size());
            kalep::Htj2kCodec::decode(stream.data(), stream.size(), shape.attributes(), planarOut.data(),
                                      planarOut.size(), kalep::SampleLayout::Planar);
            EXPECT_EQ(planarOut, planar);
            // A planar source encodes to a stream that decodes the same.
            const Bytes fromPlanar = kalep::Htj2kCodec::encode(planar.data(), planar.size(), shape.attributes(),
                                                               kalep::SampleLayout::Planar);
            Bytes again(frame.size());
            kalep::Htj2kCodec::decode(fromPlanar.data(), fromPlanar.size(), shape.attributes(), again.data(),
                                      again.size(), kalep::SampleLayout::Interleaved);
            EXPECT_EQ(again, frame);
        }
    }
}

TEST(Htj2kCodecTest, ContradictingOrDamagedStreamsThrowAndLeaveTheOutput) {
    const Shape shape = shapeOf(1, 16, 12, 0, 24, 20);
    const Bytes frame = samplePattern(shape, 9);
    const Bytes stream = kalep::Htj2kCodec::encode(frame.data(), frame.size(), shape.attributes(),
                                                   kalep::SampleLayout::Interleaved);
    Shape rgb = shapeOf(3, 16, 12, 0, 24, 20);
    Shape taller = shape;
    taller.rows = 25;
    Shape narrower = shape;
    narrower.columns = 19;
    const Shape eight = shapeOf(1, 8, 8, 0, 24, 20);
    // The main header's COD with byte `offset` (from its length on) set.
    auto withCod = [&](std::size_t offset, std::uint8_t value) {
        Bytes b = stream;
        b[markerAt(b, 0xFF52) + 2 + offset] = value;
        return b;
    };
    const Shape thirtyTwo = shapeOf(1, 32, 32, 0, 24, 20);
    struct Case {
        const char* what;
        Bytes stream;
        Shape shape;
        const char* message;
    };
    // SIZ (from SOC + 2 on, its length first) with XTsiz, at 20, set to 0.
    Bytes zeroTileWidth = stream;
    std::fill(zeroTileWidth.begin() + 4 + 20, zeroTileWidth.begin() + 4 + 24, 0);
    // The first SOT naming tile 1 of a one-tile image.
    Bytes otherTile = stream;
    for (std::size_t i = 2; i + 1 < otherTile.size(); ++i) {
        if (otherTile[i] == 0xFF && otherTile[i + 1] == 0x90) {
            otherTile[i + 5] = 1;
            break;
        }
    }
    const Case cases[] = {
        {"cut in half", Bytes(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(stream.size() / 2)), shape,
         "HTJ2K: "},
        {"cut after the main header", Bytes(stream.begin(), stream.begin() + 60), shape, "HTJ2K: "},
        {"not a codestream", Bytes(64, 0x5A), shape, "SOC"},
        {"empty", Bytes(), shape, "SOC"},
        {"one component for three samples", stream, rgb, "Samples per Pixel 3"},
        {"fewer rows than the attributes", stream, taller, "Columns x Rows 20 x 25"},
        {"wider than the attributes", stream, narrower, "Columns x Rows 19 x 24"},
        {"12-bit precision in 8 bits allocated", stream, eight, "Bits Allocated 8"},
        {"32 bits allocated", stream, thirtyTwo, "Bits Allocated 32"},
        // Coding styles the library would allocate for unchecked.
        {"tiles 0 samples wide", zeroTileWidth, shape, "タイル 0 x"},
        {"33 decomposition levels", withCod(7, 33), shape, "分解レベル 33"},
        {"a tile-part of a tile there is not", otherTile, shape, "タイル 1 がありません"},
        {"an unknown progression order", withCod(3, 5), shape, "進行順序 5"},
        {"code blocks 2^11 wide", withCod(8, 9), shape, "符号ブロック指数 9 x 4"},
        {"code blocks of 2^10 x 2^6", withCod(8, 8), shape, "符号ブロック指数 8 x 4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes out(c.shape.frameSize() + 1, 0xA5);
        const std::string message = decodeError(c.stream, c.shape, out);
        EXPECT_NE(message.find(c.message), std::string::npos) << message;
        EXPECT_EQ(message.rfind("HTJ2K: ", 0), 0u) << message;
        EXPECT_EQ(out, Bytes(c.shape.frameSize() + 1, 0xA5)) << "written to";
    }
}

TEST(Htj2kCodecTest, DamagedCodeBlocksNeverEndTheProcess) {
    // Every byte after the headers of a lossless and a lossy stream, in turn
    // replaced by values that break the code blocks' segments (0xFF starts
    // a bit-stuffed byte, 0x00 and 0x8F sit at its edges): each decode
    // either gives a frame or throws, never aborts, never writes a failed
    // frame into the output. Some of them trip the library's own checks,
    // which must come out as exceptions too.
    const Shape shape = shapeOf(1, 8, 8, 0, 16, 16);
    Bytes frame = samplePattern(shape, 5);
    int trapped = 0;
    int failed = 0;
    for (double ratio : {0.0, 4.0}) {
        const Bytes stream = kalep::Htj2kCodec::encode(frame.data(), frame.size(), shape.attributes(),
                                                       kalep::SampleLayout::Interleaved, ratio);
        std::size_t data = 0;
        for (std::size_t i = 0; i + 1 < stream.size(); ++i) {
            if (stream[i] == 0xFF && stream[i + 1] == 0x93) data = i + 2;  // SOD
        }
        ASSERT_GT(data, 0u);
        for (std::size_t i = data; i + 2 < stream.size(); ++i) {
            for (std::uint8_t value : {0xFF, 0x00, 0x8F, 0x90}) {
                Bytes damaged = stream;
                if (damaged[i] == value) continue;
                damaged[i] = value;
                Bytes out(shape.frameSize(), 0xA5);
                const std::string message = decodeError(damaged, shape, out);
                if (!message.empty()) {
                    ++failed;
                    trapped += message.find("ライブラリの検査") != std::string::npos;
                    EXPECT_EQ(message.rfind("HTJ2K: ", 0), 0u) << message;
                    EXPECT_EQ(out, Bytes(shape.frameSize(), 0xA5)) << "a failed frame written at byte " << i;
                }
            }
        }
    }
    EXPECT_GT(failed, 0);
    EXPECT_GT(trapped, 0);
}

TEST(Htj2kImageTest, EveryHtj2kSyntaxEncodesAndDecodes) {
    Shape shape = shapeOf(3, 8, 8, 0, 20, 24);
    // Two smooth frames (what the lossy syntax is for), the second reversed.
    const Bytes first = gradientFrame(shape);
    Bytes interleaved = first;
    interleaved.insert(interleaved.end(), first.rbegin(), first.rend());
    shape.frames = 2;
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
        // The colour transform is undone: RGB samples come back.
        EXPECT_EQ(frames.decodedPhotometric(), "RGB");
        for (std::uint32_t i = 0; i < shape.frames; ++i) {
            const Bytes expected = frameOf(interleaved, shape, i);
            const Bytes decoded = frames.frame(i);
            if (c.lossy) {
                EXPECT_LE(largestDifference(decoded, expected, shape), 32) << "frame " << i;
            } else {
                EXPECT_EQ(decoded, expected) << "frame " << i;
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

TEST(Htj2kImageTest, ADamagedFrameIsNamed) {
    Shape shape = shapeOf(1, 16, 12, 0, 12, 10);
    const Bytes frame = samplePattern(shape, 3);
    const Bytes good = kalep::Htj2kCodec::encode(frame.data(), frame.size(), shape.attributes(),
                                                 kalep::SampleLayout::Interleaved);
    const Bytes cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(good.size() - 12));
    shape.frames = 2;
    auto data = encapsulatedImage(shape, {good, cut}, {}, kalep::htj2kLosslessUid);
    const kalep::ImageFrames frames(*data);
    EXPECT_EQ(frames.frame(0), frame);
    try {
        frames.frame(1);
        ADD_FAILURE() << "a truncated frame decoded";
    } catch (const kalep::Exception& error) {
        EXPECT_EQ(error.getMessage().rfind("ImageFrames: フレーム 1: HTJ2K: ", 0), 0u) << error.getMessage();
    }
}

}  // namespace
