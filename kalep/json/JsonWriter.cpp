// The DICOM JSON model of a data set, written as it is walked.

#include "kalep/json/Json.h"

#include "kalep/text/CharacterSet.h"
#include "kalep/Element.h"
#include "kalep/FileBackedValue.h"
#include "kalep/Sequence.h"
#include "kalep/ValueStorage.h"
#include "kalep/core/Error.h"
#include "kalep/json/Base64Stream.h"
#include "kalep/json/JsonStream.h"

#include <algorithm>
#include <charconv>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

namespace kalep {

namespace {

using json::Base64String;
using json::JsonStream;

// Values are read from their file, and encoded, in pieces of this many bytes.
constexpr std::size_t binaryPiece = 1 << 20;
// Numbers are decoded from their file in pieces of this many bytes.
constexpr std::size_t numberPiece = 64 * 1024;

const char upperHex[] = "0123456789ABCDEF";

// "GGGGEEEE" into text (8 characters).
void putTagKey(char* text, std::uint16_t group, std::uint16_t element) {
    const std::uint32_t tag = (std::uint32_t{group} << 16) | element;
    for (int k = 0; k < 8; ++k) {
        text[k] = upperHex[(tag >> (28 - 4 * k)) & 0xF];
    }
}

std::string tagKeyOf(std::uint16_t group, std::uint16_t element) {
    std::string key(8, '0');
    putTagKey(key.data(), group, element);
    return key;
}

std::string tagTextOf(const ElementBase& element) {
    char text[12];
    std::snprintf(text, sizeof text, "(%04X,%04X)", element.groupID(), element.elementID());
    return text;
}

// What the attribute's object holds, by its VR and its items.
enum class ValueKind { Text, PersonName, DecimalString, IntegerString, Integer, Real, AttributeTag, Binary, Sequence, Fragments };

ValueKind kindOfVR(VR vr) {
    switch (vr) {
        case VR::PN: return ValueKind::PersonName;
        case VR::DS: return ValueKind::DecimalString;
        case VR::IS: return ValueKind::IntegerString;
        case VR::US: case VR::SS: case VR::UL: case VR::SL: case VR::SV: case VR::UV: return ValueKind::Integer;
        case VR::FL: case VR::FD: return ValueKind::Real;
        case VR::AT: return ValueKind::AttributeTag;
        case VR::SQ: return ValueKind::Sequence;
        case VR::OB: case VR::OD: case VR::OF: case VR::OL: case VR::OV: case VR::OW: case VR::UN: return ValueKind::Binary;
        default: return ValueKind::Text;
    }
}

// Encapsulated Pixel Data: (7FE0,0010) holding items, its fragments.
// The tag is compared first: it rules out nearly every element without
// looking up its VR.
bool holdsFragments(const ElementBase& element) {
    return element.groupID() == 0x7FE0 && element.elementID() == 0x0010 &&
           element.kind() == DataElement::Kind::Fragments;
}

// Hands the value's bytes to consume in order, in pieces of at most piece
// bytes (a multiple of every number size): slices of the bytes themselves
// when they are in memory, else read from the file into scratch. A value
// that its file no longer holds whole is an error, never a shorter value.
template <typename Holder, typename Consume>
void forEachPiece(const Holder& holder, const ElementBase& owner, std::size_t piece, std::vector<std::uint8_t>& scratch,
                  Consume&& consume) {
    const ValueStorage& storage = holder.getValue();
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
                Error error(Errc::Io, "the value of " + tagTextOf(owner) + " cannot be read whole from its file (" +
                                          std::to_string(length) + " bytes, " + std::to_string(done + got) + " read)");
                error.withTag(Tag(owner.groupID(), owner.elementID()));
                if (const std::string* path = storage.backingFilePath()) {
                    error.withPath(*path);
                }
                throw error;
            }
            got += read;
        }
        consume(scratch.data(), count);
        done += count;
    }
}

template <typename Number>
Number littleEndian(const std::uint8_t* bytes) {
    std::uint64_t bits = 0;
    for (std::size_t i = 0; i < sizeof(Number); ++i) {
        bits |= static_cast<std::uint64_t>(bytes[i]) << (8 * i);
    }
    Number number;
    if constexpr (sizeof(Number) == 2) {
        const auto narrow = static_cast<std::uint16_t>(bits);
        std::memcpy(&number, &narrow, sizeof number);
    } else if constexpr (sizeof(Number) == 4) {
        const auto narrow = static_cast<std::uint32_t>(bits);
        std::memcpy(&number, &narrow, sizeof number);
    } else {
        std::memcpy(&number, &bits, sizeof number);
    }
    return number;
}

