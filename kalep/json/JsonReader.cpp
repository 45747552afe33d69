// A data set from a document of the DICOM JSON model: each attribute's
// values encoded as the file form holds them, text by the character set in
// effect, errors naming the JSON Pointer of the place and the tag.

#include "kalep/json/Json.h"

#include "kalep/text/CharacterSet.h"
#include "kalep/DicomData.h"
#include "kalep/Element.h"
#include "kalep/Exception.h"
#include "kalep/FileReader.h"
#include "kalep/Sequence.h"
#include "kalep/core/Error.h"
#include "kalep/json/Base64.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <limits>
#include <type_traits>

namespace kalep {

namespace {

using Json = nlohmann::json;

// Where in the document a value is, as a JSON Pointer ("/00081140/Value/0").
class Place {
public:
    // The empty pointer names the whole document, so shown() puts words in its place. A message
    // then reads "at the document: ..." rather than "at : ...".
    Place() = default;
    Place(const Place& outer, std::string_view step) : text(outer.text) {
        text += '/';
        text.append(step.data(), step.size());
    }
    // An array index is a step like any other: index 0 inside "/00081140/Value" gives
    // "/00081140/Value/0".
    Place(const Place& outer, std::size_t index) : Place(outer, std::to_string(index)) {}
    std::string shown() const { return text.empty() ? std::string("the document") : text; }

private:
    std::string text;
};

// Builds the error without throwing it, so callers write "throw malformed(...)" and the end of the
// path shows at the call. The tag is nullopt where the fault lies outside any attribute, as with a
// data set that is no object or a key that is no tag.
Error malformed(const Place& place, std::optional<Tag> tag, const std::string& what) {
    Error error(Errc::Malformed, "at " + place.shown() + ": " + what);
    if (tag) {
        error.withTag(*tag);
    }
    return error;
}

// For input whose JSON has the right shape but whose value the element cannot hold: out of range,
// too long, holding a delimiter, or not writable in the character set. Wrong shapes go to
// malformed() instead.
Error cannotEncode(const Place& place, Tag tag, const std::string& what) {
    Error error(Errc::CannotEncode, "at " + place.shown() + ": " + what);
    error.withTag(tag);
    return error;
}

const char* typeName(const Json& value) { return value.type_name(); }

// Takes exactly eight hex digits in either case, shifting each into the low four bits. Eight
// digits fill the 32 bits, so none is shifted out: "7FE00010" becomes 0x7FE00010, split into group
// 7FE0 and element 0010. Used for the member names of data sets and for AT values.
std::optional<Tag> parseKey(std::string_view key) {
    if (key.size() != 8) {
        return std::nullopt;
    }
    std::uint32_t number = 0;
    for (const char c : key) {
        number <<= 4;
        if (c >= '0' && c <= '9') number |= static_cast<std::uint32_t>(c - '0');
        else if (c >= 'A' && c <= 'F') number |= static_cast<std::uint32_t>(c - 'A' + 10);
        else if (c >= 'a' && c <= 'f') number |= static_cast<std::uint32_t>(c - 'a' + 10);
        else return std::nullopt;
    }
    return Tag(static_cast<std::uint16_t>(number >> 16), static_cast<std::uint16_t>(number));
}

// Appends the sizeof(Out) bytes of value, lowest first, so the 16-bit number 0x0010 becomes 10 00.
// The width comes from the type alone, so a caller must pass exactly the type its VR stores; a
// plain int would add four bytes.
template <class Out>
void appendLittleEndian(std::string& bytes, Out value) {
    std::uint8_t raw[sizeof(Out)];
    std::memcpy(raw, &value, sizeof(Out));
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    // The bytes were copied in the machine's order, so a big-endian machine has to turn them
    // round.
    std::reverse(raw, raw + sizeof(Out));
#endif
    bytes.append(reinterpret_cast<const char*>(raw), sizeof(Out));
}

// Whether any string of the document holds a character outside ASCII
// (walked with a list of its own, so that no nesting is too deep for it).
bool holdsNonAscii(const Json& document) {
    // Pointers into the document, which must stay unchanged during the walk. The order of visits
    // does not matter, as one hit decides the answer.
    std::vector<const Json*> waiting{&document};
    while (!waiting.empty()) {
        const Json& value = *waiting.back();
        waiting.pop_back();
        if (value.is_string()) {
            for (const char c : value.get_ref<const std::string&>()) {
                // char may be signed, which would make bytes from 0x80 up negative and the
                // comparison false without the cast.
                if (static_cast<unsigned char>(c) >= 0x80) {
                    return true;
                }
            }
        } else if (value.is_object() || value.is_array()) {
            for (const Json& inner : value) {
                waiting.push_back(&inner);
            }
        }
    }
    return false;
}

// A JSON number as DS or IS text: the shortest text that reads back as
// the same double, at most 16 characters (the most a DS holds).
std::string decimalText(double value) {
    char text[32];
    // With no format given, to_chars picks the shorter of plain and exponent notation. Its longest
    // result for a double, 24 characters, fits the buffer.
    const auto result = std::to_chars(text, text + sizeof text, value);
    std::string shown(text, result.ptr);
    if (shown.size() <= 16) {
        return shown;
    }
    // Longer than a DS holds: the closest value that fits.
    for (int precision = 16; precision >= 1; --precision) {
        std::snprintf(text, sizeof text, "%.*G", precision, value);
        if (std::strlen(text) <= 16) {
            return text;
        }
    }
    return shown;
}

// The bytes of encapsulated Pixel Data as InlineBinary holds them (each
// fragment behind its item header) split into fragments; nullopt when the
// bytes are not such a stream.
std::optional<std::vector<std::string>> itemStream(const std::vector<std::uint8_t>& bytes) {
    std::vector<std::string> fragments;
    std::size_t at = 0;
    while (at < bytes.size()) {
        // The size test stands first, since the tests after it and the length below read up to
        // bytes[at + 7]. The subtraction cannot wrap because at stays below the size inside the
        // loop.
        if (bytes.size() - at < 8 || bytes[at] != 0xFE || bytes[at + 1] != 0xFF || bytes[at + 2] != 0x00 ||
            bytes[at + 3] != 0xE0) {
            return std::nullopt;
        }
        // The length is put together byte by byte, low byte first, so it comes out the same on any
        // machine. Each byte is widened before the shift, or the top one could reach the sign bit
        // of an int.
        const std::uint32_t length = std::uint32_t{bytes[at + 4]} | (std::uint32_t{bytes[at + 5]} << 8) |
                                     (std::uint32_t{bytes[at + 6]} << 16) | (std::uint32_t{bytes[at + 7]} << 24);
        at += 8;
        // Compared with the bytes that remain instead of adding length to at, so a huge length
        // cannot overflow the sum.
        if (length > bytes.size() - at) {
            return std::nullopt;
        }
        // A length of zero gives an empty fragment, which is kept so that the fragments stay in
        // number and order. For example, FE FF 00 E0 02 00 00 00 AA BB gives one fragment, AA BB,
        // and leaves at on 10, the end.
        fragments.emplace_back(reinterpret_cast<const char*>(bytes.data() + at), length);
        at += length;
    }
    // Input of no bytes never enters the loop. It counts as no stream, so binary() stores it as an
    // ordinary empty value.
    if (fragments.empty()) {
        return std::nullopt;
    }
    return fragments;
}

// Turns the parsed tree into elements by recursion: dataSet() hands each member to attribute(),
// which builds one element and, for a sequence, calls dataSet() again for every item. The
// character set and the place are passed down as arguments, so an item's own set affects that item
// and what it holds, not its neighbours. The first fault throws and ends the reading.
class ModelReader {
public:
    explicit ModelReader(const JsonOptions& options) : options(options) {}

