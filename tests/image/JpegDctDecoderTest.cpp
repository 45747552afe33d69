// JpegDctDecoder: streams written at test time (DctTestEncoder.h) with a
// quantisation step of 1 decode to within rounding of their source, for
// every block layout (sizes off the block grid, sampling factors,
// interleaved and separate scans, restart intervals, 16-bit tables); 8-bit
// streams agree with the system's JPEG library (libjpeg-turbo) within 1 where
// colour is not involved and within 2 where it is; 12-bit streams reach it
// through JpegCodec and ImageFrames; progressive frames of the same
// coefficients decode to exactly what the sequential stream gives; damaged,
// inconsistent and unsupported streams throw, naming the frame, and write
// nothing past the frame.

#include "DctTestEncoder.h"
#include "ImageFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>

namespace {

using namespace kalep_image_test;

// A smooth pattern with some texture in [0, 2^precision): gradients, a
// disc and a ripple, different for every component.
std::vector<std::uint16_t> pattern(int width, int height, int precision, int seed) {
    std::vector<std::uint16_t> out;
    const double top = (1 << precision) - 1;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const double d = std::hypot(x - width / 2.0, y - height / 3.0);
            double v = 0.15 + 0.5 * x / std::max(1, width) + 0.2 * y / std::max(1, height) + (d < width / 4.0 ? 0.1 : 0) +
                       0.04 * std::sin((x + seed) * 0.9) * std::cos(y * 0.7);
            v = std::min(std::max(v, 0.0), 1.0);
            out.push_back(static_cast<std::uint16_t>(std::lround(v * top)));
        }
    }
    return out;
}

// A stream of the given layout over patterned components.
DctStream streamOf(int precision, int rows, int columns, std::vector<std::pair<int, int>> factors, int step = 1) {
    DctStream stream;
    stream.precision = precision;
    stream.rows = rows;
    stream.columns = columns;
    int hmax = 1;
    int vmax = 1;
    for (const auto& f : factors) {
        hmax = std::max(hmax, f.first);
        vmax = std::max(vmax, f.second);
    }
    int seed = 0;
    for (const auto& f : factors) {
        DctComponent c;
        c.h = f.first;
        c.v = f.second;
        c.step = step;
        c.samples = pattern(DctTestWriter::componentSize(columns, c.h, hmax),
                            DctTestWriter::componentSize(rows, c.v, vmax), precision, seed += 3);
        stream.components.push_back(c);
    }
    return stream;
}

Shape shapeFor(const DctStream& stream, int bitsAllocated, const std::string& photometric = "") {
    Shape shape;
    shape.rows = static_cast<std::uint16_t>(stream.rows);
    shape.columns = static_cast<std::uint16_t>(stream.columns);
    shape.samples = static_cast<std::uint16_t>(stream.components.size());
    shape.bitsAllocated = static_cast<std::uint16_t>(bitsAllocated);
    shape.bitsStored = static_cast<std::uint16_t>(stream.precision);
    shape.photometric = photometric;
    return shape;
}

int sampleAt(const Bytes& frame, std::size_t index, int bytes) {
    return bytes == 1 ? frame[index] : frame[2 * index] | (frame[2 * index + 1] << 8);
}

std::string messageOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const kalep::Exception& error) {
        return error.getMessage();
    }
    return "(accepted)";
}

