#pragma once
// The fixtures of the on-demand read tests (classic and core): image files
// in explicit and implicit VR with Pixel Data at two depths, encapsulated
// pixel data, an explicit VR big endian file of every number size, and
// damaged files.

#include "ByteBuilder.h"

#include "kalep/FileReader.h"
#include "kalep/core/Errc.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kalep_test {

// Pixel data made of bytes that tell their position.
inline std::string pixelBytes(std::size_t count, int seed = 1) {
    std::string bytes;
    for (std::size_t i = 0; i < count; ++i) bytes.push_back(static_cast<char>((i * 13 + seed) & 0xFF));
    return bytes;
}

// An icon image sequence item: a small image with its own Pixel Data.
inline ByteBuilder iconItemExplicit() {
    ByteBuilder elements;
    elements.explicitElement(0x0028, 0x0010, "US", le16(4))
        .explicitElement(0x0028, 0x0011, "US", le16(4))
        .explicitElement(0x7FE0, 0x0010, "OB", pixelBytes(16, 5));
    ByteBuilder items;
    items.item(elements);
    return items;
}

// Explicit VR: plain elements (one with a long-form UT header), an icon
// sequence whose item holds Pixel Data, the Pixel Data group length and
// Pixel Data of defined length at the end.
inline ByteBuilder explicitImageFile() {
    ByteBuilder b;
    b.partTen(kExplicitLittle)
        .explicitElement(0x0008, 0x0016, "UI", uid("1.2.840.10008.5.1.4.1.1.7"))
        .explicitElement(0x0010, 0x0010, "PN", text("Doe^Jane"))
        .explicitElement(0x0028, 0x0010, "US", le16(8))
        .explicitElement(0x0028, 0x0011, "US", le16(8))
        .explicitElement(0x0040, 0xA160, "UT", text("a text value in the long form"))
        .explicitSequence(0x0088, 0x0200, iconItemExplicit())
        .explicitElement(0x7FE0, 0x0000, "UL", le32(76))
        .explicitElement(0x7FE0, 0x0010, "OW", pixelBytes(64));
    return b;
}

// The same content in implicit VR, the icon sequence of undefined length.
inline ByteBuilder implicitImageFile() {
    ByteBuilder icon;
    icon.implicitElement(0x0028, 0x0010, le16(4)).implicitElement(0x7FE0, 0x0010, pixelBytes(16, 5));
    ByteBuilder items;
    items.itemUndefined(icon);
    ByteBuilder b;
    b.partTen(kImplicitLittle)
        .implicitElement(0x0008, 0x0016, uid("1.2.840.10008.5.1.4.1.1.7"))
        .implicitElement(0x0010, 0x0010, text("Doe^Jane"))
        .implicitSequenceUndefined(0x0088, 0x0200, items)
        .implicitElement(0x7FE0, 0x0010, pixelBytes(64));
    return b;
}

// Encapsulated pixel data: a 476-byte offset table (119 frames) and three
// frames that begin like lossless JPEG.
inline std::vector<std::string> sampleFragments() {
    std::string offsets;
    for (std::uint32_t frame = 0; frame < 119; ++frame) offsets += le32(frame * 1000);
    return {offsets, std::string("\xFF\xD8\xFF\xC3\x00\x0B", 6) + pixelBytes(94, 2), pixelBytes(200, 3),
            std::string()};
}

inline ByteBuilder encapsulatedFile() {
    ByteBuilder b;
    b.partTen(kJpegLossless)
        .explicitElement(0x0008, 0x0070, "LO", text("Manufacturer"))
        .explicitElement(0x0028, 0x0008, "IS", text("119"))
        .encapsulatedPixelData(sampleFragments())
        .explicitElement(0xFFFA, 0xFFFA, "OB", std::string("\x01\x02", 2));
    return b;
}

