// libFuzzer target for the display pipeline: the input is read as a file,
// from memory; a data set that reads is rendered (frame 0) with the file's
// VOI, with min-max, as 16-bit grey, and encoded as PNG; each picture is
// also fitted to a size taken from the input and put on a labelled contact
// sheet. Anything but a picture or a kalep::Exception (a crash, a sanitizer
// report, a hang) is a finding, and so is a picture whose size disagrees
// with its shape.

#include "kalep/DicomData.h"
#include "kalep/Exception.h"
#include "kalep/FileReader.h"
#include "kalep/image/ContactSheet.h"
#include "kalep/image/PngWriter.h"
#include "kalep/image/Render.h"
#include "kalep/image/Resample.h"

#include <string>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    kalep::DicomData data;
    try {
        kalep::FileReader reader;
        reader.read(&data, bytes, size, "input");
    } catch (const kalep::Exception&) {
        return 0;
    }
    kalep::RenderOptions options[3];
    options[1].voi = kalep::VoiChoice::MinMax;
    options[2].sixteenBit = true;
    for (const kalep::RenderOptions& option : options) {
        try {
            const kalep::Bitmap bitmap = kalep::render(data, 0, option);
            const std::size_t expected = static_cast<std::size_t>(bitmap.width) * bitmap.height * bitmap.channels *
                                         (bitmap.bitsPerSample / 8);
            if (bitmap.pixels.size() != expected) {
                std::fprintf(stderr, "bitmap of %zu bytes for %ux%u x%u at %u bits\n", bitmap.pixels.size(),
                             bitmap.width, bitmap.height, bitmap.channels, bitmap.bitsPerSample);
                std::abort();
            }
            kalep::encodePng(bitmap);
            const kalep::PictureSize box =
                kalep::fitInside(bitmap.width, bitmap.height, 1 + static_cast<std::uint32_t>(size % 61), 0);
            const kalep::Bitmap fitted = kalep::resample(bitmap, box.width, box.height);
            if (fitted.pixels.size() != static_cast<std::size_t>(box.width) * box.height * bitmap.channels *
                                            (bitmap.bitsPerSample / 8)) {
                std::abort();
            }
            kalep::ContactSheetOptions sheet;
            sheet.columns = 2;
            sheet.cellWidth = 24;
            sheet.cellHeight = 16;
            sheet.labels = true;
            const std::string label(reinterpret_cast<const char*>(bytes), std::min<std::size_t>(size, 24));
            kalep::contactSheet({{bitmap, label}, {fitted, label}}, sheet);
        } catch (const kalep::Exception&) {
        }
    }
    return 0;
}
