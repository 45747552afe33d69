// render: stored samples to shown pixels. Grey images go through a table
// from every stored value to its output (built once a frame) when Bits
// Stored is 16 or less and the frame has at least as many samples as the
// table entries, or the modality is a LUT; else value by value.

#include "kalep/image/Render.h"

#include "kalep/Element.h"
#include "kalep/Exception.h"
#include "kalep/text/TextPadding.h"
#include "kalep/model/DataSet.h"
#include "kalep/image/ImageFrames.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <utility>
#include <string>

namespace kalep {

namespace {

struct Tag {
    std::uint16_t group;
    std::uint16_t element;
    const char* name;
};

constexpr Tag windowCenterTag{0x0028, 0x1050, "Window Center"};
constexpr Tag windowWidthTag{0x0028, 0x1051, "Window Width"};
constexpr Tag voiFunctionTag{0x0028, 0x1056, "VOI LUT Function"};
constexpr Tag interceptTag{0x0028, 0x1052, "Rescale Intercept"};
constexpr Tag slopeTag{0x0028, 0x1053, "Rescale Slope"};
constexpr Tag modalityLutTag{0x0028, 0x3000, "Modality LUT Sequence"};
constexpr Tag voiLutTag{0x0028, 0x3010, "VOI LUT Sequence"};
constexpr Tag lutDescriptorTag{0x0028, 0x3002, "LUT Descriptor"};
constexpr Tag lutDataTag{0x0028, 0x3006, "LUT Data"};
constexpr Tag presentationShapeTag{0x2050, 0x0020, "Presentation LUT Shape"};
constexpr Tag presentationLutTag{0x2050, 0x0010, "Presentation LUT Sequence"};
constexpr Tag sharedGroupsTag{0x5200, 0x9229, "Shared Functional Groups Sequence"};
constexpr Tag perFrameGroupsTag{0x5200, 0x9230, "Per-frame Functional Groups Sequence"};
constexpr Tag pixelTransformationTag{0x0028, 0x9145, "Pixel Value Transformation Sequence"};
constexpr Tag frameVoiTag{0x0028, 0x9132, "Frame VOI LUT Sequence"};
constexpr Tag bitsAllocatedTag{0x0028, 0x0100, "Bits Allocated"};
constexpr Tag photometricTag{0x0028, 0x0004, "Photometric Interpretation"};

const Tag paletteDescriptorTags[3] = {{0x0028, 0x1101, "Red Palette Color Lookup Table Descriptor"},
                                      {0x0028, 0x1102, "Green Palette Color Lookup Table Descriptor"},
                                      {0x0028, 0x1103, "Blue Palette Color Lookup Table Descriptor"}};
const Tag paletteDataTags[3] = {{0x0028, 0x1201, "Red Palette Color Lookup Table Data"},
                                {0x0028, 0x1202, "Green Palette Color Lookup Table Data"},
                                {0x0028, 0x1203, "Blue Palette Color Lookup Table Data"}};
const Tag segmentedDataTags[3] = {{0x0028, 0x1221, "Segmented Red Palette Color Lookup Table Data"},
                                  {0x0028, 0x1222, "Segmented Green Palette Color Lookup Table Data"},
                                  {0x0028, 0x1223, "Segmented Blue Palette Color Lookup Table Data"}};

[[noreturn]] void fail(const Tag& tag, const std::string& what) {
    Exception error(formatString("Render: %s (%04X,%04X) %s", tag.name, tag.group, tag.element, what.c_str()));
    error.setTag(tag.group, tag.element);
    throw error;
}

// The element of the tag when it has a value or items, else null.
const DataElement* present(const DataSet* data, const Tag& tag) {
    if (data == nullptr) {
        return nullptr;
    }
    const DataElement* element = data->find(kalep::Tag(tag.group, tag.element));
    return element != nullptr && (element->length() > 0 || !element->items().empty() || element->fragmentCount() > 0)
               ? element
               : nullptr;
}

// The value as the classic face renders it (text VRs undecoded up to a
// 0x00, binary numbers in decimal): the form the number parsing and the
// messages below take. The core's text() decodes by the character set and
// has another list of text VRs, so the stored element, which every
// DataElement is, gives it.
std::string renderedValue(const DataElement& element) { return static_cast<const ElementBase&>(element).getString(); }

// The bytes of a value that is 32 bits long at most.
std::uint32_t lengthOf(const DataElement& element) { return static_cast<std::uint32_t>(element.length()); }

// The backslash-separated decimal numbers of a text (DS, IS) or numeric value.
std::vector<double> numbers(const DataElement& element, const Tag& tag) {
    std::vector<double> values;
    const std::string text = renderedValue(element);
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\\', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        const std::string part = withoutPadding(text.substr(start, end - start));
        errno = 0;
        char* stop = nullptr;
        const double value = std::strtod(part.c_str(), &stop);
        if (part.empty() || errno != 0 || *stop != '\0' || !std::isfinite(value)) {
            fail(tag, formatString("の値が数ではありません: \"%s\"", part.c_str()));
        }
        values.push_back(value);
        start = end + 1;
    }
    return values;
}

bool number(const DataSet* data, const Tag& tag, double& value) {
    const DataElement* element = present(data, tag);
    if (element == nullptr) {
        return false;
    }
    value = numbers(*element, tag).front();
    return true;
}

const DataSet* firstItem(const DataSet* data, const Tag& tag) {
    const DataElement* element = present(data, tag);
    return element != nullptr && !element->items().empty() ? &element->items()[0] : nullptr;
}

// The first item of a functional group macro for a frame: the frame's own
// item of the per-frame groups, else the shared groups.
const DataSet* functionalGroup(const DataSet& data, std::uint32_t frame, const Tag& macro) {
    if (const DataElement* perFrame = present(&data, perFrameGroupsTag)) {
        if (frame < perFrame->items().size()) {
            if (const DataSet* item = firstItem(&perFrame->items()[frame], macro)) {
                return item;
            }
        }
    }
    return firstItem(firstItem(&data, sharedGroupsTag), macro);
}

// The 16-bit words of a value, in host order.
std::vector<std::uint16_t> words(const DataElement& element, bool bigEndian) {
    const std::uint32_t length = lengthOf(element);
    std::vector<std::uint8_t> bytes(length);
    if (length > 0) {
        element.read(bytes.data(), 0, length);
    }
    std::vector<std::uint16_t> result(length / 2);
    for (std::size_t i = 0; i < result.size(); ++i) {
        const std::uint8_t low = bytes[2 * i + (bigEndian ? 1 : 0)];
        const std::uint8_t high = bytes[2 * i + (bigEndian ? 0 : 1)];
        result[i] = static_cast<std::uint16_t>(low | (high << 8));
    }
    return result;
}

std::vector<std::uint8_t> rawBytes(const DataElement& element) {
    std::vector<std::uint8_t> bytes(lengthOf(element));
    if (!bytes.empty()) {
        element.read(bytes.data(), 0, bytes.size());
    }
    return bytes;
}

// A lookup table: entries for the inputs first .. first + size - 1; inputs
// outside take the first or last entry.
struct Lut {
    std::int64_t first = 0;
    std::uint32_t bits = 16;
    std::vector<std::uint16_t> entries;

