// Terminal graphics: detection (environment first, then one device
// attributes query read with poll and a deadline) and the two encoders.

#include "TerminalGraphics.h"

#include "JsonWriter.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace kalep_tool {

namespace {

bool equals(const char* value, const char* text) { return value != nullptr && std::strcmp(value, text) == 0; }

// Null, as getenv gives for an unset variable, matches nothing here and in equals, so callers need
// no test of their own.
bool startsWith(const char* value, const char* prefix) {
    return value != nullptr && std::strncmp(value, prefix, std::strlen(prefix)) == 0;
}

// The terminal's settings, put back however the query ends.
class RawMode {
public:
    explicit RawMode(int fd) : fd(fd) {
        // When the settings cannot be read, active stays false: ok() then tells the caller not to
        // ask, and the destructor leaves the terminal alone instead of writing back the zeroed
        // saved.
        if (::tcgetattr(fd, &saved) != 0) {
            return;
        }
        termios raw = saved;
        // With ICANON on, read would hold the reply back until a line end, which the reply does
        // not have; with ECHO on, the reply would appear on the screen.
        raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
        // VMIN and VTIME of 0 make read return at once with whatever is there, so the waiting is
        // left to poll and its deadline.
        raw.c_cc[VMIN] = 0;
        raw.c_cc[VTIME] = 0;
        active = ::tcsetattr(fd, TCSANOW, &raw) == 0;
    }
    ~RawMode() {
        if (active) {
            ::tcsetattr(fd, TCSANOW, &saved);
        }
    }
    RawMode(const RawMode&) = delete;
    RawMode& operator=(const RawMode&) = delete;
    bool ok() const { return active; }

private:
    int fd;
    termios saved{};
    bool active = false;
};

// Asks the terminal for its primary device attributes; the reply, or ""
// when none came in time.
std::string deviceAttributes(int timeoutMs) {
    // /dev/tty is the controlling terminal, so the query works even when standard input or output
    // is redirected. Without one, open fails and the reply is empty.
    const int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        return "";
    }
    std::string reply;
    // A background job that touched the terminal would be stopped.
    if (::tcgetpgrp(fd) == ::getpgrp()) {
        // The block around raw ends before the descriptor is closed; the destructor needs it still
        // open to put the settings back.
        RawMode raw(fd);
        static const char query[] = "\x1b[c";
        // The terminating zero is left out of the count: three bytes go out, ESC, '[' and 'c'. A
        // short write counts as failure and nothing is read.
        if (raw.ok() && ::write(fd, query, sizeof query - 1) == static_cast<ssize_t>(sizeof query - 1)) {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
            // The reply ends with 'c'; anything else on the line is read too.
            while (reply.size() < 256 && (reply.empty() || reply.back() != 'c')) {
                // The time left is worked out again on each pass, so a reply that trickles in
                // piece by piece cannot stretch the total wait beyond timeoutMs.
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                      deadline - std::chrono::steady_clock::now())
                                      .count();
                if (left <= 0) {
                    break;
                }
                pollfd wait{fd, POLLIN, 0};
                // 0 is a timeout and -1 an error, an interrupting signal included. Both end the
                // query with what has arrived so far, and replyListsSixel turns down a reply
                // without its closing 'c'.
                if (::poll(&wait, 1, static_cast<int>(left)) <= 0) {
                    break;
                }
                char buffer[64];
                const ssize_t got = ::read(fd, buffer, sizeof buffer);
                if (got <= 0) {
                    break;
                }
                // The limit of 256 is tested before a read, so the reply can grow to 255 + 64 =
                // 319 bytes at most.
                reply.append(buffer, static_cast<std::size_t>(got));
            }
        }
    }
    ::close(fd);
    return reply;
}

}  // namespace

