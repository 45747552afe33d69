#pragma once
// A contact sheet: pictures laid out in a grid of equal cells, each fitted
// into its cell (aspect kept) and centred, with an optional label drawn
// under it in the built-in bitmap font.

#include "kalep/image/Render.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kalep {

// How a sheet is laid out.
struct ContactSheetOptions {
    std::uint32_t columns = 1;     // cells a row (fewer when there are fewer pictures)
    std::uint32_t cellWidth = 0;   // the box each picture is fitted into: its width
    std::uint32_t cellHeight = 0;  // and its height
    bool labels = false;           // a line of text under each cell
    bool enlarge = true;           // pictures smaller than the cell grown to fit it
};

// Where everything goes: cells of cellWidth x cellHeight (plus the label
// strip), gap pixels around and between them.
struct ContactSheetLayout {
    std::uint32_t columns = 0;               // cells a row
    std::uint32_t rows = 0;                  // rows of cells
    std::uint32_t labelHeight = 0;           // the label strip under a cell; 0 without labels
    std::uint32_t width = 0;                 // of the sheet
    std::uint32_t height = 0;                // of the sheet
    static constexpr std::uint32_t gap = 4;  // black pixels around and between the cells

    // The top-left corner of cell index (row after row).
    std::uint32_t cellX(std::size_t index, std::uint32_t cellWidth) const;
    std::uint32_t cellY(std::size_t index, std::uint32_t cellHeight) const;
};

// The layout of count pictures. Throws kalep::Exception when count,
// columns or the cell size is 0, or the sheet would be wider or taller than
// 65535 pixels or hold more than 2^28 pixels.
ContactSheetLayout contactSheetLayout(std::size_t count, const ContactSheetOptions& options);

// One picture of a sheet and the text under it.
struct ContactSheetTile {
    Bitmap picture;     // any size; fitted into the cell
    std::string label;  // UTF-8; characters the font lacks are shown as '?'
};

// picture fitted into the cell of options (already fitting, or smaller
// when options.enlarge is false: unchanged), so that callers can do this
// part in parallel.
Bitmap fitToCell(const Bitmap& picture, const ContactSheetOptions& options);

// The sheet: grey when every picture is grey, else RGB (grey repeated); 16
// bits a sample when every picture has 16, else 8; black around the
// pictures, labels in white, cut to the cell's width ("..." at the end).
Bitmap contactSheet(const std::vector<ContactSheetTile>& tiles, const ContactSheetOptions& options);

// The label as drawn under a cell cellWidth pixels wide.
std::string fittedLabel(const std::string& label, std::uint32_t cellWidth);

}  // namespace kalep