    std::uint16_t operator()(double x) const {
        const double index = std::floor(x) - static_cast<double>(first);
        if (index <= 0) {
            return entries.front();
        }
        if (index >= static_cast<double>(entries.size() - 1)) {
            return entries.back();
        }
        return entries[static_cast<std::size_t>(index)];
    }
    double maximum() const { return std::ldexp(1.0, static_cast<int>(bits)) - 1; }
};

struct Descriptor {
    std::uint32_t count;
    std::int64_t first;
    std::uint32_t bits;
};

Descriptor readDescriptor(const DataElement& element, const Tag& tag, bool bigEndian, bool signedFirst) {
    const std::vector<std::uint16_t> values = words(element, bigEndian);
    if (values.size() != 3) {
        fail(tag, formatString("は 3 つの値でなければなりません(%u バイト)", lengthOf(element)));
    }
    Descriptor d;
    d.count = values[0] == 0 ? 65536u : values[0];
    d.first = signedFirst ? static_cast<std::int16_t>(values[1]) : values[1];
    d.bits = values[2];
    return d;
}

// Whether a descriptor's first mapped value is signed: SS when the element
// says so, else as the pixel data are.
bool signedDescriptor(const DataElement& element, bool pixelsSigned) {
    const VR vr = element.vr();
    return vr == VR::SS || (vr != VR::US && pixelsSigned);
}

// A modality or VOI LUT item: LUT Descriptor and LUT Data. Entries of 8 bits
// or less may come one a byte or one a word; any other length disagrees.
Lut readLut(const DataSet& item, bool bigEndian, bool pixelsSigned) {
    const DataElement* descriptor = present(&item, lutDescriptorTag);
    if (descriptor == nullptr) {
        fail(lutDescriptorTag, "がありません");
    }
    const Descriptor d = readDescriptor(*descriptor, lutDescriptorTag, bigEndian,
                                        signedDescriptor(*descriptor, pixelsSigned));
    if (d.bits < 1 || d.bits > 16) {
        fail(lutDescriptorTag, formatString("の項目のビット数 %u は 1 から 16 でなければなりません", d.bits));
    }
    const DataElement* data = present(&item, lutDataTag);
    if (data == nullptr) {
        fail(lutDataTag, "がありません");
    }
    Lut lut;
    lut.first = d.first;
    lut.bits = d.bits;
    const std::uint32_t length = lengthOf(*data);
    if (length == 2ull * d.count) {
        lut.entries = words(*data, bigEndian);
    } else if (d.bits <= 8 && (length == d.count || length == d.count + 1ull)) {
        const std::vector<std::uint8_t> bytes = rawBytes(*data);
        lut.entries.assign(bytes.begin(), bytes.begin() + d.count);
    } else {
        fail(lutDataTag, formatString("の %u バイトが LUT Descriptor の %u 項目(%u ビット)と合いません", length,
                                      d.count, d.bits));
    }
    return lut;
}

enum class VoiFunction { Linear, LinearExact, Sigmoid };

VoiFunction voiFunctionOf(const DataSet* data) {
    const DataElement* element = present(data, voiFunctionTag);
    if (element == nullptr) {
        return VoiFunction::Linear;
    }
    const std::string name = withoutPadding(renderedValue(*element));
    if (name == "LINEAR") return VoiFunction::Linear;
    if (name == "LINEAR_EXACT") return VoiFunction::LinearExact;
    if (name == "SIGMOID") return VoiFunction::Sigmoid;
    fail(voiFunctionTag, formatString("\"%s\" は知らない値です", name.c_str()));
}

// The VOI stage: a window (and its function), a LUT, or the frame's range.
struct Voi {
    enum class Kind { Window, Lut, MinMax } kind = Kind::MinMax;
    double center = 0;
    double width = 0;
    VoiFunction function = VoiFunction::Linear;
    Lut lut;