std::optional<GraphicsProtocol> graphicsFromEnvironment(const char* term, const char* termProgram,
                                                        const char* kittyWindowId, const char* tmux) {
    // This test comes before the one for kitty, since a shell inside tmux can still carry the
    // KITTY_WINDOW_ID of the terminal around it. The null test on term must stay ahead of the
    // dereference.
    if (tmux != nullptr || startsWith(term, "screen") || startsWith(term, "tmux") || equals(term, "dumb") ||
        term == nullptr || *term == '\0') {
        return GraphicsProtocol::None;
    }
    if (kittyWindowId != nullptr || equals(term, "xterm-kitty") || equals(term, "xterm-ghostty") ||
        equals(termProgram, "WezTerm") || equals(termProgram, "ghostty")) {
        return GraphicsProtocol::Kitty;
    }
    // No value means undecided, which is not the same as None: detectGraphics goes on to ask the
    // terminal only in this case.
    return std::nullopt;
}

bool replyListsSixel(const std::string& reply) {
    // The search skips bytes ahead of the reply, such as keys typed while the query was under way,
    // and the closing 'c' is then looked for from here on, so a typed 'c' before it does no harm.
    const std::size_t start = reply.find("\x1b[?");
    if (start == std::string::npos) {
        return false;
    }
    const std::size_t end = reply.find('c', start);
    if (end == std::string::npos) {
        return false;
    }
    // The attributes after the first (the terminal's class), separated by ';'.
    const std::string list = reply.substr(start + 3, end - start - 3);
    // Whole fields are compared, so 14 or 42 does not pass for 4. For "\x1b[?62;4;22c" the list is
    // "62;4;22": the first ';' is at 2, the next at 4, and the one character between them is "4".
    std::size_t at = list.find(';');
    while (at != std::string::npos) {
        const std::size_t next = list.find(';', at + 1);
        if (list.substr(at + 1, next == std::string::npos ? std::string::npos : next - at - 1) == "4") {
            return true;
        }
        at = next;
    }
    return false;
}

GraphicsProtocol detectGraphics(int out, int timeoutMs) {
    if (::isatty(out) != 1) {
        return GraphicsProtocol::None;
    }
    const std::optional<GraphicsProtocol> known = graphicsFromEnvironment(
        std::getenv("TERM"), std::getenv("TERM_PROGRAM"), std::getenv("KITTY_WINDOW_ID"), std::getenv("TMUX"));
    if (known) {
        return *known;
    }
    // An empty or partial reply lists nothing, so a terminal that stays silent ends up as None.
    return replyListsSixel(deviceAttributes(timeoutMs)) ? GraphicsProtocol::Sixel : GraphicsProtocol::None;
}

std::string kittyImage(const std::vector<std::uint8_t>& png) {
    const std::string payload = base64Encode(png.data(), png.size());
    constexpr std::size_t chunk = 4096;
    std::string out;
    for (std::size_t at = 0; at < payload.size(); at += chunk) {
        // The comparison is strict, so a payload that fills its chunks exactly gets no empty chunk
        // at the end. 6000 bytes of PNG make 8000 characters: 4096 with m=1, then 3904 with m=0.
        // An empty png gives an empty string.
        const bool more = at + chunk < payload.size();
        out += "\x1b_G";
        if (at == 0) {
            out += "a=T,f=100,q=2,";
        }
        out += more ? "m=1;" : "m=0;";
        out += payload.substr(at, chunk);
        out += "\x1b\\";
    }
    return out;
}

