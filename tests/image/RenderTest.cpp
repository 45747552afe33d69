// render: the grey pipeline on small images against the display equations
// computed here independently (rescale, the three VOI functions, VOI and
// modality LUTs, min-max, inversion), per-frame values of an enhanced
// multi-frame, palettes (plain and segmented), colour, 16-bit output, PNG
// bytes, and the errors that name the attribute.

#include "ImageFixtures.h"

#include "kalep/image/PngWriter.h"
#include "kalep/image/Render.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <zlib.h>

namespace {

using namespace kalep_image_test;


// Only kalep::Exception is caught, so other exceptions still fail the test. Without an exception a
// placeholder comes back, which contains none of the texts the callers search for, so their find
// fails.
std::string messageOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const kalep::Exception& error) {
        return error.getMessage();
    }
    return "(no exception)";
}

// Samples as little-endian bytes at Bits Allocated (two's complement when negative).
Bytes samplesOf(const std::vector<long long>& values, std::uint16_t bitsAllocated) {
    Bytes bytes;
    for (long long v : values) {
        // Writes the low byte first. The cast to unsigned makes the shift well defined for
        // negative values: -2 at 16 bits becomes FE FF. Bits beyond the allocated size are dropped
        // without a check.
        for (int b = 0; b < bitsAllocated / 8; ++b) {
            bytes.push_back(static_cast<std::uint8_t>(static_cast<unsigned long long>(v) >> (8 * b)));
        }
    }
    return bytes;
}

// Adds an element of 16-bit words as raw little-endian bytes, so 0x1000 is stored as 00 10. The
// tests use it for LUT descriptors and for LUT data.
void putWords(kalep::SequenceBase& data, std::uint16_t group, std::uint16_t element,
              const std::vector<std::uint16_t>& words) {
    Bytes bytes;
    for (std::uint16_t w : words) {
        bytes.push_back(static_cast<std::uint8_t>(w & 0xFF));
        bytes.push_back(static_cast<std::uint8_t>(w >> 8));
    }
    data.addElement(kalep::Element(group, element, bytes.data(), static_cast<int>(bytes.size())));
}

// Wraps one item in a new sequence element. Sequences with several items, such as the per-frame
// ones below, are built by hand, because a second call makes another element instead of extending
// the first.
void putItem(kalep::SequenceBase& data, std::uint16_t group, std::uint16_t element, const kalep::Sequence& item) {
    kalep::Element sequence(group, element);
    sequence.addSequence(item);
    data.addElement(sequence);
}

// The equations of the display pipeline, written out on their own.
double linear(double x, double c, double w) {
    // For center 2000 and width 1000 the ramp runs from 1500 to 2499, and 2000 gives about 127.6.
    // With width 1 both limits fall on c - 0.5, so one of the two returns is taken for each number
    // and the division by w - 1 = 0 is not reached.
    if (x <= c - 0.5 - (w - 1) / 2) return 0;
    if (x > c - 0.5 + (w - 1) / 2) return 255;
    return ((x - (c - 0.5)) / (w - 1) + 0.5) * 255;
}
// Differs from linear in having no half-step shift and in dividing by the full width. Center 60
// and width 50 give a ramp from 35 to 85, on which 60 maps to 127.5 and 47.5 to 63.75.
double linearExact(double x, double c, double w) {
    if (x <= c - w / 2) return 0;
    if (x > c + w / 2) return 255;
    return ((x - c) / w + 0.5) * 255;
}
// There is no clamping: the curve approaches 0 and 255 smoothly. The center gives 127.5, and a
// quarter of the width above it gives 255 / (1 + 1/e), about 186.4.
double sigmoid(double x, double c, double w) { return 255 / (1 + std::exp(-4 * (x - c) / w)); }

// One row of the table test. The attribute texts go into the data set as they stand, and a null
// pointer leaves the attribute out. The expected level is expected(modality(stored)), so the
// rescale and the window are stated apart from each other.
struct GreyCase {
    const char* name;
    std::uint16_t bitsAllocated;
    std::uint16_t bitsStored;
    bool isSigned;
    std::vector<long long> values;  // the stored values (4 x 5)
    const char* slope;               // nullptr: absent
    const char* intercept;
    const char* centers;
    const char* widths;
    const char* function;
    kalep::RenderOptions options;
    std::function<double(double)> expected;  // modality value -> grey level
    std::function<double(long long)> modality;
};

// The window index matters for VoiChoice::Window, and center and width for VoiChoice::Explicit.
// Callers that pick min-max leave them at 0.
kalep::RenderOptions choice(kalep::VoiChoice voi, std::uint32_t window = 0, double c = 0, double w = 0) {
    kalep::RenderOptions options;
    options.voi = voi;
    options.windowIndex = window;
    options.center = c;
    options.width = w;
    return options;
}

// Gives 20 values, which fill the default 4 x 5 image. Integer division truncates the steps, but
// the first value is exactly low and the last exactly high: 0 to 255 gives 0, 13, 26, 40 and so on
// to 255. The min-max tests rely on both ends being present.
std::vector<long long> spread(long long low, long long high) {
    std::vector<long long> values;
    for (int i = 0; i < 20; ++i) {
        values.push_back(low + (high - low) * i / 19);
    }
    return values;
}

