// Contact sheets: the layout's dimensions for tables of counts, columns,
// cells and labels; each picture fitted and centred in its cell; labels
// under the cells that have one; the sample format of mixed pictures.

#include "kalep/Exception.h"
#include "kalep/image/BitmapFont.h"
#include "kalep/image/ContactSheet.h"

#include <gtest/gtest.h>

namespace {

// Fills width * height * channels one-byte samples with a single level, so a picture can be
// recognised on the sheet by its value. The first factor is widened to size_t so that the product
// is not computed in 32 bits.
kalep::Bitmap flat(std::uint32_t width, std::uint32_t height, std::uint8_t level, std::uint32_t channels = 1) {
    kalep::Bitmap bitmap;
    bitmap.width = width;
    bitmap.height = height;
    bitmap.channels = channels;
    bitmap.pixels.assign(static_cast<std::size_t>(width) * height * channels, level);
    return bitmap;
}

// Options not named here keep their defaults, enlarge among them: the fitting test counts on that
// default to grow its 2 x 4 picture.
kalep::ContactSheetOptions sheetOptions(std::uint32_t columns, std::uint32_t cellWidth, std::uint32_t cellHeight,
                                        bool labels) {
    kalep::ContactSheetOptions options;
    options.columns = columns;
    options.cellWidth = cellWidth;
    options.cellHeight = cellHeight;
    options.labels = labels;
    return options;
}

TEST(ContactSheetTest, LayoutDimensions) {
    const std::uint32_t label = kalep::glyphHeight + 4;
    // Expected sizes follow 4 + columns * (cellWidth + 4), and the same for rows with the label
    // strip added to each. Seven pictures in 3 columns of 10 x 20 cells need 3 rows, so the sheet
    // is 4 + 3 * 14 = 46 wide and 4 + 3 * 24 = 76 high.
    const struct {
        std::size_t count;
        std::uint32_t columns, cellWidth, cellHeight;
        bool labels;
        std::uint32_t wantColumns, wantRows, wantWidth, wantHeight;
    } cases[] = {
        {1, 1, 10, 20, false, 1, 1, 4 + 14, 4 + 24},
        {7, 3, 10, 20, false, 3, 3, 4 + 3 * 14, 4 + 3 * 24},
        {6, 3, 10, 20, false, 3, 2, 4 + 3 * 14, 4 + 2 * 24},
        {3, 8, 64, 64, false, 3, 1, 4 + 3 * 68, 4 + 68},              // never more columns than pictures
        {1000, 32, 128, 128, true, 32, 32, 4 + 32 * 132, 4 + 32 * (132 + label)},
        {5, 2, 16, 8, true, 2, 3, 4 + 2 * 20, 4 + 3 * (12 + label)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.count) + " in " + std::to_string(c.columns));
        const auto layout = kalep::contactSheetLayout(c.count, sheetOptions(c.columns, c.cellWidth, c.cellHeight, c.labels));
        EXPECT_EQ(layout.columns, c.wantColumns);
        EXPECT_EQ(layout.rows, c.wantRows);
        EXPECT_EQ(layout.width, c.wantWidth);
        EXPECT_EQ(layout.height, c.wantHeight);
        EXPECT_EQ(layout.labelHeight, c.labels ? label : 0u);
    }
    // No columns, no cell width, and a sheet too tall: the last options get 70000 pictures in one
    // column, which by the same formula would be 4 + 70000 * 104 = 7280004 pixels high.
    for (const auto& options : {sheetOptions(0, 10, 10, false), sheetOptions(2, 0, 10, false),
                                sheetOptions(1, 100, 100, false)}) {
        EXPECT_THROW(kalep::contactSheetLayout(options.columns == 1 ? 70000 : 3, options), kalep::Exception);
    }
    // A sheet of no pictures is an error, not an empty layout.
    EXPECT_THROW(kalep::contactSheetLayout(0, sheetOptions(2, 10, 10, false)), kalep::Exception);
}