    // The members of object into item, whose enclosing set is enclosing;
    // depth is the number of sequences around it.
    void dataSet(const Json& object, SequenceBase& item, const CharacterSet& enclosing, const Place& place,
                 int depth = 0) {
        // The document is at depth 0 and the items of its sequences at depth 1, so items at
        // exactly maxNestingDepth still pass. The test comes before any member is read and thereby
        // bounds the recursion through attribute().
        if (depth > FileReader::maxNestingDepth) {
            throw Error(Errc::TooDeep, "at " + place.shown() + ": items nested more than " +
                                           std::to_string(FileReader::maxNestingDepth) + " deep");
        }
        if (!object.is_object()) {
            throw malformed(place, std::nullopt, "a data set is an object, not " + std::string(typeName(object)));
        }
        // The item's own character set first: the other text is encoded by it.
        const auto declared = object.find("00080005");
        if (declared != object.end()) {
            // Read with the default set, because the element that names the character set cannot
            // itself depend on it.
            attribute(Tag(0x0008, 0x0005), *declared, item, CharacterSet(), Place(place, "00080005"), depth);
        }
        // Must follow the step above, as the set is worked out from what item already holds. For
        // the outermost data set that may also be the element readDocument() put in beforehand.
        const CharacterSet set = CharacterSet::of(item, enclosing);
        for (auto member = object.begin(); member != object.end(); ++member) {
            const std::string& key = member.key();
            const Place at(place, key);
            const std::optional<Tag> tag = parseKey(key);
            if (!tag) {
                throw malformed(at, std::nullopt, "\"" + key + "\" is no tag (eight hex digits)");
            }
            // Already added above; handling it again would add the element twice.
            if (*tag != Tag(0x0008, 0x0005)) {
                attribute(*tag, member.value(), item, set, at, depth);
            }
        }
    }

private:
    void attribute(Tag tag, const Json& object, SequenceBase& item, const CharacterSet& set, const Place& place,
                   int depth) {
        if (!object.is_object()) {
            throw malformed(place, tag, "an attribute is an object, not " + std::string(typeName(object)));
        }
        // The members are only gathered here and judged after the loop, since their meaning
        // depends on the VR. nlohmann::json keeps keys sorted by default, so "Value" is visited
        // before "vr" whatever order the text had.
        const Json* value = nullptr;
        const Json* inlineBinary = nullptr;
        const Json* bulkDataUri = nullptr;
        std::string code;
        for (auto member = object.begin(); member != object.end(); ++member) {
            const std::string& key = member.key();
            if (key == "vr") {
                if (!member.value().is_string()) {
                    throw malformed(Place(place, "vr"), tag, "the VR is a string");
                }
                code = member.value().get<std::string>();
            } else if (key == "Value") {
                value = &member.value();
            } else if (key == "InlineBinary") {
                inlineBinary = &member.value();
            } else if (key == "BulkDataURI") {
                bulkDataUri = &member.value();
            } else {
                throw malformed(Place(place, key), tag, "\"" + key + "\" is not a member of an attribute");
            }
        }
        // Only two-character codes reach parseVR(). A missing "vr" leaves code empty and ends in
        // the same error branch, with its own message.
        const std::optional<VR> vr = code.size() == 2 ? parseVR(code) : std::nullopt;
        if (!vr) {
            throw malformed(Place(place, "vr"), tag,
                            code.empty() ? "the attribute has no \"vr\"" : "\"" + code + "\" is no VR");
        }
        // Each comparison counts as 0 or 1, so the sum is the number of value forms present. None
        // at all is allowed: the element is then added without a value.
        if ((value != nullptr) + (inlineBinary != nullptr) + (bulkDataUri != nullptr) > 1) {
            throw malformed(place, tag, "an attribute has one of Value, InlineBinary and BulkDataURI");
        }
        std::unique_ptr<Element> element = makeElement(tag, *vr, place);
        const VRKind kind = traitsOf(*vr).kind;
        if (inlineBinary != nullptr || bulkDataUri != nullptr) {
            // Numbers and text must come as a Value even where their bytes could be given in
            // base64; only VRs of the binary kind go on from here.
            if (kind != VRKind::Binary) {
                throw malformed(place, tag, "the VR " + code + " takes a Value, not binary data");
            }
            std::vector<std::uint8_t> bytes = inlineBinary != nullptr
                                                  ? decodeInline(*inlineBinary, tag, Place(place, "InlineBinary"))
                                                  : resolve(*bulkDataUri, tag, *vr, Place(place, "BulkDataURI"));
            // Both sources meet here, so padding and the splitting of Pixel Data work the same for
            // inline and for resolved bytes.
            binary(*element, tag, std::move(bytes), place);
        } else if (value != nullptr) {
            if (!value->is_array()) {
                throw malformed(Place(place, "Value"), tag, "Value is an array, not " + std::string(typeName(*value)));
            }
            const Place values(place, "Value");
            if (kind == VRKind::Sequence) {
                // Items are added to the element before they are filled, so
                // that they see the character set in effect around them.
                auto* sequence = element.get();
                for (std::size_t index = 0; index < value->size(); ++index) {
                    sequence->addSequence(std::make_unique<Sequence>());
                    // back() is the item added on the line before. Its fill gets this data set's
                    // character set as the enclosing one, and a depth one greater. An entry that
                    // is no object, null included, is refused there.
                    dataSet((*value)[index], *sequence->getSequences()->back(), set, Place(values, index), depth + 1);
                }
            } else {
                std::string bytes = kind == VRKind::Text ? texts(*value, tag, *vr, set, values)
                                                         : numbers(*value, tag, *vr, values);
                // Tested on the encoded bytes, not on the characters, since encoding can change
                // the length. In effect this is for text: the binary numbers take 2, 4 or 8 bytes
                // each. The padding byte comes from the VR the document gave.
                if (bytes.size() % 2 != 0) {
                    bytes.push_back(traitsOf(*vr).padding);
                }
                setValue(*element, tag, bytes, place);
            }
        }
        // Added only once complete, so an error above leaves no half-built element in item.
        item.addElement(std::move(element));
    }