TEST(RenderTest, GreyPipelineFollowsTheDisplayEquations) {
    using kalep::VoiChoice;
    const auto identity = [](long long s) { return static_cast<double>(s); };
    // In the first case the window covers 1500 to 2499. Stored 1293 therefore gives 0, 1508 lands
    // just on the ramp at about 2, and 2586 gives 255, so both clamps and the slope are exercised
    // by one image.
    const std::vector<GreyCase> cases = {
        {"u12 LINEAR", 16, 12, false, spread(0, 4095), nullptr, nullptr, "2000", "1000", nullptr, {},
         [](double x) { return linear(x, 2000, 1000); }, identity},
        {"s16 rescale LINEAR", 16, 16, true, spread(-32768, 32767), "1", "-1024", "40", "400", nullptr, {},
         [](double x) { return linear(x, 40, 400); }, [](long long s) { return s - 1024.0; }},
        {"u8 slope 0.5 LINEAR_EXACT", 8, 8, false, spread(0, 255), "0.5", "10", "60", "50", "LINEAR_EXACT", {},
         [](double x) { return linearExact(x, 60, 50); }, [](long long s) { return s * 0.5 + 10; }},
        {"s12 SIGMOID", 16, 12, true, spread(-2048, 2047), nullptr, nullptr, "100", "800", "SIGMOID", {},
         [](double x) { return sigmoid(x, 100, 800); }, identity},
        {"second window by index", 16, 12, false, spread(0, 4095), nullptr, nullptr, "1000\\3000", "500\\2000",
         nullptr, choice(VoiChoice::Window, 1), [](double x) { return linear(x, 3000, 2000); }, identity},
        {"explicit window wins", 16, 12, false, spread(0, 4095), nullptr, nullptr, "2000", "1000", nullptr,
         choice(VoiChoice::Explicit, 0, 700, 300), [](double x) { return linear(x, 700, 300); }, identity},
        {"width 1 is a threshold", 8, 8, false, spread(0, 255), nullptr, nullptr, "100", "1", nullptr, {},
         [](double x) { return linear(x, 100, 1); }, identity},
        {"min-max after rescale", 16, 12, false, spread(100, 3000), "-2", "50", nullptr, nullptr, nullptr, {},
         // modality values from -5950 (stored 3000) to -150 (stored 100)
         [](double x) { return (x - -5950.0) / (-150.0 - -5950.0) * 255; }, [](long long s) { return s * -2.0 + 50; }},
        {"min-max chosen over a window", 8, 8, false, spread(20, 220), nullptr, nullptr, "0", "10", nullptr,
         choice(VoiChoice::MinMax), [](double x) { return (x - 20) / 200 * 255; }, identity},
    };
    for (const GreyCase& c : cases) {
        SCOPED_TRACE(c.name);
        Shape shape;
        shape.bitsAllocated = c.bitsAllocated;
        shape.bitsStored = c.bitsStored;
        shape.pixelRepresentation = c.isSigned ? 1 : 0;
        auto data = nativeImage(shape, samplesOf(c.values, c.bitsAllocated));
        // Attributes are written only where the case names them, so the other cases also check
        // what render does when slope, intercept, window or function is absent.
        if (c.slope) putText(*data, 0x0028, 0x1053, c.slope);
        if (c.intercept) putText(*data, 0x0028, 0x1052, c.intercept);
        if (c.centers) putText(*data, 0x0028, 0x1050, c.centers);
        if (c.widths) putText(*data, 0x0028, 0x1051, c.widths);
        if (c.function) putText(*data, 0x0028, 0x1056, c.function);
        const kalep::Bitmap bitmap = kalep::render(*data, 0, c.options);
        // ASSERT and not EXPECT: the loop below indexes 20 pixels and must not run on a bitmap of
        // another shape.
        ASSERT_EQ(bitmap.width, 5u);
        ASSERT_EQ(bitmap.height, 4u);
        ASSERT_EQ(bitmap.channels, 1u);
        ASSERT_EQ(bitmap.bitsPerSample, 8u);
        ASSERT_EQ(bitmap.pixels.size(), 20u);
        for (std::size_t i = 0; i < 20; ++i) {
            const double want = c.expected(c.modality(c.values[i]));
            // Half a level is the most that rounding to the nearest integer can cost, and the tiny
            // extra absorbs floating-point noise at exact halves. Truncating instead of rounding
            // would exceed it.
            EXPECT_NEAR(bitmap.pixels[i], want, 0.5 + 1e-9) << "pixel " << i << " stored " << c.values[i];
        }
        // Guards against a case whose values all fall on one side of the window, which would
        // compare a flat image and prove little.
        EXPECT_NE(*std::min_element(bitmap.pixels.begin(), bitmap.pixels.end()),
                  *std::max_element(bitmap.pixels.begin(), bitmap.pixels.end()));
    }
}

// A frame with as many samples as stored values goes through the table of
// every stored value; a small one value by value. Both give the same levels.
TEST(RenderTest, TableAndValueByValueAgree) {
    const struct {
        const char* name;
        std::uint16_t bitsStored;
        bool isSigned;
        const char* photometric;
        const char* slope;
        const char* center;
        const char* width;
        const char* function;
        bool sixteenBit;
    } cases[] = {
        {"u8 window", 8, false, "MONOCHROME2", nullptr, "100", "80", nullptr, false},
        {"s12 rescale SIGMOID", 12, true, "MONOCHROME2", "0.5", "-30", "700", "SIGMOID", false},
        {"u12 MONOCHROME1 min-max", 12, false, "MONOCHROME1", nullptr, nullptr, nullptr, nullptr, false},
        {"s12 16-bit", 12, true, "MONOCHROME2", "-2", nullptr, nullptr, nullptr, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Full range of the stored type: 12 bits signed gives -2048 to 2047, 8 bits unsigned 0 to
        // 255.
        const long long low = c.isSigned ? -(1ll << (c.bitsStored - 1)) : 0;
        const long long high = c.isSigned ? (1ll << (c.bitsStored - 1)) - 1 : (1ll << c.bitsStored) - 1;
        // 20 values from low to high first, then the rest of a 64 x 64 frame in between.
        std::vector<long long> values = spread(low, high);
        while (values.size() < 64 * 64) values.push_back(low + static_cast<long long>(values.size() * 7919) % (high - low));
        // Builds an image from the first rows x columns values, so the 4 x 5 image is a prefix of
        // the 64 x 64 one and equal positions hold equal samples.
        auto make = [&](std::uint16_t rows, std::uint16_t columns) {
            Shape shape;
            shape.rows = rows;
            shape.columns = columns;
            shape.bitsAllocated = c.bitsStored <= 8 ? 8 : 16;
            shape.bitsStored = c.bitsStored;
            shape.pixelRepresentation = c.isSigned ? 1 : 0;
            shape.photometric = c.photometric;
            const std::vector<long long> part(values.begin(), values.begin() + rows * columns);
            auto data = nativeImage(shape, samplesOf(part, shape.bitsAllocated));
            if (c.slope) putText(*data, 0x0028, 0x1053, c.slope);
            if (c.center) putText(*data, 0x0028, 0x1050, c.center);
            if (c.width) putText(*data, 0x0028, 0x1051, c.width);
            if (c.function) putText(*data, 0x0028, 0x1056, c.function);
            return data;
        };
        kalep::RenderOptions options;
        options.sixteenBit = c.sixteenBit;
        // Min-max depends on the values in the frame. It can be compared across the two sizes only
        // because both contain low and high.
        if (!c.center && !c.sixteenBit) options.voi = kalep::VoiChoice::MinMax;
        const kalep::Bitmap small = kalep::render(*make(4, 5), 0, options);
        // 64 x 64 is 4096 samples, exactly the number of 12-bit values. A smaller frame would no
        // longer have as many samples as there are stored values, and the two paths would not be
        // compared at 12 bits.
        const kalep::Bitmap large = kalep::render(*make(64, 64), 0, options);
        const std::size_t bytes = small.pixels.size();
        // With 16-bit output each sample takes two bytes, so the prefix to compare is 40 bytes
        // long and not 20.
        ASSERT_EQ(bytes, 20u * (c.sixteenBit ? 2 : 1));
        EXPECT_EQ(small.pixels, std::vector<std::uint8_t>(large.pixels.begin(), large.pixels.begin() + bytes));
        EXPECT_NE(*std::min_element(small.pixels.begin(), small.pixels.end()),
                  *std::max_element(small.pixels.begin(), small.pixels.end()));
    }
}

// High Bit above Bits Stored - 1: the stored bits sit higher in the sample
// and the bits around them are not part of the value.
TEST(RenderTest, StoredBitsAreTakenBelowTheHighBit) {
    Shape shape;
    shape.bitsAllocated = 16;
    shape.bitsStored = 8;
    std::vector<long long> values;
    // The value sits in bits 4 to 11, and 0xF00F sets the bits around it. For i = 5 the value 65
    // (0x41) is stored as 0xF41F, and taking bits 4 to 11 gives 0x41 back.
    for (int i = 0; i < 20; ++i) values.push_back(((i * 13) << 4) | 0xF00F);  // noise outside bits 4..11
    auto data = nativeImage(shape, samplesOf(values, 16));
    // Has to follow nativeImage, which has already written a High Bit. With 11 and 8 stored bits
    // the lowest bit of the value is 11 + 1 - 8 = 4.
    putUS(*data, 0x0028, 0x0102, 11);  // replaces High Bit 7
    // Center 128 with width 256 maps 0 to 255 onto itself, so a pixel shows the extracted value
    // directly and a wrong shift or mask is visible at once.
    const kalep::Bitmap bitmap = kalep::render(*data, 0, choice(kalep::VoiChoice::Explicit, 0, 128, 256));
    for (int i = 0; i < 20; ++i) {
        EXPECT_NEAR(bitmap.pixels[i], linear((i * 13) & 0xFF, 128, 256), 0.5 + 1e-9) << i;
    }
}

TEST(RenderTest, InversionForMonochrome1AndInverseShape) {
    const struct {
        const char* photometric;
        const char* shape;
        bool inverted;
    } cases[] = {
        {"MONOCHROME2", nullptr, false},
        {"MONOCHROME1", nullptr, true},
        {"MONOCHROME2", "INVERSE", true},
        // the shape a MONOCHROME1 file must carry describes the same inversion, once
        {"MONOCHROME1", "INVERSE", true},
        {"MONOCHROME2", "IDENTITY", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.photometric) + " " + (c.shape ? c.shape : "-"));
        Shape shape;
        shape.photometric = c.photometric;
        // The values include 0 and 255, so min-max leaves them unchanged. The expected level is
        // then the stored value or 255 minus it: 13 stays 13 or becomes 242.
        const std::vector<long long> values = spread(0, 255);
        auto data = nativeImage(shape, samplesOf(values, 8));
        if (c.shape) putText(*data, 0x2050, 0x0020, c.shape);
        const kalep::Bitmap bitmap = kalep::render(*data, 0, choice(kalep::VoiChoice::MinMax));
        for (int i = 0; i < 20; ++i) {
            const double level = static_cast<double>(values[i]);
            EXPECT_NEAR(bitmap.pixels[i], c.inverted ? 255 - level : level, 0.5 + 1e-9) << i;
        }
    }
}

