// The label font: a glyph of its own for every printable ASCII character,
// '?' for everything else (one per UTF-8 character), and text drawn where
// asked, clipped at the edges.

#include "kalep/Exception.h"
#include "kalep/image/BitmapFont.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

std::vector<std::uint8_t> glyphOf(char c) {
    const std::uint8_t* rows = kalep::glyphRows(c);
    return std::vector<std::uint8_t>(rows, rows + kalep::glyphHeight);
}

TEST(BitmapFontTest, EveryPrintableCharacterHasItsOwnGlyph) {
    std::set<std::vector<std::uint8_t>> seen;
    for (int c = 0x21; c <= 0x7E; ++c) {
        const std::vector<std::uint8_t> glyph = glyphOf(static_cast<char>(c));
        EXPECT_TRUE(seen.insert(glyph).second) << "'" << static_cast<char>(c) << "' looks like another character";
        bool ink = false;
        for (std::uint8_t row : glyph) {
            EXPECT_EQ(row >> kalep::glyphWidth, 0) << static_cast<char>(c);
            ink = ink || row != 0;
        }
        EXPECT_TRUE(ink) << static_cast<char>(c);
    }
    EXPECT_EQ(glyphOf(' '), std::vector<std::uint8_t>(kalep::glyphHeight, 0));
    EXPECT_EQ(glyphOf('\x7F'), glyphOf('?'));
    EXPECT_EQ(glyphOf('\n'), glyphOf('?'));
    EXPECT_EQ(glyphOf('\xE9'), glyphOf('?'));
}

TEST(BitmapFontTest, NonAsciiBecomesOneQuestionMarkPerCharacter) {
    const struct {
        const char* text;
        const char* shown;
    } cases[] = {
        {"IM0001.dcm", "IM0001.dcm"},
        {"caf\xC3\xA9.dcm", "caf?.dcm"},                  // é, two bytes
        {"\xE6\x97\xA5\xE6\x9C\xAC", "??"},               // two three-byte characters
        {"\xF0\x9F\x98\x80x", "?x"},                      // four bytes
        {"bad\xFF\xFEname", "bad??name"},                 // bytes that are not UTF-8
        {"cut\xC3", "cut?"},                              // a sequence cut short
        {"\xC3(", "?("},                                  // a lead byte without its continuation
        {"tab\there\x1B[2J", "tab?here?[2J"},             // controls
    };
    for (const auto& c : cases) {
        EXPECT_EQ(kalep::printableAscii(c.text), c.shown) << c.text;
    }
}

TEST(BitmapFontTest, TextIsDrawnAtItsPlaceAndClipped) {
    kalep::Bitmap bitmap;
    bitmap.width = 20;
    bitmap.height = 12;
    bitmap.pixels.assign(240, 0);
    kalep::drawText(bitmap, 2, 3, "|1");
    EXPECT_EQ(kalep::textWidth("|1"), 11u);
    // Every set pixel lies in the text's box, and each glyph's pixels are its rows.
    for (std::uint32_t y = 0; y < 12; ++y) {
        for (std::uint32_t x = 0; x < 20; ++x) {
            bool want = false;
            if (y >= 3 && y < 3 + kalep::glyphHeight && x >= 2 && x < 2 + 2 * kalep::glyphAdvance) {
                const std::uint32_t column = (x - 2) % kalep::glyphAdvance;
                const char c = (x - 2) / kalep::glyphAdvance == 0 ? '|' : '1';
                want = column < kalep::glyphWidth &&
                       ((kalep::glyphRows(c)[y - 3] >> (kalep::glyphWidth - 1 - column)) & 1) != 0;
            }
            EXPECT_EQ(bitmap.pixels[y * 20 + x], want ? 255 : 0) << x << "," << y;
        }
    }
    // Partly and wholly outside: no write beyond the pixels, no crash.
    kalep::Bitmap rgb16;
    rgb16.width = 4;
    rgb16.height = 4;
    rgb16.channels = 3;
    rgb16.bitsPerSample = 16;
    rgb16.pixels.assign(4 * 4 * 6, 0);
    kalep::drawText(rgb16, -3, -2, "MW");
    kalep::drawText(rgb16, 100, 100, "x");
    kalep::drawText(rgb16, -1000000, 2, "a long label that runs out of the picture");
    std::size_t set = 0;
    for (std::size_t i = 0; i < rgb16.pixels.size(); i += 6) {
        const bool lit = rgb16.pixels[i] != 0;
        for (std::size_t b = 0; b < 6; ++b) EXPECT_EQ(rgb16.pixels[i + b] != 0, lit);  // all six bytes of a pixel
        set += lit;
    }
    EXPECT_GT(set, 0u);
    kalep::Bitmap wrong = bitmap;
    wrong.pixels.resize(10);
    EXPECT_THROW(kalep::drawText(wrong, 0, 0, "x"), kalep::Exception);
}

}  // namespace
