// JSON text that keeps every byte and keeps a terminal safe.

#include "JsonText.h"

#include "Text.h"

#include <cstdio>

namespace kalep_tool {

namespace {

void appendUnicodeEscape(std::string& out, unsigned value) {
    char escaped[8];
    std::snprintf(escaped, sizeof escaped, "\\u%04x", value);
    out += escaped;
}

}  // namespace

std::string jsonString(const std::string& bytes) {
    std::string out = "\"";
    out.reserve(bytes.size() + 2);
    for (std::size_t at = 0; at < bytes.size();) {
        const auto c = static_cast<unsigned char>(bytes[at]);
        const std::size_t length = utf8SequenceLength(bytes, at);
        if (length == 0) {
            appendUnicodeEscape(out, 0xDC00u + c);
            ++at;
            continue;
        }
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20 || c == 0x7F) {
                appendUnicodeEscape(out, c);
            } else if (c == 0xC2 && static_cast<unsigned char>(bytes[at + 1]) <= 0x9F) {
                appendUnicodeEscape(out, static_cast<unsigned char>(bytes[at + 1]));
            } else {
                out.append(bytes, at, length);
            }
            break;
        }
        at += length;
    }
    out += '"';
    return out;
}

std::string losslessJson(const nlohmann::ordered_json& value) {
    // Strings must not reach dump() below, which by default throws on invalid UTF-8.
    if (value.is_string()) {
        return jsonString(value.get_ref<const std::string&>());
    }
    if (value.is_object()) {
        std::string out = "{";
        for (auto member = value.begin(); member != value.end(); ++member) {
            if (member != value.begin()) out += ',';
            out += jsonString(member.key());
            out += ':';
            out += losslessJson(member.value());
        }
        return out + '}';
    }
    if (value.is_array()) {
        std::string out = "[";
        for (auto item = value.begin(); item != value.end(); ++item) {
            if (item != value.begin()) out += ',';
            out += losslessJson(*item);
        }
        return out + ']';
    }
    return value.dump();  // numbers, booleans and null hold no text
}

std::string escapeJsonControls(const std::string& json) {
    std::string out;
    out.reserve(json.size());
    for (std::size_t at = 0; at < json.size(); ++at) {
        const auto c = static_cast<unsigned char>(json[at]);
        // DEL and the C1 controls can only stand inside strings in valid JSON, so replacing them
        // anywhere in the text leaves its structure alone.
        if (c == 0x7F) {
            appendUnicodeEscape(out, c);
        } else if (c == 0xC2 && at + 1 < json.size() && static_cast<unsigned char>(json[at + 1]) >= 0x80 &&
                   static_cast<unsigned char>(json[at + 1]) <= 0x9F) {
            appendUnicodeEscape(out, static_cast<unsigned char>(json[at + 1]));
            // Skips the second byte of the pair, which the escape already covers.
            ++at;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

bool isValidUtf8(const std::string& bytes) {
    for (std::size_t at = 0; at < bytes.size();) {
        const std::size_t length = utf8SequenceLength(bytes, at);
        if (length == 0) {
            return false;
        }
        at += length;
    }
    return true;
}

}  // namespace kalep_tool