    // An element of the tag whose VR is vr, or one that holds vr's values
    // in the same form under the tag's own VR (text for text, numbers of
    // the same size).
    std::unique_ptr<Element> makeElement(Tag tag, VR vr, const Place& place) {
        // Starts with the VR the element gives itself for the tag, which may already be the wanted
        // one.
        auto element = std::make_unique<Element>(tag.group(), tag.element());
        const std::string code(codeOf(vr));
        if (element->getVR() == code) {
            return element;
        }
        element->setVR(code.c_str());
        // Whether setVR() took the code is found by reading the VR back; when it did not, the
        // cases below decide.
        if (element->getVR() == code) {
            return element;
        }
        if (vr == VR::UN) {
            element->keepUnknownVR();
            return element;
        }
        const std::optional<VR> own = parseVR(element->getVR());
        // Both VRs must be of one kind. Text may then go under any text VR, while other kinds also
        // need equal value sizes: the two bytes of an SS can stand under US, but a four-byte FL
        // cannot. Sequences are ruled out, as their content is items and not bytes.
        const bool sameForm = own && traitsOf(*own).kind == traitsOf(vr).kind && traitsOf(vr).kind != VRKind::Sequence &&
                              (traitsOf(vr).kind == VRKind::Text || traitsOf(*own).valueSize == traitsOf(vr).valueSize);
        if (!sameForm) {
            throw cannotEncode(place, tag, "the tag's VR is " + element->getVR() + "; it cannot hold a value of VR " + code);
        }
        return element;
    }

