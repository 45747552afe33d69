// The DICOM JSON model of a data set.

#include "JsonWriter.h"

#include "Values.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <optional>

namespace kalep_tool {

namespace {

using Json = nlohmann::ordered_json;

std::string textOf(const std::vector<std::uint8_t>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// A DS value as a JSON number; the text itself when it is not a number.
Json decimalValue(const std::string& text) {
    if (text.empty()) {
        return nullptr;
    }
    errno = 0;
    char* end = nullptr;
    const double number = std::strtod(text.c_str(), &end);
    if (end != text.c_str() + text.size() || errno == ERANGE || !std::isfinite(number)) {
        return text;
    }
    return number;
}

Json integerValue(const std::string& text) {
    if (text.empty()) {
        return nullptr;
    }
    errno = 0;
    char* end = nullptr;
    const long long number = std::strtoll(text.c_str(), &end, 10);
    if (end != text.c_str() + text.size() || errno == ERANGE) {
        return decimalValue(text);
    }
    return number;
}

Json personNameValue(const std::string& text) {
    if (text.empty()) {
        return nullptr;
    }
    static const char* const groupNames[] = {"Alphabetic", "Ideographic", "Phonetic"};
    Json name = Json::object();
    std::size_t start = 0;
    for (int group = 0; group < 3; ++group) {
        const std::size_t end = text.find('=', start);
        const std::string part = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!part.empty()) {
            name[groupNames[group]] = part;
        }
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    if (name.empty()) {
        return nullptr;
    }
    return name;
}

// A value whose bytes lie in the file as they are: a byte range of the file
// can stand for it (a big-endian value's bytes there are not its value).
const kalep::FileBackedValue* fileBacked(const kalep::ValueStorage& storage) {
    const auto* value = dynamic_cast<const kalep::FileBackedValue*>(&storage);
    return value != nullptr && value->hasFile() && value->getSwapUnit() == 1 ? value : nullptr;
}

std::string rangeUri(const std::string& path, long long offset, long long length) {
    return fileUri(path) + "?offset=" + std::to_string(offset) + "&length=" + std::to_string(length);
}

// Where a value too large to be inline can be fetched: its byte range in the
// file when it was left there, else the attribute's place in the data set.
std::string bulkDataUri(const kalep::ElementBase& element, const JsonOptions& options, const std::string& path) {
    if (const kalep::FileBackedValue* value = fileBacked(element.getValue())) {
        return rangeUri(value->getPath(), value->getOffset64(), value->getFileLength());
    }
    if (holdsFragments(element)) {
        // The fragments lie one after the other in the file, each behind an
        // 8-byte item header.
        const kalep::SequenceBase* first = element.getSequence(0);
        const kalep::SequenceBase* last = element.getSequence(static_cast<unsigned>(element.getSequenceCount() - 1));
        const kalep::FileBackedValue* firstValue = fileBacked(first->getValue());
        const kalep::FileBackedValue* lastValue = fileBacked(last->getValue());
        if (firstValue != nullptr && lastValue != nullptr) {
            const long long start = firstValue->getOffset64() - 8;
            const long long end = lastValue->getOffset64() + static_cast<long long>(lastValue->getFileLength());
            return rangeUri(firstValue->getPath(), start, end - start);
        }
    }
    return fileUri(options.sourcePath) + "#" + path;
}

// The encapsulated pixel data stream: every fragment behind its item header.
std::vector<std::uint8_t> encapsulatedStream(const kalep::ElementBase& element) {
    std::vector<std::uint8_t> stream;
    for (int index = 0; index < element.getSequenceCount(); ++index) {
        const kalep::SequenceBase* fragment = element.getSequence(static_cast<unsigned>(index));
        const std::vector<std::uint8_t> bytes = readValue(*fragment);
        const std::uint32_t length = static_cast<std::uint32_t>(bytes.size());
        const std::uint8_t header[8] = {0xFE, 0xFF, 0x00, 0xE0,
                                        static_cast<std::uint8_t>(length), static_cast<std::uint8_t>(length >> 8),
                                        static_cast<std::uint8_t>(length >> 16), static_cast<std::uint8_t>(length >> 24)};
        stream.insert(stream.end(), header, header + 8);
        stream.insert(stream.end(), bytes.begin(), bytes.end());
    }
    return stream;
}

long long encapsulatedLength(const kalep::ElementBase& element) {
    long long length = 0;
    for (int index = 0; index < element.getSequenceCount(); ++index) {
        length += 8 + element.getSequence(static_cast<unsigned>(index))->valueLength();
    }
    return length;
}

Json dataSetObject(const kalep::SequenceBase& item, const TextDecoder& enclosing, const JsonOptions& options,
                   const std::string& path) {
    const TextDecoder text = TextDecoder::of(item, enclosing);
    Json object = Json::object();
    for (const kalep::ElementBase& element : item) {
        if (element.elementID() == 0x0000) {
            continue;  // group lengths are not part of the model
        }
        const std::string key = tagKey(element.groupID(), element.elementID());
        object[key] = attributeToJson(element, text, options, path.empty() ? key : path + "/" + key);
    }
    return object;
}

}  // namespace

std::string base64Encode(const std::uint8_t* bytes, std::size_t count) {
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((count + 2) / 3 * 4);
    std::size_t at = 0;
    for (; at + 3 <= count; at += 3) {
        const std::uint32_t triple = (std::uint32_t{bytes[at]} << 16) | (std::uint32_t{bytes[at + 1]} << 8) | bytes[at + 2];
        out += alphabet[(triple >> 18) & 0x3F];
        out += alphabet[(triple >> 12) & 0x3F];
        out += alphabet[(triple >> 6) & 0x3F];
        out += alphabet[triple & 0x3F];
    }
    if (at < count) {
        std::uint32_t triple = std::uint32_t{bytes[at]} << 16;
        if (at + 1 < count) {
            triple |= std::uint32_t{bytes[at + 1]} << 8;
        }
        out += alphabet[(triple >> 18) & 0x3F];
        out += alphabet[(triple >> 12) & 0x3F];
        out += at + 1 < count ? alphabet[(triple >> 6) & 0x3F] : '=';
        out += '=';
    }
    return out;
}

std::string fileUri(const std::string& path) {
    std::error_code error;
    std::filesystem::path absolute = std::filesystem::absolute(path, error);
    const std::string text = error ? path : absolute.lexically_normal().string();
    std::string uri = "file://";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') ||
            byte == '/' || byte == '-' || byte == '.' || byte == '_' || byte == '~') {
            uri += c;
        } else {
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02X", byte);
            uri += escaped;
        }
    }
    return uri;
}