// A LUT item: descriptor (entries, first value, bits) and data words.
kalep::Sequence lutItem(std::uint16_t entries, std::uint16_t first, std::uint16_t bits,
                        const std::vector<std::uint16_t>& data) {
    kalep::Sequence item;
    // The entry count comes from the caller and not from data.size(), so that tests can build a
    // descriptor that disagrees with its data. Entries are written as 16-bit words even when the
    // descriptor says 8 bits.
    putWords(item, 0x0028, 0x3002, {entries, first, bits});
    putWords(item, 0x0028, 0x3006, data);
    return item;
}

// Chains the two tables: the stored value picks a modality entry, and that entry picks a VOI
// entry. Both ends are reached, so the clamping of each table is covered.
TEST(RenderTest, ModalityAndVoiLutsMapThroughTheirEntries) {
    Shape shape;
    const std::vector<long long> values = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19};
    auto data = nativeImage(shape, samplesOf(values, 8));
    // Modality LUT from stored 5: entries 100, 110, ... 190 (10 entries); below 5
    // the first, above 14 the last.
    std::vector<std::uint16_t> modality;
    for (int i = 0; i < 10; ++i) modality.push_back(static_cast<std::uint16_t>(100 + 10 * i));
    putItem(*data, 0x0028, 0x3000, lutItem(10, 5, 16, modality));
    // VOI LUT from 120 over 64 entries of 8 bits: entry k = 4k.
    std::vector<std::uint16_t> voi;
    // The largest entry is 252, so an implementation that stretched the table's own range to 255
    // would miss the expected levels.
    for (int k = 0; k < 64; ++k) voi.push_back(static_cast<std::uint16_t>(4 * k));
    putItem(*data, 0x0028, 0x3010, lutItem(64, 120, 8, voi));
    const kalep::Bitmap bitmap = kalep::render(*data, 0);
    for (int s = 0; s < 20; ++s) {
        // Stored 8 gives modality entry 3, which is 130, then VOI entry 10 and level 40. Stored 0
        // gives 100, below the first mapped 120, and so entry 0. Stored 19 is held at 190, which
        // is held again at entry 63.
        const int m = 100 + 10 * std::min(9, std::max(0, s - 5));
        const int entry = std::min(63, std::max(0, m - 120));
        EXPECT_NEAR(bitmap.pixels[s], 4.0 * entry, 0.5 + 1e-9) << s;
    }
}

TEST(RenderTest, EnhancedMultiFrameTakesEachFramesValues) {
    Shape shape;
    shape.bitsAllocated = 16;
    shape.bitsStored = 12;
    shape.frames = 3;
    std::vector<long long> values;
    // All three frames hold the same samples, so differences between their renderings come only
    // from the attributes that apply to each.
    for (int f = 0; f < 3; ++f) {
        const std::vector<long long> frame = spread(0, 4095);
        values.insert(values.end(), frame.begin(), frame.end());
    }
    auto data = nativeImage(shape, samplesOf(values, 16));
    // Shared: rescale 1/-1000 and window 0/2000; frame 2 has its own of both,
    // frame 1 only its own window.
    auto transformation = [](const char* slope, const char* intercept) {
        kalep::Sequence item;
        putText(item, 0x0028, 0x1052, intercept);
        putText(item, 0x0028, 0x1053, slope);
        return item;
    };
    auto window = [](const char* center, const char* width) {
        kalep::Sequence item;
        putText(item, 0x0028, 0x1050, center);
        putText(item, 0x0028, 0x1051, width);
        return item;
    };
    kalep::Sequence shared;
    // The shared item holds the rescale in (0028,9145) and the window in (0028,9132). A per-frame
    // item replaces only the group it contains, so frame 1 keeps the shared rescale.
    putItem(shared, 0x0028, 0x9145, transformation("1", "-1000"));
    putItem(shared, 0x0028, 0x9132, window("0", "2000"));
    putItem(*data, 0x5200, 0x9229, shared);
    kalep::Element perFrame(0x5200, 0x9230);
    // The empty item is still added below: items belong to frames by position, and leaving it out
    // would shift the values of frames 1 and 2 down by one.
    kalep::Sequence frame0;
    kalep::Sequence frame1;
    putItem(frame1, 0x0028, 0x9132, window("1500", "500"));
    kalep::Sequence frame2;
    putItem(frame2, 0x0028, 0x9145, transformation("2", "0"));
    putItem(frame2, 0x0028, 0x9132, window("4000", "3000"));
    perFrame.addSequence(frame0);
    perFrame.addSequence(frame1);
    perFrame.addSequence(frame2);
    data->addElement(perFrame);
    // The top-level window is not the frames' one.
    putText(*data, 0x0028, 0x1050, "9999");
    // If these were used, the images would be black: the largest modality value is 2 x 4095 =
    // 8190, and this window starts at 9998.5.
    putText(*data, 0x0028, 0x1051, "1");

    const struct {
        std::uint32_t frame;
        double slope, intercept, center, width;
    } expected[] = {{0, 1, -1000, 0, 2000}, {1, 1, -1000, 1500, 500}, {2, 2, 0, 4000, 3000}};
    for (const auto& e : expected) {
        SCOPED_TRACE(e.frame);
        const kalep::Bitmap bitmap = kalep::render(*data, e.frame);
        for (int i = 0; i < 20; ++i) {
            // In frame 2 the last stored value 4095 becomes 8190, above the end of its window at
            // 5499, and shows as 255. With the shared rescale it would be 3095, still on the ramp.
            const double m = values[e.frame * 20 + i] * e.slope + e.intercept;
            EXPECT_NEAR(bitmap.pixels[i], linear(m, e.center, e.width), 0.5 + 1e-9) << i;
        }
    }
    // Frames count from 0, so 3 is the first number past the end of this image.
    EXPECT_NE(messageOf([&] { kalep::render(*data, 3); }).find("フレーム 3 がありません"), std::string::npos);
}

