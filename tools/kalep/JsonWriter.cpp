// The DICOM JSON model of a data set, written as it is walked.

#include "JsonWriter.h"

#include "JsonStream.h"
#include "Values.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <stdexcept>
#include <vector>

namespace kalep_tool {

namespace {

// Values are read from their file, and encoded, in pieces of this many bytes.
constexpr std::size_t binaryPiece = 1 << 20;
// Numbers are decoded in pieces of this many bytes, so that the decoded
// list stays small whatever the value's length.
constexpr std::size_t numberPiece = 64 * 1024;
// Base64 goes into the output in pieces of this many input bytes.
constexpr std::size_t base64Piece = 48 * 1024;

const char base64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Encodes count bytes (a multiple of 3) into count / 3 * 4 characters.
void encodeTriples(const std::uint8_t* bytes, std::size_t count, char* out) {
    for (std::size_t at = 0; at + 3 <= count; at += 3) {
        const std::uint32_t triple = (std::uint32_t{bytes[at]} << 16) | (std::uint32_t{bytes[at + 1]} << 8) | bytes[at + 2];
        *out++ = base64Alphabet[(triple >> 18) & 0x3F];
        *out++ = base64Alphabet[(triple >> 12) & 0x3F];
        *out++ = base64Alphabet[(triple >> 6) & 0x3F];
        *out++ = base64Alphabet[triple & 0x3F];
    }
}

// The last one or two bytes as four characters with padding.
void encodeTail(const std::uint8_t* bytes, std::size_t count, char* out) {
    std::uint32_t triple = std::uint32_t{bytes[0]} << 16;
    if (count > 1) {
        triple |= std::uint32_t{bytes[1]} << 8;
    }
    out[0] = base64Alphabet[(triple >> 18) & 0x3F];
    out[1] = base64Alphabet[(triple >> 12) & 0x3F];
    out[2] = count > 1 ? base64Alphabet[(triple >> 6) & 0x3F] : '=';
    out[3] = '=';
}

// A base64 string value written as its bytes arrive, in any pieces.
template <typename Output>
class Base64String {
public:
    explicit Base64String(Output& json) : json(json) { json.beginRawString(); }

    void add(const std::uint8_t* bytes, std::size_t count) {
        if (carried > 0) {
            // Complete the triple the last piece left open.
            const std::size_t take = std::min(sizeof carry - carried, count);
            std::memcpy(carry + carried, bytes, take);
            carried += take;
            bytes += take;
            count -= take;
            if (carried < sizeof carry) {
                return;
            }
            encodeTriples(carry, sizeof carry, json.rawPiece(4));
            carried = 0;
        }
        while (count >= 3) {
            const std::size_t take = std::min(count / 3 * 3, base64Piece);
            encodeTriples(bytes, take, json.rawPiece(take / 3 * 4));
            bytes += take;
            count -= take;
        }
        // At most two bytes are left for the next piece.
        std::memcpy(carry, bytes, count);
        carried = count;
    }

    void finish() {
        if (carried > 0) {
            encodeTail(carry, carried, json.rawPiece(4));
            carried = 0;
        }
        json.endRawString();
    }

private:
    Output& json;
    std::uint8_t carry[3] = {};
    std::size_t carried = 0;
};

std::string tagKeyOf(const kalep::ElementBase& element) { return tagKey(element.groupID(), element.elementID()); }

// Hands the value's bytes to consume in order, in pieces of at most piece
// bytes (a multiple of unit): slices of the bytes themselves when they are
// in memory, else read from the file into scratch. A value that its file
// no longer holds whole is an error, never a shorter value.
template <typename Holder, typename Consume>
void forEachPiece(const Holder& holder, const kalep::ElementBase& owner, std::size_t piece,
                  std::vector<std::uint8_t>& scratch, Consume&& consume) {
    const kalep::ValueStorage& storage = holder.getValue();
    const std::uint64_t length = holder.valueLength();
    if (const std::uint8_t* bytes = storage.data()) {
        for (std::uint64_t done = 0; done < length;) {
            const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(piece, length - done));
            consume(bytes + done, count);
            done += count;
        }
        return;
    }
    for (std::uint64_t done = 0; done < length;) {
        const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(piece, length - done));
        if (scratch.size() < count) {
            scratch.resize(count);
        }
        std::size_t got = 0;
        while (got < count) {
            const std::size_t read = storage.readValue(scratch.data() + got, done + got, count - got);
            if (read == 0) {
                throw std::runtime_error("the value of " + tagText(owner.groupID(), owner.elementID()) +
                                         " cannot be read whole from its file (" + std::to_string(length) +
                                         " bytes, " + std::to_string(done + got) + " read)");
            }
            got += read;
        }
        consume(scratch.data(), count);
        done += count;
    }
}

