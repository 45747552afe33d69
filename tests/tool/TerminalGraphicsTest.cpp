// Terminal pictures: the kitty sequence's chunks carry the PNG's base64 in
// order, the sixel sequence decodes (by a small reader written here) back to
// the picture's colours band by band, and the environment and device
// attribute replies choose the protocol.

#include "TerminalGraphics.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using kalep_tool::GraphicsProtocol;

// Checks the escape sequences for pictures by decoding them again with small independent readers,
// so the tests do not depend on one exact encoding. The base64 decoder here joins the kitty chunks
// back into the PNG bytes, while readSixel paints a sixel sequence into a grid of colour indexes
// that is compared with the source bitmap. The remaining tests cover the choice of protocol: first
// from environment values, then from a device attributes reply, and last for an output that is no
// terminal.
std::vector<std::uint8_t> base64Decode(const std::string& text) {
    static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::vector<std::uint8_t> bytes;
    std::uint32_t buffer = 0;
    int bits = 0;
    for (char c : text) {
        if (c == '=') break;
        const std::size_t value = alphabet.find(c);
        if (value == std::string::npos) throw std::runtime_error("not base64");
        buffer = buffer << 6 | static_cast<std::uint32_t>(value);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            bytes.push_back(static_cast<std::uint8_t>(buffer >> bits));
        }
    }
    return bytes;
}

TEST(TerminalGraphicsTest, KittyChunksCarryThePngInOrder) {
    for (std::size_t size : {1u, 100u, 3072u, 3073u, 10000u}) {
        SCOPED_TRACE(size);
        // Sizes around 3072 matter because 3072 bytes encode to exactly 4096 characters, one full
        // chunk, and 3073 need a second one.
        std::vector<std::uint8_t> png(size);
        for (std::size_t i = 0; i < size; ++i) png[i] = static_cast<std::uint8_t>(i * 131 + 7);
        const std::string text = kalep_tool::kittyImage(png);
        // One chunk is ESC _G, the control keys, a semicolon, the payload and ESC backslash. The
        // payload class excludes ESC, so a match cannot run on into the next chunk.
        const std::regex chunk("\x1b_G([^;]*);([^\x1b]*)\x1b\\\\");
        std::string payload;
        std::vector<std::string> controls;
        std::size_t consumed = 0;
        for (auto it = std::sregex_iterator(text.begin(), text.end(), chunk); it != std::sregex_iterator(); ++it) {
            // Each match must start where the previous one ended; the iterator would otherwise
            // silently skip stray bytes.
            EXPECT_EQ(static_cast<std::size_t>(it->position()), consumed) << "bytes between chunks";
            consumed = it->position() + it->length();
            controls.push_back((*it)[1]);
            EXPECT_LE((*it)[2].length(), 4096);
            // Whole groups of four characters, so that padding or a split group cannot occur
            // inside the joined payload.
            EXPECT_EQ((*it)[2].length() % 4, 0u);
            payload += (*it)[2];
        }
        EXPECT_EQ(consumed, text.size());
        // Division rounded up: 3072 bytes give 1 chunk, 3073 give 2 and 10000 give 4. It is an
        // ASSERT because the checks below rely on the count.
        ASSERT_EQ(controls.size(), (size + 3071) / 3072);
        for (std::size_t i = 0; i < controls.size(); ++i) {
            // Only the first chunk carries the picture's keys; m=1 announces that more follow and
            // m=0 closes the picture, also when there is just one chunk.
            const std::string more = i + 1 < controls.size() ? "m=1" : "m=0";
            EXPECT_EQ(controls[i], i == 0 ? "a=T,f=100,q=2," + more : more);
        }
        EXPECT_EQ(base64Decode(payload), png);
    }
    EXPECT_EQ(kalep_tool::kittyImage({}), "");
}

// Reads a sixel sequence: the raster size, the palette (percent), and the
// colour index each pixel was painted with.
struct SixelPicture {
    // Both stay zero until the raster attributes are read, and a pixel painted before that would
    // fail the range checks.
    std::uint32_t width = 0, height = 0;
    std::map<int, std::vector<int>> palette;
    std::vector<int> pixels;  // -1: not painted
    int bands = 0;
};