// Removes trailing spaces and 0x00 bytes (the padding of text values), and
// leading spaces where the VR gives them no meaning.
std::string_view trimPadding(std::string_view text, VR vr) {
    std::size_t end = text.size();
    while (end > 0 && (text[end - 1] == ' ' || text[end - 1] == '\0')) {
        --end;
    }
    std::size_t start = 0;
    // Leading spaces are significant in the long texts only.
    if (vr != VR::LT && vr != VR::ST && vr != VR::UT) {
        while (start < end && text[start] == ' ') {
            ++start;
        }
    }
    return text.substr(start, end - start);
}

// DS: a JSON number when the whole text is one, else the text. strtod
// decides; the decimal forms from_chars reads (the usual ones) it reads
// alike, and from_chars needs no copy.
bool asReal(std::string_view text, double& number) {
    const auto quick = std::from_chars(text.data(), text.data() + text.size(), number);
    // (A result below the normal range, which strtod reports as a range
    // error, goes to strtod.)
    if (quick.ec == std::errc() && quick.ptr == text.data() + text.size() &&
        (std::isnormal(number) || text.find_first_not_of("-0.") == std::string_view::npos)) {
        return true;
    }
    const std::string copy(text);
    errno = 0;
    char* end = nullptr;
    number = std::strtod(copy.c_str(), &end);
    return end == copy.c_str() + copy.size() && errno != ERANGE && std::isfinite(number);
}

bool asInteger(std::string_view text, long long& number) {
    const auto quick = std::from_chars(text.data(), text.data() + text.size(), number);
    if (quick.ec == std::errc() && quick.ptr == text.data() + text.size()) {
        return true;
    }
    const std::string copy(text);
    errno = 0;
    char* end = nullptr;
    number = std::strtoll(copy.c_str(), &end, 10);
    return end == copy.c_str() + copy.size() && errno != ERANGE;
}

// The first three component groups of a person name (split at "="); a
// fourth and later are not part of the model. Whether one is not empty.
bool personGroups(std::string_view value, std::string_view (&groups)[3]) {
    std::size_t start = 0;
    bool any = false;
    for (int group = 0; group < 3; ++group) {
        const std::size_t end = value.find('=', start);
        groups[group] = value.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        any = any || !groups[group].empty();
        if (end == std::string_view::npos) {
            break;
        }
        start = end + 1;
    }
    return any;
}

// A value whose bytes lie in the file as they are: a byte range of the file
// can stand for it (a big-endian value's bytes there are not its value).
const FileBackedValue* fileBacked(const ValueStorage& storage) {
    const auto* value = dynamic_cast<const FileBackedValue*>(&storage);
    return value != nullptr && value->hasFile() && value->getSwapUnit() == 1 ? value : nullptr;
}

std::uint64_t encapsulatedLength(const ElementBase& element) {
    std::uint64_t length = 0;
    for (int index = 0; index < element.getSequenceCount(); ++index) {
        length += 8 + element.getSequence(static_cast<unsigned>(index))->valueLength();
    }
    return length;
}

// A character set in effect, and whether it reads printable ASCII bytes
// as themselves (every set but those whose first code element is the JIS
// X 0201 Romaji, where 5/12 is the yen sign), so that such text needs no
// decoding.
struct TextSet {
    explicit TextSet(CharacterSet given) : set(std::move(given)), readsAsciiAsIs(set.isDefault() || set.isUtf8() || probe(set)) {}
    CharacterSet set;
    bool readsAsciiAsIs;

private:
    static bool probe(const CharacterSet& set) {
        std::string ascii;
        for (char c = 0x21; c <= 0x7E; ++c) {
            ascii += c;
        }
        return set.decode(ascii.data(), ascii.size(), "LT").text == ascii;
    }
};

// Walks a data set and writes its model into a JsonStream.
class ModelWriter {
public:
    ModelWriter(JsonStream& json, const JsonOptions& options) : json(json), options(options) {}

