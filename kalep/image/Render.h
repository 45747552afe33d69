#pragma once
// Turns one frame of an image data set into a picture for a screen: the
// modality LUT, the VOI window or LUT, the presentation inversion, and the
// colour models (RGB, YBR_FULL, palette) converted to RGB.

#include <cstdint>
#include <vector>

namespace kalep {

class DataSet;

// A picture: rows of pixels, each 1 (grey) or 3 (R, G, B) samples of 8 or
// 16 bits. 16-bit samples are stored most significant byte first, as PNG
// stores them.
struct Bitmap {
    std::uint32_t width = 0;           // pixels a row
    std::uint32_t height = 0;          // rows
    std::uint32_t channels = 1;        // 1 grey, 3 RGB
    std::uint32_t bitsPerSample = 8;   // 8 or 16
    std::vector<std::uint8_t> pixels;  // row after row, the samples of a pixel together
};

// Which values of interest become the grey range of the picture.
enum class VoiChoice {
    FromFile,  // the frame's own window, else the first Window Center/Width,
               // else the first VOI LUT, else the frame's minimum and maximum
    Window,    // the Window Center/Width pair at windowIndex
    Lut,       // the VOI LUT Sequence item at lutIndex
    MinMax,    // the frame's minimum and maximum after the modality LUT
    Explicit,  // center and width given here (VOI LUT Function LINEAR)
};

// How render() draws a frame.
struct RenderOptions {
    VoiChoice voi = VoiChoice::FromFile;  // where the grey range comes from
    std::uint32_t windowIndex = 0;        // with Window: the pair, 0-based
    std::uint32_t lutIndex = 0;           // with Lut: the item, 0-based
    double center = 0;                    // with Explicit: Window Center
    double width = 0;                     // with Explicit: Window Width
    // A 16-bit grey picture of the modality values (no VOI): the range the
    // stored bits can take after the modality LUT spread over 0..65535.
    bool sixteenBit = false;
    // Overlay planes (60xx,3000) of the frame drawn over the picture in
    // white.
    bool overlays = false;
};

// Renders frame (0-based) of data: any data set, one from readFile (only
// that frame's bytes are read when values stay in the file) or a classic
// DicomData; the transfer syntax is the data set's meta(). Throws kalep::Exception naming the
// attribute or frame when the image cannot be shown as its attributes say:
// a frame out of range, a window width below 1 (LINEAR) or not above 0, a
// LUT whose descriptor disagrees with its data, a palette shorter than its
// descriptor, a colour model not shown yet, an overlay whose data do not
// cover its rows and columns.
Bitmap render(const DataSet& data, std::uint32_t frame, const RenderOptions& options = RenderOptions());

}  // namespace kalep
