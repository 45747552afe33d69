#pragma once
// Text values as UTF-8 for the kalep command: the character set in effect
// for an item (its own Specific Character Set, else the enclosing one),
// escapes that keep one element a line and keep a terminal safe from
// control characters in a file, and cutting at a display width.

#include "kalep/kalep.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace kalep_tool {

class TextDecoder {
public:
    // The default repertoire, for a data set without Specific Character Set.
    TextDecoder() = default;
    // The character set in effect in item: its own (0008,0005) when it has
    // one, else the enclosing item's.
    static TextDecoder of(const kalep::DataSet& item, const TextDecoder& enclosing);
    // The raw bytes of a value of the given VR as UTF-8: the whole text
    // (padding removed) and its values.
    kalep::DecodedText decode(const std::string& raw, const std::string& vr) const;
    kalep::DecodedText decode(const std::uint8_t* raw, std::size_t count, const std::string& vr) const;

private:
    explicit TextDecoder(const kalep::CharacterSet& set) : set(set) {}
    kalep::CharacterSet set;
};

// Control characters (and DEL) as visible escapes: \n, \r, \t, \xNN. Also
// the C1 controls of UTF-8 text (\u009B), and every byte that is not part
// of valid UTF-8 (\xFF), so no escape sequence from a file or a file name
// reaches a terminal, whatever character set the terminal uses.
std::string escapeControls(const std::string& text);

// escapeControls line by line: the line ends stay, for messages of several
// lines.
std::string escapeLines(const std::string& text);

// The length of the valid UTF-8 sequence that starts at text[at] (1 to 4),
// or 0 where the byte there begins none (a stray continuation byte, an
// overlong form, a surrogate, a code point past U+10FFFF, a cut sequence).
std::size_t utf8SequenceLength(const std::string& text, std::size_t at);

// The first width characters (code points) of a UTF-8 text; cut is set when
// text was longer.
std::string cutToWidth(const std::string& utf8, std::size_t width, bool& cut);

}  // namespace kalep_tool
