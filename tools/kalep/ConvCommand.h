#pragma once
// kalep conv: re-encodes a file in implicit or explicit VR little endian,
// keeping encapsulated pixel data as it is, or transcodes it to any transfer
// syntax the image layer encodes (--transfer-syntax). The output is written
// to a temporary file beside it and renamed into place, so an interrupted run
// never leaves a half-written output (or, with --in-place, a damaged input).

#include "kalep/image/Transcode.h"

#include <ostream>
#include <string>

namespace kalep_tool {

struct ConvOptions {
    std::string input;
    std::string output;  // empty with inPlace
    bool implicitVR = false;
    bool inPlace = false;
    // With --transfer-syntax: the target's UID (empty: implicitVR says which
    // little-endian form), and the threads and lossy settings of transcode.
    std::string transferSyntaxUid;
    kalep::TranscodeOptions transcode;
};

// The target of "--transfer-syntax TEXT": a UID of the registry or a short
// name ("explicit", "rle", "jpeg-ls-near=3", "j2k-lossy=20" ...). A
// parameter after "=" sets options: the near-lossless bound (0-255) of
// jpeg-ls-near, the ratio (above 1, at most 10000) of j2k-lossy and
// htj2k-lossy, the quality (1-100) of jpeg-baseline. Returns the UID; throws
// std::invalid_argument with one sentence for an unknown name or a
// parameter out of range or where none is taken.
std::string parseTransferSyntax(const std::string& text, kalep::TranscodeOptions& options);

// 0 when written, 1 when the file cannot be read, converted faithfully or
// written (the message is on err).
int runConv(const ConvOptions& options, std::ostream& err);

}  // namespace kalep_tool
