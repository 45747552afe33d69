// DataElement: the typed reading of a stored element. Nothing is decoded
// until asked for; numbers and text come from the value bytes each time.

#include "kalep/model/DataElement.h"

#include "kalep/text/CharacterSet.h"
#include "kalep/Element.h"
#include "kalep/Sequence.h"
#include "kalep/text/TextPadding.h"
#include "kalep/ValueStorage.h"
#include "kalep/model/DataSet.h"
#include "kalep/core/Error.h"
#include "kalep/model/NumberBytes.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <type_traits>

namespace kalep {

// The cast is unchecked. It holds only while every DataElement is the base part of an ElementBase,
// so no other class may derive from DataElement.
const ElementBase& DataElement::stored() const { return static_cast<const ElementBase&>(*this); }

ElementBase& DataElement::stored() { return static_cast<ElementBase&>(*this); }

Tag DataElement::tag() const { return Tag(stored().groupID(), stored().elementID()); }

VR DataElement::vr() const {
    const char* code = stored().vrCode();
    // A null or empty code, or one parseVR does not know, ends up as UN, so callers always get a
    // usable VR. The first character is tested before the second is read.
    const std::optional<VR> parsed = code != nullptr && code[0] != '\0' ? parseVR(code[0], code[1]) : std::nullopt;
    return parsed.value_or(VR::UN);
}

std::uint64_t DataElement::length() const { return stored().valueLength(); }

DataElement::Kind DataElement::kind() const {
    // The VR is tested before the item count, so that an SQ without items is still Items and not
    // an empty Bytes value.
    if (vr() == VR::SQ) {
        return Kind::Items;
    }
    if (stored().getSequenceCount() == 0) {
        return Kind::Bytes;
    }
    // Only Pixel Data holds fragments; items under any other tag (a UN value
    // of undefined length, read as the sequence it is) are a sequence's.
    return tag() == Tag(0x7FE0, 0x0010) ? Kind::Fragments : Kind::Items;
}

ItemRange<const DataSet, DataElement::ItemList> DataElement::items() const {
    // The range keeps a pointer to its list, so the empty list must be static: a local one would
    // be gone by the time the caller iterates.
    static const ItemList none;
    return ItemRange<const DataSet, ItemList>(kind() == Kind::Items ? *stored().getSequences() : none);
}

ItemRange<DataSet, DataElement::ItemList> DataElement::items() {
    static const ItemList none;
    return ItemRange<DataSet, ItemList>(kind() == Kind::Items ? *stored().getSequences() : none);
}

std::size_t DataElement::fragmentCount() const {
    // Other kinds count as zero fragments, so the index tests in the three methods below also
    // refuse every index on an element that holds plain bytes or items.
    return kind() == Kind::Fragments ? static_cast<std::size_t>(stored().getSequenceCount()) : 0;
}

namespace {

Error unreadable(Tag tag, const std::string& what) {
    Error error(Errc::Io, what);
    error.withTag(tag);
    return error;
}

Error malformed(Tag tag, const std::string& what) {
    Error error(Errc::Malformed, what);
    error.withTag(tag);
    return error;
}

// Reads a complete value or throws: a short read becomes an Io error carrying the tag, and the
// file path where there is one, so a partly filled buffer never reaches the caller. bytes() and
// fragment() both go through here.
std::vector<std::uint8_t> wholeValue(const ValueStorage& value, Tag tag) {
    std::vector<std::uint8_t> bytes(value.valueLength());
    // An empty value needs no read, so it succeeds without touching the storage.
    if (bytes.empty()) {
        return bytes;
    }
    if (value.readValue(bytes.data(), 0, bytes.size()) != bytes.size()) {
        const std::string* path = value.backingFilePath();
        Error error = unreadable(tag, "the value of " + std::to_string(bytes.size()) + " bytes cannot be read");
        if (path != nullptr) {
            error.withPath(*path);
        }
        throw error;
    }
    return bytes;
}

}  // namespace

std::vector<std::uint8_t> DataElement::fragment(std::size_t index) const {
    if (index >= fragmentCount()) {
        throw Error(Errc::NotFound, "there is no fragment " + std::to_string(index)).withTag(tag());
    }
    return wholeValue(stored().getSequence(static_cast<unsigned>(index))->getValue(), tag());
}

std::uint64_t DataElement::fragmentLength(std::size_t index) const {
    if (index >= fragmentCount()) {
        throw Error(Errc::NotFound, "there is no fragment " + std::to_string(index)).withTag(tag());
    }
    return stored().getSequence(static_cast<unsigned>(index))->valueLength();
}

std::size_t DataElement::readFragment(std::size_t index, void* buffer, std::uint64_t offset, std::size_t count) const {
    if (index >= fragmentCount()) {
        throw Error(Errc::NotFound, "there is no fragment " + std::to_string(index)).withTag(tag());
    }
    // A short read is reported through the count and does not throw, unlike in fragment(), so the
    // caller has to compare it with what was asked for.
    return stored().getSequence(static_cast<unsigned>(index))->readValue(buffer, offset, count);
}

std::vector<std::uint8_t> DataElement::bytes() const { return wholeValue(stored().getValue(), tag()); }

std::size_t DataElement::read(void* buffer, std::uint64_t offset, std::size_t count) const {
    return stored().readValue(buffer, offset, count);
}

bool DataElement::inMemory() const { return stored().getValue().isInMemory(); }

const std::uint8_t* DataElement::memoryBytes() const {
    const ValueStorage& value = stored().getValue();
    // Null means that the value is not in memory; read() and bytes() work in both cases.
    return value.isInMemory() ? value.data() : nullptr;
}

CharacterSet DataElement::characterSet() const {
    // The character set comes from the owning data set. An element in no data set falls back to a
    // default CharacterSet, so the same bytes may decode differently once it is added to one.
    return owner_ != nullptr ? owner_->characterSet() : CharacterSet();
}

namespace {

// In these VRs a backslash is an ordinary character of the text, so text() and texts() must not
// split at it.
bool holdsOneValue(VR vr) { return vr == VR::LT || vr == VR::ST || vr == VR::UT || vr == VR::UR; }

void requireText(const DataElement& element) {
    if (traitsOf(element.vr()).kind != VRKind::Text) {
        throw malformed(element.tag(), "the VR " + std::string(codeOf(element.vr())) + " does not hold text");
    }
}

}  // namespace

std::string DataElement::text() const {
    requireText(*this);
    const std::vector<std::uint8_t> raw = bytes();
    const DecodedText decoded = characterSet().decode(raw.data(), raw.size(), std::string(codeOf(vr())));
    if (holdsOneValue(vr())) {
        return withoutTrailingPadding(decoded.text);
    }
    // Each value loses its padding; the values stay joined by '\'.
    const std::vector<std::string> values = texts();
    std::string joined;
    // Empty values keep their place: the three values A, empty and B join to A\\B, with both
    // separators.
    for (std::size_t i = 0; i < values.size(); ++i) {
        joined += (i ? "\\" : "") + values[i];
    }
    return joined;
}

std::vector<std::string> DataElement::texts() const {
    requireText(*this);
    const std::vector<std::uint8_t> raw = bytes();
    // A value of zero bytes has no values at all; without this test the loop below would give one
    // empty string.
    if (raw.empty()) {
        return {};
    }
    // Decoding has to come before the split: in multi-byte character sets such as Shift_JIS the
    // second byte of a character can be 0x5C, the code of the backslash, and splitting the raw
    // bytes would cut that character in two.
    const DecodedText decoded = characterSet().decode(raw.data(), raw.size(), std::string(codeOf(vr())));
    if (holdsOneValue(vr())) {
        return {withoutTrailingPadding(decoded.text)};
    }
    std::vector<std::string> values;
    std::size_t start = 0;
    const std::string& text = decoded.text;
    // Each pass takes the text up to the next backslash, the last pass the rest. A\\B gives A, an
    // empty value and B, and a backslash at the very end gives a last empty value, so an index
    // into the result is the position in the element.
    for (;;) {
        const std::size_t stop = text.find('\\', start);
        const std::string value = text.substr(start, stop == std::string::npos ? std::string::npos : stop - start);
        // PN and UC lose only the padding at the end, so spaces at the front of a value stay part
        // of it.
        values.push_back(vr() == VR::PN || vr() == VR::UC ? withoutTrailingPadding(value) : withoutPadding(value));
        if (stop == std::string::npos) {
            break;
        }
        start = stop + 1;
    }
    return values;
}

namespace {

// One value as the widest form of its kind, so that each T converts once
// with its own range check.
struct Number {
    // Tells which one of the three fields below holds the value; the other two stay 0 and must not
    // be read.
    enum Kind { Signed, Unsigned, Real } kind;
    std::int64_t signedValue = 0;
    std::uint64_t unsignedValue = 0;
    double realValue = 0;
};

template <class Raw>
Raw littleEndianAt(const std::uint8_t* bytes) {
    return fromLittleEndian<Raw>(bytes);
}

// Decodes one value. The caller must have checked the VR with holdsBinaryNumbers() and must
// provide binarySize(vr) readable bytes at the pointer.
Number binaryNumber(VR vr, const std::uint8_t* at) {
    Number n{Number::Signed};
    switch (vr) {
        // Assigning the kind replaces the whole struct and zeroes its fields, so it has to come
        // before the value is stored. The signed cases keep the kind set at the top.
        case VR::OB: n = {Number::Unsigned}; n.unsignedValue = at[0]; break;
        case VR::US: case VR::OW: n = {Number::Unsigned}; n.unsignedValue = littleEndianAt<std::uint16_t>(at); break;
        case VR::SS: n.signedValue = littleEndianAt<std::int16_t>(at); break;
        case VR::UL: case VR::OL: n = {Number::Unsigned}; n.unsignedValue = littleEndianAt<std::uint32_t>(at); break;
        case VR::SL: n.signedValue = littleEndianAt<std::int32_t>(at); break;
        case VR::UV: case VR::OV: n = {Number::Unsigned}; n.unsignedValue = littleEndianAt<std::uint64_t>(at); break;
        case VR::SV: n.signedValue = littleEndianAt<std::int64_t>(at); break;
        case VR::FL: case VR::OF: n = {Number::Real}; n.realValue = littleEndianAt<float>(at); break;
        case VR::FD: case VR::OD: n = {Number::Real}; n.realValue = littleEndianAt<double>(at); break;
        default: break;
    }
    return n;
}

// The step from one value to the next. It has to agree with the width binaryNumber() reads for the
// same VR, and it is used as a divisor, so callers check holdsBinaryNumbers() first.
std::size_t binarySize(VR vr) { return vr == VR::OB ? 1 : traitsOf(vr).valueSize; }

// This list and the cases of binaryNumber() belong together: a VR added only here would read as 0
// for every value.
bool holdsBinaryNumbers(VR vr) {
    switch (vr) {
        case VR::OB: case VR::US: case VR::OW: case VR::SS: case VR::UL: case VR::OL: case VR::SL:
        case VR::UV: case VR::OV: case VR::SV: case VR::FL: case VR::OF: case VR::FD: case VR::OD:
            return true;
        default:
            return false;
    }
}

Number textNumber(const DataElement& element, const std::string& value) {
    // strtoll and strtod set errno on a range error but do not clear it on success, so an older
    // error would otherwise be taken for theirs.
    errno = 0;
    char* end = nullptr;
    Number n{Number::Real};
    if (element.vr() == VR::IS) {
        const long long parsed = std::strtoll(value.c_str(), &end, 10);
        // Accepted only if the whole string was used and fits. "12" ends here as a signed 12; for
        // "12.0" strtoll stops at the point and strtod below gives the real 12.0.
        if (end != value.c_str() && *end == '\0' && errno == 0) {
            n = {Number::Signed};
            n.signedValue = parsed;
            return n;
        }
        // Some writers put a decimal point into IS: read as a real, which
        // converts to an integer only if whole.
    }
    n.realValue = std::strtod(value.c_str(), &end);
    // errno is not cleared between the two parses, so an IS too large for long long still carries
    // ERANGE here and is refused, even though strtod could hold it approximately.
    if (value.empty() || end == value.c_str() || *end != '\0' || errno == ERANGE) {
        throw malformed(element.tag(), "\"" + value + "\" is not a number");
    }
    return n;
}

// Turns the wide form into T, or throws Malformed when an integer type cannot hold the value
// exactly.
template <class T>
T convert(const DataElement& element, const Number& n) {
    const auto outOfRange = [&element]() {
        return malformed(element.tag(), "a value does not fit the type asked for");
    };
    if constexpr (std::is_floating_point_v<T>) {
        switch (n.kind) {
            // Large integers are rounded to the nearest value T has: 16777217 read as float
            // becomes 16777216.
            case Number::Signed: return static_cast<T>(n.signedValue);
            case Number::Unsigned: return static_cast<T>(n.unsignedValue);
            case Number::Real: return static_cast<T>(n.realValue);
        }
        return T{};
    } else {
        switch (n.kind) {
            case Number::Signed:
                if constexpr (std::is_signed_v<T>) {
                    if (n.signedValue < std::numeric_limits<T>::min() || n.signedValue > std::numeric_limits<T>::max())
                        throw outOfRange();
                } else {
                    // The sign is tested first, because the cast would turn -1 into
                    // 18446744073709551615, which an unsigned 64-bit T would accept.
                    if (n.signedValue < 0 || static_cast<std::uint64_t>(n.signedValue) > std::numeric_limits<T>::max())
                        throw outOfRange();
                }
                return static_cast<T>(n.signedValue);
            case Number::Unsigned:
                // For int8_t the limit is 127, so an OB byte of 127 passes and one of 200 throws.
                if (n.unsignedValue > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) throw outOfRange();
                return static_cast<T>(n.unsignedValue);
            case Number::Real:
                // Only finite whole numbers pass: 12.0 converts and 12.5 throws. The upper test is
                // "at least max + 1" because the largest 64-bit integers have no exact double: for
                // a signed 64-bit T the bound comes out as 2 to the power 63, which is itself
                // refused. For int8_t it is 128, so 127.0 still passes.
                if (!std::isfinite(n.realValue) || std::floor(n.realValue) != n.realValue ||
                    n.realValue < static_cast<double>(std::numeric_limits<T>::min()) ||
                    n.realValue >= static_cast<double>(std::numeric_limits<T>::max()) + 1.0)
                    throw outOfRange();
                return static_cast<T>(n.realValue);
        }
        return T{};
    }
}

std::vector<Number> allNumbers(const DataElement& element) {
    const VR vr = element.vr();
    std::vector<Number> numbers;
    if (vr == VR::IS || vr == VR::DS) {
        for (const std::string& value : element.texts()) {
            // Empty text values are left out, so positions here count only the filled ones: 1\\3
            // gives two numbers, with 3 at index 1, while texts() has it at index 2.
            if (!value.empty()) {
                numbers.push_back(textNumber(element, value));
            }
        }
        return numbers;
    }
    // This must come before binarySize() is used, since the size of other VRs need not be one to
    // divide by.
    if (!holdsBinaryNumbers(vr)) {
        throw malformed(element.tag(), "the VR " + std::string(codeOf(vr)) + " does not hold numbers");
    }
    const std::vector<std::uint8_t> raw = element.bytes();
    const std::size_t size = binarySize(vr);
    // With a whole number of values the loop below cannot read past the end: 6 bytes of US are
    // three values, 7 bytes throw.
    if (raw.size() % size != 0) {
        throw malformed(element.tag(), "the value of " + std::to_string(raw.size()) + " bytes is no whole number of " +
                                           std::to_string(size) + "-byte values");
    }
    numbers.reserve(raw.size() / size);
    for (std::size_t at = 0; at < raw.size(); at += size) {
        numbers.push_back(binaryNumber(vr, raw.data() + at));
    }
    return numbers;
}

}  // namespace

// Binary VRs take a short way that reads and converts just the value asked for; IS, DS and the VRs
// without numbers go through allNumbers(), which parses or refuses.
template <class T>
std::optional<T> DataElement::number(std::size_t index) const {
    const VR v = vr();
    if (holdsBinaryNumbers(v)) {
        // One value read, not the whole element: Pixel Data may be large.
        const std::size_t size = binarySize(v);
        if (length() % size != 0) {
            throw malformed(tag(), "the value of " + std::to_string(length()) + " bytes is no whole number of " +
                                       std::to_string(size) + "-byte values");
        }
        // Eight bytes hold the widest forms binaryNumber() reads, the 64-bit integers and double.
        std::uint8_t raw[8];
        // Comparing with the count of values keeps the multiplication below from overflowing on a
        // huge index. Six bytes of US are three values: index 2 reads at offset 4, index 3 is
        // absent, and an empty value has no index at all.
        if (static_cast<std::uint64_t>(index) >= length() / size) {
            return std::nullopt;
        }
        // A short read would leave part of raw unset, so it throws and nothing is decoded.
        if (read(raw, static_cast<std::uint64_t>(index) * size, size) != size) {
            throw unreadable(tag(), "the value cannot be read");
        }
        return convert<T>(*this, binaryNumber(v, raw));
    }
    // A text value can only be found by splitting the whole element, so a malformed number at
    // another index throws here too, even if the one asked for is good.
    const std::vector<Number> all = allNumbers(*this);
    if (index >= all.size()) {
        return std::nullopt;
    }
    return convert<T>(*this, all[index]);
}

// All or nothing: a single value that does not fit T throws, and no partial list is returned. An
// element without values gives an empty vector.
template <class T>
std::vector<T> DataElement::numbers() const {
    const std::vector<Number> all = allNumbers(*this);
    std::vector<T> converted;
    converted.reserve(all.size());
    for (const Number& n : all) {
        converted.push_back(convert<T>(*this, n));
    }
    return converted;
}

std::vector<Tag> DataElement::tagValues() const {
    if (vr() != VR::AT) {
        throw malformed(tag(), "the VR " + std::string(codeOf(vr())) + " does not hold tags");
    }
    const std::vector<std::uint8_t> raw = bytes();
    if (raw.size() % 4 != 0) {
        throw malformed(tag(), "an AT value of " + std::to_string(raw.size()) + " bytes is no whole number of tags");
    }
    std::vector<Tag> values;
    for (std::size_t at = 0; at < raw.size(); at += 4) {
        // A tag is stored as two 16-bit numbers, group first, each little endian: the bytes 28 00
        // 10 00 give (0028,0010). Read as one 32-bit number, the two halves would change places.
        values.emplace_back(littleEndianAt<std::uint16_t>(raw.data() + at),
                            littleEndianAt<std::uint16_t>(raw.data() + at + 2));
    }
    return values;
}

namespace {

// The shared first step of the typed text readers. A different VR throws, even another text VR,
// while an index past the values is nullopt. Empty values count here, since texts() keeps them.
std::optional<std::string> valueAt(const DataElement& element, VR wanted, std::size_t index) {
    if (element.vr() != wanted) {
        throw malformed(element.tag(), "the VR is " + std::string(codeOf(element.vr())) + ", not " +
                                           std::string(codeOf(wanted)));
    }
    const std::vector<std::string> values = element.texts();
    if (index >= values.size()) {
        return std::nullopt;
    }
    return values[index];
}

}  // namespace

std::optional<PersonName> DataElement::personName(std::size_t index) const {
    const std::optional<std::string> value = valueAt(*this, VR::PN, index);
    // An empty value that is present is still parsed as a name; only an index past the values
    // gives nullopt. The date and time readers treat both cases as absent.
    return value ? std::optional<PersonName>(PersonName::parse(*value)) : std::nullopt;
}

// Parsed needs a static parse() whose result is an optional; what is used only in the error
// message.
template <class Parsed>
static std::optional<Parsed> parsedAt(const DataElement& element, VR vr, std::size_t index, const char* what) {
    const std::optional<std::string> value = valueAt(element, vr, index);
    // An empty value counts as absent and is no error. In a DA value of 20240101\\20240103, index
    // 1 gives nullopt and index 2 the second date; only text that parse() refuses throws.
    if (!value || value->empty()) {
        return std::nullopt;
    }
    std::optional<Parsed> parsed = Parsed::parse(*value);
    if (!parsed) {
        throw malformed(element.tag(), "\"" + *value + "\" is not a valid " + what);
    }
    return parsed;
}

std::optional<Date> DataElement::date(std::size_t index) const { return parsedAt<Date>(*this, VR::DA, index, "date"); }

std::optional<Time> DataElement::time(std::size_t index) const { return parsedAt<Time>(*this, VR::TM, index, "time"); }

std::optional<DateTime> DataElement::dateTime(std::size_t index) const {
    return parsedAt<DateTime>(*this, VR::DT, index, "date and time");
}

// The number types the typed calls are made for.
template std::optional<std::int8_t> DataElement::number<std::int8_t>(std::size_t) const;
// The template bodies are in this source file, so code elsewhere links only with the types listed
// here, and a new type needs a line for number and one for numbers. long and long long are
// distinct types even where they have the same size, so both are listed; std::int64_t is normally
// one of them, and listing it as well would be a duplicate.
template std::optional<std::uint8_t> DataElement::number<std::uint8_t>(std::size_t) const;
template std::optional<std::int16_t> DataElement::number<std::int16_t>(std::size_t) const;
template std::optional<std::uint16_t> DataElement::number<std::uint16_t>(std::size_t) const;
template std::optional<std::int32_t> DataElement::number<std::int32_t>(std::size_t) const;
template std::optional<std::uint32_t> DataElement::number<std::uint32_t>(std::size_t) const;
template std::optional<long> DataElement::number<long>(std::size_t) const;
template std::optional<unsigned long> DataElement::number<unsigned long>(std::size_t) const;
template std::optional<long long> DataElement::number<long long>(std::size_t) const;
template std::optional<unsigned long long> DataElement::number<unsigned long long>(std::size_t) const;
template std::optional<float> DataElement::number<float>(std::size_t) const;
template std::optional<double> DataElement::number<double>(std::size_t) const;
template std::vector<std::int8_t> DataElement::numbers<std::int8_t>() const;
template std::vector<std::uint8_t> DataElement::numbers<std::uint8_t>() const;
template std::vector<std::int16_t> DataElement::numbers<std::int16_t>() const;
template std::vector<std::uint16_t> DataElement::numbers<std::uint16_t>() const;
template std::vector<std::int32_t> DataElement::numbers<std::int32_t>() const;
template std::vector<std::uint32_t> DataElement::numbers<std::uint32_t>() const;
template std::vector<long> DataElement::numbers<long>() const;
template std::vector<unsigned long> DataElement::numbers<unsigned long>() const;
template std::vector<long long> DataElement::numbers<long long>() const;
template std::vector<unsigned long long> DataElement::numbers<unsigned long long>() const;
template std::vector<float> DataElement::numbers<float>() const;
template std::vector<double> DataElement::numbers<double>() const;

}  // namespace kalep