    std::vector<std::uint8_t> decodeInline(const Json& text, Tag tag, const Place& place) {
        if (!text.is_string()) {
            throw malformed(place, tag, "InlineBinary is a string, not " + std::string(typeName(text)));
        }
        std::optional<std::vector<std::uint8_t>> bytes = base64Decode(text.get_ref<const std::string&>());
        if (!bytes) {
            throw malformed(place, tag, "InlineBinary is not base64");
        }
        return std::move(*bytes);
    }

    // Fetches the bytes through the caller's resolver, which is given the URI as written, the tag
    // and the VR. Without a resolver the attribute is an error, not an empty value, so missing
    // data cannot go unnoticed.
    std::vector<std::uint8_t> resolve(const Json& uri, Tag tag, VR vr, const Place& place) {
        if (!uri.is_string()) {
            throw malformed(place, tag, "BulkDataURI is a string, not " + std::string(typeName(uri)));
        }
        const std::string& text = uri.get_ref<const std::string&>();
        if (!options.resolver()) {
            Error error(Errc::NotFound, "at " + place.shown() + ": the BulkDataURI \"" + text +
                                            "\" cannot be read: no bulk data resolver was given");
            error.withTag(tag);
            throw error;
        }
        return options.resolver()(text, tag, vr);
    }

    // Binary bytes as the element's value; for Pixel Data holding an item
    // stream, its fragments.
    void binary(Element& element, Tag tag, std::vector<std::uint8_t> bytes, const Place& place) {
        // Only this tag is examined for item headers. In any other element, bytes that happen to
        // look like such a stream are kept as one plain value.
        if (tag == Tag(0x7FE0, 0x0010)) {
            if (std::optional<std::vector<std::string>> fragments = itemStream(bytes)) {
                for (const std::string& fragment : *fragments) {
                    element.addSequence(std::make_unique<Sequence>(fragment.data(), static_cast<int>(fragment.size())));
                }
                return;
            }
        }
        std::string even(bytes.begin(), bytes.end());
        // A value has an even length in the file form, so an odd one gets a zero byte: three bytes
        // become four.
        if (even.size() % 2 != 0) {
            even.push_back('\0');
        }
        setValue(element, tag, even, place);
    }

