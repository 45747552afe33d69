// fitInside and resample: sizes that fit a box with the aspect kept, area
// averages worked out by hand when shrinking, bilinear values when growing,
// 16-bit and RGB samples kept apart.

#include "kalep/Exception.h"
#include "kalep/image/Resample.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

kalep::Bitmap greyRow(const std::vector<int>& values, std::uint32_t bits = 8) {
    kalep::Bitmap bitmap;
    bitmap.width = static_cast<std::uint32_t>(values.size());
    bitmap.height = 1;
    bitmap.bitsPerSample = bits;
    for (int v : values) {
        if (bits == 16) bitmap.pixels.push_back(static_cast<std::uint8_t>(v >> 8));
        bitmap.pixels.push_back(static_cast<std::uint8_t>(v & 0xFF));
    }
    return bitmap;
}

TEST(ResampleTest, FitInsideKeepsTheAspect) {
    const struct {
        std::uint32_t width, height, boxWidth, boxHeight, wantWidth, wantHeight;
    } cases[] = {
        {512, 256, 128, 0, 128, 64},      // only a width
        {512, 256, 100, 100, 100, 50},    // the width binds
        {256, 512, 100, 100, 50, 100},    // the height binds
        {10, 1000, 64, 64, 1, 64},        // never below one pixel
        {4, 2, 8, 8, 8, 4},               // grows
        {300, 200, 128, 128, 128, 85},    // 85.33 rounded
        {3, 2, 2, 0, 2, 1},               // 1.33 rounded
        {640, 480, 640, 480, 640, 480},   // already fits exactly
        {65535, 1, 1, 1, 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " in " + std::to_string(c.boxWidth) +
                     "x" + std::to_string(c.boxHeight));
        const kalep::PictureSize size = kalep::fitInside(c.width, c.height, c.boxWidth, c.boxHeight);
        EXPECT_EQ(size.width, c.wantWidth);
        EXPECT_EQ(size.height, c.wantHeight);
    }
}

TEST(ResampleTest, ShrinkingAveragesTheCoveredArea) {
    // 3 -> 2: each output pixel covers 1.5 input pixels.
    EXPECT_EQ(kalep::resample(greyRow({0, 90, 180}), 2, 1).pixels, (std::vector<std::uint8_t>{30, 150}));
    // 4 -> 2: plain pairs.
    EXPECT_EQ(kalep::resample(greyRow({10, 20, 200, 100}), 2, 1).pixels, (std::vector<std::uint8_t>{15, 150}));
    // 2x2 blocks of a 4x4 checkerboard to 2x2 keep their levels exactly.
    kalep::Bitmap board;
    board.width = board.height = 4;
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) board.pixels.push_back(((x / 2 + y / 2) % 2) ? 255 : 0);
    EXPECT_EQ(kalep::resample(board, 2, 2).pixels, (std::vector<std::uint8_t>{0, 255, 255, 0}));
    // Down a column: 5 rows to 2, covering 2.5 each.
    kalep::Bitmap column;
    column.width = 1;
    column.height = 5;
    column.pixels = {0, 100, 200, 40, 10};
    // (0 + 100 + 200 / 2) / 2.5 and (200 / 2 + 40 + 10) / 2.5
    EXPECT_EQ(kalep::resample(column, 1, 2).pixels, (std::vector<std::uint8_t>{80, 60}));
}

TEST(ResampleTest, GrowingIsBilinearBetweenPixelCentres) {
    // 2 -> 4: positions -0.25 (edge), 0.25, 0.75, 1.25 (edge).
    EXPECT_EQ(kalep::resample(greyRow({0, 100}), 4, 1).pixels, (std::vector<std::uint8_t>{0, 25, 75, 100}));
    // 16-bit samples keep their precision: a step of 1000 shows in quarters.
    const kalep::Bitmap deep = kalep::resample(greyRow({40000, 41000}, 16), 4, 1);
    ASSERT_EQ(deep.bitsPerSample, 16u);
    std::vector<int> values;
    for (std::size_t i = 0; i < 4; ++i) values.push_back(deep.pixels[2 * i] << 8 | deep.pixels[2 * i + 1]);
    EXPECT_EQ(values, (std::vector<int>{40000, 40250, 40750, 41000}));
    // Across and down at once: a 1x1 picture fills the whole size.
    kalep::Bitmap dot;
    dot.width = dot.height = 1;
    dot.pixels = {77};
    EXPECT_EQ(kalep::resample(dot, 3, 2).pixels, std::vector<std::uint8_t>(6, 77));
}

TEST(ResampleTest, ColourChannelsStaySeparate) {
    kalep::Bitmap rgb;
    rgb.width = 4;
    rgb.height = 2;
    rgb.channels = 3;
    for (int i = 0; i < 8; ++i) {
        rgb.pixels.push_back(255);
        rgb.pixels.push_back(static_cast<std::uint8_t>(i * 30));
        rgb.pixels.push_back(0);
    }
    for (auto size : {std::pair<std::uint32_t, std::uint32_t>{2, 1}, {7, 5}}) {
        SCOPED_TRACE(size.first);
        const kalep::Bitmap out = kalep::resample(rgb, size.first, size.second);
        ASSERT_EQ(out.pixels.size(), static_cast<std::size_t>(size.first) * size.second * 3);
        for (std::size_t p = 0; p < out.pixels.size(); p += 3) {
            EXPECT_EQ(out.pixels[p], 255);
            EXPECT_EQ(out.pixels[p + 2], 0);
        }
    }
    // 4x2 to 2x1: green is the mean of each 2x2 block.
    EXPECT_EQ(kalep::resample(rgb, 2, 1).pixels, (std::vector<std::uint8_t>{255, 75, 0, 255, 135, 0}));
}

TEST(ResampleTest, BadSizesAreRefused) {
    EXPECT_THROW(kalep::resample(greyRow({1, 2}), 0, 1), kalep::Exception);
    kalep::Bitmap wrong = greyRow({1, 2, 3});
    wrong.pixels.pop_back();
    EXPECT_THROW(kalep::resample(wrong, 1, 1), kalep::Exception);
}

}  // namespace