TEST(JpegDctDecoderTest, StepOneStreamsDecodeToTheirSourceInEveryBlockLayout) {
    struct Case {
        const char* what;
        DctStream stream;
        int bitsAllocated;
    };
    std::vector<Case> cases = {
        {"12-bit grey 8x8", streamOf(12, 8, 8, {{1, 1}}), 16},
        {"12-bit grey off the block grid", streamOf(12, 19, 27, {{1, 1}}), 16},
        {"12-bit grey 1x1", streamOf(12, 1, 1, {{1, 1}}), 16},
        {"12-bit grey with 2x2 sampling (blocks of MCUs)", streamOf(12, 21, 35, {{2, 2}}), 16},
        {"8-bit grey in 16 bits allocated", streamOf(8, 13, 9, {{1, 1}}), 16},
        {"8-bit grey", streamOf(8, 13, 9, {{1, 1}}), 8},
        {"12-bit three components, interleaved", streamOf(12, 17, 22, {{1, 1}, {1, 1}, {1, 1}}), 16},
    };
    {
        Case c{"12-bit three components, one scan each", streamOf(12, 17, 22, {{1, 1}, {1, 1}, {1, 1}}), 16};
        c.stream.interleaved = false;
        cases.push_back(c);
    }
    {
        Case c{"12-bit grey, restart every 3 blocks, 16-bit tables", streamOf(12, 30, 41, {{1, 1}}), 16};
        c.stream.restartInterval = 3;
        c.stream.wideTables = true;
        cases.push_back(c);
    }
    {
        Case c{"12-bit three components, restart every MCU", streamOf(12, 9, 20, {{1, 1}, {1, 1}, {1, 1}}), 16};
        c.stream.restartInterval = 1;
        cases.push_back(c);
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes jpeg = DctTestWriter::write(c.stream);
        // Three components stored as they are (RGB): no colour transform.
        const Shape shape = shapeFor(c.stream, c.bitsAllocated);
        const std::size_t size = shape.frameSize();
        Bytes out(size + 16, 0xEE);
        kalep::JpegDctDecoder::decode(jpeg.data(), jpeg.size(), shape.attributes(), false, out.data(), size,
                                      kalep::SampleLayout::Interleaved);
        EXPECT_EQ(Bytes(out.end() - 16, out.end()), Bytes(16, 0xEE));
        const std::size_t samples = c.stream.components.size();
        const std::size_t pixels = std::size_t(c.stream.rows) * c.stream.columns;
        int worst = 0;
        for (std::size_t p = 0; p < pixels; ++p) {
            for (std::size_t s = 0; s < samples; ++s) {
                // Full-size components only here (sampling 1x1 or a single one).
                const int source = c.stream.components[s].samples[p];
                worst = std::max(worst, std::abs(sampleAt(out, p * samples + s, c.bitsAllocated / 8) - source));
            }
        }
        // Rounding the coefficients to whole numbers, and back.
        EXPECT_LE(worst, 2);
        if (samples == 3) {
            Bytes planar(size);
            kalep::JpegDctDecoder::decode(jpeg.data(), jpeg.size(), shape.attributes(), false, planar.data(), size,
                                          kalep::SampleLayout::Planar);
            out.resize(size);
            EXPECT_EQ(planar, toPlanar(out, shape));
        }
    }
}

TEST(JpegDctDecoderTest, EightBitStreamsAgreeWithTheSystemLibrary) {
    // The same 8-bit streams through the system's library and through this
    // decoder: its IDCT and chroma interpolation round on their own, so each
    // component (colour read as stored, RGB) is within 1; converted from
    // YCbCr, where a chroma difference of 1 moves R and B by 1.4 and 1.8
    // besides the luma's own 1, within 3.
    struct Case {
        std::string what;
        Bytes jpeg;
        Shape shape;
        int tolerance;
    };
    std::vector<Case> cases;
    for (const auto& factors : std::vector<std::vector<std::pair<int, int>>>{
             {{1, 1}}, {{2, 1}, {1, 1}, {1, 1}}, {{2, 2}, {1, 1}, {1, 1}}, {{1, 1}, {1, 1}, {1, 1}}}) {
        DctStream stream = streamOf(8, 29, 37, factors, 6);
        const std::string what = testing::PrintToString(factors);
        cases.push_back({what, DctTestWriter::write(stream), shapeFor(stream, 8), 1});
        if (factors.size() == 3) {
            cases.push_back({what, cases.back().jpeg, shapeFor(stream, 8, "YBR_FULL"), 3});
        }
    }
    // Streams of the system library's own encoder (4:2:2 colour).
    for (std::uint16_t samples : {1, 3}) {
        Shape shape;
        shape.rows = 31;
        shape.columns = 45;
        shape.samples = samples;
        Bytes frame;
        const std::vector<std::uint16_t> source = pattern(45 * samples, 31, 8, 1);
        for (std::uint16_t v : source) frame.push_back(static_cast<std::uint8_t>(v));
        const Bytes jpeg = kalep::JpegCodec::encode(frame.data(), frame.size(), shape.attributes(),
                                                    kalep::SampleLayout::Interleaved, 90);
        if (samples == 3) shape.photometric = "YBR_FULL_422";
        cases.push_back({"from the library's encoder", jpeg, shape, samples == 3 ? 3 : 1});
        if (samples == 3) {
            shape.photometric = "RGB";
            cases.push_back({"from the library's encoder", jpeg, shape, 1});
        }
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what + (" as " + c.shape.photometricName()));
        const kalep::ImageAttributes attributes = c.shape.attributes();
        Bytes library(c.shape.frameSize());
        kalep::JpegCodec::decode(c.jpeg.data(), c.jpeg.size(), attributes, library.data(), library.size(),
                                 kalep::SampleLayout::Interleaved);
        Bytes own(c.shape.frameSize());
        const bool ybr = c.shape.photometricName().rfind("YBR_", 0) == 0;
        kalep::JpegDctDecoder::decode(c.jpeg.data(), c.jpeg.size(), attributes, ybr, own.data(), own.size(),
                                      kalep::SampleLayout::Interleaved);
        int worst = 0;
        std::size_t different = 0;
        for (std::size_t i = 0; i < own.size(); ++i) {
            const int d = std::abs(int(own[i]) - int(library[i]));
            worst = std::max(worst, d);
            different += d != 0;
        }
        EXPECT_LE(worst, c.tolerance) << different << " differ";
        // Rounding differences only: most samples agree exactly.
        EXPECT_LT(different, own.size() / 4) << different << " of " << own.size();
    }
}