// One value of a text VR, as it goes into the "Value" array.
struct TextItem {
    enum class Form { Null, String, Integer, Real, Name } form = Form::Null;
    std::string text;
    long long integer = 0;
    double real = 0;
    // A person name's component groups; an empty one is left out.
    std::string groups[3];
};

// A DS value as a JSON number; the text itself when it is not a number.
TextItem decimalItem(const std::string& text) {
    TextItem item;
    if (text.empty()) {
        return item;
    }
    errno = 0;
    char* end = nullptr;
    const double number = std::strtod(text.c_str(), &end);
    if (end != text.c_str() + text.size() || errno == ERANGE || !std::isfinite(number)) {
        item.form = TextItem::Form::String;
        item.text = text;
    } else {
        item.form = TextItem::Form::Real;
        item.real = number;
    }
    return item;
}

TextItem integerItem(const std::string& text) {
    if (text.empty()) {
        return TextItem();
    }
    errno = 0;
    char* end = nullptr;
    const long long number = std::strtoll(text.c_str(), &end, 10);
    if (end != text.c_str() + text.size() || errno == ERANGE) {
        return decimalItem(text);
    }
    TextItem item;
    item.form = TextItem::Form::Integer;
    item.integer = number;
    return item;
}

TextItem personNameItem(const std::string& text) {
    TextItem item;
    std::size_t start = 0;
    for (int group = 0; group < 3; ++group) {
        const std::size_t end = text.find('=', start);
        item.groups[group] = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!item.groups[group].empty()) {
            item.form = TextItem::Form::Name;
        }
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    return item;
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

long long encapsulatedLength(const kalep::ElementBase& element) {
    long long length = 0;
    for (int index = 0; index < element.getSequenceCount(); ++index) {
        length += 8 + element.getSequence(static_cast<unsigned>(index))->valueLength();
    }
    return length;
}

// The same calls as JsonStream, building a JSON value instead of text: for
// the few attributes a record holds.
class JsonTree {
public:
    explicit JsonTree(nlohmann::ordered_json& root) : root(root) {}

    void beginObject() { begin(nlohmann::ordered_json::object()); }
    void endObject() { open.pop_back(); }
    void beginArray() { begin(nlohmann::ordered_json::array()); }
    void endArray() { open.pop_back(); }
    void key(std::string_view name) { pendingKey.assign(name.data(), name.size()); }
    void string(std::string_view text) { place() = std::string(text); }
    void null() { place() = nullptr; }
    void number(std::int64_t value) { place() = value; }
    void number(std::uint64_t value) { place() = value; }
    void number(double value) {
        if (std::isfinite(value)) {
            place() = value;
        } else {
            place() = nullptr;
        }
    }
    void beginRawString() { raw.clear(); }
    char* rawPiece(std::size_t count) {
        raw.resize(raw.size() + count);
        return raw.data() + raw.size() - count;
    }
    void endRawString() { place() = std::move(raw); }

private:
    void begin(nlohmann::ordered_json empty) {
        nlohmann::ordered_json& value = place();
        value = std::move(empty);
        open.push_back(&value);
    }

    // Where the next value goes: the root, the open object's member named
    // by the last key, or a new element of the open array.
    nlohmann::ordered_json& place() {
        if (open.empty()) {
            return root;
        }
        nlohmann::ordered_json& container = *open.back();
        if (container.is_array()) {
            container.push_back(nullptr);
            return container.back();
        }
        return container[pendingKey];
    }

    nlohmann::ordered_json& root;
    std::vector<nlohmann::ordered_json*> open;
    std::string pendingKey;
    std::string raw;
};

// Walks a data set and writes its model into a JsonStream (or a JsonTree).
template <typename Output>
class ModelWriter {
public:
    ModelWriter(Output& json, const JsonOptions& options, std::string path)
        : json(json), options(options), path(std::move(path)) {}

    void dataSet(const kalep::SequenceBase& item, const TextDecoder& enclosing) {
        const TextDecoder text = TextDecoder::of(item, enclosing);
        json.beginObject();
        for (const kalep::ElementBase& element : item) {
            if (element.elementID() == 0x0000) {
                continue;  // group lengths are not part of the model
            }
            const std::string key = tagKeyOf(element);
            const std::size_t mark = path.size();
            if (!path.empty()) {
                path += '/';
            }
            path += key;
            json.key(key);
            attribute(element, text);
            path.resize(mark);
        }
        json.endObject();
    }

    // The attribute's object; path is the attribute's place.
    void attribute(const kalep::ElementBase& element, const TextDecoder& text) {
        // kindOf(), with the VR looked up once.
        std::string vr = element.getVR();
        const ValueKind kind = holdsFragments(element)           ? ValueKind::Fragments
                               : element.getSequenceCount() > 0 ? ValueKind::Sequence
                                                                : kindOfVR(vr);
        if (kind == ValueKind::Sequence) {
            vr = "SQ";
        }
        json.beginObject();
        json.key("vr");
        json.string(vr);
        switch (kind) {
        case ValueKind::Sequence:
            sequence(element, text);
            break;
        case ValueKind::Fragments:
            if (options.bulkDataThreshold >= 0 && encapsulatedLength(element) > options.bulkDataThreshold) {
                json.key("BulkDataURI");
                json.string(bulkDataUri(element));
            } else {
                json.key("InlineBinary");
                encapsulatedStream(element);
            }
            break;
        case ValueKind::Binary:
            if (element.valueLength() == 0) {
                break;
            }
            if (options.bulkDataThreshold >= 0 && element.valueLength() > options.bulkDataThreshold) {
                json.key("BulkDataURI");
                json.string(bulkDataUri(element));
            } else {
                json.key("InlineBinary");
                Base64String<Output> base64(json);
                forEachPiece(element, element, binaryPiece, scratch,
                             [&](const std::uint8_t* bytes, std::size_t count) { base64.add(bytes, count); });
                base64.finish();
            }
            break;
        case ValueKind::Integer:
        case ValueKind::Real:
        case ValueKind::AttributeTag:
            numbers(element, kind, vr);
            break;
        case ValueKind::Text:
        case ValueKind::PersonName:
        case ValueKind::DecimalString:
        case ValueKind::IntegerString:
            texts(element, kind, vr, text);
            break;
        }
        json.endObject();
    }

private:
    void sequence(const kalep::ElementBase& element, const TextDecoder& text) {
        const int count = element.getSequenceCount();
        if (count == 0) {
            return;
        }
        json.key("Value");
        json.beginArray();
        for (int index = 0; index < count; ++index) {
            const std::size_t mark = path.size();
            path += '/';
            path += std::to_string(index + 1);
            dataSet(*element.getSequence(static_cast<unsigned>(index)), text);
            path.resize(mark);
        }
        json.endArray();
    }

    // The encapsulated pixel data stream: every fragment behind its item header.
    void encapsulatedStream(const kalep::ElementBase& element) {
        Base64String<Output> base64(json);
        for (int index = 0; index < element.getSequenceCount(); ++index) {
            const kalep::SequenceBase& fragment = *element.getSequence(static_cast<unsigned>(index));
            const std::uint32_t length = fragment.valueLength();
            const std::uint8_t header[8] = {0xFE, 0xFF, 0x00, 0xE0,
                                            static_cast<std::uint8_t>(length), static_cast<std::uint8_t>(length >> 8),
                                            static_cast<std::uint8_t>(length >> 16), static_cast<std::uint8_t>(length >> 24)};
            base64.add(header, sizeof header);
            forEachPiece(fragment, element, binaryPiece, scratch,
                         [&](const std::uint8_t* bytes, std::size_t count) { base64.add(bytes, count); });
        }
        base64.finish();
    }

    // US SS UL SL SV UV FL FD AT: as many whole numbers as the value holds.
    void numbers(const kalep::ElementBase& element, ValueKind kind, const std::string& vr) {
        const std::size_t unit = kind == ValueKind::AttributeTag ? 4 : unitSize(vr);
        if (element.valueLength() < unit) {
            return;
        }
        json.key("Value");
        json.beginArray();
        forEachPiece(element, element, numberPiece / unit * unit, scratch,
                     [&](const std::uint8_t* bytes, std::size_t count) {
                         if (kind == ValueKind::Integer) {
                             for (const IntegerValue& value : decodeIntegers(vr, bytes, count)) {
                                 if (value.isSigned) {
                                     json.number(static_cast<std::int64_t>(value.signedValue));
                                 } else {
                                     json.number(static_cast<std::uint64_t>(value.unsignedValue));
                                 }
                             }
                         } else if (kind == ValueKind::Real) {
                             for (const double value : decodeReals(vr, bytes, count)) {
                                 json.number(value);  // null when not finite: JSON has no NaN
                             }
                         } else {
                             for (const std::uint32_t tag : decodeTags(bytes, count)) {
                                 json.string(tagKey(static_cast<std::uint16_t>(tag >> 16),
                                                    static_cast<std::uint16_t>(tag)));
                             }
                         }
                     });
        json.endArray();
    }

    void texts(const kalep::ElementBase& element, ValueKind kind, const std::string& vr, const TextDecoder& text) {
        // The character set splits the values: in some sets a backslash
        // byte can be part of a character. Text is decoded whole.
        const std::uint8_t* bytes = element.getValue().data();
        std::vector<std::uint8_t> read;
        if (bytes == nullptr) {
            read.reserve(element.valueLength());
            forEachPiece(element, element, binaryPiece, scratch, [&](const std::uint8_t* piece, std::size_t count) {
                read.insert(read.end(), piece, piece + count);
            });
            bytes = read.data();
        }
        const std::vector<std::string> parts = text.decode(bytes, element.valueLength(), vr).values;
        std::vector<TextItem> items;
        items.reserve(parts.size());
        bool anyValue = false;
        for (const std::string& part : parts) {
            const std::string value = trimPadding(part, vr);
            TextItem item;
            if (kind == ValueKind::PersonName) {
                item = personNameItem(value);
            } else if (kind == ValueKind::DecimalString) {
                item = decimalItem(value);
            } else if (kind == ValueKind::IntegerString) {
                item = integerItem(value);
            } else if (!value.empty()) {
                item.form = TextItem::Form::String;
                item.text = value;
            }
            anyValue = anyValue || item.form != TextItem::Form::Null;
            items.push_back(std::move(item));
        }
        if (!anyValue) {
            return;
        }
        static const char* const groupNames[] = {"Alphabetic", "Ideographic", "Phonetic"};
        json.key("Value");
        json.beginArray();
        for (const TextItem& item : items) {
            switch (item.form) {
            case TextItem::Form::Null: json.null(); break;
            case TextItem::Form::String: json.string(item.text); break;
            case TextItem::Form::Integer: json.number(static_cast<std::int64_t>(item.integer)); break;
            case TextItem::Form::Real: json.number(item.real); break;
            case TextItem::Form::Name:
                json.beginObject();
                for (int group = 0; group < 3; ++group) {
                    if (!item.groups[group].empty()) {
                        json.key(groupNames[group]);
                        json.string(item.groups[group]);
                    }
                }
                json.endObject();
                break;
            }
        }
        json.endArray();
    }

    // Where a value too large to be inline can be fetched: its byte range in
    // the file when it was left there, else the attribute's place in the
    // data set.
    std::string bulkDataUri(const kalep::ElementBase& element) const {
        if (const kalep::FileBackedValue* value = fileBacked(element.getValue())) {
            return rangeUri(value->getPath(), value->getOffset64(), value->getFileLength());
        }
        if (holdsFragments(element)) {
            // The fragments lie one after the other in the file, each behind
            // an 8-byte item header.
            const kalep::SequenceBase* first = element.getSequence(0);
            const kalep::SequenceBase* last =
                element.getSequence(static_cast<unsigned>(element.getSequenceCount() - 1));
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

    Output& json;
    const JsonOptions& options;
    // The place of the attribute being written: tags and 1-based item
    // numbers, "00540016/1/00181072".
    std::string path;
    // Bytes read from a file, reused from value to value.
    std::vector<std::uint8_t> scratch;
};

}  // namespace

void writeDataSetJson(std::ostream& out, const kalep::SequenceBase& dataSet, const JsonOptions& options) {
    JsonStream json(out, options.indent);
    try {
        ModelWriter<JsonStream>(json, options, std::string()).dataSet(dataSet, TextDecoder());
    } catch (...) {
        // What already reached the output ends its line, so that the next
        // object starts on a line of its own; nothing else is written.
        if (json.hasFlushed()) {
            json.flush();
            out << '\n';
        }
        throw;
    }
    json.flush();
}

nlohmann::ordered_json attributeToJson(const kalep::ElementBase& element, const TextDecoder& text,
                                       const JsonOptions& options, const std::string& path) {
    nlohmann::ordered_json value;
    JsonTree tree(value);
    ModelWriter<JsonTree>(tree, options, path).attribute(element, text);
    return value;
}

std::string base64Encode(const std::uint8_t* bytes, std::size_t count) {
    std::string out((count + 2) / 3 * 4, '\0');
    const std::size_t whole = count / 3 * 3;
    encodeTriples(bytes, whole, out.data());
    if (whole < count) {
        encodeTail(bytes + whole, count - whole, out.data() + whole / 3 * 4);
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

}  // namespace kalep_tool