    void dataSet(const DataSet& item, const TextSet& enclosing) {
        // An item without a Specific Character Set of its own keeps the one
        // around it, and whether that one reads ASCII as it is.
        const TextSet text = item.contains(Tag(0x0008, 0x0005)) ? TextSet(CharacterSet::of(item, enclosing.set)) : enclosing;
        json.beginObject();
        char key[8];
        for (const DataElement& core : item) {
            const auto& element = static_cast<const ElementBase&>(core);
            if (element.elementID() == 0x0000) {
                continue;  // group lengths are not part of the model
            }
            putTagKey(key, element.groupID(), element.elementID());
            json.key(std::string_view(key, sizeof key));
            place.push_back({element.groupID(), element.elementID(), 0});
            attribute(element, text);
            place.pop_back();
        }
        json.endObject();
    }

    // The attribute's object.
    void attribute(const ElementBase& element, const TextSet& text) {
        const char* code = element.vrCode();
        const VR vr = parseVR(code[0], code[1]).value_or(VR::UN);
        const ValueKind kind = holdsFragments(element)          ? ValueKind::Fragments
                               : element.getSequenceCount() > 0 ? ValueKind::Sequence
                                                                : kindOfVR(vr);
        json.beginObject();
        json.key("vr");
        json.string(kind == ValueKind::Sequence ? std::string_view("SQ") : std::string_view(code, 2));
        switch (kind) {
        case ValueKind::Sequence:
            sequence(element, text);
            break;
        case ValueKind::Fragments:
            if (!bulkData(element, encapsulatedLength(element))) {
                json.key("InlineBinary");
                encapsulatedStream(element);
            }
            break;
        case ValueKind::Binary:
            if (element.valueLength() == 0) {
                break;
            }
            if (!bulkData(element, element.valueLength())) {
                json.key("InlineBinary");
                Base64String base64(json);
                forEachPiece(element, element, binaryPiece, scratch,
                             [&](const std::uint8_t* bytes, std::size_t count) { base64.add(bytes, count); });
                base64.finish();
            }
            break;
        case ValueKind::Integer:
        case ValueKind::Real:
        case ValueKind::AttributeTag:
            numbers(element, vr);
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

    // The place of the attribute written alone.
    void startAt(const ElementBase& element) { place.push_back({element.groupID(), element.elementID(), 0}); }

private:
    // One step of the place of the attribute being written: its tag, and
    // the 1-based number of the item being written inside it (0: none).
    struct Step {
        std::uint16_t group;
        std::uint16_t element;
        std::size_t item;
    };

    void sequence(const ElementBase& element, const TextSet& text) {
        const int count = element.getSequenceCount();
        if (count == 0) {
            return;
        }
        json.key("Value");
        json.beginArray();
        for (int index = 0; index < count; ++index) {
            place.back().item = static_cast<std::size_t>(index) + 1;
            dataSet(*element.getSequence(static_cast<unsigned>(index)), text);
        }
        place.back().item = 0;
        json.endArray();
    }

    // The encapsulated pixel data stream: every fragment behind its item header.
    void encapsulatedStream(const ElementBase& element) {
        Base64String base64(json);
        for (int index = 0; index < element.getSequenceCount(); ++index) {
            const SequenceBase& fragment = *element.getSequence(static_cast<unsigned>(index));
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
    void numbers(const ElementBase& element, VR vr) {
        const std::size_t unit = traitsOf(vr).valueSize;
        if (element.valueLength() < unit) {
            return;
        }
        json.key("Value");
        json.beginArray();
        forEachPiece(element, element, numberPiece / 8 * 8, scratch, [&](const std::uint8_t* bytes, std::size_t count) {
            for (std::size_t at = 0; at + unit <= count; at += unit) {
                const std::uint8_t* p = bytes + at;
                switch (vr) {
                    case VR::US: json.number(std::uint64_t{littleEndian<std::uint16_t>(p)}); break;
                    case VR::UL: json.number(std::uint64_t{littleEndian<std::uint32_t>(p)}); break;
                    case VR::UV: json.number(littleEndian<std::uint64_t>(p)); break;
                    case VR::SS: json.number(std::int64_t{littleEndian<std::int16_t>(p)}); break;
                    case VR::SL: json.number(std::int64_t{littleEndian<std::int32_t>(p)}); break;
                    case VR::SV: json.number(littleEndian<std::int64_t>(p)); break;
                    // Not finite: null, as JSON has no NaN.
                    case VR::FL: json.number(static_cast<double>(littleEndian<float>(p))); break;
                    case VR::FD: json.number(littleEndian<double>(p)); break;
                    default: {  // AT
                        char key[8];
                        putTagKey(key, littleEndian<std::uint16_t>(p), littleEndian<std::uint16_t>(p + 2));
                        json.string(std::string_view(key, sizeof key));
                        break;
                    }
                }
            }
        });
        json.endArray();
    }

    void texts(const ElementBase& element, ValueKind kind, VR vr, const TextSet& text) {
        // The character set splits the values: in some sets a backslash
        // byte can be part of a character. Text is decoded whole, unless it
        // is printable ASCII that the set reads as it is.
        const std::uint8_t* bytes = element.getValue().data();
        std::vector<std::uint8_t> read;
        if (bytes == nullptr) {
            read.reserve(element.valueLength());
            forEachPiece(element, element, binaryPiece, scratch, [&](const std::uint8_t* piece, std::size_t count) {
                read.insert(read.end(), piece, piece + count);
            });
            bytes = read.data();
        }
        const std::string_view raw(reinterpret_cast<const char*>(bytes), element.valueLength());
        std::size_t end = raw.size();
        while (end > 0 && (raw[end - 1] == ' ' || raw[end - 1] == '\0')) {
            --end;
        }
        parts.clear();
        std::vector<std::string> decoded;
        if (text.readsAsciiAsIs &&
            std::all_of(raw.begin(), raw.begin() + static_cast<std::ptrdiff_t>(end), [](char c) { return c >= 0x20 && c <= 0x7E; })) {
            if (end > 0) {
                const bool oneValue = vr == VR::LT || vr == VR::ST || vr == VR::UT || vr == VR::UR;
                for (std::size_t start = 0;;) {
                    const std::size_t stop = oneValue ? std::string_view::npos : raw.find('\\', start);
                    parts.push_back(raw.substr(start, (stop == std::string_view::npos ? end : stop) - start));
                    if (stop == std::string_view::npos || stop >= end) {
                        break;
                    }
                    start = stop + 1;
                }
            }
        } else {
            decoded = text.set.decode(bytes, element.valueLength(), std::string(codeOf(vr))).values;
            parts.assign(decoded.begin(), decoded.end());
        }
        // Values are written once it is known that one is not empty.
        bool anyValue = false;
        for (const std::string_view part : parts) {
            const std::string_view value = trimPadding(part, vr);
            std::string_view groups[3];
            if (kind == ValueKind::PersonName ? personGroups(value, groups) : !value.empty()) {
                anyValue = true;
                break;
            }
        }
        if (!anyValue) {
            return;
        }
        json.key("Value");
        json.beginArray();
        for (const std::string_view part : parts) {
            const std::string_view value = trimPadding(part, vr);
            if (kind == ValueKind::PersonName) {
                personName(value);
                continue;
            }
            if (value.empty()) {
                json.null();
                continue;
            }
            double real = 0;
            long long integer = 0;
            if (kind == ValueKind::IntegerString && asInteger(value, integer)) {
                json.number(static_cast<std::int64_t>(integer));
            } else if ((kind == ValueKind::IntegerString || kind == ValueKind::DecimalString) && asReal(value, real)) {
                json.number(real);
            } else {
                json.string(value);
            }
        }
        json.endArray();
    }

    // A person name's component groups; an empty one is left out, a name
    // without any is null.
    void personName(std::string_view value) {
        static const char* const groupNames[] = {"Alphabetic", "Ideographic", "Phonetic"};
        std::string_view groups[3];
        if (!personGroups(value, groups)) {
            json.null();
            return;
        }
        json.beginObject();
        for (int group = 0; group < 3; ++group) {
            if (!groups[group].empty()) {
                json.key(groupNames[group]);
                json.string(groups[group]);
            }
        }
        json.endObject();
    }

    // Writes the BulkDataURI member when the value is over the threshold
    // and the maker gives a URI; whether it did.
    bool bulkData(const ElementBase& element, std::uint64_t length) {
        const std::optional<std::uint64_t>& threshold = options.bulkDataThreshold();
        if (!threshold || length <= *threshold) {
            return false;
        }
        const std::string path = placeText();
        std::string file;
        std::uint64_t offset = 0;
        std::uint64_t range = 0;
        if (const FileBackedValue* value = fileBacked(element.getValue())) {
            file = value->getPath();
            offset = static_cast<std::uint64_t>(value->getOffset64());
            range = value->getFileLength();
        } else if (holdsFragments(element)) {
            // The fragments lie one after the other in the file, each behind
            // an 8-byte item header.
            const FileBackedValue* first = fileBacked(element.getSequence(0)->getValue());
            const FileBackedValue* last =
                fileBacked(element.getSequence(static_cast<unsigned>(element.getSequenceCount() - 1))->getValue());
            if (first != nullptr && last != nullptr) {
                file = first->getPath();
                offset = static_cast<std::uint64_t>(first->getOffset64() - 8);
                range = static_cast<std::uint64_t>(last->getOffset64()) + last->getFileLength() - offset;
            }
        }
        const BulkData bulk{element, path, file, offset, range};
        const std::optional<std::string> uri = options.uriMaker() ? options.uriMaker()(bulk)
                                               : file.empty()     ? std::nullopt
                                                                  : std::optional<std::string>(fileRangeUri(bulk));
        if (!uri) {
            return false;
        }
        json.key("BulkDataURI");
        json.string(*uri);
        return true;
    }

    // The place as text: "00540016/1/00181072".
    std::string placeText() const {
        std::string text;
        for (const Step& step : place) {
            if (!text.empty()) {
                text += '/';
            }
            text += tagKeyOf(step.group, step.element);
            if (step.item != 0) {
                text += '/';
                text += std::to_string(step.item);
            }
        }
        return text;
    }

    JsonStream& json;
    const JsonOptions& options;
    std::vector<Step> place;
    // The values of the text element being written, reused.
    std::vector<std::string_view> parts;
    // Bytes read from a file, reused from value to value.
    std::vector<std::uint8_t> scratch;
};

// The set in effect where the data set lies: that of its enclosing items.
CharacterSet enclosingSet(const DataSet& dataSet) {
    const DataSet* outer = dataSet.enclosing();
    return outer != nullptr ? outer->characterSet() : CharacterSet();
}

}  // namespace

std::string toJson(const DataSet& dataSet, const JsonOptions& options) {
    JsonStream json(options.indentation());
    ModelWriter(json, options).dataSet(dataSet, TextSet(enclosingSet(dataSet)));
    return json.take();
}

void writeJson(const DataSet& dataSet, std::ostream& out, const JsonOptions& options) {
    JsonStream json(out, options.indentation());
    try {
        ModelWriter(json, options).dataSet(dataSet, TextSet(enclosingSet(dataSet)));
    } catch (...) {
        // Once text has reached the output, the rest before the error
        // follows it: the output is the document cut, not a gap in it.
        if (json.hasFlushed()) {
            json.flush();
        }
        throw;
    }
    json.flush();
}

std::string toJson(const DataElement& element, const JsonOptions& options) {
    const auto& stored = static_cast<const ElementBase&>(element);
    const CharacterSet set = element.owner() != nullptr ? element.owner()->characterSet() : CharacterSet();
    JsonStream json(options.indentation());
    ModelWriter writer(json, options);
    writer.startAt(stored);
    writer.attribute(stored, TextSet(set));
    return json.take();
}

std::string fileUri(std::string_view path) {
    std::error_code error;
    const std::filesystem::path given{std::string(path)};
    const std::filesystem::path absolute = std::filesystem::absolute(given, error);
    const std::string text = error ? std::string(path) : absolute.lexically_normal().string();
    std::string uri = "file://";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') ||
            byte == '/' || byte == '-' || byte == '.' || byte == '_' || byte == '~') {
            uri += c;
        } else {
            uri += '%';
            uri += upperHex[byte >> 4];
            uri += upperHex[byte & 0xF];
        }
    }
    return uri;
}

std::string fileRangeUri(const BulkData& bulk) {
    if (bulk.file.empty()) {
        return std::string();
    }
    return fileUri(bulk.file) + "?offset=" + std::to_string(bulk.offset) + "&length=" + std::to_string(bulk.length);
}

}  // namespace kalep