// A frame's VOI LUT in its Frame VOI LUT Sequence item wins over the data
// set's window and LUT, for the frames that have one; the others keep the
// data set's.
TEST(RenderTest, AFramesOwnVoiLutIsUsed) {
    Shape shape;
    shape.frames = 2;
    std::vector<long long> values;
    for (int f = 0; f < 2; ++f) {
        // The values 0 to 190 go past the 64 table entries on purpose: from s = 7 on they are held
        // at the last entry.
        for (int s = 0; s < 20; ++s) values.push_back(s * 10);
    }
    auto data = nativeImage(shape, samplesOf(values, 8));
    // The data set's VOI LUT: entry k = 255 - 4k from 0 (inverting); frame 1's
    // own: entry k = 2k from 0.
    std::vector<std::uint16_t> topEntries, frameEntries;
    // One table falls from 255 to 3 and the other rises from 0 to 126, and they are equal at no
    // index. Each level therefore tells which table was used.
    for (int k = 0; k < 64; ++k) {
        topEntries.push_back(static_cast<std::uint16_t>(255 - 4 * k));
        frameEntries.push_back(static_cast<std::uint16_t>(2 * k));
    }
    putItem(*data, 0x0028, 0x3010, lutItem(64, 0, 8, topEntries));
    // The LUT lies two levels down: the frame's item holds (0028,9132), whose item in turn holds
    // the VOI LUT Sequence.
    kalep::Sequence frameVoi;
    putItem(frameVoi, 0x0028, 0x3010, lutItem(64, 0, 8, frameEntries));
    kalep::Sequence frame0;
    kalep::Sequence frame1;
    putItem(frame1, 0x0028, 0x9132, frameVoi);
    kalep::Element perFrame(0x5200, 0x9230);
    perFrame.addSequence(frame0);
    perFrame.addSequence(frame1);
    data->addElement(perFrame);

    // The frame's own table has to be found both when the file decides and when a LUT is asked for
    // explicitly.
    for (const kalep::VoiChoice choice : {kalep::VoiChoice::FromFile, kalep::VoiChoice::Lut}) {
        kalep::RenderOptions options;
        options.voi = choice;
        for (std::uint32_t frame = 0; frame < 2; ++frame) {
            SCOPED_TRACE(frame);
            const kalep::Bitmap bitmap = kalep::render(*data, frame, options);
            const std::vector<std::uint16_t>& entries = frame == 1 ? frameEntries : topEntries;
            // 8-bit entries are the grey levels themselves.
            for (int s = 0; s < 20; ++s) {
                // For s = 6 the index is 60: level 15 through the data set's table, 120 through
                // the frame's own.
                const int entry = std::min(63, s * 10);
                EXPECT_NEAR(bitmap.pixels[s], entries[entry], 0.5 + 1e-9) << s;
            }
        }
    }
}

// An 8-bit palette image with the three tables as given.
std::unique_ptr<kalep::DicomData> paletteImage(std::uint16_t bits, const std::vector<std::uint16_t> (&tables)[3],
                                               std::uint16_t entries, std::uint16_t first,
                                               const std::vector<long long>& indices) {
    Shape shape;
    shape.photometric = "PALETTE COLOR";
    auto data = nativeImage(shape, samplesOf(indices, 8));
    // Red, green and blue use consecutive element numbers: descriptors 1101 to 1103 and data 1201
    // to 1203. The descriptor takes entries as given, without looking at the table's size, which
    // the error tests make use of.
    for (std::uint16_t c = 0; c < 3; ++c) {
        putWords(*data, 0x0028, static_cast<std::uint16_t>(0x1101 + c), {entries, first, bits});
        putWords(*data, 0x0028, static_cast<std::uint16_t>(0x1201 + c), tables[c]);
    }
    return data;
}

TEST(RenderTest, PaletteEntriesOfEightAndSixteenBits) {
    std::vector<long long> indices;
    for (int i = 0; i < 20; ++i) indices.push_back(i * 3);  // 0 .. 57, some below the first mapped 4
    for (std::uint16_t bits : {std::uint16_t{8}, std::uint16_t{16}}) {
        SCOPED_TRACE(bits);
        std::vector<std::uint16_t> tables[3];
        for (int k = 0; k < 50; ++k) {
            const int r = k * 5, g = 250 - k * 5, b = (k * 37) % 256;
            // Multiplying by 257 repeats the byte, so 5 becomes 0x0505. The 16-bit table therefore
            // describes the same colours as the 8-bit one, and a single set of expected values
            // serves both.
            const int scale = bits == 16 ? 257 : 1;
            tables[0].push_back(static_cast<std::uint16_t>(r * scale));
            tables[1].push_back(static_cast<std::uint16_t>(g * scale));
            tables[2].push_back(static_cast<std::uint16_t>(b * scale));
        }
        const auto data = paletteImage(bits, tables, 50, 4, indices);
        const kalep::Bitmap bitmap = kalep::render(*data, 0);
        ASSERT_EQ(bitmap.channels, 3u);
        for (int i = 0; i < 20; ++i) {
            // Index 15 is 11 past the first mapped 4 and gives (55, 195, 151). Indices 0 and 3 lie
            // below the table and take entry 0, while 57 would be entry 53 and is held at 49. The
            // levels are whole numbers, so they are compared exactly.
            const int k = std::min(49, std::max(0, static_cast<int>(indices[i]) - 4));
            EXPECT_EQ(bitmap.pixels[3 * i], k * 5) << i;
            EXPECT_EQ(bitmap.pixels[3 * i + 1], 250 - k * 5) << i;
            EXPECT_EQ(bitmap.pixels[3 * i + 2], (k * 37) % 256) << i;
        }
    }
}

TEST(RenderTest, SegmentedPaletteIsExpanded) {
    Shape shape;
    shape.photometric = "PALETTE COLOR";
    std::vector<long long> indices;
    for (int i = 0; i < 20; ++i) indices.push_back(i);
    auto data = nativeImage(shape, samplesOf(indices, 8));
    // 20 entries: discrete 0, 0x1000; a ramp of 10 to 0xB000; discrete 8 x 0xFFFF.
    const std::vector<std::uint16_t> segments = {0, 2, 0, 0x1000, 1, 10, 0xB000, 0, 8, 0xFFFF, 0xFFFF, 0xFFFF,
                                                 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};
    // The same segments go into all three channels, in elements 1221 to 1223, and the plain data
    // elements are left out.
    for (std::uint16_t c = 0; c < 3; ++c) {
        putWords(*data, 0x0028, static_cast<std::uint16_t>(0x1101 + c), {20, 0, 16});
        putWords(*data, 0x0028, static_cast<std::uint16_t>(0x1221 + c), segments);
    }
    const kalep::Bitmap bitmap = kalep::render(*data, 0);
    std::vector<double> entries = {0, 0x1000};
    // The ramp does not repeat its starting value: the first of its 10 entries is already one step
    // on, 0x2000, and the tenth is exactly 0xB000. With the 2 entries before it and the 8 after it
    // that makes the 20 of the descriptor.
    for (int k = 1; k <= 10; ++k) entries.push_back(0x1000 + (0xB000 - 0x1000) * k / 10.0);
    for (int k = 0; k < 8; ++k) entries.push_back(0xFFFF);
    for (int i = 0; i < 20; ++i) {
        // The three channels hold the same table, so red stands for the others. Entry 0x1000 is
        // 4096 / 65535 x 255, about 15.9.
        EXPECT_NEAR(bitmap.pixels[3 * i], entries[i] / 65535 * 255, 0.5 + 1e-6) << i;
    }
}

