#pragma once
// ByteBuilder assembles DICOM bytes for test fixtures, little endian, exactly
// as written: tags, explicit and implicit element headers, whole elements,
// items, delimiters, fragments, the preamble with "DICM" and a file meta
// group. It never pads or fixes anything on its own, so a test can build
// malformed input as easily as well-formed input; the text()/uid() helpers
// pad values to even length when a test wants a well-formed value.
//
// Typical use:
//   ByteBuilder b;
//   b.partTen("1.2.840.10008.1.2.1")
//    .explicitElement(0x0010, 0x0010, "PN", text("Doe^John"))
//    .writeFile(path);

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <vector>

namespace kalep_test {

using Bytes = std::vector<std::uint8_t>;

// The undefined length, FFFFFFFFH.
constexpr std::uint32_t kUndefinedLength = 0xFFFFFFFFu;

// Transfer syntaxes used throughout the tests.
constexpr const char* kImplicitLittle = "1.2.840.10008.1.2";
constexpr const char* kExplicitLittle = "1.2.840.10008.1.2.1";
constexpr const char* kExplicitBig = "1.2.840.10008.1.2.2";
constexpr const char* kDeflated = "1.2.840.10008.1.2.1.99";
constexpr const char* kJpegLossless = "1.2.840.10008.1.2.4.70";

// A text value padded with a space to even length.
inline std::string text(std::string value) {
    if (value.size() % 2 != 0) value.push_back(' ');
    return value;
}

// A UID value padded with 0x00 to even length.
inline std::string uid(std::string value) {
    if (value.size() % 2 != 0) value.push_back('\0');
    return value;
}

// n bytes, each `fill`.
inline std::string filled(std::size_t n, char fill = '\0') { return std::string(n, fill); }

// Little-endian numbers as value bytes.
inline std::string le16(std::uint16_t v) {
    return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
}
inline std::string le32(std::uint32_t v) {
    return std::string{static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF),
                       static_cast<char>((v >> 16) & 0xFF), static_cast<char>(v >> 24)};
}

// The explicit-VR codes whose header has two reserved bytes and a 32-bit
// length (the standard set).
inline bool isLongFormVR(const char* vr) {
    static const char* const codes[] = {"OB", "OD", "OF", "OL", "OV", "OW", "SQ",
                                        "SV", "UC", "UN", "UR", "UT", "UV"};
    for (const char* code : codes) {
        if (vr[0] == code[0] && vr[1] == code[1]) return true;
    }
    return false;
}

class ByteBuilder {
public:
    ByteBuilder() = default;

    // ---- raw bytes ----------------------------------------------------
    ByteBuilder& u8(std::uint8_t v) {
        bytes_.push_back(v);
        return *this;
    }
    ByteBuilder& u16(std::uint16_t v) {
        u8(static_cast<std::uint8_t>(v & 0xFF));
        return u8(static_cast<std::uint8_t>(v >> 8));
    }
    ByteBuilder& u32(std::uint32_t v) {
        u16(static_cast<std::uint16_t>(v & 0xFFFF));
        return u16(static_cast<std::uint16_t>(v >> 16));
    }
    ByteBuilder& raw(const void* data, std::size_t n) {
        const auto* p = static_cast<const std::uint8_t*>(data);
        bytes_.insert(bytes_.end(), p, p + n);
        return *this;
    }
    ByteBuilder& raw(const std::string& data) { return raw(data.data(), data.size()); }
    ByteBuilder& raw(const Bytes& data) { return raw(data.data(), data.size()); }
    ByteBuilder& raw(std::initializer_list<std::uint8_t> data) {
        bytes_.insert(bytes_.end(), data.begin(), data.end());
        return *this;
    }
    ByteBuilder& append(const ByteBuilder& other) { return raw(other.bytes_); }
    ByteBuilder& zeros(std::size_t n) {
        bytes_.insert(bytes_.end(), n, 0);
        return *this;
    }

