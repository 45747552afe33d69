#pragma once
// kalep render: one frame, or every frame, of an image file drawn through
// the display pipeline and written as PNG. Each PNG goes to a temporary
// file beside it and is renamed into place once complete.

#include "kalep/image/Render.h"

#include <cstdint>
#include <ostream>
#include <string>

namespace kalep_tool {

struct RenderCommandOptions {
    std::string input;
    std::string output;      // empty: the input's name with .png
    std::uint32_t frame = 1;  // 1-based
    bool all = false;         // every frame, OUT-0001.png ...
    kalep::RenderOptions render;
};

// "C,W" as a window: two decimal numbers. Throws std::invalid_argument.
void parseWindow(const std::string& text, double& center, double& width);

// The file frame (1-based) of all is written to with --all.
std::string numberedPath(const std::string& output, std::uint32_t frame);

// 0 when every PNG was written, 1 otherwise (the message is on err).
int runRender(const RenderCommandOptions& options, std::ostream& err);

}  // namespace kalep_tool