    // setData() takes its length as an int, so a larger size must be refused before the cast,
    // which would otherwise change the number.
    void setValue(Element& element, Tag tag, const std::string& bytes, const Place& place) {
        if (bytes.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
            throw cannotEncode(place, tag, "the value is longer than an element can hold");
        }
        element.setData(bytes.data(), static_cast<int>(bytes.size()));
    }

    // Text values joined by "\" and encoded by the set in effect.
    std::string texts(const Json& values, Tag tag, VR vr, const CharacterSet& set, const Place& place) {
        // In these VRs a backslash is an ordinary character and not a delimiter. They therefore
        // take at most one array entry, and the delimiter test below passes them by.
        const bool oneValue = vr == VR::LT || vr == VR::ST || vr == VR::UT || vr == VR::UR;
        if (oneValue && values.size() > 1) {
            throw malformed(place, tag, "the VR " + std::string(codeOf(vr)) + " has one value, not " +
                                            std::to_string(values.size()));
        }
        std::string joined;
        for (std::size_t index = 0; index < values.size(); ++index) {
            const Json& value = values[index];
            const Place at(place, index);
            std::string text;
            if (value.is_null()) {
                // An empty value among others.
            } else if (vr == VR::PN) {
                text = personName(value, tag, at);
            } else if ((vr == VR::DS || vr == VR::IS) && value.is_number()) {
                // DS and IS are accepted as JSON numbers or as strings; a string is taken as it
                // stands. A number under any other text VR falls through to the error.
                text = numberText(value, tag, at);
            } else if (value.is_string()) {
                text = value.get<std::string>();
            } else {
                throw malformed(at, tag, "a value of VR " + std::string(codeOf(vr)) + " is a string, not " +
                                             std::string(typeName(value)));
            }
            // A backslash inside a value would be read back as two values. The search runs on the
            // UTF-8 text, where this byte is never part of a longer character, and so must come
            // before encoding.
            if (!oneValue && text.find('\\') != std::string::npos) {
                throw cannotEncode(at, tag, "a value holds the delimiter \"\\\"");
            }
            // Tied to the index and not to joined being empty, so that empty values keep their
            // places: ["A", null, "B"] gives A, two backslashes, B, and [null, "B"] starts with a
            // backslash.
            if (index > 0) {
                joined += '\\';
            }
            joined += text;
        }
        // The values are encoded in one go after joining, so a failure is reported at "Value" as a
        // whole and not at one index.
        try {
            return tag == Tag(0x0008, 0x0005) ? CharacterSet().encode(joined, std::string(codeOf(vr)))
                                               : set.encode(joined, std::string(codeOf(vr)));
        } catch (const Exception& error) {
            throw cannotEncode(place, tag, "the text cannot be written in the character set " + set.getName() + ": " +
                                               error.getMessage());
        }
    }

    std::string numberText(const Json& value, Tag tag, const Place& place) {
        // is_number_integer() is true for unsigned numbers as well, so this test must come first.
        // Otherwise a number above the int64_t range would be read through the signed type and
        // come out negative.
        if (value.is_number_unsigned()) {
            return std::to_string(value.get<std::uint64_t>());
        }
        if (value.is_number_integer()) {
            return std::to_string(value.get<std::int64_t>());
        }
        const double real = value.get<double>();
        if (!std::isfinite(real)) {
            throw cannotEncode(place, tag, "a DS or IS value is finite");
        }
        return decimalText(real);
    }

