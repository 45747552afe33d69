#pragma once
// kalep render: one frame, or every frame, of an image file drawn through
// the display pipeline and written as PNG, optionally fitted to a size; or
// a contact sheet of a file's frames, or of the middle frame of every image
// file under some folders. Frames and files are drawn by several threads;
// the output does not depend on how many. Each PNG goes to a temporary file
// beside it and is renamed into place once complete.

#include "kalep/image/Render.h"

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace kalep_tool {

struct RenderCommandOptions {
    // One image file; with montageColumns, files and directories (walked
    // recursively) whose image files make the sheet.
    std::vector<std::string> inputs;
    std::string output;       // empty: the input's name with .png
    std::uint32_t frame = 1;  // 1-based
    bool all = false;         // every frame, OUT-0001.png ...
    // --size: each picture fitted inside width x height, aspect kept (height
    // 0: by the aspect); for a sheet, the cell. 0: as drawn.
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    // --montage: a contact sheet this many cells wide; 0: none.
    std::uint32_t montageColumns = 0;
    unsigned jobs = 1;      // threads drawing frames or files
    bool progress = false;  // a progress line on err (a terminal) for long runs
    kalep::RenderOptions render;
};

// "C,W" as a window: two decimal numbers. Throws std::invalid_argument.
void parseWindow(const std::string& text, double& center, double& width);

// "W" or "WxH" as a size, each from 1 to 65535. Throws std::invalid_argument.
void parseSize(const std::string& text, std::uint32_t& width, std::uint32_t& height);

// The file frame (1-based) of all is written to with --all.
std::string numberedPath(const std::string& output, std::uint32_t frame);

// Whether the inputs make a sheet of files (several inputs, or a directory)
// rather than of one file's frames.
bool isSheetOfFiles(const std::vector<std::string>& inputs);

// 0 when every PNG was written (for a sheet of files: and no image file
// failed; files that are not images are reported and skipped), 1 otherwise
// (the messages are on err).
int runRender(const RenderCommandOptions& options, std::ostream& err);

}  // namespace kalep_tool
