// ImageAttributes: reading the group 0028 values of a data set and the
// consistency rules between them.

#include "kalep/image/ImageAttributes.h"

#include "kalep/Element.h"
#include "kalep/Exception.h"
#include "kalep/text/TextPadding.h"
#include "kalep/model/DataSet.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <limits>

namespace kalep {

namespace {

struct AttributeTag {
    std::uint16_t group;
    std::uint16_t element;
    const char* name;
};

constexpr AttributeTag samplesPerPixelTag{0x0028, 0x0002, "Samples per Pixel"};
constexpr AttributeTag photometricTag{0x0028, 0x0004, "Photometric Interpretation"};
constexpr AttributeTag planarTag{0x0028, 0x0006, "Planar Configuration"};
constexpr AttributeTag framesTag{0x0028, 0x0008, "Number of Frames"};
constexpr AttributeTag rowsTag{0x0028, 0x0010, "Rows"};
constexpr AttributeTag columnsTag{0x0028, 0x0011, "Columns"};
constexpr AttributeTag bitsAllocatedTag{0x0028, 0x0100, "Bits Allocated"};
constexpr AttributeTag bitsStoredTag{0x0028, 0x0101, "Bits Stored"};
constexpr AttributeTag highBitTag{0x0028, 0x0102, "High Bit"};
constexpr AttributeTag pixelRepresentationTag{0x0028, 0x0103, "Pixel Representation"};

[[noreturn]] void fail(const AttributeTag& tag, const std::string& what) {
    Exception error(formatString("ImageAttributes: %s (%04X,%04X) %s", tag.name, tag.group, tag.element,
                                 what.c_str()));
    error.setTag(tag.group, tag.element);
    throw error;
}

// The element of an attribute, null when absent.
const DataElement* findAttribute(const DataSet& data, const AttributeTag& tag) {
    return data.find(Tag(tag.group, tag.element));
}

// The value as the classic face renders it (text VRs undecoded up to a
// 0x00, binary numbers in decimal), which the parsing and the messages
// below have always used. The core's text() differs on purpose (it decodes
// by the character set, and its text VRs are not the classic list), so the
// stored element, which every DataElement is, gives it.
std::string renderedValue(const DataElement& element) {
    return static_cast<const ElementBase&>(element).getString();
}

// The single non-negative integer of an element (binary US, or text IS);
// nothing when the element is absent or empty.
bool readNumber(const DataSet& data, const AttributeTag& tag, std::uint32_t& number) {
    const DataElement* element = findAttribute(data, tag);
    if (element == nullptr || element->length() == 0) {
        return false;
    }
    const std::string text = withoutPadding(renderedValue(*element));
    if (text.empty()) {
        return false;
    }
    if (text.find('\\') != std::string::npos) {
        fail(tag, formatString("の値が複数あります: \"%s\"", text.c_str()));
    }
    errno = 0;
    char* end = nullptr;
    const long long value = std::strtoll(text.c_str(), &end, 10);
    if (errno != 0 || end == text.c_str() || *end != '\0' || value < 0 ||
        value > static_cast<long long>(std::numeric_limits<std::uint32_t>::max())) {
        fail(tag, formatString("の値が正しい整数ではありません: \"%s\"", text.c_str()));
    }
    number = static_cast<std::uint32_t>(value);
    return true;
}

std::uint32_t requiredNumber(const DataSet& data, const AttributeTag& tag) {
    std::uint32_t number = 0;
    if (!readNumber(data, tag, number)) {
        fail(tag, "がありません");
    }
    return number;
}

// The number of samples a photometric interpretation needs; 0 for a name
// that is not one.
std::uint32_t samplesOf(const std::string& photometric) {
    static const struct {
        const char* name;
        std::uint32_t samples;
    } table[] = {
        {"MONOCHROME1", 1},     {"MONOCHROME2", 1}, {"PALETTE COLOR", 1},   {"RGB", 3},
        {"YBR_FULL", 3},        {"YBR_FULL_422", 3}, {"YBR_PARTIAL_422", 3}, {"YBR_PARTIAL_420", 3},
        {"YBR_ICT", 3},         {"YBR_RCT", 3},      {"XYB", 3},             {"HSV", 3},
        {"ARGB", 4},            {"CMYK", 4},
    };
    for (const auto& entry : table) {
        if (photometric == entry.name) {
            return entry.samples;
        }
    }
    return 0;
}

}  // namespace

ImageAttributes::ImageAttributes(const Values& given) : values(given) {
    if (values.rows == 0 || values.rows > 0xFFFF) {
        fail(rowsTag, formatString("が範囲外です: %u", values.rows));
    }
    if (values.columns == 0 || values.columns > 0xFFFF) {
        fail(columnsTag, formatString("が範囲外です: %u", values.columns));
    }
    if (values.bitsAllocated != 1 && (values.bitsAllocated == 0 || values.bitsAllocated % 8 != 0 ||
                                      values.bitsAllocated > 64)) {
        fail(bitsAllocatedTag, formatString("は 1 か 8 の倍数(64 まで)でなければなりません: %u", values.bitsAllocated));
    }
    if (values.bitsStored == 0 || values.bitsStored > values.bitsAllocated) {
        fail(bitsStoredTag, formatString("%u が Bits Allocated %u と合いません", values.bitsStored,
                                         values.bitsAllocated));
    }
    // The stored bits must fit below the high bit and within the allocated
    // bits; High Bit = Bits Stored - 1 is the usual form, a higher one (bits
    // stored shifted up) is kept for older files.
    if (values.highBit + 1 < values.bitsStored || values.highBit >= values.bitsAllocated) {
        fail(highBitTag, formatString("%u が Bits Stored %u と Bits Allocated %u に合いません", values.highBit,
                                      values.bitsStored, values.bitsAllocated));
    }
    if (values.pixelRepresentation > 1) {
        fail(pixelRepresentationTag, formatString("は 0 か 1 でなければなりません: %u", values.pixelRepresentation));
    }
    if (values.samplesPerPixel != 1 && values.samplesPerPixel != 3 && values.samplesPerPixel != 4) {
        fail(samplesPerPixelTag, formatString("は 1、3、4 のいずれかでなければなりません: %u", values.samplesPerPixel));
    }
    if (values.planarConfiguration > 1) {
        fail(planarTag, formatString("は 0 か 1 でなければなりません: %u", values.planarConfiguration));
    }
    if (values.samplesPerPixel == 1) {
        values.planarConfiguration = 0;  // meaningless for one sample
    }
    values.photometricInterpretation = withoutPadding(values.photometricInterpretation);
    const std::uint32_t expected = samplesOf(values.photometricInterpretation);
    if (expected == 0) {
        fail(photometricTag, formatString("\"%s\" は知らない値です", values.photometricInterpretation.c_str()));
    }
    if (expected != values.samplesPerPixel) {
        fail(photometricTag, formatString("\"%s\" には Samples per Pixel %u が必要です(%u)",
                                          values.photometricInterpretation.c_str(), expected, values.samplesPerPixel));
    }
    if (values.bitsAllocated == 1 && values.samplesPerPixel != 1) {
        fail(bitsAllocatedTag, "1 は Samples per Pixel 1 の画像にしか使えません");
    }
    if (values.numberOfFrames == 0) {
        fail(framesTag, "は 1 以上でなければなりません");
    }
}

ImageAttributes ImageAttributes::fromData(const DataSet& data) {
    Values values;
    values.rows = requiredNumber(data, rowsTag);
    values.columns = requiredNumber(data, columnsTag);
    values.bitsAllocated = requiredNumber(data, bitsAllocatedTag);
    values.bitsStored = requiredNumber(data, bitsStoredTag);
    values.highBit = requiredNumber(data, highBitTag);
    values.pixelRepresentation = requiredNumber(data, pixelRepresentationTag);
    readNumber(data, samplesPerPixelTag, values.samplesPerPixel);
    readNumber(data, planarTag, values.planarConfiguration);
    readNumber(data, framesTag, values.numberOfFrames);
    const DataElement* photometric = findAttribute(data, photometricTag);
    if (photometric == nullptr || withoutPadding(renderedValue(*photometric)).empty()) {
        fail(photometricTag, "がありません");
    }
    values.photometricInterpretation = renderedValue(*photometric);
    return ImageAttributes(values);
}

std::uint64_t ImageAttributes::pixelCount() const {
    return static_cast<std::uint64_t>(values.rows) * values.columns;
}

std::uint32_t ImageAttributes::bytesPerSample() const { return values.bitsAllocated / 8; }

std::uint64_t ImageAttributes::frameSize() const {
    const std::uint64_t samples = pixelCount() * values.samplesPerPixel;
    if (values.bitsAllocated == 1) {
        return (samples + 7) / 8;
    }
    return samples * bytesPerSample();
}

}  // namespace kalep