Json attributeToJson(const kalep::ElementBase& element, const TextDecoder& text, const JsonOptions& options,
                     const std::string& path) {
    const ValueKind kind = kindOf(element);
    std::string vr = element.getVR();
    if (kind == ValueKind::Sequence) {
        vr = "SQ";
    }
    Json attribute = Json::object();
    attribute["vr"] = vr;

    switch (kind) {
    case ValueKind::Sequence: {
        if (element.getSequenceCount() == 0) {
            break;
        }
        Json items = Json::array();
        for (int index = 0; index < element.getSequenceCount(); ++index) {
            const std::string itemPath = path + "/" + std::to_string(index + 1);
            items.push_back(dataSetObject(*element.getSequence(static_cast<unsigned>(index)), text, options, itemPath));
        }
        attribute["Value"] = std::move(items);
        break;
    }
    case ValueKind::Fragments: {
        if (options.bulkDataThreshold >= 0 && encapsulatedLength(element) > options.bulkDataThreshold) {
            attribute["BulkDataURI"] = bulkDataUri(element, options, path);
        } else {
            const std::vector<std::uint8_t> stream = encapsulatedStream(element);
            attribute["InlineBinary"] = base64Encode(stream.data(), stream.size());
        }
        break;
    }
    case ValueKind::Binary: {
        if (element.valueLength() == 0) {
            break;
        }
        if (options.bulkDataThreshold >= 0 && element.valueLength() > options.bulkDataThreshold) {
            attribute["BulkDataURI"] = bulkDataUri(element, options, path);
        } else {
            const std::vector<std::uint8_t> bytes = readValue(element);
            attribute["InlineBinary"] = base64Encode(bytes.data(), bytes.size());
        }
        break;
    }
    case ValueKind::Integer: {
        Json values = Json::array();
        for (const IntegerValue& value : decodeIntegers(vr, readValue(element))) {
            if (value.isSigned) {
                values.push_back(value.signedValue);
            } else {
                values.push_back(value.unsignedValue);
            }
        }
        if (!values.empty()) {
            attribute["Value"] = std::move(values);
        }
        break;
    }
    case ValueKind::Real: {
        Json values = Json::array();
        for (const double value : decodeReals(vr, readValue(element))) {
            if (std::isfinite(value)) {
                values.push_back(value);
            } else {
                values.push_back(nullptr);  // JSON has no NaN or infinity
            }
        }
        if (!values.empty()) {
            attribute["Value"] = std::move(values);
        }
        break;
    }
    case ValueKind::AttributeTag: {
        Json values = Json::array();
        for (const std::uint32_t tag : decodeTags(readValue(element))) {
            values.push_back(tagKey(static_cast<std::uint16_t>(tag >> 16), static_cast<std::uint16_t>(tag)));
        }
        if (!values.empty()) {
            attribute["Value"] = std::move(values);
        }
        break;
    }
    case ValueKind::Text:
    case ValueKind::PersonName:
    case ValueKind::DecimalString:
    case ValueKind::IntegerString: {
        // The character set splits the values: in some sets a backslash
        // byte can be part of a character.
        const std::vector<std::string> parts = text.decode(textOf(readValue(element)), vr).values;
        Json values = Json::array();
        bool anyValue = false;
        for (const std::string& part : parts) {
            const std::string value = trimPadding(part, vr);
            Json item;
            if (kind == ValueKind::PersonName) item = personNameValue(value);
            else if (kind == ValueKind::DecimalString) item = decimalValue(value);
            else if (kind == ValueKind::IntegerString) item = integerValue(value);
            else item = value.empty() ? Json(nullptr) : Json(value);
            anyValue = anyValue || !item.is_null();
            values.push_back(std::move(item));
        }
        if (anyValue) {
            attribute["Value"] = std::move(values);
        }
        break;
    }
    }
    return attribute;
}

Json dataSetToJson(const kalep::SequenceBase& dataSet, const JsonOptions& options) {
    return dataSetObject(dataSet, TextDecoder(), options, "");
}

}  // namespace kalep_tool