TEST(ContactSheetTest, PicturesAreFittedAndCentredInTheirCells) {
    // A wide picture (shrunk to 8x4), a tall one (grown to 4x8), one that fits.
    std::vector<kalep::ContactSheetTile> tiles = {{flat(16, 8, 200), "a"}, {flat(2, 4, 100), "b"}, {flat(8, 8, 50), ""}};
    // Two columns for three pictures: the third starts a second row and the fourth cell stays
    // empty.
    const auto options = sheetOptions(2, 8, 8, false);
    const kalep::Bitmap sheet = kalep::contactSheet(tiles, options);
    const auto layout = kalep::contactSheetLayout(3, options);
    ASSERT_EQ(sheet.width, layout.width);
    ASSERT_EQ(sheet.height, layout.height);
    ASSERT_EQ(sheet.channels, 1u);
    // Indexes one byte per pixel, which holds only after the channel count and the size have been
    // asserted above.
    auto at = [&](std::uint32_t x, std::uint32_t y) { return static_cast<int>(sheet.pixels[y * sheet.width + x]); };
    struct Box {
        std::uint32_t left, top, width, height;
        int level;
    };
    // The 8 x 4 result leaves four rows of its cell free, so it starts 2 down; the 4 x 8 one
    // leaves four columns free and starts 2 to the right.
    const Box boxes[] = {{layout.cellX(0, 8), layout.cellY(0, 8) + 2, 8, 4, 200},
                         {layout.cellX(1, 8) + 2, layout.cellY(1, 8), 4, 8, 100},
                         {layout.cellX(2, 8), layout.cellY(2, 8), 8, 8, 50}};
    std::size_t lit = 0;
    // Walks the whole sheet, so the margins, the gaps and the unused fourth cell must be black
    // too.
    for (std::uint32_t y = 0; y < sheet.height; ++y) {
        for (std::uint32_t x = 0; x < sheet.width; ++x) {
            int want = 0;
            for (const Box& b : boxes) {
                if (x >= b.left && x < b.left + b.width && y >= b.top && y < b.top + b.height) want = b.level;
            }
            EXPECT_EQ(at(x, y), want) << x << "," << y;
            lit += want != 0;
        }
    }
    // Counts the expected pixels, not the drawn ones: 8 * 4 + 4 * 8 + 8 * 8 = 128 shows that the
    // boxes neither overlap nor leave the sheet.
    EXPECT_EQ(lit, 32u + 32u + 64u);
    // Without enlarging, the small picture keeps its 2 x 4, centred; the wide one still shrinks.
    auto shrinkOnly = options;
    shrinkOnly.enlarge = false;
    EXPECT_EQ(kalep::fitToCell(tiles[1].picture, shrinkOnly).pixels, tiles[1].picture.pixels);
    const kalep::Bitmap kept = kalep::contactSheet(tiles, shrinkOnly);
    std::size_t small = 0;
    // Only the second cell is scanned. A 2 x 4 picture in 8 x 8 leaves (8 - 2) / 2 = 3 columns and
    // (8 - 4) / 2 = 2 rows on each side.
    for (std::uint32_t y = layout.cellY(1, 8); y < layout.cellY(1, 8) + 8; ++y)
        for (std::uint32_t x = layout.cellX(1, 8); x < layout.cellX(1, 8) + 8; ++x) {
            const bool inside = x >= layout.cellX(1, 8) + 3 && x < layout.cellX(1, 8) + 5 && y >= layout.cellY(1, 8) + 2 &&
                                y < layout.cellY(1, 8) + 6;
            EXPECT_EQ(kept.pixels[y * kept.width + x], inside ? 100 : 0) << x << "," << y;
            small += inside;
        }
    EXPECT_EQ(small, 8u);
    EXPECT_EQ(kalep::fitToCell(tiles[0].picture, shrinkOnly).width, 8u);
}