TEST(JpegDctDecoderTest, TwelveBitStreamsDecodeThroughTheImageLayer) {
    // Colour stored as YCbCr is returned as RGB, unless an Adobe marker says
    // the components are stored as they are.
    DctStream grey = streamOf(12, 20, 16, {{1, 1}});
    DctStream colour = streamOf(12, 16, 24, {{2, 2}, {1, 1}, {1, 1}}, 2);
    DctStream adobe = streamOf(12, 16, 24, {{1, 1}, {1, 1}, {1, 1}});
    adobe.adobeTransform = 0;
    const Bytes greyJpeg = DctTestWriter::write(grey);
    const Bytes colourJpeg = DctTestWriter::write(colour);
    const Bytes adobeJpeg = DctTestWriter::write(adobe);

    Shape greyShape = shapeFor(grey, 16);
    greyShape.frames = 2;
    auto greyData = encapsulatedImage(greyShape, {greyJpeg, greyJpeg}, {}, kalep::jpegExtendedUid);
    const kalep::ImageFrames greyFrames(*greyData);
    const Bytes first = greyFrames.frame(1);
    ASSERT_EQ(first.size(), 20u * 16 * 2);
    for (std::size_t p = 0; p < 20u * 16; ++p) {
        EXPECT_LE(std::abs(sampleAt(first, p, 2) - grey.components[0].samples[p]), 2) << p;
    }

    const Shape colourShape = shapeFor(colour, 16, "YBR_FULL_422");
    auto colourData = encapsulatedImage(colourShape, {colourJpeg}, {}, kalep::jpegExtendedUid);
    const kalep::ImageFrames colourFrames(*colourData);
    EXPECT_EQ(colourFrames.decodedPhotometric(), "RGB");
    const Bytes rgb = colourFrames.frame(0);
    // Converted: the luma component alone (as RGB would keep it) is not what comes back.
    Bytes stored(rgb.size());
    kalep::JpegDctDecoder::decode(colourJpeg.data(), colourJpeg.size(), colourShape.attributes(), false, stored.data(),
                                  stored.size(), kalep::SampleLayout::Interleaved);
    EXPECT_NE(rgb, stored);
    // Mid-grey chroma (2048) gives R = G = B = Y.
    DctStream neutral = colour;
    for (std::size_t c = 1; c < 3; ++c) {
        std::fill(neutral.components[c].samples.begin(), neutral.components[c].samples.end(), 2048);
    }
    const Bytes neutralJpeg = DctTestWriter::write(neutral);
    Bytes neutralRgb(rgb.size());
    kalep::JpegCodec::decode(neutralJpeg.data(), neutralJpeg.size(), colourShape.attributes(), neutralRgb.data(),
                             neutralRgb.size(), kalep::SampleLayout::Interleaved);
    for (std::size_t p = 0; p < 16u * 24; ++p) {
        const int y = neutral.components[0].samples[p];
        for (int s = 0; s < 3; ++s) {
            EXPECT_LE(std::abs(sampleAt(neutralRgb, p * 3 + s, 2) - y), 2) << p;
        }
    }

    // The Adobe marker's "as stored" wins over the data set's YBR.
    const Shape adobeShape = shapeFor(adobe, 16, "YBR_FULL");
    Bytes asStored(adobeShape.frameSize());
    kalep::JpegCodec::decode(adobeJpeg.data(), adobeJpeg.size(), adobeShape.attributes(), asStored.data(),
                             asStored.size(), kalep::SampleLayout::Interleaved);
    for (std::size_t p = 0; p < 16u * 24; ++p) {
        for (std::size_t s = 0; s < 3; ++s) {
            EXPECT_LE(std::abs(sampleAt(asStored, p * 3 + s, 2) - adobe.components[s].samples[p]), 2) << p;
        }
    }
}

