// contactSheet: the pictures, fitted to their cells, copied into a sheet of
// one sample format; labels drawn with the bitmap font.

#include "kalep/image/ContactSheet.h"

#include "kalep/Exception.h"
#include "kalep/image/BitmapFont.h"
#include "kalep/image/Resample.h"

#include <algorithm>

namespace kalep {

// Needs columns above 0. With 3 columns and cells 100 wide, index 4 is in column 1: 4 + 1 * (100 +
// 4) = 108.
std::uint32_t ContactSheetLayout::cellX(std::size_t index, std::uint32_t cellWidth) const {
    return gap + static_cast<std::uint32_t>(index % columns) * (cellWidth + gap);
}

// Index 4 of 3 columns is in row 1. With cells 80 high and a label strip of 12 that is 4 + 1 * (80
// + 12 + 4) = 100.
std::uint32_t ContactSheetLayout::cellY(std::size_t index, std::uint32_t cellHeight) const {
    return gap + static_cast<std::uint32_t>(index / columns) * (cellHeight + labelHeight + gap);
}

ContactSheetLayout contactSheetLayout(std::size_t count, const ContactSheetOptions& options) {
    // Checked before anything is computed: a count or column number of 0 would make layout.columns
    // 0, and the row count divides by it.
    if (count == 0 || options.columns == 0 || options.cellWidth == 0 || options.cellHeight == 0) {
        throw Exception(formatString("contact sheet: %zu 枚、%u 列、%ux%u の枠では作れません", count, options.columns,
                                     options.cellWidth, options.cellHeight));
    }
    ContactSheetLayout layout;
    // 2 pictures with 5 columns asked for give a sheet 2 cells wide, without empty columns.
    layout.columns = static_cast<std::uint32_t>(std::min<std::size_t>(options.columns, count));
    // Rounded up: 7 pictures in 3 columns give (7 + 2) / 3 = 3 rows, the last holding one picture.
    const std::uint64_t rows = (count + layout.columns - 1) / layout.columns;
    layout.labelHeight = options.labels ? glyphHeight + 4 : 0;
    const std::uint64_t gap = ContactSheetLayout::gap;
    const std::uint64_t width = gap + layout.columns * (options.cellWidth + gap);
    const std::uint64_t height = gap + rows * (options.cellHeight + layout.labelHeight + gap);
    // The sides are tested first, so the product is only taken of values up to 65535. 16384 x
    // 16384 is exactly 2^28 pixels and still passes. After this test the casts to 32 bits below
    // lose nothing.
    if (width > 65535 || height > 65535 || width * height > (std::uint64_t{1} << 28)) {
        throw Exception(formatString("contact sheet: %zu 枚を %u 列に並べると %llux%llu 画素になり大きすぎます", count,
                                     layout.columns, static_cast<unsigned long long>(width),
                                     static_cast<unsigned long long>(height)));
    }
    layout.rows = static_cast<std::uint32_t>(rows);
    layout.width = static_cast<std::uint32_t>(width);
    layout.height = static_cast<std::uint32_t>(height);
    return layout;
}

namespace {

// Whether picture must be resampled to size to sit in its cell.
bool needsFitting(const Bitmap& picture, const ContactSheetOptions& options, PictureSize& size) {
    // size is set for the caller even when the answer is false. With enlarge off, a picture whose
    // fitted size is no smaller than its own is left as it is.
    size = fitInside(picture.width, picture.height, options.cellWidth, options.cellHeight);
    return !((size.width == picture.width && size.height == picture.height) ||
             (!options.enlarge && size.width >= picture.width && size.height >= picture.height));
}

}  // namespace

Bitmap fitToCell(const Bitmap& picture, const ContactSheetOptions& options) {
    PictureSize size;
    return needsFitting(picture, options, size) ? resample(picture, size.width, size.height) : picture;
}

std::string fittedLabel(const std::string& label, std::uint32_t cellWidth) {
    const std::string shown = printableAscii(label);
    // The last character needs no blank column after it, hence the added 1. A cell 100 wide has
    // room for 101 / 6 = 16 characters, which take 95 pixels.
    const std::size_t room = (cellWidth + (glyphAdvance - glyphWidth)) / glyphAdvance;
    if (shown.size() <= room) {
        return shown;
    }
    // With room for 16, a label of 20 characters keeps its first 13 and gets the dots. With room
    // for 3 or fewer the dots would push out all the text, so it is only cut.
    return room > 3 ? shown.substr(0, room - 3) + "..." : shown.substr(0, room);
}

Bitmap contactSheet(const std::vector<ContactSheetTile>& tiles, const ContactSheetOptions& options) {
    const ContactSheetLayout layout = contactSheetLayout(tiles.size(), options);
    Bitmap sheet;
    sheet.width = layout.width;
    sheet.height = layout.height;
    sheet.channels = 1;
    sheet.bitsPerSample = 16;
    // One picture is enough to change either property, each on its own: a 16-bit grey and an 8-bit
    // RGB picture give an 8-bit RGB sheet. The pass must end before the buffer is sized, since
    // both set the bytes per pixel.
    for (const ContactSheetTile& tile : tiles) {
        if (tile.picture.channels == 3) sheet.channels = 3;
        if (tile.picture.bitsPerSample != 16) sheet.bitsPerSample = 8;
    }
    const std::uint32_t bytes = sheet.bitsPerSample / 8;
    const std::size_t pixelBytes = static_cast<std::size_t>(sheet.channels) * bytes;
    // Zero is black, so gaps, margins and cells without a picture need no drawing.
    sheet.pixels.assign(static_cast<std::size_t>(sheet.width) * sheet.height * pixelBytes, 0);

    for (std::size_t index = 0; index < tiles.size(); ++index) {
        // Pictures that already fit are copied from where they are.
        Bitmap resampled;
        PictureSize size;
        if (needsFitting(tiles[index].picture, options, size)) {
            resampled = resample(tiles[index].picture, size.width, size.height);
        }
        // resampled is new for each tile, so it is empty unless this tile was resampled.
        const Bitmap& picture = resampled.pixels.empty() ? tiles[index].picture : resampled;
        const std::uint32_t inBytes = picture.bitsPerSample / 8;
        // The copy below computes its indexes from width, height and channels alone, so a shorter
        // buffer would be read past its end.
        if (picture.pixels.size() !=
            static_cast<std::size_t>(picture.width) * picture.height * picture.channels * inBytes) {
            throw Exception(formatString("contact sheet: %zu 枚目の画素の数が合いません", index + 1));
        }
        // Centred, an odd spare pixel going to the right: a picture 77 wide in a cell of 100 has
        // 11 before it and 12 after. The subtraction is unsigned, so the picture must not be
        // larger than its cell.
        const std::uint32_t left = layout.cellX(index, options.cellWidth) + (options.cellWidth - picture.width) / 2;
        const std::uint32_t top = layout.cellY(index, options.cellHeight) + (options.cellHeight - picture.height) / 2;
        for (std::uint32_t y = 0; y < picture.height; ++y) {
            for (std::uint32_t x = 0; x < picture.width; ++x) {
                std::uint8_t* out = &sheet.pixels[((static_cast<std::size_t>(top) + y) * sheet.width + left + x) * pixelBytes];
                const std::size_t in = (static_cast<std::size_t>(y) * picture.width + x) * picture.channels;
                for (std::uint32_t c = 0; c < sheet.channels; ++c) {
                    // A grey picture fills every channel of an RGB sheet.
                    const std::size_t sample = in + (picture.channels == 3 ? c : 0);
                    // The sample as 16 bits (8-bit samples repeated into both bytes).
                    const std::uint16_t value =
                        inBytes == 2 ? static_cast<std::uint16_t>((picture.pixels[2 * sample] << 8) | picture.pixels[2 * sample + 1])
                                     : static_cast<std::uint16_t>(picture.pixels[sample] * 257);
                    // 16-bit samples are read and written high byte first. An 8-bit 0xAB became
                    // 0xABAB above, so its high byte gives back 0xAB exactly; a 16-bit sample on
                    // an 8-bit sheet loses its low byte.
                    if (bytes == 2) {
                        out[2 * c] = static_cast<std::uint8_t>(value >> 8);
                        out[2 * c + 1] = static_cast<std::uint8_t>(value & 0xFF);
                    } else {
                        out[c] = static_cast<std::uint8_t>(value >> 8);
                    }
                }
            }
        }
        if (options.labels) {
            const std::string text = fittedLabel(tiles[index].label, options.cellWidth);
            const std::uint32_t cellLeft = layout.cellX(index, options.cellWidth);
            // "CT" is 2 * 6 - 1 = 11 pixels wide, so in a cell of 100 it starts (100 - 11) / 2 =
            // 44 pixels from the cell's left edge.
            const long long x = cellLeft + (static_cast<long long>(options.cellWidth) - textWidth(text)) / 2;
            // The 2 pixels above the 8-pixel glyphs leave 2 below them in the label strip of 12.
            drawText(sheet, x, layout.cellY(index, options.cellHeight) + options.cellHeight + 2, text);
        }
    }
    return sheet;
}

}  // namespace kalep