    // x (a modality value) to 0..1.
    double operator()(double x) const {
        switch (kind) {
        case Kind::Lut:
            return std::min(1.0, lut(x) / lut.maximum());
        case Kind::Window:
        case Kind::MinMax:
            break;
        }
        switch (function) {
        case VoiFunction::Linear:
            if (x <= center - 0.5 - (width - 1) / 2) return 0;
            if (x > center - 0.5 + (width - 1) / 2) return 1;
            return (x - (center - 0.5)) / (width - 1) + 0.5;
        case VoiFunction::LinearExact:
            if (x <= center - width / 2) return 0;
            if (x > center + width / 2) return 1;
            return (x - center) / width + 0.5;
        case VoiFunction::Sigmoid:
            break;
        }
        return 1 / (1 + std::exp(-4 * (x - center) / width));
    }
};

void checkWidth(const Voi& voi, const Tag& tag) {
    if (voi.function == VoiFunction::Linear && !(voi.width >= 1)) {
        fail(tag, formatString("は VOI LUT Function LINEAR では 1 以上でなければなりません: %g", voi.width));
    }
    if (!(voi.width > 0)) {
        fail(tag, formatString("は 0 より大きくなければなりません: %g", voi.width));
    }
}

// Window pair index of a data set or a Frame VOI LUT item; false when it
// has no window.
bool readWindow(const DataSet* data, std::uint32_t index, Voi& voi) {
    const DataElement* centers = present(data, windowCenterTag);
    const DataElement* widths = present(data, windowWidthTag);
    if (centers == nullptr && widths == nullptr) {
        return false;
    }
    if (centers == nullptr) fail(windowCenterTag, "がありません(Window Width はあります)");
    if (widths == nullptr) fail(windowWidthTag, "がありません(Window Center はあります)");
    const std::vector<double> c = numbers(*centers, windowCenterTag);
    const std::vector<double> w = numbers(*widths, windowWidthTag);
    if (index >= c.size() || index >= w.size()) {
        fail(windowCenterTag, formatString("に %u 番目の窓がありません(%zu 個)", index + 1, std::min(c.size(), w.size())));
    }
    voi.kind = Voi::Kind::Window;
    voi.center = c[index];
    voi.width = w[index];
    voi.function = voiFunctionOf(data);
    checkWidth(voi, windowWidthTag);
    return true;
}

bool readVoiLut(const DataSet& data, std::uint32_t index, bool bigEndian, bool pixelsSigned, Voi& voi) {
    const DataElement* sequence = present(&data, voiLutTag);
    if (sequence == nullptr || sequence->items().empty()) {
        return false;
    }
    const std::size_t luts = sequence->items().size();
    if (index >= luts) {
        fail(voiLutTag, formatString("に %u 番目の LUT がありません(%d 個)", index + 1, static_cast<int>(luts)));
    }
    voi.kind = Voi::Kind::Lut;
    // A VOI LUT's first mapped value is signed when the modality values can be.
    voi.lut = readLut(sequence->items()[index], bigEndian, pixelsSigned);
    return true;
}

// Stored values of a decoded frame, one per sample, in the frame's order.
std::vector<std::int64_t> storedValues(const std::vector<std::uint8_t>& bytes, const ImageAttributes& a) {
    const std::uint64_t count = a.pixelCount() * a.samplesPerPixel();
    std::vector<std::int64_t> values(count);
    const std::uint32_t shift = a.highBit() + 1 - a.bitsStored();
    const std::uint64_t mask = a.bitsStored() >= 64 ? ~0ull : (1ull << a.bitsStored()) - 1;
    const std::uint64_t signBit = 1ull << (a.bitsStored() - 1);
    const std::uint32_t width = a.bytesPerSample();
    if (a.bitsAllocated() == 1) {
        for (std::uint64_t i = 0; i < count; ++i) {
            values[i] = (bytes[i / 8] >> (i % 8)) & 1;
        }
        return values;
    }
    if (width > 4) {
        fail(bitsAllocatedTag, formatString("%u の画像はまだ表示できません", a.bitsAllocated()));
    }
    for (std::uint64_t i = 0; i < count; ++i) {
        std::uint64_t raw = 0;
        for (std::uint32_t b = 0; b < width; ++b) {
            raw |= static_cast<std::uint64_t>(bytes[i * width + b]) << (8 * b);
        }
        raw = (raw >> shift) & mask;
        std::int64_t value = static_cast<std::int64_t>(raw);
        if (a.isSigned() && (raw & signBit) != 0) {
            value -= static_cast<std::int64_t>(mask) + 1;
        }
        values[i] = value;
    }
    return values;
}

struct Modality {
    bool useLut = false;
    double slope = 1;
    double intercept = 0;
    Lut lut;
    double operator()(double stored) const { return useLut ? lut(stored) : stored * slope + intercept; }
};

Modality readModality(const DataSet& data, std::uint32_t frame, bool bigEndian, bool pixelsSigned) {
    Modality modality;
    if (const DataSet* item = firstItem(&data, modalityLutTag)) {
        modality.useLut = true;
        modality.lut = readLut(*item, bigEndian, pixelsSigned);
        return modality;
    }
    const DataSet* source = functionalGroup(data, frame, pixelTransformationTag);
    if (source == nullptr) {
        source = &data;
    }
    number(source, slopeTag, modality.slope);
    number(source, interceptTag, modality.intercept);
    if (modality.slope == 0) {
        fail(slopeTag, "は 0 であってはなりません");
    }
    return modality;
}

std::uint8_t toByte(double unit) { return static_cast<std::uint8_t>(std::lround(std::min(1.0, std::max(0.0, unit)) * 255)); }

// Sample index of a bitmap set from unit (0..1, clamped), at the bitmap's
// bits (16-bit samples most significant byte first).
void putUnit(Bitmap& bitmap, std::size_t index, double unit) {
    const double clamped = std::min(1.0, std::max(0.0, unit));
    if (bitmap.bitsPerSample == 16) {
        const auto value = static_cast<std::uint16_t>(std::lround(clamped * 65535));
        bitmap.pixels[2 * index] = static_cast<std::uint8_t>(value >> 8);
        bitmap.pixels[2 * index + 1] = static_cast<std::uint8_t>(value & 0xFF);
    } else {
        bitmap.pixels[index] = static_cast<std::uint8_t>(std::lround(clamped * 255));
    }
}

Bitmap renderGrey(const DataSet& data, const ImageAttributes& a, std::uint32_t frame,
                  const std::vector<std::int64_t>& stored, const RenderOptions& options, bool bigEndian) {
    const Modality modality = readModality(data, frame, bigEndian, a.isSigned());
    const std::int64_t storedMin = a.isSigned() ? -(std::int64_t{1} << (a.bitsStored() - 1)) : 0;
    const std::int64_t storedMax =
        a.isSigned() ? (std::int64_t{1} << (a.bitsStored() - 1)) - 1 : (std::int64_t{1} << a.bitsStored()) - 1;
    // A table of every stored value pays when the frame has more pixels than
    // the table entries (or for a modality LUT, whose range it gives).
    const std::uint64_t tableSize = static_cast<std::uint64_t>(storedMax - storedMin + 1);
    const bool tabled = a.bitsStored() <= 16 && (modality.useLut || tableSize <= stored.size());
    std::vector<double> modalityTable;
    if (tabled) {
        modalityTable.resize(static_cast<std::size_t>(storedMax - storedMin + 1));
        for (std::int64_t s = storedMin; s <= storedMax; ++s) {
            modalityTable[static_cast<std::size_t>(s - storedMin)] = modality(static_cast<double>(s));
        }
    }
    auto modalityOf = [&](std::int64_t s) {
        return tabled ? modalityTable[static_cast<std::size_t>(s - storedMin)] : modality(static_cast<double>(s));
    };

    std::string photometric = a.photometricInterpretation();
    bool invert = photometric == "MONOCHROME1";
    // A Presentation LUT Sequence gives the shown levels of the VOI output
    // range itself: it takes the place of the shape and of MONOCHROME1's
    // inversion (a file that needs one has it in its entries).
    const DataSet* presentationItem = options.sixteenBit ? nullptr : firstItem(&data, presentationLutTag);
    Lut presentation;
    if (presentationItem != nullptr) {
        presentation = readLut(*presentationItem, bigEndian, false);
        invert = false;
    } else if (const DataElement* shape = present(&data, presentationShapeTag)) {
        const std::string name = withoutPadding(renderedValue(*shape));
        if (name == "INVERSE") {
            invert = true;
        } else if (name != "IDENTITY") {
            fail(presentationShapeTag, formatString("\"%s\" は知らない値です", name.c_str()));
        }
    }

    Bitmap bitmap;
    bitmap.width = a.columns();
    bitmap.height = a.rows();
    bitmap.channels = 1;
    const std::size_t count = stored.size();

    if (options.sixteenBit) {
        double low = std::numeric_limits<double>::infinity();
        double high = -low;
        if (tabled) {
            for (double m : modalityTable) {
                low = std::min(low, m);
                high = std::max(high, m);
            }
        } else {
            const double ends[2] = {modality(static_cast<double>(storedMin)), modality(static_cast<double>(storedMax))};
            low = std::min(ends[0], ends[1]);
            high = std::max(ends[0], ends[1]);
        }
        const double span = high > low ? high - low : 1;
        bitmap.bitsPerSample = 16;
        bitmap.pixels.resize(count * 2);
        for (std::size_t i = 0; i < count; ++i) {
            double unit = (modalityOf(stored[i]) - low) / span;
            if (invert) unit = 1 - unit;
            const auto value = static_cast<std::uint16_t>(std::lround(std::min(1.0, std::max(0.0, unit)) * 65535));
            bitmap.pixels[2 * i] = static_cast<std::uint8_t>(value >> 8);
            bitmap.pixels[2 * i + 1] = static_cast<std::uint8_t>(value & 0xFF);
        }
        return bitmap;
    }

    Voi voi;
    const DataSet* frameVoi = functionalGroup(data, frame, frameVoiTag);
    // A VOI LUT's first mapped value is signed when the modality values can be.
    const bool lutSigned = a.isSigned() || modality.intercept < 0;
    switch (options.voi) {
    case VoiChoice::Explicit:
        voi.kind = Voi::Kind::Window;
        voi.center = options.center;
        voi.width = options.width;
        checkWidth(voi, windowWidthTag);
        break;
    case VoiChoice::Window:
        if (!readWindow(frameVoi, options.windowIndex, voi) && !readWindow(&data, options.windowIndex, voi)) {
            fail(windowCenterTag, "がありません");
        }
        break;
    case VoiChoice::Lut:
        // The frame's own VOI LUT (in its Frame VOI LUT Sequence item) first.
        if (!(frameVoi != nullptr && readVoiLut(*frameVoi, options.lutIndex, bigEndian, lutSigned, voi)) &&
            !readVoiLut(data, options.lutIndex, bigEndian, lutSigned, voi)) {
            fail(voiLutTag, "がありません");
        }
        break;
    case VoiChoice::FromFile:
        // The frame's window, else the frame's LUT, else the data set's.
        if (!readWindow(frameVoi, 0, voi) && !(frameVoi != nullptr && readVoiLut(*frameVoi, 0, bigEndian, lutSigned, voi)) &&
            !readWindow(&data, 0, voi)) {
            readVoiLut(data, 0, bigEndian, lutSigned, voi);
        }
        break;
    case VoiChoice::MinMax:
        break;
    }
    if (voi.kind == Voi::Kind::MinMax) {
        double low = std::numeric_limits<double>::infinity();
        double high = -low;
        for (std::int64_t s : stored) {
            const double m = modalityOf(s);
            low = std::min(low, m);
            high = std::max(high, m);
        }
        // A window whose ends are the extremes: LINEAR with these maps the
        // minimum to black and the maximum to white exactly.
        voi.center = (low + high + 1) / 2;
        voi.width = high - low + 1;
        voi.function = VoiFunction::Linear;
    }

    const double presentationLast = static_cast<double>(presentation.entries.size()) - 1;
    auto shown = [&](std::int64_t s) {
        double unit = voi(modalityOf(s));
        if (invert) {
            unit = 1 - unit;
        }
        if (presentationItem != nullptr) {
            // The VOI output range is the LUT's input range, whatever its
            // first mapped value says.
            const auto index = static_cast<std::size_t>(std::lround(std::min(1.0, std::max(0.0, unit)) * presentationLast));
            unit = presentation.entries[index] / presentation.maximum();
        }
        return toByte(unit);
    };
    bitmap.pixels.resize(count);
    if (tabled) {
        std::vector<std::uint8_t> table(modalityTable.size());
        for (std::int64_t s = storedMin; s <= storedMax; ++s) {
            table[static_cast<std::size_t>(s - storedMin)] = shown(s);
        }
        for (std::size_t i = 0; i < count; ++i) {
            bitmap.pixels[i] = table[static_cast<std::size_t>(stored[i] - storedMin)];
        }
    } else {
        for (std::size_t i = 0; i < count; ++i) {
            bitmap.pixels[i] = shown(stored[i]);
        }
    }
    return bitmap;
}

// A segmented palette expanded: discrete runs (opcode 0), linear ramps from
// the last value (opcode 1) and indirect segments (opcode 2: that many
// segments again, from a byte offset into the data). Indirect segments may
// nest a few levels; more, or more entries than the descriptor says, is
// refused, so a loop of references ends.
class SegmentExpander {
public:
    SegmentExpander(const std::vector<std::uint16_t>& segments, std::uint32_t count, const Tag& tag)
        : segments(segments), count(count), tag(tag) {}