TEST(JpegDctDecoderTest, RefusesDamagedOrUnsupportedStreamsNamingTheFrame) {
    DctStream base = streamOf(12, 16, 16, {{1, 1}});
    base.restartInterval = 2;
    const Bytes good = DctTestWriter::write(base);
    // The stream with one marker's code replaced, or cut before it.
    auto replaced = [&](std::uint8_t from, std::uint8_t to) {
        Bytes b = good;
        for (std::size_t i = 0; i + 1 < b.size(); ++i) {
            if (b[i] == 0xFF && b[i + 1] == from) {
                b[i + 1] = to;
                return b;
            }
        }
        ADD_FAILURE() << "no marker " << int(from);
        return b;
    };
    auto cutAt = [&](std::uint8_t code) {
        for (std::size_t i = 0; i + 1 < good.size(); ++i) {
            if (good[i] == 0xFF && good[i + 1] == code) return Bytes(good.begin(), good.begin() + i);
        }
        return good;
    };
    auto afterScanStart = [&](std::size_t offset, std::uint8_t value) {
        Bytes b = good;
        for (std::size_t i = 0; i + 1 < b.size(); ++i) {
            if (b[i] == 0xFF && b[i + 1] == 0xDA) {
                const std::size_t data = i + 2 + ((b[i + 2] << 8) | b[i + 3]);
                std::fill(b.begin() + data + offset, b.begin() + data + offset + 4, value);
                return b;
            }
        }
        return b;
    };
    Shape shape = shapeFor(base, 16);
    Shape eightBits = shapeFor(base, 8);
    eightBits.bitsStored = 8;
    Shape taller = shape;
    taller.rows = 17;
    Shape rgb = shape;
    rgb.samples = 3;
    struct Case {
        const char* what;
        Bytes stream;
        Shape shape;
        const char* message;
    };
    const Case cases[] = {
        {"cut in half", Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(good.size() / 2)), shape,
         "途中で終わっています"},
        {"cut before the scan", cutAt(0xDA), shape, "EOI の前に終わっています"},
        {"a restart marker missing", replaced(0xD0, 0xD3), shape, "RST0"},
        {"a sequential scan in a progressive frame", replaced(0xC1, 0xC2), shape, "DC のスキャンに AC 係数 1-63"},
        {"differential progressive", replaced(0xC1, 0xC6), shape, "プログレッシブ (SOF6)"},
        {"arithmetic coding", replaced(0xC1, 0xC9), shape, "算術符号"},
        {"lossless", replaced(0xC1, 0xC3), shape, "可逆"},
        {"no quantisation table", replaced(0xDB, 0xFE), shape, "量子化表 0 がありません"},
        {"no Huffman tables", replaced(0xC4, 0xFE), shape, "ハフマン表"},
        {"garbage scan data", afterScanStart(0, 0xFF), shape, "JPEG: "},
        {"12-bit precision in 8 bits allocated", good, eightBits, "Bits Allocated 8"},
        {"more rows than the stream", good, taller, "Rows 17"},
        {"one component for three samples", good, rgb, "Samples per Pixel 3"},
        {"not a JPEG stream", Bytes(64, 0x5A), shape, "SOI"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::size_t size = c.shape.frameSize();
        Bytes out(size + 16, 0xEE);
        const std::string direct = messageOf([&] {
            kalep::JpegDctDecoder::decode(c.stream.data(), c.stream.size(), c.shape.attributes(), false, out.data(),
                                          size, kalep::SampleLayout::Interleaved);
        });
        EXPECT_NE(direct.find(c.message), std::string::npos) << direct;
        EXPECT_EQ(direct.rfind("JPEG: ", 0), 0u) << direct;
        EXPECT_EQ(out, Bytes(size + 16, 0xEE)) << "written to";

        Shape two = c.shape;
        two.frames = 2;
        auto data = encapsulatedImage(two, {good, c.stream}, {}, kalep::jpegExtendedUid);
        const kalep::ImageFrames frames(*data);
        const std::string named = messageOf([&] { frames.frame(1); });
        EXPECT_EQ(named.rfind("ImageFrames: フレーム 1: JPEG: ", 0), 0u) << named;
    }
}