// Indirect segments repeat earlier segments found by their byte offset;
// references outside the data, to themselves or to more segments than
// follow are refused.
TEST(RenderTest, IndirectSegmentsRepeatEarlierOnes) {
    Shape shape;
    shape.photometric = "PALETTE COLOR";
    std::vector<long long> indices;
    for (int i = 0; i < 20; ++i) indices.push_back(i);
    // Used for both the working and the refused segment lists, so those images differ only in
    // their segment data.
    const auto image = [&](const std::vector<std::uint16_t>& segments) {
        auto data = nativeImage(shape, samplesOf(indices, 8));
        for (std::uint16_t c = 0; c < 3; ++c) {
            putWords(*data, 0x0028, static_cast<std::uint16_t>(0x1101 + c), {20, 0, 16});
            putWords(*data, 0x0028, static_cast<std::uint16_t>(0x1221 + c), segments);
        }
        return data;
    };
    // words 0-3 discrete 0, 0x1000; 4-6 a ramp of 4 to 0x5000; 7-9 discrete
    // 0; 10-13 the 2 segments from byte 8 (word 4) again, the ramp now from
    // 0; 14-21 discrete 8 x 7.
    const std::vector<std::uint16_t> segments = {0, 2, 0, 0x1000, 1, 4, 0x5000, 0, 1, 0,
                                                 2, 2, 8, 0, 0, 8, 7, 7, 7, 7, 7, 7, 7, 7};
    // The repeated ramp shows that a linear segment starts from the entry written last and not
    // from its original start. The first time it climbs from 0x1000 in steps of 0x1000, the second
    // time from 0 in steps of 0x1400, and both end at 0x5000.
    const std::vector<double> entries = {0,      0x1000, 0x2000, 0x3000, 0x4000, 0x5000, 0,
                                         0x1400, 0x2800, 0x3C00, 0x5000, 0,      7,      7,
                                         7,      7,      7,      7,      7,      7};
    const kalep::Bitmap bitmap = kalep::render(*image(segments), 0);
    for (int i = 0; i < 20; ++i) {
        EXPECT_NEAR(bitmap.pixels[3 * i], entries[i] / 65535 * 255, 0.5 + 1e-6) << i;
    }
    // An indirect segment is the code 2, a segment count, and a byte offset with its low word
    // first. In the second case offset 6 is word 3, where the indirect segment itself begins. In
    // the third, two segments are asked for from word 4, but only one is there. Offset 3 does not
    // fall on a word.
    const struct {
        const char* name;
        std::vector<std::uint16_t> segments;
    } bad[] = {
        {"offset outside the data", {0, 20, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 1, 200, 0}},
        {"refers to itself", {0, 1, 5, 2, 3, 6, 0}},
        {"more segments than follow", {2, 2, 8, 0, 0, 1, 5}},
        {"odd offset", {0, 1, 5, 2, 1, 3, 0}},
    };
    for (const auto& c : bad) {
        SCOPED_TRACE(c.name);
        const auto data = image(c.segments);
        EXPECT_NE(messageOf([&] { kalep::render(*data, 0); }).find("Segmented Red Palette Color Lookup Table Data"),
                  std::string::npos);
    }
}

TEST(RenderTest, ColourModelsBecomeRgb) {
    Shape shape;
    shape.samples = 3;
    shape.rows = 1;
    shape.columns = 4;
    // Read as YBR, the second pixel is neutral grey. The third gives a green of about 299 and the
    // fourth a blue just below 0, so both clamps are needed. The fourth comes out as nearly pure
    // red.
    const Bytes samples = {10, 20, 30, 128, 128, 128, 255, 0, 128, 76, 85, 255};
    for (const char* photometric : {"RGB", "YBR_FULL"}) {
        for (std::uint16_t planar : {std::uint16_t{0}, std::uint16_t{1}}) {
            SCOPED_TRACE(std::string(photometric) + " planar " + std::to_string(planar));
            shape.photometric = photometric;
            shape.planar = planar;
            Bytes stored = samples;
            if (planar == 1) {
                // Moves channel c of pixel p to position c x 4 + p, so the blue of pixel 1 goes
                // from index 5 to index 9.
                for (int p = 0; p < 4; ++p)
                    for (int c = 0; c < 3; ++c) stored[c * 4 + p] = samples[p * 3 + c];
            }
            const kalep::Bitmap bitmap = kalep::render(*nativeImage(shape, stored), 0);
            ASSERT_EQ(bitmap.pixels.size(), 12u);
            for (int p = 0; p < 4; ++p) {
                const double y = samples[p * 3], cb = samples[p * 3 + 1] - 128.0, cr = samples[p * 3 + 2] - 128.0;
                // For RGB the 128 taken off above is added back, so the expected values are the
                // samples themselves.
                double want[3] = {y, cb + 128, cr + 128};
                if (std::string(photometric) == "YBR_FULL") {
                    // Full-range YBR equations, with cb and cr already centred on 0. The results
                    // can leave 0 to 255 and are clamped at the comparison.
                    want[0] = y + 1.402 * cr;
                    want[1] = y - 0.344136 * cb - 0.714136 * cr;
                    want[2] = y + 1.772 * cb;
                }
                for (int c = 0; c < 3; ++c) {
                    EXPECT_NEAR(bitmap.pixels[p * 3 + c], std::min(255.0, std::max(0.0, want[c])), 0.5 + 1e-9)
                        << "pixel " << p << " channel " << c;
                }
            }
        }
    }
}

TEST(RenderTest, SixteenBitGreySpreadsTheModalityRange) {
    Shape shape;
    shape.bitsAllocated = 16;
    shape.bitsStored = 12;
    shape.pixelRepresentation = 1;
    const std::vector<long long> values = spread(-2048, 2047);
    auto data = nativeImage(shape, samplesOf(values, 16));
    putText(*data, 0x0028, 0x1053, "-1");  // a negative slope turns the range around
    putText(*data, 0x0028, 0x1050, "0");    // no window is applied
    putText(*data, 0x0028, 0x1051, "10");
    kalep::RenderOptions options;
    options.sixteenBit = true;
    const kalep::Bitmap bitmap = kalep::render(*data, 0, options);
    ASSERT_EQ(bitmap.bitsPerSample, 16u);
    ASSERT_EQ(bitmap.pixels.size(), 40u);
    for (int i = 0; i < 20; ++i) {
        // Bitmap holds 16-bit samples with the high byte first, the opposite of the data set's
        // order. The shift binds tighter than the bitwise or, so no parentheses are needed.
        const int value = bitmap.pixels[2 * i] << 8 | bitmap.pixels[2 * i + 1];
        // modality -s from -2047 to 2048 over 0..65535
        EXPECT_NEAR(value, (-values[i] + 2047.0) / 4095 * 65535, 0.5 + 1e-9) << i;
    }
}