    // A PN value: its groups joined by "=", the empty ones at the end left out.
    std::string personName(const Json& value, Tag tag, const Place& place) {
        if (value.is_string()) {
            return value.get<std::string>();
        }
        if (!value.is_object()) {
            throw malformed(place, tag, "a PN value is an object, not " + std::string(typeName(value)));
        }
        static const char* const groupNames[] = {"Alphabetic", "Ideographic", "Phonetic"};
        std::string groups[3];
        for (auto member = value.begin(); member != value.end(); ++member) {
            const auto* name = std::find_if(std::begin(groupNames), std::end(groupNames),
                                            [&](const char* known) { return member.key() == known; });
            if (name == std::end(groupNames)) {
                throw malformed(Place(place, member.key()), tag,
                                "\"" + member.key() + "\" is not a group of a person name");
            }
            if (!member.value().is_string()) {
                throw malformed(Place(place, member.key()), tag, "a name group is a string");
            }
            const std::string& group = member.value().get_ref<const std::string&>();
            // An "=" inside a group would shift the text after it into the next group.
            if (group.find('=') != std::string::npos) {
                throw cannotEncode(Place(place, member.key()), tag, "a name group holds the delimiter \"=\"");
            }
            // Stored by the position in groupNames, so the order of the members in the document
            // has no effect on the result.
            groups[name - std::begin(groupNames)] = group;
        }
        // The number of groups to write, found from the end, while an empty group in the middle
        // keeps its "=". Alphabetic A with Phonetic C gives "A==C", Ideographic B alone gives
        // "=B", and Alphabetic A alone gives "A".
        const int last = !groups[2].empty() ? 3 : !groups[1].empty() ? 2 : 1;
        std::string joined = groups[0];
        for (int group = 1; group < last; ++group) {
            joined += '=' + groups[group];
        }
        return joined;
    }

    // Binary numbers of the VR, little endian.
    std::string numbers(const Json& values, Tag tag, VR vr, const Place& place) {
        const bool bytesOnly = vr == VR::OB || vr == VR::OD || vr == VR::OF || vr == VR::OL || vr == VR::OV ||
                               vr == VR::OW || vr == VR::UN;
        // An empty array is let through and gives an empty value, as it holds no numbers whose
        // form could be in doubt.
        if (bytesOnly && !values.empty()) {
            throw malformed(place, tag, "the VR " + std::string(codeOf(vr)) + " takes InlineBinary or BulkDataURI, not a Value");
        }
        std::string bytes;
        bytes.reserve(values.size() * traitsOf(vr).valueSize);
        for (std::size_t index = 0; index < values.size(); ++index) {
            const Json& value = values[index];
            const Place at(place, index);
            if (vr == VR::AT) {
                const std::optional<Tag> parsed = value.is_string() ? parseKey(value.get_ref<const std::string&>())
                                                                    : std::nullopt;
                if (!parsed) {
                    throw malformed(at, tag, "an AT value is a tag of eight hex digits, as a string");
                }
                // Group and element are written as two 16-bit numbers, not as one of 32 bits,
                // which would put the element first. "00100020" becomes 10 00 20 00.
                appendLittleEndian(bytes, parsed->group());
                appendLittleEndian(bytes, parsed->element());
                continue;
            }
            if (value.is_null() && (vr == VR::FL || vr == VR::FD)) {
                // null stands for a value that is no finite number.
                if (vr == VR::FL) appendLittleEndian(bytes, std::numeric_limits<float>::quiet_NaN());
                else appendLittleEndian(bytes, std::numeric_limits<double>::quiet_NaN());
                continue;
            }
            if (!value.is_number()) {
                throw malformed(at, tag, "a value of VR " + std::string(codeOf(vr)) + " is a number, not " +
                                             std::string(typeName(value)));
            }
            // The template argument fixes both the range checked and the number of bytes written,
            // so it has to match the size of the VR.
            switch (vr) {
                case VR::US: appendLittleEndian(bytes, integer<std::uint16_t>(value, tag, vr, at)); break;
                case VR::SS: appendLittleEndian(bytes, integer<std::int16_t>(value, tag, vr, at)); break;
                case VR::UL: appendLittleEndian(bytes, integer<std::uint32_t>(value, tag, vr, at)); break;
                case VR::SL: appendLittleEndian(bytes, integer<std::int32_t>(value, tag, vr, at)); break;
                case VR::UV: appendLittleEndian(bytes, integer<std::uint64_t>(value, tag, vr, at)); break;
                case VR::SV: appendLittleEndian(bytes, integer<std::int64_t>(value, tag, vr, at)); break;
                case VR::FL: {
                    const double real = value.get<double>();
                    // Compared as a double before the cast, because converting a double beyond the
                    // range of float is undefined. Within the range the cast rounds to a float
                    // near it, so 0.1 loses digits without an error.
                    if (std::isfinite(real) && std::fabs(real) > static_cast<double>(std::numeric_limits<float>::max())) {
                        throw cannotEncode(at, tag, "the number does not fit the VR FL");
                    }
                    appendLittleEndian(bytes, static_cast<float>(real));
                    break;
                }
                default: appendLittleEndian(bytes, value.get<double>()); break;  // FD
            }
        }
        return bytes;
    }