std::string sixelImage(const kalep::Bitmap& bitmap) {
    // The cast comes before the multiplications, so they are done in size_t and not in 32 bits.
    // The size test is what keeps the pixel indexing below within bounds.
    if ((bitmap.channels != 1 && bitmap.channels != 3) || bitmap.bitsPerSample != 8 ||
        bitmap.pixels.size() != static_cast<std::size_t>(bitmap.width) * bitmap.height * bitmap.channels) {
        throw std::invalid_argument("sixel: only 8-bit grey or RGB pictures of the size they say");
    }
    const bool grey = bitmap.channels == 1;
    const std::uint32_t colours = grey ? 64 : 216;
    std::vector<std::uint8_t> index(static_cast<std::size_t>(bitmap.width) * bitmap.height);
    for (std::size_t p = 0; p < index.size(); ++p) {
        if (grey) {
            // Adding 127 before dividing by 255 rounds to the nearest of the 64 levels: 128 gives
            // 8191 / 255 = 32, and 255 gives 63.
            index[p] = static_cast<std::uint8_t>((bitmap.pixels[p] * 63 + 127) / 255);
        } else {
            const std::uint8_t* rgb = &bitmap.pixels[3 * p];
            auto level = [](std::uint8_t v) { return (v * 5 + 127) / 255; };
            // The index is a number in base 6 with red as the highest digit, at most 215, so it
            // fits a byte. (255, 128, 0) has levels 5, 3, 0 and index 180 + 18 + 0 = 198.
            index[p] = static_cast<std::uint8_t>(level(rgb[0]) * 36 + level(rgb[1]) * 6 + level(rgb[2]));
        }
    }
    std::string out = "\x1bPq";
    char text[64];
    std::snprintf(text, sizeof text, "\"1;1;%u;%u", bitmap.width, bitmap.height);
    out += text;
    for (std::uint32_t n = 0; n < colours; ++n) {
        int percent[3];
        if (grey) {
            // Sixel colours are given in percent. Level 32 becomes 3231 / 63 = 51, and level 63
            // becomes 100.
            percent[0] = percent[1] = percent[2] = static_cast<int>((n * 100 + 31) / 63);
        } else {
            // Takes the index apart the way it was put together: 198 gives levels 5, 3, 0 and so
            // 100, 60 and 0 percent. The two formulas must change together.
            const std::uint32_t levels[3] = {n / 36, n / 6 % 6, n % 6};
            for (int c = 0; c < 3; ++c) percent[c] = static_cast<int>(levels[c] * 20);
        }
        std::snprintf(text, sizeof text, "#%u;2;%d;%d;%d", n, percent[0], percent[1], percent[2]);
        out += text;
    }
    std::vector<std::uint8_t> bits(bitmap.width);
    for (std::uint32_t top = 0; top < bitmap.height; top += 6) {
        // The last band may be shorter: a height of 8 leaves 2 rows for it, and the bits of the
        // missing rows stay 0.
        const std::uint32_t rows = std::min(6u, bitmap.height - top);
        // Marks the colours present in this band, so that the others cost neither a scan of the
        // band nor output.
        std::vector<bool> used(colours, false);
        for (std::uint32_t r = 0; r < rows; ++r)
            for (std::uint32_t x = 0; x < bitmap.width; ++x) used[index[(top + r) * static_cast<std::size_t>(bitmap.width) + x]] = true;
        bool first = true;
        for (std::uint32_t n = 0; n < colours; ++n) {
            if (!used[n]) continue;
            std::fill(bits.begin(), bits.end(), 0);
            for (std::uint32_t r = 0; r < rows; ++r)
                for (std::uint32_t x = 0; x < bitmap.width; ++x)
                    if (index[(top + r) * static_cast<std::size_t>(bitmap.width) + x] == n) bits[x] |= static_cast<std::uint8_t>(1u << r);
            // '$' goes back to the left edge of the same band, so the next colour is laid over the
            // one before. A 0 bit paints nothing, and since a pixel has one index, the colours do
            // not overwrite each other.
            out += first ? "" : "$";
            first = false;
            std::snprintf(text, sizeof text, "#%u", n);
            out += text;
            for (std::uint32_t x = 0; x < bitmap.width;) {
                std::uint32_t run = 1;
                while (x + run < bitmap.width && bits[x + run] == bits[x]) ++run;
                // Bit 0 is the top row of the band. Rows 0 and 2 set give 5, so the character is
                // 63 + 5 = 68, 'D'. Six bits keep it between '?' and '~'.
                const char sixel = static_cast<char>(63 + bits[x]);
                // A repeat takes at least three characters ("!4" and the sixel), so it saves
                // something from a run of 4 on.
                if (run >= 4) {
                    std::snprintf(text, sizeof text, "!%u", run);
                    out += text;
                    out += sixel;
                } else {
                    out.append(run, sixel);
                }
                x += run;
            }
        }
        // '-' moves down to the start of the next band.
        out += '-';
    }
    out += "\x1b\\";
    return out;
}

}  // namespace kalep_tool