    // ---- element headers ---------------------------------------------
    ByteBuilder& tag(std::uint16_t group, std::uint16_t element) {
        u16(group);
        return u16(element);
    }
    // Explicit VR, short form: tag, VR, 16-bit length.
    ByteBuilder& explicitShortHeader(std::uint16_t group, std::uint16_t element, const char* vr,
                                     std::uint16_t length) {
        tag(group, element);
        u8(static_cast<std::uint8_t>(vr[0])).u8(static_cast<std::uint8_t>(vr[1]));
        return u16(length);
    }
    // Explicit VR, long form: tag, VR, two reserved bytes, 32-bit length.
    ByteBuilder& explicitLongHeader(std::uint16_t group, std::uint16_t element, const char* vr,
                                    std::uint32_t length, std::uint16_t reserved = 0) {
        tag(group, element);
        u8(static_cast<std::uint8_t>(vr[0])).u8(static_cast<std::uint8_t>(vr[1]));
        u16(reserved);
        return u32(length);
    }
    // Explicit VR header in the form the standard gives the VR. For a short
    // form the length is truncated to 16 bits (kUndefinedLength becomes FFFFH).
    ByteBuilder& explicitHeader(std::uint16_t group, std::uint16_t element, const char* vr,
                                std::uint32_t length) {
        if (isLongFormVR(vr)) return explicitLongHeader(group, element, vr, length);
        return explicitShortHeader(group, element, vr, static_cast<std::uint16_t>(length));
    }
    // Implicit VR: tag, 32-bit length.
    ByteBuilder& implicitHeader(std::uint16_t group, std::uint16_t element, std::uint32_t length) {
        tag(group, element);
        return u32(length);
    }

    // ---- whole elements (value written as given, never padded) --------
    ByteBuilder& explicitElement(std::uint16_t group, std::uint16_t element, const char* vr,
                                 const std::string& value) {
        explicitHeader(group, element, vr, static_cast<std::uint32_t>(value.size()));
        return raw(value);
    }
    ByteBuilder& implicitElement(std::uint16_t group, std::uint16_t element, const std::string& value) {
        implicitHeader(group, element, static_cast<std::uint32_t>(value.size()));
        return raw(value);
    }
    // A sequence whose header gives the byte count of `items` (built with
    // the item helpers below).
    ByteBuilder& explicitSequence(std::uint16_t group, std::uint16_t element, const ByteBuilder& items) {
        explicitLongHeader(group, element, "SQ", static_cast<std::uint32_t>(items.size()));
        return append(items);
    }
    // A sequence of undefined length: header, items, sequence delimitation.
    ByteBuilder& explicitSequenceUndefined(std::uint16_t group, std::uint16_t element,
                                           const ByteBuilder& items) {
        explicitLongHeader(group, element, "SQ", kUndefinedLength);
        append(items);
        return sequenceDelimiter();
    }
    ByteBuilder& implicitSequence(std::uint16_t group, std::uint16_t element, const ByteBuilder& items) {
        implicitHeader(group, element, static_cast<std::uint32_t>(items.size()));
        return append(items);
    }
    ByteBuilder& implicitSequenceUndefined(std::uint16_t group, std::uint16_t element,
                                           const ByteBuilder& items) {
        implicitHeader(group, element, kUndefinedLength);
        append(items);
        return sequenceDelimiter();
    }

    // ---- items and delimiters (never carry a VR) -----------------------
    ByteBuilder& itemHeader(std::uint32_t length) {
        tag(0xFFFE, 0xE000);
        return u32(length);
    }
    // Item of defined length holding `elements`.
    ByteBuilder& item(const ByteBuilder& elements) {
        itemHeader(static_cast<std::uint32_t>(elements.size()));
        return append(elements);
    }
    // Item of undefined length holding `elements`, then the item delimitation.
    ByteBuilder& itemUndefined(const ByteBuilder& elements) {
        itemHeader(kUndefinedLength);
        append(elements);
        return itemDelimiter();
    }
    ByteBuilder& itemDelimiter() {
        tag(0xFFFE, 0xE00D);
        return u32(0);
    }
    ByteBuilder& sequenceDelimiter() {
        tag(0xFFFE, 0xE0DD);
        return u32(0);
    }
    // A fragment of encapsulated data: item tag, length, bytes.
    ByteBuilder& fragment(const std::string& value) {
        itemHeader(static_cast<std::uint32_t>(value.size()));
        return raw(value);
    }
    // Encapsulated pixel data (7FE0,0010) in explicit VR: OB header of
    // undefined length, then the fragments, then the sequence delimitation.
    ByteBuilder& encapsulatedPixelData(const std::vector<std::string>& fragments) {
        explicitLongHeader(0x7FE0, 0x0010, "OB", kUndefinedLength);
        for (const auto& f : fragments) fragment(f);
        return sequenceDelimiter();
    }