// The Presentation LUT Sequence maps the VOI output range (0..entries-1,
// whatever its first value says) to the shown levels, in place of the shape
// and of MONOCHROME1's inversion.
TEST(RenderTest, PresentationLutSequenceFollowsTheVoi) {
    // 16 entries of 12 bits: a square curve.
    std::vector<std::uint16_t> curve;
    // The curve is strongly bent, so a skipped table shows up: entry 8 is 64 / 225 x 4095, rounded
    // to 1165, where a straight line would have 2184.
    for (int k = 0; k < 16; ++k) curve.push_back(static_cast<std::uint16_t>(std::lround(k * k / 225.0 * 4095)));
    const struct {
        const char* photometric;
        const char* shape;
    } cases[] = {{"MONOCHROME2", nullptr}, {"MONOCHROME1", nullptr}, {"MONOCHROME2", "INVERSE"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.photometric) + (c.shape ? " INVERSE" : ""));
        Shape shape;
        shape.photometric = c.photometric;
        const std::vector<long long> values = spread(0, 255);
        auto data = nativeImage(shape, samplesOf(values, 8));
        putText(*data, 0x0028, 0x1050, "100");
        putText(*data, 0x0028, 0x1051, "120");
        if (c.shape) putText(*data, 0x2050, 0x0020, c.shape);
        putItem(*data, 0x2050, 0x0010, lutItem(16, 7, 12, curve));
        const kalep::Bitmap bitmap = kalep::render(*data, 0);
        for (int i = 0; i < 20; ++i) {
            // The window's result is brought to the range 0 to 1 and then spread over the 16
            // entries. Stored 107 gives 0.563 and index 8, whose 1165 of 4095 becomes a level of
            // about 72.5.
            const double unit = linear(static_cast<double>(values[i]), 100, 120) / 255;
            const double want = curve[static_cast<std::size_t>(std::lround(unit * 15))] / 4095.0 * 255;
            EXPECT_NEAR(bitmap.pixels[i], want, 0.5 + 1e-9) << i;
        }
        // Dark stays dark and bright stays bright in all three cases, which an inversion applied
        // on top of the table would swap.
        EXPECT_EQ(bitmap.pixels.front(), 0);
        EXPECT_EQ(bitmap.pixels.back(), 255);
    }
    // A descriptor that disagrees with its data is named.
    Shape shape;
    auto data = nativeImage(shape, samplesOf(spread(0, 255), 8));
    // The descriptor promises 16 entries and the data holds 3.
    putItem(*data, 0x2050, 0x0010, lutItem(16, 0, 12, {1, 2, 3}));
    EXPECT_NE(messageOf([&] { kalep::render(*data, 0); }).find("LUT Data (0028,3006)"), std::string::npos);
}

// With sixteenBit, colour images keep 16 bits a sample: RGB scaled from Bits
// Stored, palettes from their entries.
TEST(RenderTest, SixteenBitColour) {
    kalep::RenderOptions options;
    options.sixteenBit = true;
    Shape rgb;
    rgb.samples = 3;
    rgb.rows = 1;
    rgb.columns = 2;
    rgb.bitsAllocated = 16;
    rgb.bitsStored = 12;
    const std::vector<long long> samples = {0, 4095, 1000, 2048, 17, 4000};
    kalep::Bitmap bitmap = kalep::render(*nativeImage(rgb, samplesOf(samples, 16)), 0, options);
    ASSERT_EQ(bitmap.bitsPerSample, 16u);
    ASSERT_EQ(bitmap.channels, 3u);
    ASSERT_EQ(bitmap.pixels.size(), 12u);
    for (std::size_t i = 0; i < 6; ++i) {
        // Scaling runs from the 12 stored bits to the full 16: 4095 becomes 65535 and 1000 becomes
        // 16004. Scaling from Bits Allocated would leave the picture sixteen times too dark.
        EXPECT_NEAR(bitmap.pixels[2 * i] << 8 | bitmap.pixels[2 * i + 1], samples[i] / 4095.0 * 65535, 0.5 + 1e-9) << i;
    }
    std::vector<std::uint16_t> tables[3];
    for (int k = 0; k < 4; ++k) {
        // Values such as 1001 (0x03E9) have a low byte that going through 8 bits would lose, and
        // for this reason the palette output is compared exactly.
        tables[0].push_back(static_cast<std::uint16_t>(1000 * k + 1));
        tables[1].push_back(static_cast<std::uint16_t>(65535 - 999 * k));
        tables[2].push_back(static_cast<std::uint16_t>(12345));
    }
    std::vector<long long> indices;
    // Runs through 0, 3, 2, 1 again and again, so each of the four entries is used.
    for (int i = 0; i < 20; ++i) indices.push_back((i * 7) % 4);
    bitmap = kalep::render(*paletteImage(16, tables, 4, 0, indices), 0, options);
    ASSERT_EQ(bitmap.bitsPerSample, 16u);
    ASSERT_EQ(bitmap.pixels.size(), 120u);
    for (std::size_t p = 0; p < 20; ++p) {
        for (std::size_t c = 0; c < 3; ++c) {
            // Byte position of a sample: three samples per pixel, two bytes each. Pixel 1, channel
            // 2 starts at byte 10.
            const std::size_t at = 2 * (3 * p + c);
            EXPECT_EQ(bitmap.pixels[at] << 8 | bitmap.pixels[at + 1], tables[c][static_cast<std::size_t>(indices[p])])
                << p << " " << c;
        }
    }
}