    // An integer of the JSON number that must fit Out exactly.
    template <class Out>
    Out integer(const Json& value, Tag tag, VR vr, const Place& place) {
        // Only builds the error; the callers throw it. dump() shows the number as JSON text, so
        // the message names the value that was refused.
        const auto outOfRange = [&] {
            return cannotEncode(place, tag, value.dump() + " does not fit the VR " + std::string(codeOf(vr)));
        };
        // The parser keeps a number in one of three forms: unsigned when it has no sign, signed
        // when negative, double when it has a fraction or an exponent. Unsigned is asked first
        // because is_number_integer() holds for it too.
        if (value.is_number_unsigned()) {
            const std::uint64_t number = value.get<std::uint64_t>();
            if (number > static_cast<std::uint64_t>(std::numeric_limits<Out>::max())) throw outOfRange();
            return static_cast<Out>(number);
        }
        if (value.is_number_integer()) {
            const std::int64_t number = value.get<std::int64_t>();
            // The two branches avoid comparing a signed with an unsigned number, where -1 would
            // turn into a huge value. The sign is tested before the cast for the same reason.
            if constexpr (std::is_unsigned_v<Out>) {
                if (number < 0 || static_cast<std::uint64_t>(number) > std::numeric_limits<Out>::max()) throw outOfRange();
            } else {
                if (number < std::numeric_limits<Out>::min() || number > std::numeric_limits<Out>::max()) throw outOfRange();
            }
            return static_cast<Out>(number);
        }
        const double real = value.get<double>();
        // Whole numbers written with a fraction or exponent are accepted: 1e3 fits US as 1000,
        // while 1.5 fails the floor test. The upper bound is exclusive because the largest 64-bit
        // integers have no exact double: for SV the maximum rounds up to 2^63, which must itself
        // be refused. For US the bound is 65536, so 65535.0 still passes.
        if (!std::isfinite(real) || std::floor(real) != real || real < static_cast<double>(std::numeric_limits<Out>::min()) ||
            real >= static_cast<double>(std::numeric_limits<Out>::max()) + 1.0) {
            throw outOfRange();
        }
        return static_cast<Out>(real);
    }

    // A reference, so the options must outlive the reader; readDocument() uses the reader within a
    // single expression.
    const JsonOptions& options;
};

DataSet readDocument(const Json& document, const JsonOptions& options) {
    DicomData built;
    // The whole tree is searched, nested items included, because a set declared at the top is
    // handed down as the enclosing one. A document that is no object skips this and is refused by
    // dataSet().
    if (document.is_object() && !document.contains("00080005") && holdsNonAscii(document)) {
        // Unicode text without a declared set: written as UTF-8, declared so.
        Element declared(0x0008, 0x0005);
        declared.setString("ISO_IR 192");
        // Has to be in place before dataSet() runs, which takes the character set from the
        // elements already there.
        built.addElement(declared);
    }
    ModelReader(options).dataSet(document, built, CharacterSet(), Place());
    return DataSet(std::move(built));
}

// Turns the library's exceptions into the Error the rest of the reader throws, keeping their text.
// Anything but space after the JSON value is an error as well.
Json parse(std::string_view text) {
    try {
        return Json::parse(text.begin(), text.end());
    } catch (const Json::exception& error) {
        throw Error(Errc::Malformed, std::string("the text is not JSON: ") + error.what());
    }
}

}  // namespace

// The text becomes a complete tree before any element is built, so a syntax error anywhere is
// reported before the resolver is called.
DataSet fromJson(std::string_view json, const JsonOptions& options) { return readDocument(parse(json), options); }

DataSet fromJson(std::istream& in, const JsonOptions& options) {
    // Reads from the stream's current position to its end, so the document must be the last thing
    // in the stream. With nothing left to read the text is empty, which parse() refuses as not
    // JSON.
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad()) {
        throw Error(Errc::Io, "the JSON text cannot be read from its stream");
    }
    return fromJson(text, options);
}

}  // namespace kalep