// Walks the text once with a cursor, keeping the current colour, column and band. It expects the
// introducer ESC P q and the terminator ESC backslash, and stops two characters before the end so
// the terminator is not taken for data.
SixelPicture readSixel(const std::string& text) {
    SixelPicture picture;
    EXPECT_EQ(text.substr(0, 3), "\x1bPq");
    EXPECT_EQ(text.substr(text.size() - 2), "\x1b\\");
    std::size_t at = 3;
    // Reads the digits at the cursor and leaves the cursor behind them. With no digit there it
    // gives 0 and does not move.
    auto number = [&] {
        std::size_t end = at;
        while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end]))) ++end;
        const int value = std::atoi(text.substr(at, end - at).c_str());
        at = end;
        return value;
    };
    int colour = -1;
    std::uint32_t x = 0, top = 0;
    while (at < text.size() - 2) {
        const char c = text[at];
        if (c == '"') {
            ++at;
            // The raster attributes are four numbers separated by semicolons; the first two are
            // the pixel aspect ratio and are skipped, the others are width and height.
            number(); ++at; number(); ++at;
            picture.width = static_cast<std::uint32_t>(number());
            ++at;
            picture.height = static_cast<std::uint32_t>(number());
            picture.pixels.assign(static_cast<std::size_t>(picture.width) * picture.height, -1);
        } else if (c == '#') {
            ++at;
            colour = number();
            // A number followed by semicolons defines a palette entry, and a number alone only
            // selects it. Either way it becomes the current colour.
            if (text[at] == ';') {
                std::vector<int> values;
                while (text[at] == ';') { ++at; values.push_back(number()); }
                EXPECT_EQ(values.size(), 4u);
                EXPECT_EQ(values[0], 2);  // RGB in percent
                picture.palette[colour] = {values[1], values[2], values[3]};
            }
        } else if (c == '$') {
            // Back to the left edge of the same band, so that another colour can fill the pixels
            // the earlier ones left open.
            x = 0;
            ++at;
        } else if (c == '-') {
            x = 0;
            // A band is six pixel rows, so the next one starts six rows lower.
            top += 6;
            ++picture.bands;
            ++at;
        } else {
            int repeat = 1;
            if (c == '!') { ++at; repeat = number(); }
            // A sixel character is 63 plus six bits, from '?' for no pixel to '~' for all six; '@'
            // is 64, so only bit 0 is set and only the top row is painted.
            const int bits = text[at++] - 63;
            EXPECT_GE(bits, 0);
            EXPECT_LT(bits, 64);
            for (int k = 0; k < repeat; ++k, ++x) {
                for (std::uint32_t r = 0; r < 6; ++r) {
                    // Bit 0 is the top row of the band. A clear bit leaves the pixel as it is,
                    // which lets several colours share one band.
                    if (((bits >> r) & 1) == 0) continue;
                    EXPECT_LT(top + r, picture.height);
                    EXPECT_LT(x, picture.width);
                    // EXPECT only records a failure and goes on, so a pixel outside the picture
                    // must be skipped before it is used as an index.
                    if (top + r >= picture.height || x >= picture.width) continue;
                    int& pixel = picture.pixels[(top + r) * picture.width + x];
                    EXPECT_EQ(pixel, -1) << "painted twice";
                    pixel = colour;
                }
            }
        }
    }
    return picture;
}

TEST(TerminalGraphicsTest, SixelBandsDecodeToThePicture) {
    // 9 x 7 RGB: two bands (6 rows, then 1); pure colours the cube holds
    // exactly, runs long enough to be compressed, and a mid-grey.
    kalep::Bitmap rgb;
    rgb.width = 9;
    rgb.height = 7;
    rgb.channels = 3;
    // The last colour uses multiples of 51, a fifth of 255, so its levels are whole percentages:
    // 20, 60 and 80.
    const std::uint8_t colours[4][3] = {{0, 0, 0}, {255, 255, 255}, {255, 0, 0}, {51, 153, 204}};
    std::vector<int> chosen;
    for (std::uint32_t y = 0; y < 7; ++y) {
        for (std::uint32_t x = 0; x < 9; ++x) {
            // Rows 0 to 5 hold five red pixels, then black and white alternating; row 6 is all the
            // fourth colour. In the first band the red columns are therefore five equal sixels.
            const int k = y == 6 ? 3 : x < 5 ? 2 : static_cast<int>((x + y) % 2);
            chosen.push_back(k);
            rgb.pixels.insert(rgb.pixels.end(), colours[k], colours[k] + 3);
        }
    }
    const std::string text = kalep_tool::sixelImage(rgb);
    EXPECT_NE(text.find("!5"), std::string::npos) << "a run of five red sixels is compressed";
    const SixelPicture picture = readSixel(text);
    EXPECT_EQ(picture.width, 9u);
    EXPECT_EQ(picture.height, 7u);
    // The reader counts a band at each '-', so the sequence must end its last band with one as
    // well.
    EXPECT_EQ(picture.bands, 2);
    for (std::size_t p = 0; p < picture.pixels.size(); ++p) {
        // An ASSERT, because -1 has no palette entry and the lookup below would throw.
        ASSERT_NE(picture.pixels[p], -1) << "pixel " << p << " not painted";
        const std::vector<int>& percent = picture.palette.at(picture.pixels[p]);
        for (int c = 0; c < 3; ++c) {
            EXPECT_EQ(percent[c], colours[chosen[p]][c] * 100 / 255) << "pixel " << p << " channel " << c;
        }
    }
    // Grey: 64 levels, each within half a step of the picture's level.
    kalep::Bitmap grey;
    grey.width = 16;
    // Thirteen rows make two full bands and one of a single row, three in all.
    grey.height = 13;
    // 37 is odd, so the 208 pixels all have different levels, spread over the whole range.
    for (std::uint32_t i = 0; i < 16 * 13; ++i) grey.pixels.push_back(static_cast<std::uint8_t>(i * 37 % 256));
    const SixelPicture greyPicture = readSixel(kalep_tool::sixelImage(grey));
    EXPECT_EQ(greyPicture.bands, 3);
    for (std::size_t p = 0; p < greyPicture.pixels.size(); ++p) {
        ASSERT_NE(greyPicture.pixels[p], -1);
        const std::vector<int>& percent = greyPicture.palette.at(greyPicture.pixels[p]);
        EXPECT_EQ(percent[0], percent[1]);
        EXPECT_EQ(percent[1], percent[2]);
        // Half of one of the 63 steps is about 0.79 percent; the added 1 allows for the palette
        // holding whole percentages.
        EXPECT_NEAR(percent[0], grey.pixels[p] * 100.0 / 255, 100.0 / 63 / 2 + 1) << p;
    }
    kalep::Bitmap deep = grey;
    deep.bitsPerSample = 16;
    EXPECT_THROW(kalep_tool::sixelImage(deep), std::invalid_argument);
}