TEST(RenderTest, BadInputNamesTheAttribute) {
    Shape grey;
    // Makes a new image on each call, so the attributes one case adds are not seen by the next.
    auto image = [&] { return nativeImage(grey, samplesOf(spread(0, 255), 8)); };
    // The image is described by a function and built in the loop. The needle is the attribute's
    // name, with its tag, that the message has to contain.
    const struct {
        const char* name;
        std::function<std::unique_ptr<kalep::DicomData>()> make;
        kalep::RenderOptions options;
        const char* needle;
    } cases[] = {
        {"width 0", [&] { auto d = image(); putText(*d, 0x0028, 0x1050, "10"); putText(*d, 0x0028, 0x1051, "0");
                          return d; }, {}, "Window Width (0028,1051)"},
        {"width below 1 for LINEAR", [&] { auto d = image(); putText(*d, 0x0028, 0x1050, "10");
                                           putText(*d, 0x0028, 0x1051, "0.5"); return d; }, {},
         "Window Width (0028,1051)"},
        {"negative width for SIGMOID", [&] { auto d = image(); putText(*d, 0x0028, 0x1050, "10");
                                             putText(*d, 0x0028, 0x1051, "-4");
                                             putText(*d, 0x0028, 0x1056, "SIGMOID"); return d; }, {},
         "Window Width (0028,1051)"},
        {"explicit width 0", image, choice(kalep::VoiChoice::Explicit, 0, 10, 0), "Window Width (0028,1051)"},
        {"window index beyond", [&] { auto d = image(); putText(*d, 0x0028, 0x1050, "10");
                                      putText(*d, 0x0028, 0x1051, "20"); return d; },
         choice(kalep::VoiChoice::Window, 1), "Window Center (0028,1050)"},
        {"unknown VOI function", [&] { auto d = image(); putText(*d, 0x0028, 0x1050, "10");
                                       putText(*d, 0x0028, 0x1051, "20");
                                       putText(*d, 0x0028, 0x1056, "CUBIC"); return d; }, {},
         "VOI LUT Function (0028,1056)"},
        {"VOI LUT data shorter than its descriptor", [&] { auto d = image();
             putItem(*d, 0x0028, 0x3010, lutItem(10, 0, 16, {1, 2, 3, 4, 5, 6, 7, 8})); return d; }, {},
         "LUT Data (0028,3006)"},
        {"modality LUT data longer than its descriptor", [&] { auto d = image();
             putItem(*d, 0x0028, 0x3000, lutItem(2, 0, 16, {1, 2, 3})); return d; }, {}, "LUT Data (0028,3006)"},
        {"LUT of 0 bits", [&] { auto d = image(); putItem(*d, 0x0028, 0x3010, lutItem(2, 0, 0, {1, 2})); return d; },
         {}, "LUT Descriptor (0028,3002)"},
        {"palette shorter than its descriptor", [&] {
             // Only the red table is short, 100 words for the 256 promised. Green and blue are
             // complete, so the message has to name red.
             std::vector<std::uint16_t> t[3] = {std::vector<std::uint16_t>(100, 1), std::vector<std::uint16_t>(256, 1),
                                                std::vector<std::uint16_t>(256, 1)};
             return paletteImage(16, t, 256, 0, spread(0, 255)); }, {},
         "Red Palette Color Lookup Table Data (0028,1201)"},
        {"palette entries of 12 bits", [&] {
             std::vector<std::uint16_t> t[3] = {std::vector<std::uint16_t>(4, 1), std::vector<std::uint16_t>(4, 1),
                                                std::vector<std::uint16_t>(4, 1)};
             return paletteImage(12, t, 4, 0, spread(0, 3)); }, {},
         "Red Palette Color Lookup Table Descriptor (0028,1101)"},
        {"rescale slope 0", [&] { auto d = image(); putText(*d, 0x0028, 0x1053, "0"); return d; }, {},
         "Rescale Slope (0028,1053)"},
        {"rescale slope not a number", [&] { auto d = image(); putText(*d, 0x0028, 0x1053, "x1"); return d; }, {},
         "Rescale Slope (0028,1053)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Built outside messageOf, so an exception thrown while preparing the image cannot pass
        // for the one expected from render.
        const auto data = c.make();
        const std::string message = messageOf([&] { kalep::render(*data, 0, c.options); });
        EXPECT_NE(message.find(c.needle), std::string::npos) << message;
    }
    // A segmented palette that does not fill its descriptor.
    Shape palette;
    palette.photometric = "PALETTE COLOR";
    auto data = nativeImage(palette, samplesOf(spread(0, 9), 8));
    for (std::uint16_t c = 0; c < 3; ++c) {
        putWords(*data, 0x0028, static_cast<std::uint16_t>(0x1101 + c), {20, 0, 16});
        // A single discrete segment of 3 entries, where the descriptor asks for 20.
        putWords(*data, 0x0028, static_cast<std::uint16_t>(0x1221 + c), {0, 3, 1, 2, 3});
    }
    EXPECT_NE(messageOf([&] { kalep::render(*data, 0); }).find("Segmented Red Palette Color Lookup Table Data"),
              std::string::npos);
    // Out of range frame.
    EXPECT_NE(messageOf([&] { kalep::render(*image(), 1); }).find("フレーム 1 がありません"), std::string::npos);
}

// Overlay bits (LSB first, rows of the plane) of the plane's frame are
// drawn in white at Overlay Origin (1-based, here partly outside).
TEST(RenderTest, OverlaysAreDrawnOnRequest) {
    Shape shape;  // 4 x 5
    shape.frames = 2;
    // Two frames of 20 black pixels. The window set below maps 0 to 0, so a bright pixel can only
    // come from the overlay.
    Bytes pixels(40, 0);
    auto data = nativeImage(shape, pixels);
    putText(*data, 0x0028, 0x1050, "128");
    putText(*data, 0x0028, 0x1051, "256");
    // Group 6002: 3 x 3 planes for 2 frames from frame 1, at row 3, column 4.
    putUS(*data, 0x6002, 0x0010, 3);
    putUS(*data, 0x6002, 0x0011, 3);
    putText(*data, 0x6002, 0x0015, "2");
    putUS(*data, 0x6002, 0x0100, 1);
    // Two little-endian 16-bit numbers, the row first. Counted from 1, they put the plane's corner
    // at row 2, column 3 counted from 0.
    const std::uint8_t origin[4] = {3, 0, 4, 0};  // SS 3\4
    data->addElement(kalep::Element(0x6002, 0x0050, origin, 4));
    // Frame 1's plane: bits 0, 4, 8 (the diagonal). Frame 2's from bit 9:
    // its bits 0 and 3, (0,0) and (1,0).
    const Bytes bits = {0x11, 0x13, 0x00, 0x00};
    // The planes follow each other without padding, 9 bits each, so 18 bits need 3 bytes and the
    // fourth makes the length even. The second byte, 0x13, has bits 8, 9 and 12 set: bit 8 ends
    // the first diagonal, and 9 and 12 are bits 0 and 3 of the second plane.
    data->addElement(kalep::Element(0x6002, 0x3000, bits.data(), 4));
    kalep::RenderOptions options;
    // Overlays are off by default, so the image stays black although the data set has one.
    EXPECT_EQ(kalep::render(*data, 0, options).pixels, Bytes(20, 0));
    options.overlays = true;
    Bytes first(20, 0);
    first[2 * 5 + 3] = 255;  // plane (0,0) at image (2,3)
    first[3 * 5 + 4] = 255;  // plane (1,1) at image (3,4); plane (2,2) falls outside
    EXPECT_EQ(kalep::render(*data, 0, options).pixels, first);
    Bytes second(20, 0);
    // Bits 0 and 3 of the second plane are its (0,0) and (1,0), which land at (2,3) and (3,3) of
    // the image.
    second[2 * 5 + 3] = 255;
    second[3 * 5 + 3] = 255;
    EXPECT_EQ(kalep::render(*data, 1, options).pixels, second);
    // Data shorter than the planes.
    data->addElement(kalep::Element(0x6002, 0x3000, bits.data(), 2));
    // Two bytes hold 16 bits, while the second frame's plane reaches up to bit 17.
    EXPECT_NE(messageOf([&] { kalep::render(*data, 1, options); }).find("Overlay Data (6002,3000)"),
              std::string::npos);
}

// A compressed image renders as its native twin, frame by frame.
TEST(RenderTest, CompressedFramesRenderAsTheirNativeTwin) {
    // The rows cover signed 12-bit grey with a window, planar colour without one, and inverted
    // grey with a window, each with two frames.
    const struct {
        Shape shape;
        const char* window;
    } cases[] = {
        {{4, 5, 1, 16, 12, 1, 0, 2, ""}, "100"},
        {{4, 5, 3, 8, 8, 0, 1, 2, "RGB"}, nullptr},
        {{4, 5, 1, 8, 8, 0, 0, 2, "MONOCHROME1"}, "90"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shape.photometricName());
        auto native = nativeImage(c.shape, samplePattern(c.shape));
        if (c.window) {
            putText(*native, 0x0028, 0x1050, c.window);
            putText(*native, 0x0028, 0x1051, "300");
        }
        // Both encodings are lossless, so the two renderings have to agree to the byte and no
        // tolerance is needed.
        for (const char* uid : {kalep::rleLosslessUid, kalep::jpegLosslessSV1Uid}) {
            SCOPED_TRACE(uid);
            const auto compressed = kalep::ImageEncoder::encode(*native, uid);
            for (std::uint32_t frame = 0; frame < c.shape.frames; ++frame) {
                const kalep::Bitmap a = kalep::render(*native, frame);
                const kalep::Bitmap b = kalep::render(*compressed, frame);
                EXPECT_EQ(a.pixels, b.pixels) << "frame " << frame;
                EXPECT_EQ(a.channels, b.channels);
            }
        }
    }
}

// A DCT JPEG colour frame is decoded to RGB whatever YBR form the data set
// names; it must not be converted a second time. Lossy, so within a bound.
TEST(RenderTest, DctJpegColourIsShownOnceConverted) {
    Shape shape;
    shape.rows = 16;
    shape.columns = 16;
    shape.samples = 3;
    Bytes pixels;
    // Red rises with x, green with y, and blue stays at 200. Smooth gradients keep the loss of the
    // DCT small, which allows a tight bound below.
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            pixels.push_back(static_cast<std::uint8_t>(x * 16));
            pixels.push_back(static_cast<std::uint8_t>(y * 16));
            pixels.push_back(static_cast<std::uint8_t>(200));
        }
    }
    const auto native = nativeImage(shape, pixels);
    const auto compressed = kalep::ImageEncoder::encode(*native, kalep::jpegBaselineUid);
    const kalep::Bitmap a = kalep::render(*native, 0);
    const kalep::Bitmap b = kalep::render(*compressed, 0);
    // The loop reads both vectors by one index, so equal sizes are a condition for going on.
    ASSERT_EQ(a.pixels.size(), b.pixels.size());
    int largest = 0;
    for (std::size_t i = 0; i < a.pixels.size(); ++i) {
        largest = std::max(largest, std::abs(a.pixels[i] - b.pixels[i]));
    }
    // A second conversion would go far beyond this bound. The pixel (0, 0, 200) taken for YBR
    // would turn into a red of about 101 and a blue of 0.
    EXPECT_LE(largest, 24);
}