    // ---- file structure ------------------------------------------------
    // 128 preamble bytes (all `fill`) and "DICM".
    ByteBuilder& preamble(char fill = '\0') {
        bytes_.insert(bytes_.end(), 128, static_cast<std::uint8_t>(fill));
        return raw("DICM", 4);
    }

    struct Meta {
        std::string transferSyntax = kExplicitLittle;
        std::string sopClass = "1.2.840.10008.5.1.4.1.1.7";
        std::string sopInstance = "1.2.826.0.1.3680043.2.1143.1";
        std::string implementationClass = "1.2.826.0.1.3680043.2.1143.9";
        std::string implementationVersion;  // written only when not empty
        std::string sourceAeTitle;          // written only when not empty
        bool groupLength = true;
        bool version = true;
    };
    // The file meta group in explicit VR little endian, with its group
    // length computed. UIDs are padded with 0x00, texts with a space.
    ByteBuilder& fileMeta(const Meta& meta) {
        ByteBuilder body;
        if (meta.version) body.explicitElement(0x0002, 0x0001, "OB", std::string("\x00\x01", 2));
        body.explicitElement(0x0002, 0x0002, "UI", uid(meta.sopClass));
        body.explicitElement(0x0002, 0x0003, "UI", uid(meta.sopInstance));
        body.explicitElement(0x0002, 0x0010, "UI", uid(meta.transferSyntax));
        body.explicitElement(0x0002, 0x0012, "UI", uid(meta.implementationClass));
        if (!meta.implementationVersion.empty())
            body.explicitElement(0x0002, 0x0013, "SH", text(meta.implementationVersion));
        if (!meta.sourceAeTitle.empty())
            body.explicitElement(0x0002, 0x0016, "AE", text(meta.sourceAeTitle));
        if (meta.groupLength)
            explicitElement(0x0002, 0x0000, "UL", le32(static_cast<std::uint32_t>(body.size())));
        return append(body);
    }
    ByteBuilder& fileMeta(const std::string& transferSyntax) {
        Meta meta;
        meta.transferSyntax = transferSyntax;
        return fileMeta(meta);
    }
    // Preamble, "DICM" and a file meta group with the given transfer syntax.
    ByteBuilder& partTen(const std::string& transferSyntax) {
        preamble();
        return fileMeta(transferSyntax);
    }
    ByteBuilder& partTen(const Meta& meta) {
        preamble();
        return fileMeta(meta);
    }

    // ---- editing -------------------------------------------------------
    // Overwrites 4 bytes at offset with a little-endian number.
    ByteBuilder& patch32(std::size_t offset, std::uint32_t v) {
        if (offset + 4 > bytes_.size()) throw std::out_of_range("ByteBuilder::patch32");
        for (int i = 0; i < 4; ++i) bytes_[offset + i] = static_cast<std::uint8_t>(v >> (8 * i));
        return *this;
    }
    ByteBuilder& truncate(std::size_t n) {
        if (n < bytes_.size()) bytes_.resize(n);
        return *this;
    }

    // ---- results -------------------------------------------------------
    std::size_t size() const { return bytes_.size(); }
    int sizeInt() const { return static_cast<int>(bytes_.size()); }
    const Bytes& bytes() const { return bytes_; }
    const std::uint8_t* data() const { return bytes_.data(); }
    std::string str() const { return std::string(bytes_.begin(), bytes_.end()); }

    // Writes the bytes to path (replacing the file); throws on failure.
    const ByteBuilder& writeFile(const std::string& path) const {
        std::FILE* f = std::fopen(path.c_str(), "wb");
        if (!f) throw std::runtime_error("ByteBuilder: cannot create " + path);
        const std::size_t written = bytes_.empty() ? 0 : std::fwrite(bytes_.data(), 1, bytes_.size(), f);
        const bool closed = std::fclose(f) == 0;
        if (written != bytes_.size() || !closed) throw std::runtime_error("ByteBuilder: cannot write " + path);
        return *this;
    }

private:
    Bytes bytes_;
};

}  // namespace kalep_test
