#pragma once
// kalep dump: the elements of each file as an indented tree, one element a
// line, then for an image one summary line (and on a graphics terminal a
// thumbnail); or as DICOM JSON.

#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

namespace kalep {
class DataSet;
}

namespace kalep_tool {

struct DumpOptions {
    std::vector<std::string> files;
    bool onDemand = false;  // for --json; the tree is always read on demand
    bool json = false;
    long long bulkDataThreshold = -1;
    std::size_t width = 64;  // characters of a value shown; 0: all
    bool colour = false;
    // A file that cannot be read in full: nothing printed but the error
    // (else the elements read before the damage, then the error).
    bool strict = false;
    // A thumbnail of the first frame after the image summary line, when
    // standard output is a terminal that shows pictures (kitty or sixel).
    bool picture = false;
};

// Dumps every file in turn; a file that cannot be read is reported on err
// (with its name) after what was read of it, the corrections made on reading
// it as warnings, and the others are still dumped. Returns 0 when every file
// was read, 1 otherwise.
int runDump(const DumpOptions& options, std::ostream& out, std::ostream& err);

// The image summary line of a data set with Pixel Data (without the line
// end): "# Image: 512 x 512, 1 sample, 16 bits allocated, 12 stored,
// MONOCHROME2, 1 frame, JPEG-LS Lossless Image Compression".
std::string imageSummary(const kalep::DataSet& data);

}  // namespace kalep_tool