    std::vector<std::uint16_t> expand() {
        run(0, std::numeric_limits<std::size_t>::max(), 0);
        if (entries.size() != count) {
            fail(tag, formatString("の %zu 項目が Descriptor の %u 項目と合いません", entries.size(), count));
        }
        return std::move(entries);
    }

private:
    std::uint16_t word(std::size_t at) const {
        if (at >= segments.size()) {
            fail(tag, formatString("の区間 (位置 %zu) が途中で終わっています", at));
        }
        return segments[at];
    }

    // Interprets up to segmentCount segments from word position at; the
    // top level runs to the end of the data.
    void run(std::size_t at, std::size_t segmentCount, int depth) {
        std::size_t n = 0;
        for (; n < segmentCount && at < segments.size(); ++n) {
            // Empty segments add nothing; a bound on the segments read
            // keeps references that repeat them from running for long.
            if (++steps > maximumSteps) {
                fail(tag, "の区間が多すぎます");
            }
            const std::uint16_t opcode = word(at);
            const std::uint32_t length = word(at + 1);
            if (opcode == 0) {
                need(length);
                for (std::uint32_t k = 0; k < length; ++k) {
                    entries.push_back(word(at + 2 + k));
                }
                at += 2 + length;
            } else if (opcode == 1) {
                if (entries.empty()) {
                    fail(tag, "の直線区間の前に値がありません");
                }
                need(length);
                const double start = entries.back();
                const double end = word(at + 2);
                for (std::uint32_t k = 1; k <= length; ++k) {
                    entries.push_back(static_cast<std::uint16_t>(std::lround(start + (end - start) * k / length)));
                }
                at += 3;
            } else if (opcode == 2) {
                if (depth >= 4) {
                    fail(tag, "の間接区間の入れ子が深すぎます");
                }
                const std::uint32_t offset = static_cast<std::uint32_t>(word(at + 2)) |
                                             static_cast<std::uint32_t>(word(at + 3)) << 16;
                if (offset % 2 != 0 || offset / 2 >= segments.size()) {
                    fail(tag, formatString("の間接区間の位置 %u がデータの外です", offset));
                }
                run(offset / 2, length, depth + 1);
                at += 4;
            } else {
                fail(tag, formatString("に知らない区間の種類 %u があります", opcode));
            }
        }
        if (segmentCount != std::numeric_limits<std::size_t>::max() && n < segmentCount) {
            fail(tag, formatString("の間接区間が %zu 区間を指しますが %zu 区間で終わっています", segmentCount, n));
        }
    }

