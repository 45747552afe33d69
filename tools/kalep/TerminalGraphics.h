#pragma once
// Pictures on a terminal: which graphics protocol the terminal speaks (the
// kitty graphics protocol, or sixel), found from the environment or by
// asking the terminal with a bounded wait, and the escape sequences that
// carry a picture in each.

#include "kalep/image/Render.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kalep_tool {

enum class GraphicsProtocol { None, Kitty, Sixel };

// What the environment says: Kitty for kitty, WezTerm and Ghostty; None for
// a dumb terminal and inside tmux or screen (which would need their own
// pass-through); nothing when it does not tell, and the terminal is to be
// asked (see detectGraphics). Null values are unset variables.
std::optional<GraphicsProtocol> graphicsFromEnvironment(const char* term, const char* termProgram,
                                                        const char* kittyWindowId, const char* tmux);

// Whether a Primary Device Attributes reply ("\x1b[?62;4;22c") lists sixel
// graphics (attribute 4).
bool replyListsSixel(const std::string& reply);

// The protocol to draw with on file descriptor out: None unless out is a
// terminal; else from the environment, and when that does not tell, a
// device attributes query on /dev/tty, answered within timeoutMs or taken
// as None. The query is only made by the terminal's foreground process
// group, with echo off, and the terminal's settings are put back.
GraphicsProtocol detectGraphics(int out, int timeoutMs = 250);

// A PNG shown at the cursor by the kitty graphics protocol: its base64 in
// chunks of at most 4096 characters, the first with the action and format,
// each but the last marked as followed by more; replies suppressed.
std::string kittyImage(const std::vector<std::uint8_t>& png);

// A picture (8-bit grey or RGB) as a sixel sequence: raster attributes,
// a palette (64 greys, or a 6x6x6 colour cube), then bands of six rows, each
// colour's run of sixels with repeats compressed.
std::string sixelImage(const kalep::Bitmap& bitmap);

}  // namespace kalep_tool