// The scans of a typical progression: the DC of every component at once
// less one bit, luma AC in two bands less two bits, chroma AC less one,
// then the refinements down to the last bit.
std::vector<DctScan> successiveScans(int components) {
    std::vector<int> all;
    for (int i = 0; i < components; ++i) all.push_back(i);
    std::vector<DctScan> scans = {{all, 0, 0, 0, 1}, {{0}, 1, 5, 0, 2}};
    for (int i = 1; i < components; ++i) scans.push_back({{i}, 1, 63, 0, 1});
    scans.push_back({{0}, 6, 63, 0, 2});
    scans.push_back({{0}, 1, 63, 2, 1});
    scans.push_back({all, 0, 0, 1, 0});
    for (int i = components - 1; i >= 0; --i) scans.push_back({{i}, 1, 63, 1, 0});
    return scans;
}

// Spectral selection alone: the DC, then the AC in three bands.
std::vector<DctScan> spectralScans(int components) {
    std::vector<DctScan> scans;
    for (int i = 0; i < components; ++i) scans.push_back({{i}, 0, 0, 0, 0});
    for (int i = 0; i < components; ++i) {
        scans.push_back({{i}, 1, 2, 0, 0});
        scans.push_back({{i}, 3, 20, 0, 0});
        scans.push_back({{i}, 21, 63, 0, 0});
    }
    return scans;
}

Bytes decodeOwn(const Bytes& jpeg, const Shape& shape, bool ybr = false) {
    Bytes out(shape.frameSize() + 16, 0xEE);
    kalep::JpegDctDecoder::decode(jpeg.data(), jpeg.size(), shape.attributes(), ybr, out.data(), shape.frameSize(),
                                  kalep::SampleLayout::Interleaved);
    EXPECT_EQ(Bytes(out.end() - 16, out.end()), Bytes(16, 0xEE));
    out.resize(shape.frameSize());
    return out;
}