// Explicit VR big endian element headers, for fixtures in that encoding.
struct BigEndianElements {
    ByteBuilder bytes;
    BigEndianElements& u16(std::uint16_t v) {
        bytes.u8(static_cast<std::uint8_t>(v >> 8)).u8(static_cast<std::uint8_t>(v & 0xFF));
        return *this;
    }
    BigEndianElements& u32(std::uint32_t v) { return u16(static_cast<std::uint16_t>(v >> 16)).u16(static_cast<std::uint16_t>(v)); }
    BigEndianElements& element(std::uint16_t group, std::uint16_t number, const char* vr, const std::string& value) {
        u16(group).u16(number);
        bytes.raw(vr, 2);
        if (isLongFormVR(vr)) {
            u16(0).u32(static_cast<std::uint32_t>(value.size()));
        } else {
            u16(static_cast<std::uint16_t>(value.size()));
        }
        bytes.raw(value);
        return *this;
    }
    BigEndianElements& sequence(std::uint16_t group, std::uint16_t number, const BigEndianElements& itemBody) {
        u16(group).u16(number);
        bytes.raw("SQ", 2);
        u16(0).u32(kUndefinedLength);
        u16(0xFFFE).u16(0xE000).u32(static_cast<std::uint32_t>(itemBody.bytes.size()));
        bytes.append(itemBody.bytes);
        u16(0xFFFE).u16(0xE0DD).u32(0);
        return *this;
    }
};

// Values of every number size, lengths that end inside a number, Pixel Data
// at the top level and in an item, and a UN sequence whose implicit little
// endian items are not swapped.
inline ByteBuilder bigEndianFile(std::size_t pixelLength) {
    BigEndianElements icon;
    icon.element(0x0028, 0x0010, "US", std::string("\x00\x04", 2)).element(0x7FE0, 0x0010, "OW", pixelBytes(18, 4));
    const ByteBuilder unItems =
        ByteBuilder().item(ByteBuilder().implicitElement(0x0028, 0x0011, le16(0x0102))).sequenceDelimiter();
    BigEndianElements b;
    b.bytes.partTen(kExplicitBig);
    b.element(0x0008, 0x0016, "UI", uid("1.2.840.10008.5.1.4.1.1.7"))
        .element(0x0010, 0x0010, "PN", text("Doe^Jane"))
        .element(0x0018, 0x1310, "US", pixelBytes(8, 7))
        .element(0x0020, 0x5000, "AT", pixelBytes(8, 8))
        .element(0x0028, 0x1201, "OW", pixelBytes(22, 9))
        .sequence(0x0088, 0x0200, icon)
        .element(0x0009, 0x0010, "LO", text("KALEP"))
        .element(0x0009, 0x1001, "UL", pixelBytes(12, 10))
        .element(0x0009, 0x1002, "FL", pixelBytes(8, 11))
        .element(0x0009, 0x1003, "FD", pixelBytes(24, 12))
        .element(0x0009, 0x1004, "OF", pixelBytes(14, 13))  // 3 numbers and 2 bytes
        .element(0x0009, 0x1005, "OD", pixelBytes(20, 14))  // 2 numbers and 4 bytes
        .element(0x0009, 0x1006, "OB", pixelBytes(9, 15));
    b.u16(0x0009).u16(0x1007);
    b.bytes.raw("UN", 2);
    b.u16(0).u32(kUndefinedLength);
    b.bytes.append(unItems);
    b.element(0x7FE0, 0x0010, "OW", pixelBytes(pixelLength, 16));
    return b.bytes;
}

// Damaged (and one sound) files for the readers to agree on: the start of
// the classic message a read fails with (null when the file reads) and the
// core error code.
struct DamagedFile {
    const char* name;
    ByteBuilder bytes;
    const char* failure;
    std::optional<kalep::Errc> errc;
};