// The PNG: signature, IHDR of the bitmap's shape, and the rows back from
// the zlib stream of a single IDAT (what libpng writes for a small image).
TEST(RenderTest, PngCarriesTheBitmap) {
    for (std::uint32_t bits : {8u, 16u}) {
        SCOPED_TRACE(bits);
        kalep::Bitmap bitmap;
        bitmap.width = 3;
        bitmap.height = 2;
        // 8 bits are tested with RGB and 16 bits with grey, which covers two colour types in two
        // passes.
        bitmap.channels = bits == 8 ? 3 : 1;
        bitmap.bitsPerSample = bits;
        // 18 bytes for the RGB bitmap and 12 for the grey one. The step of 29 makes neighbouring
        // bytes differ, so a shifted or swapped row is noticed.
        for (std::size_t i = 0; i < bitmap.width * bitmap.height * bitmap.channels * bits / 8; ++i) {
            bitmap.pixels.push_back(static_cast<std::uint8_t>(i * 29 + 3));
        }
        const Bytes png = kalep::encodePng(bitmap);
        ASSERT_GT(png.size(), 33u);
        EXPECT_EQ(Bytes(png.begin(), png.begin() + 8), (Bytes{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}));
        EXPECT_EQ(std::string(png.begin() + 12, png.begin() + 16), "IHDR");
        // IHDR stores width and height as four bytes with the high byte first, at 16 to 19 and 20
        // to 23. For sizes this small the last byte is the whole value.
        EXPECT_EQ(png[19], 3);   // width
        EXPECT_EQ(png[23], 2);   // height
        EXPECT_EQ(png[24], bits);
        // PNG colour type 2 is RGB and 0 is greyscale.
        EXPECT_EQ(png[25], bitmap.channels == 3 ? 2 : 0);
        // The signature takes 8 bytes and IHDR 25: length 4, type 4, data 13 and checksum 4. IDAT
        // has to follow directly, so a writer that put another chunk in between would fail the
        // check below.
        const std::size_t idat = 33;
        ASSERT_EQ(std::string(png.begin() + idat + 4, png.begin() + idat + 8), "IDAT");
        const std::uint32_t length = png[idat] << 24 | png[idat + 1] << 16 | png[idat + 2] << 8 | png[idat + 3];
        const std::size_t rowBytes = bitmap.pixels.size() / 2;
        // PNG puts a filter byte in front of each row: two rows of 9 bytes give 20, and two rows
        // of 6 give 14.
        Bytes raw(2 * (rowBytes + 1));
        uLongf rawLength = raw.size();
        // rawLength goes in as the room available and comes back as the bytes produced. The whole
        // zlib stream has to lie in this one chunk, since uncompress reports an error for an
        // incomplete one.
        ASSERT_EQ(uncompress(raw.data(), &rawLength, png.data() + idat + 8, length), Z_OK);
        ASSERT_EQ(rawLength, raw.size());
        for (std::size_t row = 0; row < 2; ++row) {
            // Small images are written with filter type 0 (none) only when
            // libpng chooses it; undo the "sub" and "up" filters too.
            const std::uint8_t filter = raw[row * (rowBytes + 1)];
            // Filters 3 and 4 are not undone here, so a row that uses them stops the test at this
            // line and not with misleading pixel differences.
            ASSERT_LE(filter, 2) << "filter type";
            // The "sub" filter refers to the same byte of the pixel to the left, 3 bytes back for
            // 8-bit RGB and 2 for 16-bit grey.
            const std::size_t step = bitmap.channels * bits / 8;
            for (std::size_t x = 0; x < rowBytes; ++x) {
                // A reference, so the filter is undone in place. Later bytes need the restored
                // values to their left and above, which is why the loops must run left to right
                // and top to bottom.
                std::uint8_t& value = raw[row * (rowBytes + 1) + 1 + x];
                if (filter == 1 && x >= step) value = static_cast<std::uint8_t>(value + raw[row * (rowBytes + 1) + 1 + x - step]);
                // raw[1 + x] is the byte of row 0, which is the row above only because the image
                // has two rows. The cast makes the sum wrap at 256, as PNG filters require.
                if (filter == 2 && row > 0) value = static_cast<std::uint8_t>(value + raw[1 + x]);
                EXPECT_EQ(value, bitmap.pixels[row * rowBytes + x]) << row << "," << x;
            }
        }
    }
    kalep::Bitmap wrong;
    wrong.width = 4;
    wrong.height = 4;
    // 16 pixels need at least 16 bytes at 8 bits a sample, so 15 cannot be enough.
    wrong.pixels.resize(15);
    EXPECT_NE(messageOf([&] { kalep::encodePng(wrong); }).find("PNG"), std::string::npos);
}

}  // namespace
