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

bool isOneOf(const std::string& vr, std::initializer_list<const char*> codes) {
    for (const char* code : codes) {
        if (vr == code) {
            return true;
        }
    }
    return false;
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
            break;
        }
        done += got;
    }
    bytes.resize(done);
    return bytes;
}

}  // namespace

ValueKind kindOfVR(const std::string& vr) {
    if (isOneOf(vr, {"AE", "AS", "CS", "DA", "DT", "LO", "LT", "SH", "ST", "TM", "UC", "UI", "UR", "UT"})) {
        return ValueKind::Text;
    }
    if (vr == "PN") return ValueKind::PersonName;
    if (vr == "DS") return ValueKind::DecimalString;
    if (vr == "IS") return ValueKind::IntegerString;
    if (isOneOf(vr, {"US", "SS", "UL", "SL", "SV", "UV"})) return ValueKind::Integer;
    if (isOneOf(vr, {"FL", "FD"})) return ValueKind::Real;
    if (vr == "AT") return ValueKind::AttributeTag;
    if (vr == "SQ") return ValueKind::Sequence;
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
    if (isOneOf(vr, {"US", "SS", "OW", "AT"})) return vr == "AT" ? 4 : 2;
    if (isOneOf(vr, {"UL", "SL", "FL", "OF", "OL"})) return 4;
    if (isOneOf(vr, {"FD", "OD", "SV", "UV", "OV"})) return 8;
    return 1;
}

std::vector<IntegerValue> decodeIntegers(const std::string& vr, const std::vector<std::uint8_t>& bytes) {
    std::vector<IntegerValue> values;
    const std::size_t unit = unitSize(vr);
    for (std::size_t at = 0; at + unit <= bytes.size(); at += unit) {
        const std::uint8_t* p = bytes.data() + at;
        IntegerValue value{false, 0, 0};
        if (vr == "US") {
            value.unsignedValue = readNumber<std::uint16_t>(p);
        } else if (vr == "UL") {
            value.unsignedValue = readNumber<std::uint32_t>(p);
        } else if (vr == "UV") {
            value.unsignedValue = readNumber<std::uint64_t>(p);
        } else {
            value.isSigned = true;
            if (vr == "SS") value.signedValue = readNumber<std::int16_t>(p);
            else if (vr == "SL") value.signedValue = readNumber<std::int32_t>(p);
            else value.signedValue = readNumber<std::int64_t>(p);
        }
        values.push_back(value);
    }
    return values;
}

std::vector<double> decodeReals(const std::string& vr, const std::vector<std::uint8_t>& bytes) {
    std::vector<double> values;
    const std::size_t unit = vr == "FL" ? 4 : 8;
    for (std::size_t at = 0; at + unit <= bytes.size(); at += unit) {
        if (unit == 4) {
            values.push_back(static_cast<double>(readNumber<float>(bytes.data() + at)));
        } else {
            values.push_back(readNumber<double>(bytes.data() + at));
        }
    }
    return values;
}

std::vector<std::uint32_t> decodeTags(const std::vector<std::uint8_t>& bytes) {
    std::vector<std::uint32_t> tags;
    for (std::size_t at = 0; at + 4 <= bytes.size(); at += 4) {
        const std::uint32_t group = readNumber<std::uint16_t>(bytes.data() + at);
        const std::uint32_t element = readNumber<std::uint16_t>(bytes.data() + at + 2);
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
    char text[16];
    std::snprintf(text, sizeof text, "(%04X,%04X)", group, element);
    return text;
}

std::string tagKey(std::uint16_t group, std::uint16_t element) {
    char text[16];
    std::snprintf(text, sizeof text, "%04X%04X", group, element);
    return text;
}

ReadDataSet readDataSet(const std::string& path, bool onDemand, bool lenient) {
    if (onDemand) {
        auto data = std::make_unique<kalep::OnDemandDicomData>();
        kalep::OnDemandFileReader reader;
        reader.setLenient(lenient);
        reader.open(*data, path.c_str());
        return {std::move(data), reader.getMode(), reader.isBigEndian(), reader.getReadIssues()};
    }
    auto data = std::make_unique<kalep::DicomData>();
    kalep::FileReader reader;
    reader.setLenient(lenient);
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
