// Text values as UTF-8, escapes and display width.

#include "Text.h"

#include <cstdint>
#include <cstdio>

namespace kalep_tool {

TextDecoder TextDecoder::of(const kalep::DataSet& item, const TextDecoder& enclosing) {
    return TextDecoder(kalep::CharacterSet::of(item, enclosing.set));
}

kalep::DecodedText TextDecoder::decode(const std::string& raw, const std::string& vr) const {
    return set.decode(raw, vr);
}

kalep::DecodedText TextDecoder::decode(const std::uint8_t* raw, std::size_t count, const std::string& vr) const {
    return set.decode(raw, count, vr);
}

std::size_t utf8SequenceLength(const std::string& text, std::size_t at) {
    const auto byte = [&](std::size_t index) { return static_cast<unsigned char>(text[index]); };
    // The lead byte is read without a test, so at must be below text.size().
    const unsigned char lead = byte(at);
    if (lead < 0x80) {
        return 1;
    }
    std::size_t length = 0;
    unsigned char low = 0x80;  // the range of the second byte, which rules out
    unsigned char high = 0xBF; // overlong forms, surrogates and > U+10FFFF
    // 0xC0 and 0xC1 are left out, since they could only begin overlong forms of ASCII characters.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        // E0 80 80 would be an overlong form, so E0 needs A0 or more next; ED A0 would begin the
        // surrogates at U+D800, so ED stops at 9F.
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    // The length test must come first: it keeps the reads of the following bytes inside the text.
    if (at + length > text.size() || byte(at + 1) < low || byte(at + 1) > high) {
        return 0;
    }
    for (std::size_t next = at + 2; next < at + length; ++next) {
        if ((byte(next) & 0xC0) != 0x80) {
            return 0;
        }
    }
    return length;
}

std::string escapeControls(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    const auto hexEscape = [&out](const char* form, unsigned value) {
        char escaped[12];
        std::snprintf(escaped, sizeof escaped, form, value);
        out += escaped;
    };
    for (std::size_t at = 0; at < text.size();) {
        const auto c = static_cast<unsigned char>(text[at]);
        // Found before the cases below, because the one for 0xC2 reads the byte after it. A length
        // of 0 has been dealt with by then, so that byte exists, and for U+0080 to U+00BF it
        // equals the code point: C2 9B is U+009B.
        const std::size_t length = utf8SequenceLength(text, at);
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7F || length == 0) {
            hexEscape("\\x%02X", c);
        } else if (c == 0xC2 && static_cast<unsigned char>(text[at + 1]) <= 0x9F) {
            // U+0080..U+009F: C1 controls (CSI among them).
            hexEscape("\\u%04X", static_cast<unsigned char>(text[at + 1]));
        } else {
            out.append(text, at, length);
        }
        // A bad byte is passed over alone and the next one judged afresh: E2 28 comes out as \xE2
        // followed by '('.
        at += length == 0 ? 1 : length;
    }
    return out;
}

std::string escapeLines(const std::string& text) {
    std::string out;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find('\n', start);
        // The piece after the last line end goes through here too, even when empty, so "a\n" keeps
        // its line end. A '\r' before a line end is still escaped.
        out += escapeControls(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) {
            return out;
        }
        out += '\n';
        start = end + 1;
    }
}

std::string cutToWidth(const std::string& utf8, std::size_t width, bool& cut) {
    std::size_t characters = 0;
    for (std::size_t at = 0; at < utf8.size(); ++at) {
        // Counts the bytes that are not continuation bytes. The cut waits for the start of the
        // character after the last one wanted, so no sequence is split: width 1 of C3 A9 21 keeps
        // C3 A9. A text of exactly width characters is not cut.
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
