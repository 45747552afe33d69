// Text values as UTF-8, escapes and display width.

#include "Text.h"

#include <cstdint>
#include <cstdio>

namespace kalep_tool {

TextDecoder TextDecoder::of(const kalep::SequenceBase& item, const TextDecoder& enclosing) {
    return TextDecoder(kalep::CharacterSet::of(item, enclosing.set));
}

kalep::DecodedText TextDecoder::decode(const std::string& raw, const std::string& vr) const {
    return set.decode(raw, vr);
}

kalep::DecodedText TextDecoder::decode(const std::uint8_t* raw, std::size_t count, const std::string& vr) const {
    return set.decode(raw, count, vr);
}

std::string escapeControls(const std::string& utf8) {
    std::string out;
    out.reserve(utf8.size());
    for (std::size_t at = 0; at < utf8.size(); ++at) {
        const auto c = static_cast<unsigned char>(utf8[at]);
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7F) {
            char text[8];
            std::snprintf(text, sizeof text, "\\x%02X", c);
            out += text;
        } else if (c == 0xC2 && at + 1 < utf8.size() && static_cast<unsigned char>(utf8[at + 1]) >= 0x80 &&
                   static_cast<unsigned char>(utf8[at + 1]) <= 0x9F) {
            // U+0080..U+009F: C1 controls (CSI among them).
            char text[12];
            std::snprintf(text, sizeof text, "\\u%04X", static_cast<unsigned char>(utf8[at + 1]));
            out += text;
            ++at;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::string cutToWidth(const std::string& utf8, std::size_t width, bool& cut) {
    std::size_t characters = 0;
    for (std::size_t at = 0; at < utf8.size(); ++at) {
        if ((static_cast<unsigned char>(utf8[at]) & 0xC0) != 0x80) {
            if (characters == width) {
                cut = true;
                return utf8.substr(0, at);
            }
            ++characters;
        }
    }
    cut = false;
    return utf8;
}

}  // namespace kalep_tool
