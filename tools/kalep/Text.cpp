// Text values as UTF-8, escapes and display width.

#include "Text.h"

#include "Values.h"

#include <cstdint>
#include <cstdio>

namespace kalep_tool {

namespace {

void appendCodePoint(std::string& out, std::uint32_t code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// Length of the well-formed UTF-8 sequence at text[at], 0 when it is not one.
std::size_t utf8SequenceLength(const std::string& text, std::size_t at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    std::size_t length = 0;
    std::uint32_t minimum = 0;
    if (lead < 0x80) return 1;
    if ((lead & 0xE0) == 0xC0) { length = 2; minimum = 0x80; }
    else if ((lead & 0xF0) == 0xE0) { length = 3; minimum = 0x800; }
    else if ((lead & 0xF8) == 0xF0) { length = 4; minimum = 0x10000; }
    else return 0;
    if (at + length > text.size()) return 0;
    std::uint32_t code = lead & (0x3F >> (length - 1));
    for (std::size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(text[at + i]);
        if ((next & 0xC0) != 0x80) return 0;
        code = (code << 6) | (next & 0x3F);
    }
    if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
    return length;
}

std::string latin1ToUtf8(const std::string& raw) {
    std::string out;
    out.reserve(raw.size());
    for (const char c : raw) {
        appendCodePoint(out, static_cast<unsigned char>(c));
    }
    return out;
}

// UTF-8 with every malformed byte replaced by U+FFFD.
std::string validUtf8(const std::string& raw) {
    std::string out;
    out.reserve(raw.size());
    for (std::size_t at = 0; at < raw.size();) {
        const std::size_t length = utf8SequenceLength(raw, at);
        if (length == 0) {
            appendCodePoint(out, 0xFFFD);
            ++at;
        } else {
            out.append(raw, at, length);
            at += length;
        }
    }
    return out;
}

}  // namespace

TextDecoder::TextDecoder() = default;

TextDecoder::TextDecoder(const std::string& specificCharacterSet) : terms(specificCharacterSet) {}

TextDecoder TextDecoder::of(const kalep::SequenceBase& item, const TextDecoder& enclosing) {
    const kalep::ElementBase* element = item.search(0x0008, 0x0005);
    if (element == nullptr) {
        return enclosing;
    }
    const std::vector<std::uint8_t> bytes = readValue(*element);
    return TextDecoder(trimPadding(std::string(bytes.begin(), bytes.end()), "CS"));
}

std::string TextDecoder::toUtf8(const std::string& raw, const std::string& vr) const {
    // Only the default repertoire and ISO_IR 192 are decoded here; other
    // single-byte sets are read as ISO 8859-1, which maps every byte.
    (void)vr;
    if (terms.find("ISO_IR 192") != std::string::npos) {
        return validUtf8(raw);
    }
    return latin1ToUtf8(raw);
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