    void need(std::uint32_t more) const {
        if (entries.size() + more > count) {
            fail(tag, formatString("が Descriptor の %u 項目を超えます", count));
        }
    }

    static constexpr std::size_t maximumSteps = 1u << 20;

    const std::vector<std::uint16_t>& segments;
    std::uint32_t count;
    Tag tag;
    std::vector<std::uint16_t> entries;
    std::size_t steps = 0;
};

Bitmap renderPalette(const DataSet& data, const ImageAttributes& a, const std::vector<std::int64_t>& stored,
                     bool bigEndian, bool sixteenBit) {
    Lut channels[3];
    for (int c = 0; c < 3; ++c) {
        const DataElement* descriptor = present(&data, paletteDescriptorTags[c]);
        if (descriptor == nullptr) {
            fail(paletteDescriptorTags[c], "がありません");
        }
        const Descriptor d = readDescriptor(*descriptor, paletteDescriptorTags[c], bigEndian,
                                            signedDescriptor(*descriptor, a.isSigned()));
        if (d.bits != 8 && d.bits != 16) {
            fail(paletteDescriptorTags[c], formatString("の項目のビット数 %u は 8 か 16 でなければなりません", d.bits));
        }
        Lut& lut = channels[c];
        lut.first = d.first;
        lut.bits = d.bits;
        if (const DataElement* table = present(&data, paletteDataTags[c])) {
            const std::uint32_t length = lengthOf(*table);
            if (d.bits == 8 && length >= d.count && length < 2ull * d.count) {
                // 8-bit entries packed one a byte.
                const std::vector<std::uint8_t> bytes = rawBytes(*table);
                lut.entries.assign(bytes.begin(), bytes.begin() + d.count);
            } else if (length >= 2ull * d.count) {
                lut.entries = words(*table, bigEndian);
                lut.entries.resize(d.count);
                if (d.bits == 8) {
                    // One 8-bit entry a word: the value is in the low byte,
                    // or in the high byte when every low byte is 0.
                    const bool high = std::all_of(lut.entries.begin(), lut.entries.end(),
                                                  [](std::uint16_t e) { return (e & 0xFF) == 0; });
                    for (std::uint16_t& e : lut.entries) {
                        e = static_cast<std::uint16_t>(high ? e >> 8 : e & 0xFF);
                    }
                }
            } else {
                fail(paletteDataTags[c], formatString("の %u バイトは Descriptor の %u 項目(%u ビット)に足りません",
                                                      length, d.count, d.bits));
            }
        } else if (const DataElement* segmented = present(&data, segmentedDataTags[c])) {
            const std::vector<std::uint16_t> segments = words(*segmented, bigEndian);
            lut.entries = SegmentExpander(segments, d.count, segmentedDataTags[c]).expand();
        } else {
            fail(paletteDataTags[c], "がありません");
        }
    }
    Bitmap bitmap;
    bitmap.width = a.columns();
    bitmap.height = a.rows();
    bitmap.channels = 3;
    bitmap.bitsPerSample = sixteenBit ? 16 : 8;
    bitmap.pixels.resize(stored.size() * 3 * (sixteenBit ? 2 : 1));
    for (std::size_t i = 0; i < stored.size(); ++i) {
        for (int c = 0; c < 3; ++c) {
            const double entry = channels[c](static_cast<double>(stored[i]));
            putUnit(bitmap, 3 * i + static_cast<std::size_t>(c), entry / channels[c].maximum());
        }
    }
    return bitmap;
}

// photometric: as the frames were decoded (a codec may have made YCbCr RGB).
Bitmap renderColour(const ImageAttributes& a, const std::string& photometric,
                    const std::vector<std::int64_t>& stored, bool sixteenBit) {
    const bool ybr = photometric == "YBR_FULL" || photometric == "YBR_FULL_422";
    if (!ybr && photometric != "RGB") {
        fail(photometricTag, formatString("\"%s\" の画像はまだ表示できません", photometric.c_str()));
    }
    const double maximum = std::ldexp(1.0, static_cast<int>(a.bitsStored())) - 1;
    const double half = std::ldexp(1.0, static_cast<int>(a.bitsStored()) - 1);
    Bitmap bitmap;
    bitmap.width = a.columns();
    bitmap.height = a.rows();
    bitmap.channels = 3;
    bitmap.bitsPerSample = sixteenBit ? 16 : 8;
    bitmap.pixels.resize(stored.size() * (sixteenBit ? 2 : 1));
    for (std::size_t i = 0; i + 2 < stored.size(); i += 3) {
        // Colour samples are unsigned whatever Pixel Representation says.
        const double s0 = static_cast<double>(stored[i] & static_cast<std::int64_t>(maximum));
        const double s1 = static_cast<double>(stored[i + 1] & static_cast<std::int64_t>(maximum));
        const double s2 = static_cast<double>(stored[i + 2] & static_cast<std::int64_t>(maximum));
        double rgb[3] = {s0, s1, s2};
        if (ybr) {
            rgb[0] = s0 + 1.402 * (s2 - half);
            rgb[1] = s0 - 0.344136 * (s1 - half) - 0.714136 * (s2 - half);
            rgb[2] = s0 + 1.772 * (s1 - half);
        }
        for (int c = 0; c < 3; ++c) {
            putUnit(bitmap, i + static_cast<std::size_t>(c), rgb[c] / maximum);
        }
    }
    return bitmap;
}

// An overlay attribute's tag in group group (60xx).
Tag overlayTag(std::uint16_t group, std::uint16_t element, const char* name) { return Tag{group, element, name}; }

std::uint32_t overlayNumber(const DataSet& data, const Tag& tag, std::uint32_t fallback, bool required) {
    const DataElement* element = present(&data, tag);
    if (element == nullptr) {
        if (required) fail(tag, "がありません");
        return fallback;
    }
    const double value = numbers(*element, tag).front();
    if (value < 0 || value > 0xFFFF || value != std::floor(value)) {
        fail(tag, formatString("の値が範囲外です: %g", value));
    }
    return static_cast<std::uint32_t>(value);
}

// Draws the overlay planes (groups 6000-601E with Overlay Data) that belong
// to frame over the bitmap, in white. Overlay Origin counts from 1 and may
// place the plane partly outside the image; that part is not drawn.
void drawOverlays(const DataSet& data, std::uint32_t frame, Bitmap& bitmap) {
    for (std::uint16_t group = 0x6000; group <= 0x601E; group = static_cast<std::uint16_t>(group + 2)) {
        const Tag dataTag = overlayTag(group, 0x3000, "Overlay Data");
        const DataElement* overlay = present(&data, dataTag);
        if (overlay == nullptr) {
            continue;
        }
        const std::uint32_t rows = overlayNumber(data, overlayTag(group, 0x0010, "Overlay Rows"), 0, true);
        const std::uint32_t columns = overlayNumber(data, overlayTag(group, 0x0011, "Overlay Columns"), 0, true);
        const Tag bitsTag = overlayTag(group, 0x0100, "Overlay Bits Allocated");
        if (overlayNumber(data, bitsTag, 1, false) != 1) {
            fail(bitsTag, "は 1 でなければなりません");
        }
        const std::uint32_t frames = overlayNumber(data, overlayTag(group, 0x0015, "Number of Frames in Overlay"), 1, false);
        const std::uint32_t firstFrame = overlayNumber(data, overlayTag(group, 0x0051, "Image Frame Origin"), 1, false);
        if (frame + 1 < firstFrame || frame + 1 >= static_cast<std::uint64_t>(firstFrame) + std::max(1u, frames)) {
            continue;
        }
        long long originRow = 1;
        long long originColumn = 1;
        const Tag originTag = overlayTag(group, 0x0050, "Overlay Origin");
        if (const DataElement* origin = present(&data, originTag)) {
            const std::vector<double> values = numbers(*origin, originTag);
            if (values.size() != 2) fail(originTag, "は 2 つの値でなければなりません");
            originRow = static_cast<long long>(values[0]);
            originColumn = static_cast<long long>(values[1]);
        }
        const std::uint64_t bitCount = static_cast<std::uint64_t>(rows) * columns;
        const std::uint64_t firstBit = bitCount * (frame + 1 - firstFrame);
        if ((firstBit + bitCount + 7) / 8 > lengthOf(*overlay)) {
            fail(dataTag, formatString("の %u バイトは Overlay Rows %u x Columns %u に足りません",
                                       lengthOf(*overlay), rows, columns));
        }
        const std::vector<std::uint8_t> bits = rawBytes(*overlay);
        const std::uint32_t sampleBytes = bitmap.bitsPerSample / 8;
        for (std::uint32_t r = 0; r < rows; ++r) {
            const long long y = originRow - 1 + r;
            if (y < 0 || y >= static_cast<long long>(bitmap.height)) continue;
            for (std::uint32_t c = 0; c < columns; ++c) {
                const long long x = originColumn - 1 + c;
                const std::uint64_t bit = firstBit + static_cast<std::uint64_t>(r) * columns + c;
                if (x < 0 || x >= static_cast<long long>(bitmap.width) || ((bits[bit / 8] >> (bit % 8)) & 1) == 0) {
                    continue;
                }
                const std::size_t at = (static_cast<std::size_t>(y) * bitmap.width + static_cast<std::size_t>(x)) *
                                       bitmap.channels * sampleBytes;
                std::fill(bitmap.pixels.begin() + static_cast<std::ptrdiff_t>(at),
                          bitmap.pixels.begin() + static_cast<std::ptrdiff_t>(at + bitmap.channels * sampleBytes), 0xFF);
            }
        }
    }
}

Bitmap renderFrame(const DataSet& data, std::uint32_t frame, const RenderOptions& options) {
    const ImageFrames frames(data);
    const ImageAttributes& a = frames.attributes();
    const std::vector<std::uint8_t> bytes = frames.frame(frame, SampleLayout::Interleaved);
    const std::vector<std::int64_t> stored = storedValues(bytes, a);
    const std::string uid = withoutPadding(data.meta().transferSyntaxUid);
    const bool bigEndian = uid == "1.2.840.10008.1.2.2";
    const std::string photometric = frames.decodedPhotometric();
    if (photometric == "MONOCHROME1" || photometric == "MONOCHROME2") {
        return renderGrey(data, a, frame, stored, options, bigEndian);
    }
    if (photometric == "PALETTE COLOR") {
        return renderPalette(data, a, stored, bigEndian, options.sixteenBit);
    }
    return renderColour(a, photometric, stored, options.sixteenBit);
}

}  // namespace

Bitmap render(const DataSet& data, std::uint32_t frame, const RenderOptions& options) {
    Bitmap bitmap = renderFrame(data, frame, options);
    if (options.overlays) {
        drawOverlays(data, frame, bitmap);
    }
    return bitmap;
}

}  // namespace kalep
