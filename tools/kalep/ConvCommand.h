#pragma once
// kalep conv: re-encodes a file in implicit or explicit VR little endian,
// keeping encapsulated pixel data as it is. The output is written to a
// temporary file beside it and renamed into place, so an interrupted run
// never leaves a half-written output (or, with --in-place, a damaged input).

#include <ostream>
#include <string>

namespace kalep_tool {

struct ConvOptions {
    std::string input;
    std::string output;  // empty with inPlace
    bool implicitVR = false;
    bool inPlace = false;
};

// 0 when written, 1 when the file cannot be read, converted faithfully or
// written (the message is on err).
int runConv(const ConvOptions& options, std::ostream& err);

}  // namespace kalep_tool