TEST(JpegDctDecoderTest, ProgressiveFramesDecodeToTheSequentialStreamsOfTheSameCoefficients) {
    // Every bit of every coefficient ends up where a sequential scan puts
    // it, so the frames agree exactly, for every block layout: partial
    // blocks, subsampled chroma (interleaved DC scans over the MCU grid,
    // AC scans over each component's own blocks), restarts (end-of-band
    // runs stop at each), coarse steps (long runs of empty bands).
    struct Case {
        const char* what;
        DctStream stream;
        bool spectral;
    };
    std::vector<Case> cases = {
        {"12-bit grey off the block grid", streamOf(12, 37, 53, {{1, 1}}, 1), false},
        {"12-bit grey off the block grid, spectral selection", streamOf(12, 37, 53, {{1, 1}}, 1), true},
        {"12-bit grey, coarse step", streamOf(12, 40, 33, {{1, 1}}, 24), false},
        {"12-bit grey 1x1", streamOf(12, 1, 1, {{1, 1}}), false},
        {"12-bit colour 4:2:0 off the grid", streamOf(12, 21, 35, {{2, 2}, {1, 1}, {1, 1}}, 3), false},
        {"12-bit colour 4:2:2, spectral selection", streamOf(12, 19, 30, {{2, 1}, {1, 1}, {1, 1}}, 2), true},
        {"8-bit grey", streamOf(8, 13, 9, {{1, 1}}, 2), false},
    };
    for (int interval : {1, 3}) {
        Case c{"12-bit grey with restarts", streamOf(12, 30, 41, {{1, 1}}, 8), false};
        c.stream.restartInterval = interval;
        cases.push_back(c);
        Case colour{"12-bit colour 4:2:0 with restarts", streamOf(12, 25, 33, {{2, 2}, {1, 1}, {1, 1}}, 4), false};
        colour.stream.restartInterval = interval;
        cases.push_back(colour);
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what + (" restart " + std::to_string(c.stream.restartInterval)));
        const int components = static_cast<int>(c.stream.components.size());
        DctStream progressive = c.stream;
        progressive.progressive = c.spectral ? spectralScans(components) : successiveScans(components);
        const Bytes sequentialJpeg = DctTestWriter::write(c.stream);
        const Bytes progressiveJpeg = DctTestWriter::write(progressive);
        ASSERT_EQ(progressiveJpeg[progressiveJpeg.size() - 1], 0xD9);
        const Shape shape = shapeFor(c.stream, c.stream.precision == 8 ? 8 : 16, components == 3 ? "YBR_FULL" : "");
        const Bytes expected = decodeOwn(sequentialJpeg, shape, components == 3);
        EXPECT_EQ(decodeOwn(progressiveJpeg, shape, components == 3), expected);
        if (c.stream.precision == 12) {
            // And through the image layer, two frames.
            Shape two = shape;
            two.frames = 2;
            auto data = encapsulatedImage(two, {progressiveJpeg, progressiveJpeg}, {}, "1.2.840.10008.1.2.4.55");
            const kalep::ImageFrames frames(*data);
            EXPECT_EQ(frames.frame(1), expected);
        }
    }
}