inline std::vector<DamagedFile> damagedFiles() {
    const char* const readFileError = "FileReader.readFile(): ファイルからのデータ読み込みに失敗しました";
    const char* const fragmentPastEndError =
        "FileReader.readCupsuleData(): カプセル構造のデータ長がファイルの残りサイズを超えています";
    const char* const nestingError = "FileReader.readSequence(): シーケンスの入れ子が深すぎます";
    const char* const sizeError = "FileReader.readElement(): データ長がファイルサイズを超えています";
    const std::string pixels = pixelBytes(64);
    const ByteBuilder head = ByteBuilder().partTen(kExplicitLittle).explicitElement(0x0010, 0x0010, "PN", text("Doe^Jane"));

    ByteBuilder pixelShort = ByteBuilder(head).explicitElement(0x7FE0, 0x0010, "OW", pixels);
    pixelShort.truncate(pixelShort.size() - 1);

    ByteBuilder pixelHuge = ByteBuilder(head).explicitLongHeader(0x7FE0, 0x0010, "OW", 0x10000000).raw(pixels);

    ByteBuilder implicitShort = ByteBuilder().partTen(kImplicitLittle).implicitElement(0x7FE0, 0x0010, pixels);
    implicitShort.truncate(implicitShort.size() - 10);

    ByteBuilder nestedShort;
    {
        ByteBuilder icon;
        icon.explicitElement(0x7FE0, 0x0010, "OB", pixels);
        ByteBuilder items;
        items.item(icon);
        nestedShort = ByteBuilder(head).explicitSequence(0x0088, 0x0200, items);
        nestedShort.truncate(nestedShort.size() - 2);
    }

    ByteBuilder fragmentShort = ByteBuilder(head).encapsulatedPixelData({std::string(), pixels});
    fragmentShort.truncate(fragmentShort.size() - 8 - 3);  // delimiter gone, last fragment short

    ByteBuilder fragmentToEnd = ByteBuilder(head).encapsulatedPixelData({std::string(), pixels});
    fragmentToEnd.truncate(fragmentToEnd.size() - 8);  // fragment complete, delimiter gone

    ByteBuilder fragmentHuge = ByteBuilder(head);
    fragmentHuge.explicitLongHeader(0x7FE0, 0x0010, "OB", kUndefinedLength).itemHeader(0x7FFFFFF0).raw(pixels);

    ByteBuilder elementShort = ByteBuilder(head).explicitElement(0x0010, 0x0020, "LO", text("ID-0001"));
    elementShort.truncate(elementShort.size() - 2);

    ByteBuilder pixelToEnd = ByteBuilder(head).explicitElement(0x7FE0, 0x0010, "OW", pixels);

    ByteBuilder deep = ByteBuilder(head);
    {
        ByteBuilder inner;
        inner.explicitElement(0x0010, 0x0020, "LO", text("X"));
        for (int level = 0; level < 2 * kalep::FileReader::maxNestingDepth; ++level) {
            ByteBuilder items;
            items.itemUndefined(inner);
            ByteBuilder sequence;
            sequence.explicitSequenceUndefined(0x0040, 0xA730, items);
            inner = sequence;
        }
        deep.append(inner);
    }

    ByteBuilder undecodable =
        ByteBuilder().partTen("1.2.840.10008.1.2.4.95").explicitElement(0x7FE0, 0x0010, "OW", pixels);

    using kalep::Errc;
    return {
        {"pixel data one byte short", pixelShort, readFileError, Errc::Truncated},
        {"pixel data longer than the file", pixelHuge, sizeError, Errc::Malformed},
        {"implicit pixel data short", implicitShort, readFileError, Errc::Truncated},
        {"nested pixel data short", nestedShort, readFileError, Errc::Truncated},
        {"last fragment short", fragmentShort, fragmentPastEndError, Errc::Truncated},
        {"fragment up to the end, no delimiter", fragmentToEnd, readFileError, Errc::Truncated},
        {"fragment longer than the file", fragmentHuge, fragmentPastEndError, Errc::Truncated},
        {"element short", elementShort, readFileError, Errc::Truncated},
        {"pixel data up to the end", pixelToEnd, nullptr, std::nullopt},
        {"nesting deeper than the bound", deep, nestingError, Errc::TooDeep},
        {"undecodable transfer syntax", undecodable, "FileReader.readDataSet(): 対応していない転送構文です",
         Errc::UnsupportedTransferSyntax},
    };
}

}  // namespace kalep_test
