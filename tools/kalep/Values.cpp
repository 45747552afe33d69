// Value kinds, bytes and numbers for the kalep command.

#include "Values.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <exception>

namespace kalep_tool {

namespace {

constexpr std::uint16_t pixelDataGroup = 0x7FE0;
constexpr std::uint16_t pixelDataElement = 0x0010;

// Whether vr is one of the two-letter codes (compared letter by letter:
// this runs for every element shown).
bool isOneOf(const std::string& vr, std::initializer_list<const char*> codes) {
    if (vr.size() != 2) {
        return false;
    }
    for (const char* code : codes) {
        if (vr[0] == code[0] && vr[1] == code[1]) {
            return true;
        }
    }
    return false;
}

// Four upper-case hex digits of value at text.
void putHex16(char* text, std::uint16_t value) {
    static const char digits[] = "0123456789ABCDEF";
    text[0] = digits[(value >> 12) & 0xF];
    text[1] = digits[(value >> 8) & 0xF];
    text[2] = digits[(value >> 4) & 0xF];
    text[3] = digits[value & 0xF];
}

template <typename Number>
Number readNumber(const std::uint8_t* bytes) {
    // Values are little endian in memory whatever the file was.
    std::uint64_t bits = 0;
    for (std::size_t i = 0; i < sizeof(Number); ++i) {
        bits |= static_cast<std::uint64_t>(bytes[i]) << (8 * i);
    }
    Number number;
    if constexpr (sizeof(Number) == 1) {
        number = static_cast<Number>(bits);
    } else if constexpr (sizeof(Number) == 2) {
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

template <typename Holder>
std::vector<std::uint8_t> readAll(const Holder& holder, std::size_t limit) {
    const std::size_t wanted = std::min(static_cast<std::size_t>(holder.valueLength()), limit);
    std::vector<std::uint8_t> bytes(wanted);
    std::size_t done = 0;
    constexpr std::size_t chunk = 1 << 20;
    while (done < wanted) {
        const std::size_t got = holder.readValue(bytes.data() + done, done, std::min(chunk, wanted - done));
        if (got == 0) {
            // A value left in its file that the file no longer holds as it
            // was: an error, never a shorter value shown as if whole.
            throw std::runtime_error("a value can no longer be read from its file (it changed after it was read)");
        }
        done += got;
    }
    return bytes;
}

}  // namespace

ValueKind kindOfVR(const std::string& vr) {
    if (isOneOf(vr, {"AE", "AS", "CS", "DA", "DT", "LO", "LT", "SH", "ST", "TM", "UC", "UI", "UR", "UT"})) {
        return ValueKind::Text;
    }
    if (isOneOf(vr, {"PN"})) return ValueKind::PersonName;
    if (isOneOf(vr, {"DS"})) return ValueKind::DecimalString;
    if (isOneOf(vr, {"IS"})) return ValueKind::IntegerString;
    if (isOneOf(vr, {"US", "SS", "UL", "SL", "SV", "UV"})) return ValueKind::Integer;
    if (isOneOf(vr, {"FL", "FD"})) return ValueKind::Real;
    if (isOneOf(vr, {"AT"})) return ValueKind::AttributeTag;
    if (isOneOf(vr, {"SQ"})) return ValueKind::Sequence;
    return ValueKind::Binary;
}

bool holdsFragments(const kalep::ElementBase& element) {
    return element.groupID() == pixelDataGroup && element.elementID() == pixelDataElement &&
           element.getSequenceCount() > 0;
}

ValueKind kindOf(const kalep::ElementBase& element) {
    if (holdsFragments(element)) {
        return ValueKind::Fragments;
    }
    if (element.getSequenceCount() > 0) {
        return ValueKind::Sequence;
    }
    return kindOfVR(element.getVR());
}

std::vector<std::uint8_t> readValue(const kalep::ElementBase& element, std::size_t limit) {
    return readAll(element, limit);
}

std::vector<std::uint8_t> readValue(const kalep::SequenceBase& item, std::size_t limit) {
    return readAll(item, limit);
}

std::string trimPadding(const std::string& text, const std::string& vr) {
    std::size_t end = text.size();
    while (end > 0 && (text[end - 1] == ' ' || text[end - 1] == '\0')) {
        --end;
    }
    std::size_t start = 0;
    // Leading spaces are significant in the long texts only.
    if (!isOneOf(vr, {"LT", "ST", "UT"})) {
        while (start < end && text[start] == ' ') {
            ++start;
        }
    }
    return text.substr(start, end - start);
}

std::size_t unitSize(const std::string& vr) {
    if (isOneOf(vr, {"US", "SS", "OW", "AT"})) return isOneOf(vr, {"AT"}) ? 4 : 2;
    if (isOneOf(vr, {"UL", "SL", "FL", "OF", "OL"})) return 4;
    if (isOneOf(vr, {"FD", "OD", "SV", "UV", "OV"})) return 8;
    return 1;
}

std::vector<IntegerValue> decodeIntegers(const std::string& vr, const std::vector<std::uint8_t>& bytes) {
    return decodeIntegers(vr, bytes.data(), bytes.size());
}

std::vector<IntegerValue> decodeIntegers(const std::string& vr, const std::uint8_t* bytes, std::size_t count) {
    std::vector<IntegerValue> values;
    const std::size_t unit = unitSize(vr);
    values.reserve(count / unit);
    const bool us = isOneOf(vr, {"US"});
    const bool ul = isOneOf(vr, {"UL"});
    const bool uv = isOneOf(vr, {"UV"});
    const bool ss = isOneOf(vr, {"SS"});
    const bool sl = isOneOf(vr, {"SL"});
    for (std::size_t at = 0; at + unit <= count; at += unit) {
        const std::uint8_t* p = bytes + at;
        IntegerValue value{false, 0, 0};
        if (us) {
            value.unsignedValue = readNumber<std::uint16_t>(p);
        } else if (ul) {
            value.unsignedValue = readNumber<std::uint32_t>(p);
        } else if (uv) {
            value.unsignedValue = readNumber<std::uint64_t>(p);
        } else {
            value.isSigned = true;
            if (ss) value.signedValue = readNumber<std::int16_t>(p);
            else if (sl) value.signedValue = readNumber<std::int32_t>(p);
            else value.signedValue = readNumber<std::int64_t>(p);
        }
        values.push_back(value);
    }
    return values;
}

std::vector<double> decodeReals(const std::string& vr, const std::vector<std::uint8_t>& bytes) {
    return decodeReals(vr, bytes.data(), bytes.size());
}

std::vector<double> decodeReals(const std::string& vr, const std::uint8_t* bytes, std::size_t count) {
    std::vector<double> values;
    const std::size_t unit = isOneOf(vr, {"FL"}) ? 4 : 8;
    values.reserve(count / unit);
    for (std::size_t at = 0; at + unit <= count; at += unit) {
        if (unit == 4) {
            values.push_back(static_cast<double>(readNumber<float>(bytes + at)));
        } else {
            values.push_back(readNumber<double>(bytes + at));
        }
    }
    return values;
}

std::vector<std::uint32_t> decodeTags(const std::vector<std::uint8_t>& bytes) {
    return decodeTags(bytes.data(), bytes.size());
}

std::vector<std::uint32_t> decodeTags(const std::uint8_t* bytes, std::size_t count) {
    std::vector<std::uint32_t> tags;
    tags.reserve(count / 4);
    for (std::size_t at = 0; at + 4 <= count; at += 4) {
        const std::uint32_t group = readNumber<std::uint16_t>(bytes + at);
        const std::uint32_t element = readNumber<std::uint16_t>(bytes + at + 2);
        tags.push_back(group << 16 | element);
    }
    return tags;
}

std::string formatReal(double value) {
    char text[64];
    const auto result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
}

std::string tagText(std::uint16_t group, std::uint16_t element) {
    char text[11] = {'(', 0, 0, 0, 0, ',', 0, 0, 0, 0, ')'};
    putHex16(text + 1, group);
    putHex16(text + 6, element);
    return std::string(text, sizeof text);
}

std::string tagKey(std::uint16_t group, std::uint16_t element) {
    char text[8];
    putHex16(text, group);
    putHex16(text + 4, element);
    return std::string(text, sizeof text);
}

ReadDataSet readDataSet(const std::string& path, bool onDemand, bool lenient, std::uint64_t inflateLimit) {
    if (onDemand) {
        auto data = std::make_unique<kalep::OnDemandDicomData>();
        kalep::OnDemandFileReader reader;
        reader.setLenient(lenient);
        reader.setInflateLimit(inflateLimit);
        reader.open(*data, path.c_str());
        return {std::move(data), reader.getMode(), reader.isBigEndian(), reader.getReadIssues()};
    }
    auto data = std::make_unique<kalep::DicomData>();
    kalep::FileReader reader;
    reader.setLenient(lenient);
    reader.setInflateLimit(inflateLimit);
    reader.open(data.get(), path.c_str());
    return {std::move(data), reader.getMode(), reader.isBigEndian(), reader.getReadIssues()};
}

std::string messageOf(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const kalep::Exception& exception) {
        return exception.getMessage();
    } catch (const std::exception& exception) {
        return exception.what();
    } catch (...) {
        return "unknown error";
    }
}

}  // namespace kalep_tool