TEST(JpegDctDecoderTest, RefusesProgressiveScansThatDoNotFitTheScansBefore) {
    DctStream grey = streamOf(12, 16, 16, {{1, 1}}, 2);
    DctStream colour = streamOf(12, 16, 16, {{1, 1}, {1, 1}, {1, 1}}, 2);
    auto with = [](DctStream stream, std::vector<DctScan> scans) {
        stream.progressive = std::move(scans);
        return DctTestWriter::write(stream);
    };
    const DctScan dc{{0}, 0, 0, 0, 0};
    const DctScan ac{{0}, 1, 63, 0, 0};
    const Bytes good = with(grey, {dc, ac});
    const Bytes firstBits = with(grey, {{{0}, 0, 0, 0, 1}, {{0}, 1, 63, 0, 1}});
    // The good stream with byte `offset` of scan header `scan` (counted
    // from the component count) replaced.
    auto patched = [&](int scan, std::size_t offset, std::uint8_t value) {
        Bytes b = good;
        int seen = 0;
        for (std::size_t i = 0; i + 4 < b.size(); ++i) {
            if (b[i] == 0xFF && b[i + 1] == 0xDA && seen++ == scan) {
                b[i + 4 + offset] = value;
                return b;
            }
        }
        ADD_FAILURE() << "no scan " << scan;
        return b;
    };
    // A block whose only coefficient is the first vertical one (zigzag 2):
    // in a band of 1-1 its run lands past the band.
    DctStream vertical = streamOf(12, 8, 8, {{1, 1}}, 50);
    const double pi = std::acos(-1.0);
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 8; ++x) {
            vertical.components[0].samples[static_cast<std::size_t>(y * 8 + x)] =
                static_cast<std::uint16_t>(2048 + std::lround(1000 * std::cos((2 * y + 1) * pi / 16)));
        }
    }
    Bytes pastBand = with(vertical, {dc, ac});
    for (std::size_t i = 0, seen = 0; i + 4 < pastBand.size(); ++i) {
        if (pastBand[i] == 0xFF && pastBand[i + 1] == 0xDA && seen++ == 1) pastBand[i + 4 + 4] = 1;
    }
    // Flat blocks: the AC scan is a single end-of-band run over both
    // blocks of a 16x8 frame; told the frame is 8x8, it runs past the scan.
    DctStream flat = streamOf(12, 8, 16, {{1, 1}}, 2);
    std::fill(flat.components[0].samples.begin(), flat.components[0].samples.end(), 1000);
    Bytes longRun = with(flat, {dc, ac});
    for (std::size_t i = 0; i + 8 < longRun.size(); ++i) {
        if (longRun[i] == 0xFF && longRun[i + 1] == 0xC2) {
            longRun[i + 8] = 8;  // the low byte of the columns
            break;
        }
    }
    const Shape shape = shapeFor(grey, 16);
    Shape colourShape = shapeFor(colour, 16);
    Shape small = shape;
    small.columns = 8;
    small.rows = 8;
    struct Case {
        const char* what;
        Bytes stream;
        Shape shape;
        const char* message;
    };
    const Case cases[] = {
        {"the band backwards", patched(1, 4, 0), shape, "スペクトル選択 1-0"},
        {"a band past coefficient 63", patched(1, 4, 64), shape, "スペクトル選択 1-64"},
        {"DC and AC in one scan", patched(0, 4, 5), shape, "DC のスキャンに AC 係数 1-5"},
        {"an AC scan of three components", with(colour, {{{0, 1, 2}, 0, 0, 0, 0}, {{0, 1, 2}, 1, 63, 0, 0}}),
         colourShape, "成分が 3 個"},
        {"a component twice in a scan", with(colour, {{{0, 1, 1}, 0, 0, 0, 0}}), colourShape, "二度目です"},
        {"Al past 13", with(grey, {{{0}, 0, 0, 0, 14}}), shape, "Ah 0 / Al 14"},
        {"a refinement of two bits", with(grey, {{{0}, 0, 0, 0, 2}, {{0}, 0, 0, 2, 0}}), shape, "Ah 2 / Al 0"},
        {"a refinement of a bit already coded", with(grey, {{{0}, 0, 0, 0, 2}, {{0}, 0, 0, 1, 0}}), shape,
         "(Ah 1) が前のスキャン (Al 2) と合いません"},
        {"a DC refinement before its first scan", with(grey, {{{0}, 0, 0, 1, 0}}), shape,
         "係数 0 の補正スキャンが最初のスキャンより前"},
        {"a first AC scan twice", with(grey, {dc, {{0}, 1, 63, 0, 1}, {{0}, 1, 10, 0, 0}}), shape,
         "係数 1 の最初のスキャンが二度"},
        {"an AC refinement before its first scan", with(grey, {dc, {{0}, 1, 63, 1, 0}}), shape,
         "係数 1 の補正スキャンが最初のスキャンより前"},
        {"AC before DC", with(grey, {ac, dc}), shape, "AC のスキャンが DC のスキャンより前"},
        {"a coefficient past the band", pastBand, small, "位置 2 が帯域 1-1 を超えています"},
        {"an end-of-band run past the scan", longRun, small, "EOB ランがスキャンの終わりを超えています"},
        {"the last bits never coded, no EOI", Bytes(firstBits.begin(), firstBits.end() - 2), shape,
         "EOI の前に終わっています"},
        {"cut in the last scan", Bytes(good.begin(), good.end() - 20), shape, "途中で終わっています"},
        {"no scan of the component", with(colour, {{{0, 1}, 0, 0, 0, 0}}), colourShape, "成分 3 のスキャンがありません"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::size_t size = c.shape.frameSize();
        Bytes out(size + 16, 0xEE);
        const std::string message = messageOf([&] {
            kalep::JpegDctDecoder::decode(c.stream.data(), c.stream.size(), c.shape.attributes(), false, out.data(),
                                          size, kalep::SampleLayout::Interleaved);
        });
        EXPECT_NE(message.find(c.message), std::string::npos) << message;
        EXPECT_EQ(message.rfind("JPEG: ", 0), 0u) << message;
        EXPECT_EQ(out, Bytes(size + 16, 0xEE)) << "written to";
    }
    // Scans that end at EOI before the lowest bits are what the stream has:
    // it decodes, as does a complete one without its EOI.
    EXPECT_NO_THROW(decodeOwn(firstBits, shape));
    EXPECT_EQ(decodeOwn(Bytes(good.begin(), good.end() - 2), shape), decodeOwn(good, shape));
}

}  // namespace