TEST(ContactSheetTest, LabelsUnderTheirCells) {
    std::vector<kalep::ContactSheetTile> tiles = {{flat(30, 10, 0), "one.dcm"},
                                                  {flat(30, 10, 0), ""},
                                                  {flat(30, 10, 0), "a name far too long for the cell.dcm"}};
    const auto options = sheetOptions(3, 30, 10, true);
    const kalep::Bitmap sheet = kalep::contactSheet(tiles, options);
    const auto layout = kalep::contactSheetLayout(3, options);
    // The pictures are black: any ink is a label's, in its cell's strip.
    auto inkIn = [&](std::size_t index) {
        std::size_t ink = 0;
        const std::uint32_t left = layout.cellX(index, 30);
        // The strip starts just below the cell's 10 picture rows and is labelHeight rows deep.
        const std::uint32_t top = layout.cellY(index, 10) + 10;
        for (std::uint32_t y = top; y < top + layout.labelHeight; ++y)
            for (std::uint32_t x = left; x < left + 30; ++x) ink += sheet.pixels[y * sheet.width + x] != 0;
        return ink;
    };
    std::size_t total = 0;
    for (std::uint8_t p : sheet.pixels) total += p != 0;
    EXPECT_GT(inkIn(0), 0u);
    EXPECT_EQ(inkIn(1), 0u);
    EXPECT_GT(inkIn(2), 0u);
    // The whole sheet has no more ink than the two labelled strips, so the long name does not
    // spill into a margin or a neighbouring cell.
    EXPECT_EQ(total, inkIn(0) + inkIn(2));
    // Cut to the cell's five characters, and kept when it fits.
    EXPECT_EQ(kalep::fittedLabel("a name far too long", 30), "a ...");
    EXPECT_EQ(kalep::fittedLabel("one.d", 30), "one.d");
    // The two UTF-8 bytes of the o with umlaut become one question mark, not two.
    EXPECT_EQ(kalep::fittedLabel("r\xC3\xB6ntgen", 64), "r?ntgen");
    // Twelve pixels hold two characters, too few for the dots, so the text is simply cut.
    EXPECT_EQ(kalep::fittedLabel("abc", 12), "ab");
}

TEST(ContactSheetTest, MixedPicturesShareOneFormat) {
    kalep::Bitmap deep;
    deep.width = deep.height = 2;
    deep.bitsPerSample = 16;
    // Four samples of 0x1234, high byte first.
    deep.pixels = {0x12, 0x34, 0x12, 0x34, 0x12, 0x34, 0x12, 0x34};
    kalep::Bitmap colour = flat(2, 2, 0, 3);
    // Steps over whole pixels and sets their first channel, which makes the picture pure red.
    for (std::size_t i = 0; i < colour.pixels.size(); i += 3) colour.pixels[i] = 255;
    const auto options = sheetOptions(2, 2, 2, false);
    // 16-bit grey and 8-bit RGB: an 8-bit RGB sheet, the grey in every channel.
    const kalep::Bitmap sheet = kalep::contactSheet({{deep, ""}, {colour, ""}}, options);
    ASSERT_EQ(sheet.channels, 3u);
    ASSERT_EQ(sheet.bitsPerSample, 8u);
    // Pixel (4, 4), the first one inside the margin. The sheet is 4 + 2 * 6 = 16 wide, so the
    // index is (4 * 16 + 4) * 3 = 204. The 16-bit sample 0x1234 is reduced to its high byte.
    const std::size_t grey = (4 * sheet.width + 4) * 3;
    EXPECT_EQ(sheet.pixels[grey], 0x12);
    EXPECT_EQ(sheet.pixels[grey + 1], 0x12);
    EXPECT_EQ(sheet.pixels[grey + 2], 0x12);
    // Same row, second cell: 4 of margin, 2 of the first cell and 4 of gap put it at column 10.
    const std::size_t red = (4 * sheet.width + 4 + 2 + 4) * 3;
    EXPECT_EQ(sheet.pixels[red], 255);
    EXPECT_EQ(sheet.pixels[red + 1], 0);
    // Every picture 16-bit: the sheet keeps 16 bits.
    const kalep::Bitmap deepSheet = kalep::contactSheet({{deep, ""}, {deep, ""}}, options);
    ASSERT_EQ(deepSheet.bitsPerSample, 16u);
    // Two bytes a sample here, so the same pixel is at (4 * 16 + 4) * 2 = 136, and both of its
    // bytes must survive.
    const std::size_t first = (4 * deepSheet.width + 4) * 2;
    EXPECT_EQ(deepSheet.pixels[first], 0x12);
    EXPECT_EQ(deepSheet.pixels[first + 1], 0x34);
}

}  // namespace
