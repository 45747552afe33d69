// JSON text written as it goes.

#include "kalep/json/JsonStream.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <cmath>

namespace kalep {
namespace json {

namespace {

// The buffer goes to the output stream once it holds this much.
constexpr std::size_t flushSize = 256 * 1024;

const char hexDigits[] = "0123456789abcdef";

// Appends U+FFFD, which stands for bytes that are not UTF-8.
void appendReplacement(std::string& buffer) { buffer.append("\xEF\xBF\xBD", 3); }

// The range the second byte of a UTF-8 sequence must lie in, by its first
// byte; the later bytes are 80..BF. Overlong forms, surrogates and code
// points above U+10FFFF fall outside.
struct LeadByte {
    std::size_t length;  // 0: not a first byte
    unsigned char secondLow;
    unsigned char secondHigh;
};

LeadByte leadByte(unsigned char c) {
    if (c >= 0xC2 && c <= 0xDF) return {2, 0x80, 0xBF};
    if (c == 0xE0) return {3, 0xA0, 0xBF};
    if (c == 0xED) return {3, 0x80, 0x9F};
    if (c >= 0xE1 && c <= 0xEF) return {3, 0x80, 0xBF};
    if (c == 0xF0) return {4, 0x90, 0xBF};
    if (c >= 0xF1 && c <= 0xF3) return {4, 0x80, 0xBF};
    if (c == 0xF4) return {4, 0x80, 0x8F};
    return {0, 0, 0};
}

// The bytes that do not stand for themselves in a JSON string written
// here: controls, '"', '\\', DEL and every byte of a multi-byte character
// (which is checked for UTF-8 and for the C1 controls).
constexpr std::array<bool, 256> escapedBytes = [] {
    std::array<bool, 256> table{};
    for (std::size_t c = 0; c < 256; ++c) {
        table[c] = c < 0x20 || c == '"' || c == '\\' || c >= 0x7F;
    }
    return table;
}();

bool needsEscape(char c) { return escapedBytes[static_cast<unsigned char>(c)]; }

}  // namespace

JsonStream::JsonStream(std::ostream& out, int indent)
    : out(&out), indent(indent > 0 ? static_cast<std::size_t>(indent) : 0) {
    // Enough for the object of a typical small file; a larger one grows the
    // buffer up to about flushSize.
    buffer.reserve(16 * 1024);
}

JsonStream::JsonStream(int indent) : out(nullptr), indent(indent > 0 ? static_cast<std::size_t>(indent) : 0) {
    buffer.reserve(4 * 1024);
}

void JsonStream::newLine(std::size_t depth) {
    buffer += '\n';
    buffer.append(depth * indent, ' ');
}

void JsonStream::beforeValue() {
    if (afterKey) {
        afterKey = false;
        return;
    }
    if (open.empty()) {
        return;
    }
    if (open.back()) {
        buffer += ',';
    }
    open.back() = true;
    if (indent > 0) {
        newLine(open.size());
    }
}

void JsonStream::key(std::string_view name) {
    const bool after = open.back();
    open.back() = true;
    afterKey = true;
    // The usual key (a tag, "vr", "Value") needs no escape and, on one
    // line, goes in with one append.
    if (indent == 0 && name.size() <= 32 && std::none_of(name.begin(), name.end(), needsEscape)) {
        char piece[40];
        std::size_t size = 0;
        if (after) {
            piece[size++] = ',';
        }
        piece[size++] = '"';
        std::memcpy(piece + size, name.data(), name.size());
        size += name.size();
        piece[size++] = '"';
        piece[size++] = ':';
        buffer.append(piece, size);
        return;
    }
    if (after) {
        buffer += ',';
    }
    if (indent > 0) {
        newLine(open.size());
    }
    buffer += '"';
    escape(name);
    buffer.append(indent > 0 ? "\": " : "\":");
}

void JsonStream::beginObject() {
    beforeValue();
    buffer += '{';
    open.push_back(false);
}

void JsonStream::endObject() {
    const bool members = open.back();
    open.pop_back();
    if (members && indent > 0) {
        newLine(open.size());
    }
    buffer += '}';
    flushIfFull();
}

void JsonStream::beginArray() {
    beforeValue();
    buffer += '[';
    open.push_back(false);
}

void JsonStream::endArray() {
    const bool elements = open.back();
    open.pop_back();
    if (elements && indent > 0) {
        newLine(open.size());
    }
    buffer += ']';
    flushIfFull();
}

void JsonStream::string(std::string_view utf8) {
    beforeValue();
    buffer += '"';
    escape(utf8);
    buffer += '"';
    flushIfFull();
}

void JsonStream::null() {
    beforeValue();
    buffer.append("null");
}

void JsonStream::number(std::int64_t value) {
    beforeValue();
    char text[24];
    const auto result = std::to_chars(text, text + sizeof text, value);
    buffer.append(text, result.ptr);
}

void JsonStream::number(std::uint64_t value) {
    beforeValue();
    char text[24];
    const auto result = std::to_chars(text, text + sizeof text, value);
    buffer.append(text, result.ptr);
}

void JsonStream::number(double value) {
    if (!std::isfinite(value)) {
        null();
        return;
    }
    beforeValue();
    // nlohmann's own conversion, so the digits are the ones its dump()
    // writes (it is not always the shortest form std::to_chars finds).
    char text[64];
    const char* end = nlohmann::detail::to_chars(text, text + sizeof text, value);
    buffer.append(text, static_cast<std::size_t>(end - text));
}

void JsonStream::beginRawString() {
    beforeValue();
    buffer += '"';
}

char* JsonStream::rawPiece(std::size_t count) {
    flushIfFull();
    const std::size_t start = buffer.size();
    buffer.resize(start + count);
    return buffer.data() + start;
}

void JsonStream::endRawString() {
    buffer += '"';
    flushIfFull();
}

void JsonStream::flush() {
    if (out != nullptr && !buffer.empty()) {
        out->write(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        buffer.clear();
        flushed = true;
    }
}

void JsonStream::flushIfFull() {
    if (out != nullptr && buffer.size() >= flushSize) {
        flush();
    }
}

void JsonStream::escape(std::string_view text) {
    const std::size_t size = text.size();
    std::size_t at = 0;
    while (at < size) {
        // A run of bytes that stand for themselves.
        const std::size_t start = at;
        while (at < size && !needsEscape(text[at])) {
            ++at;
        }
        buffer.append(text.data() + start, at - start);
        if (at == size) {
            break;
        }
        const auto c = static_cast<unsigned char>(text[at]);
        if (c < 0x80) {  // DEL among them
            buffer += '\\';
            switch (c) {
            case '"': buffer += '"'; break;
            case '\\': buffer += '\\'; break;
            case '\b': buffer += 'b'; break;
            case '\t': buffer += 't'; break;
            case '\n': buffer += 'n'; break;
            case '\f': buffer += 'f'; break;
            case '\r': buffer += 'r'; break;
            default:
                buffer.append("u00");
                buffer += hexDigits[c >> 4];
                buffer += hexDigits[c & 0x0F];
                break;
            }
            ++at;
            continue;
        }
        // A multi-byte character, copied as it is when it is well formed.
        // Otherwise its bytes up to the first one that does not fit become
        // one U+FFFD, and that byte is looked at again as a first byte.
        const LeadByte lead = leadByte(c);
        if (lead.length == 0) {
            appendReplacement(buffer);
            ++at;
            continue;
        }
        std::size_t next = at + 1;
        bool wellFormed = true;
        for (std::size_t k = 1; k < lead.length; ++k, ++next) {
            if (next == size) {
                wellFormed = false;
                break;
            }
            const auto byte = static_cast<unsigned char>(text[next]);
            const unsigned char low = k == 1 ? lead.secondLow : 0x80;
            const unsigned char high = k == 1 ? lead.secondHigh : 0xBF;
            if (byte < low || byte > high) {
                wellFormed = false;
                break;
            }
        }
        if (wellFormed && c == 0xC2 && static_cast<unsigned char>(text[at + 1]) <= 0x9F) {
            // A C1 control, escaped like DEL so no terminal acts on it.
            const auto control = static_cast<unsigned char>(text[at + 1]);
            buffer.append("\\u00");
            buffer += hexDigits[control >> 4];
            buffer += hexDigits[control & 0x0F];
        } else if (wellFormed) {
            buffer.append(text.data() + at, lead.length);
        } else {
            appendReplacement(buffer);
        }
        at = next;
    }
}

}  // namespace json
}  // namespace kalep
