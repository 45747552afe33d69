// ElementBase and Element: tag, value storage, items, and the VR-dependent
// operations (VR questions, padded text setters, rendering as text).

#include "kalep/Element.h"

#include "kalep/DicomFile.h"
#include "kalep/Exception.h"
#include "kalep/FileBackedValue.h"
#include "kalep/io/LittleEndian.h"
#include "kalep/Sequence.h"
#include "kalep/TagDictionary.h"
#include "kalep/core/VRSets.h"
#include "kalep/ValueStorage.h"

#include <algorithm>
#include <optional>
#include <cstring>
#include <utility>
#include <vector>

namespace kalep {

// ---- ElementBase ------------------------------------------------------------

ElementBase::ElementBase(std::uint16_t group, std::uint16_t element)
    : group(group), element(element), keptVR(0), items(), dictionary(TagDictionary::getInstance()) {}

// Takes a dictionary reference of its own through getInstance(), since the destructor of each copy
// releases one. The items are cloned, so that neither element owns or changes the other's.
ElementBase::ElementBase(const ElementBase& other)
    : DataElement(other),
      group(other.group),
      element(other.element),
      keptVR(other.keptVR),
      items(),
      dictionary(TagDictionary::getInstance()) {
    items.reserve(other.items.size());
    for (const auto& item : other.items) {
        items.push_back(item->clone());
        // The holder of an item is the element that owns it, so a clone has to name this copy and
        // not the element it was cloned from.
        items.back()->holder = this;
    }
}

// Items are destroyed before the release, while this element's reference still keeps the
// dictionary alive for whatever they hold. The private helper is called because a virtual clear()
// would not reach a derived class from here.
ElementBase::~ElementBase() {
    clearTagAndItems();
    TagDictionary::release();
}

void ElementBase::clear() { clearTagAndItems(); }

// The kept VR goes with the tag it was judged for. The value is not touched, as it belongs to the
// derived class.
void ElementBase::clearTagAndItems() {
    group = 0;
    element = 0;
    keptVR = 0;
    items.clear();
}

std::uint32_t ElementBase::valueLength() const { return getValue().valueLength(); }

std::size_t ElementBase::readValue(void* buffer, std::uint64_t offset, std::size_t count) const {
    return getValue().readValue(buffer, offset, count);
}

int ElementBase::getSequenceCount() const { return static_cast<int>(items.size()); }

SequenceBase* ElementBase::getSequence(unsigned index) {
    return index < items.size() ? items[index].get() : nullptr;
}

const SequenceBase* ElementBase::getSequence(unsigned index) const {
    return index < items.size() ? items[index].get() : nullptr;
}

void ElementBase::addSequence(const SequenceBase& item) { addSequence(item.clone()); }

// Takes over the item and makes this element its holder; the other overload arrives here too, with
// a clone.
void ElementBase::addSequence(std::unique_ptr<SequenceBase> item) {
    if (item) {
        item->holder = this;
        items.push_back(std::move(item));
    }
}

void ElementBase::removeSequence(unsigned index) {
    if (index < items.size()) {
        // The items behind index move down by one, so their indexes change, but pointers to them
        // stay valid because the list holds owning pointers and not the items themselves.
        items.erase(items.begin() + index);
    }
}

namespace {

// Compares just the first two characters. An empty code fails on the first one, so the second is
// not read past its end.
bool isCode(const char* code, const char* wanted) {
    return code[0] == wanted[0] && code[1] == wanted[1];
}

// Whether a file may carry code for a tag that allows several VRs, judged
// by the dictionary's single choice for it: byte or word data (OB, OW), or
// unsigned or signed words (US, SS); lookup table data, whose dictionary
// choice is OW, may also be US or SS.
bool isAlternativeTo(const char* dictionaryVR, const char* code) {
    // For example, dictionary OW accepts US, but dictionary OB does not, and dictionary US accepts
    // SS but not OW.
    const bool words = isCode(code, "US") || isCode(code, "SS");
    const bool bytes = isCode(code, "OB") || isCode(code, "OW");
    if (isCode(dictionaryVR, "OB")) {
        return bytes;
    }
    if (isCode(dictionaryVR, "OW")) {
        return bytes || words;
    }
    if (isCode(dictionaryVR, "US") || isCode(dictionaryVR, "SS")) {
        return words;
    }
    // With any other dictionary VR, every code but UN passes, so UN is refused in all branches of
    // this function.
    return !isCode(code, "UN");
}

bool isEncapsulatedPixelData(std::uint16_t group, std::uint16_t element, bool hasItems) {
    return hasItems && group == 0x7FE0 && element == 0x0010;
}

}  // namespace

void ElementBase::setVR(const char* code) {
    // Decided before the code is looked at, so that a creator such as (0009,0010) gets LO even for
    // a null or unknown code.
    const bool privateCreator = group % 2 != 0 && element >= 0x0010 && element <= 0x00FF;
    if (privateCreator) {
        // A creator is an LO name. One that a file nonetheless carries as a
        // sequence stays SQ, so that its items can be written back.
        const bool sequence = code != nullptr && std::strcmp(code, "SQ") == 0;
        keptVR = static_cast<std::uint8_t>(vr::indexOf(sequence ? "SQ" : "LO"));
        return;
    }
    const int index = vr::indexOf(code);
    if (index == 0) {
        return;
    }
    const DictionaryEntry* entry = dictionary ? dictionary->lookup(group, element) : nullptr;
    // The second table is asked only when the dictionary has no entry, the same order as in
    // vrCode() and getExplanation().
    const TagInfo* current = entry ? nullptr : lookupCurrentEdition(group, element);
    if (entry == nullptr && current == nullptr) {
        // Neither table knows the tag, so the file's code is the only information there is and is
        // kept as it stands.
        keptVR = static_cast<std::uint8_t>(index);
        return;
    }
    const char* dictionaryVR = entry ? entry->vr.c_str() : current->vr;
    // A code refused here leaves an earlier kept VR in place; it does not reset it to none.
    if (allowsSeveralVRs(group, element) && isAlternativeTo(dictionaryVR, code)) {
        keptVR = static_cast<std::uint8_t>(index);
    }
}

// Needed beside setVR(), which refuses UN for a tag that either table knows.
void ElementBase::keepUnknownVR() { keptVR = static_cast<std::uint8_t>(vr::indexOf("UN")); }

void ElementBase::keepFileVR(const char* code) {
    const int index = vr::indexOf(code);
    // A file's SQ is read as items whatever the dictionary says; a value
    // the file gives another VR under a tag the dictionary knows as SQ is
    // kept below (its kind is not the dictionary's), so it is never taken
    // for an empty sequence.
    if (index == 0 || vr::isSequence(code)) {
        return;
    }
    // This is the VR in force now, including one that setVR() has already kept, so the order of
    // the two calls matters: the file's code is compared with the outcome of the earlier one.
    const char* dictionaryVR = vrCode();
    const std::optional<VR> carried = parseVR(code[0], code[1]);
    const std::optional<VR> known = dictionaryVR[0] != '\0' ? parseVR(dictionaryVR[0], dictionaryVR[1]) : std::nullopt;
    // Differences within one kind are left to the VR in force. A file's LO under a dictionary US
    // is text against numbers and is kept. If either code cannot be parsed, nothing changes.
    if (carried && known && traitsOf(*carried).kind != traitsOf(*known).kind) {
        keptVR = static_cast<std::uint8_t>(index);
    }
}

std::string ElementBase::getVR() const { return std::string(vrCode()); }

const char* ElementBase::vrCode() const {
    // A kept VR is tested first, so it wins over both tables; they are asked only when keptVR is
    // 0.
    if (keptVR != 0) {
        return isEncapsulatedPixelData(group, element, !items.empty()) ? "OB" : vr::codeAt(keptVR);
    }
    const DictionaryEntry* entry = dictionary ? dictionary->lookup(group, element) : nullptr;
    if (entry) {
        return entry->vr.c_str();
    }
    // Tags newer than the built-in table; getVR() and isSequenceVR() follow
    // from here.
    const TagInfo* current = lookupCurrentEdition(group, element);
    return current ? current->vr : "UN";
}

std::string ElementBase::getExplanation() const {
    const DictionaryEntry* entry = dictionary ? dictionary->lookup(group, element) : nullptr;
    if (entry) {
        return entry->name;
    }
    const TagInfo* current = lookupCurrentEdition(group, element);
    return current ? std::string(current->name) : std::string();
}

bool ElementBase::isStringVR() const { return vr::isText(vrCode()); }

bool ElementBase::isStringVR(const char* code) { return vr::isText(code); }

bool ElementBase::isSequenceVR() const { return vr::isSequence(vrCode()); }

bool ElementBase::isLongLengthVR() const { return vr::isLongLength(vrCode()); }

void ElementBase::setString(const char* text) {
    std::string value = text ? text : "";
    // "ABC" is stored as the four bytes "ABC " and "ABCD" as it is. A null text gives an empty
    // value of length 0.
    if (value.size() % 2 != 0) {
        value.push_back(' ');
    }
    setData(value.data(), static_cast<int>(value.size()));
}

void ElementBase::setUid(const char* text) {
    // An odd UID takes its terminating zero byte as the padding.
    const std::string value = text ? text : "";
    // The extra byte is the terminator that c_str() guarantees: "1.2.3" has 5 characters, so 6
    // bytes are stored, the last one 0x00, while "1.23" is stored as 4 bytes without it.
    const int count = static_cast<int>(value.size() + value.size() % 2);
    setData(value.c_str(), count);
}

namespace {

// The size tells getString() how to split a value into numbers. A code missing from the table is
// shown as hex bytes there, unless it is text.
struct NumericFormat {
    const char* code;
    int bytesPerValue;
};

// Tested in this order.
const NumericFormat numericFormats[] = {{"UL", 4}, {"US", 2}, {"SL", 4},
                                        {"SS", 2}, {"FL", 4}, {"FD", 8}};

// The code must be one from numericFormats: whatever matches none of the tests is read as an
// 8-byte FD, and bytes must hold that many.
std::string renderNumber(const char* code, const std::uint8_t* bytes) {
    if (std::strcmp(code, "UL") == 0) {
        return formatString("%u", static_cast<unsigned>(le::readUInt32(bytes)));
    }
    if (std::strcmp(code, "US") == 0) {
        return formatString("%u", static_cast<unsigned>(le::readUInt16(bytes)));
    }
    if (std::strcmp(code, "SL") == 0) {
        return formatString("%d", static_cast<int>(static_cast<std::int32_t>(le::readUInt32(bytes))));
    }
    if (std::strcmp(code, "SS") == 0) {
        // The cast to 16 bits comes first so that the sign is kept: the bytes FF FF give -1 here
        // and 65535 as US.
        return formatString("%d", static_cast<int>(static_cast<std::int16_t>(le::readUInt16(bytes))));
    }
    if (std::strcmp(code, "FL") == 0) {
        const std::uint32_t raw = le::readUInt32(bytes);
        float value;
        // Copies the bit pattern into the float; a plain conversion would turn the integer's
        // numeric value into a float instead.
        std::memcpy(&value, &raw, sizeof value);
        return formatString("%f", static_cast<double>(value));
    }
    const std::uint64_t raw = le::readUInt64(bytes);
    double value;
    std::memcpy(&value, &raw, sizeof value);
    return formatString("%f", value);
}

}  // namespace

std::string ElementBase::getString() const {
    const char* code = vrCode();
    const int valueLength = length();

    if (vr::isText(code)) {
        // Zero-filled, so positions a short file read did not deliver end the text.
        std::vector<char> buffer(static_cast<std::size_t>(valueLength) + 1, '\0');
        getPart(buffer.data(), 0, valueLength);
        // The string ends at the first zero byte, so the padding that setUid() adds disappears,
        // while the space that setString() adds stays in the result.
        return std::string(buffer.data());
    }

    for (const NumericFormat& format : numericFormats) {
        if (std::strcmp(code, format.code) != 0) {
            continue;
        }
        // Bytes that do not fill a whole number are left out: a US value of 5 bytes gives 2
        // numbers.
        const int count = valueLength / format.bytesPerValue;
        // The extra byte keeps the buffer from being empty for a value of length 0, which then
        // gives an empty string.
        std::vector<std::uint8_t> buffer(static_cast<std::size_t>(valueLength) + 1, 0);
        getPart(buffer.data(), 0, valueLength);
        std::string result;
        for (int i = 0; i < count; ++i) {
            if (i > 0) {
                result += '\\';
            }
            result += renderNumber(code, buffer.data() + i * format.bytesPerValue);
        }
        return result;
    }

    // Only the part to be shown is fetched, so a large value is not read in full. The bytes 01 0A
    // give "[01 0A]", and an empty value gives "[]".
    const int shown = std::min(valueLength, 10);
    std::uint8_t buffer[10] = {};
    getPart(buffer, 0, shown);
    std::string result = "[";
    for (int i = 0; i < shown; ++i) {
        if (i > 0) {
            result += ' ';
        }
        result += formatString("%02X", static_cast<unsigned>(buffer[i]));
    }
    result += ']';
    return result;
}

// ---- Element ----------------------------------------------------------------

Element::Element(std::uint16_t group, std::uint16_t element) : ElementBase(group, element), value() {}

Element::Element(std::uint16_t group, std::uint16_t element, const void* bytes, int count) : ElementBase(group, element), value(bytes, count) {}

// The base copies the tag and kept VR and clones the items; only the value is left to copy here.
Element::Element(const Element& other) : ElementBase(other), value(other.value) {}

// Goes through the copy constructor, so a clone follows the same rules for items and value as a
// copy.
std::unique_ptr<ElementBase> Element::clone() const { return std::make_unique<Element>(*this); }

Element::~Element() = default;

// The base class cannot reach the value, so both calls are needed to leave nothing of the old
// element behind. The dictionary reference is held until destruction.
void Element::clear() {
    ElementBase::clear();
    value.clear();
}

int Element::length() const { return value.length(); }

void Element::setData(const void* bytes, int count) { value.setData(bytes, count); }

const std::uint8_t* Element::data() { return value.data(); }

int Element::getPart(void* buffer, int offset, int count) const {
    return value.getPart(buffer, offset, count);
}

void Element::setFileValue(const DicomFile* file, int offset, int length) {
    value.setFileValue(file, offset, length);
}

void Element::setFileValue(const FileBackedValue& fileValue) { value.setFileValue(fileValue); }

void Element::setFileValue(std::shared_ptr<const std::string> path, std::uint64_t offset,
                        std::uint32_t length) {
    // The path was taken by value, so it can be moved on without another change to its reference
    // count.
    value.setFileValue(std::move(path), offset, length);
}

std::uint8_t* Element::allocateValue(std::uint32_t length) { return value.allocate(length); }

void Element::shareValue(const ByteBlock& block, std::size_t offset, std::uint32_t length) {
    value.shareSlice(block, offset, length);
}

}  // namespace kalep