TEST(TerminalGraphicsTest, TheEnvironmentChoosesOrAsks) {
    // Besides plain matches, the table fixes which value wins: a tmux value gives no protocol even
    // when the terminal name and the kitty value both speak for kitty, and a dumb terminal does so
    // too.
    const struct {
        const char* term;
        const char* program;
        const char* kitty;
        const char* tmux;
        std::optional<GraphicsProtocol> want;  // nothing: ask the terminal
    } cases[] = {
        {"xterm-kitty", nullptr, nullptr, nullptr, GraphicsProtocol::Kitty},
        {"xterm-256color", nullptr, "1", nullptr, GraphicsProtocol::Kitty},
        {"xterm-256color", "WezTerm", nullptr, nullptr, GraphicsProtocol::Kitty},
        {"xterm-ghostty", nullptr, nullptr, nullptr, GraphicsProtocol::Kitty},
        {"xterm-256color", nullptr, nullptr, nullptr, std::nullopt},
        {"foot", nullptr, nullptr, nullptr, std::nullopt},
        {"xterm-kitty", nullptr, "1", "/tmp/tmux-0/default,1,0", GraphicsProtocol::None},
        {"screen-256color", nullptr, nullptr, nullptr, GraphicsProtocol::None},
        {"tmux-256color", nullptr, nullptr, nullptr, GraphicsProtocol::None},
        {"dumb", nullptr, "1", nullptr, GraphicsProtocol::None},
        {nullptr, nullptr, nullptr, nullptr, GraphicsProtocol::None},
        {"", nullptr, nullptr, nullptr, GraphicsProtocol::None},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.term ? c.term : "(unset)") + " " + (c.program ? c.program : "") +
                     (c.kitty ? " kitty" : "") + (c.tmux ? " tmux" : ""));
        // An empty optional and None are different answers: the first leaves the question to the
        // terminal, the second settles it.
        EXPECT_EQ(kalep_tool::graphicsFromEnvironment(c.term, c.program, c.kitty, c.tmux), c.want);
    }
    // A reply is ESC [ ?, the terminal class, the attributes and a final c. Sixel is attribute 4,
    // which has to match as a whole number, so 14 does not count.
    const struct {
        const char* reply;
        bool sixel;
    } replies[] = {
        {"\x1b[?62;4;6;22c", true},
        {"\x1b[?64;1;2;4c", true},
        {"\x1b[?65;1;9c", false},
        {"\x1b[?4c", false},        // 4 as the class, not an attribute
        {"\x1b[?62;14;22c", false},
        {"", false},
        {"\x1b[?62;4", false},      // cut short
    };
    for (const auto& r : replies) {
        EXPECT_EQ(kalep_tool::replyListsSixel(r.reply), r.sixel) << r.reply + 1;
    }
}

// Standard output of a test is no terminal: never a protocol, never a query.
TEST(TerminalGraphicsTest, NothingWhenOutputIsNoTerminal) {
    // The write end of a pipe is an open, valid descriptor that is no terminal, whatever the
    // test's own output is connected to.
    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    EXPECT_EQ(kalep_tool::detectGraphics(pipeEnds[1]), GraphicsProtocol::None);
    ::close(pipeEnds[0]);
    ::close(pipeEnds[1]);
}

}  // namespace
