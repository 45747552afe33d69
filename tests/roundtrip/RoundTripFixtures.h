#pragma once
// Small byte fixtures for the round trip, one for each shape a file can give
// the tree: sequences and items of both lengths, empty ones, fragments, long
// and empty values, bare data sets, group lengths, private and unknown
// elements with the VR their file gave them, VRs with a 4-byte length,
// multi-VR tags, nested group 0002, odd lengths. A fixture that still shows a
// fault names its entry in the findings list. Used by the unit tests, the
// peer check (kalep_roundtrip_write) and the fuzz seed corpus.

#include "ByteBuilder.h"

#include <functional>
#include <string>
#include <vector>

namespace kalep_test {

struct Fixture {
    // A short name for files written from it.
    const char* id;
    const char* name;
    std::function<ByteBuilder()> build;
    // The finding that still breaks this round trip; empty when it holds.
    const char* openFinding;
    // The open finding shows only in what the peers read (e.g. a VR the
    // writer drops while kalep reads its own output back alike).
    bool onlyPeersSeeIt = false;
    // Why the peer check cannot judge this fixture (a peer reads the source
    // itself otherwise); empty when it can.
    const char* peerCaveat = "";
    // The writer's refusal of what the readers keep, by design; empty when
    // the tree is written.
    const char* writeRefusal = "";

    bool kalepRoundTripHolds() const { return *openFinding == '\0' || onlyPeersSeeIt; }
    bool written() const { return *writeRefusal == '\0'; }
};

inline ByteBuilder explicitItems() {
    ByteBuilder item;
    item.explicitElement(0x0008, 0x1150, "UI", uid("1.2.840.10008.5.1.4.1.1.7"));
    item.explicitElement(0x0008, 0x1155, "UI", uid("1.2.3.4"));
    ByteBuilder nested;
    nested.explicitSequenceUndefined(0x0008, 0x1140, ByteBuilder().itemUndefined(item));
    nested.explicitElement(0x0008, 0x1155, "UI", uid("1.2.3.5"));
    ByteBuilder items;
    items.itemUndefined(item).item(nested).itemHeader(0).itemUndefined(ByteBuilder());
    return items;
}

inline ByteBuilder implicitItems() {
    ByteBuilder item;
    item.implicitElement(0x0008, 0x1150, uid("1.2.840.10008.5.1.4.1.1.7"));
    item.implicitElement(0x0008, 0x1155, uid("1.2.3.4"));
    ByteBuilder nested;
    nested.implicitSequence(0x0008, 0x1140, ByteBuilder().item(item));
    nested.implicitElement(0x0008, 0x1155, uid("1.2.3.5"));
    ByteBuilder items;
    items.item(item).itemUndefined(nested).itemHeader(0).itemUndefined(ByteBuilder());
    return items;
}

inline ByteBuilder explicitFile() { return ByteBuilder().partTen(kExplicitLittle); }
inline ByteBuilder implicitFile() { return ByteBuilder().partTen(kImplicitLittle); }

inline const std::vector<Fixture>& roundTripFixtures() {
    static const std::vector<Fixture> all = {
        {"sequences_explicit", "explicit sequences of both lengths, empty items and an empty sequence",
         [] {
             return explicitFile()
                 .explicitElement(0x0008, 0x0016, "UI", uid("1.2.840.10008.5.1.4.1.1.7"))
                 .explicitElement(0x0008, 0x0018, "UI", uid("1.2.826.0.1.3680043.2.1143.1"))
                 .explicitElement(0x0008, 0x0060, "CS", text("OT"))
                 .explicitSequenceUndefined(0x0008, 0x1115, explicitItems())
                 .explicitSequence(0x0008, 0x1140, explicitItems())
                 .explicitSequence(0x0040, 0xA730, ByteBuilder())
                 .explicitElement(0x0010, 0x0010, "PN", text("Doe^John"));
         },
         ""},
        {"sequences_implicit", "implicit sequences of both lengths, empty items and an empty sequence",
         [] {
             return implicitFile()
                 .implicitElement(0x0008, 0x0060, text("OT"))
                 .implicitSequenceUndefined(0x0008, 0x1115, implicitItems())
                 .implicitSequence(0x0008, 0x1140, implicitItems())
                 .implicitSequenceUndefined(0x0040, 0xA730, ByteBuilder())
                 .implicitElement(0x0010, 0x0010, text("Doe^John"));
         },
         ""},
        {"fragments", "encapsulated fragments with an offset table, and with an empty one",
         [] {
             ByteBuilder file = ByteBuilder().partTen(kJpegLossless);
             file.explicitElement(0x0028, 0x0008, "IS", text("2"));
             file.encapsulatedPixelData({le32(0) + le32(12), "\xFF\xD8\xFF\xC3" "abcdefgh", "\xFF\xD8\xFF\xC3" "ij"});
             return file;
         },
         ""},
        {"fragments_empty_table", "encapsulated fragments, empty offset table",
         [] {
             return ByteBuilder().partTen(kJpegLossless).encapsulatedPixelData({"", "\xFF\xD8\xFF\xC3" "ab"});
         },
         ""},
        {"empty_values", "empty values of several VRs",
         [] {
             return explicitFile()
                 .explicitElement(0x0008, 0x0060, "CS", "")
                 .explicitElement(0x0010, 0x0010, "PN", "")
                 .explicitElement(0x0028, 0x0010, "US", "")
                 // pydicom needs Bits Allocated to read Pixel Data in implicit VR
                 .explicitElement(0x0028, 0x0100, "US", le16(8))
                 .explicitElement(0x0040, 0xA160, "UT", "")
                 .explicitElement(0x7FE0, 0x0010, "OB", "");
         },
         ""},
        {"long_values", "values longer than a 16-bit length in 4-byte-length VRs",
         [] {
             return explicitFile()
                 .explicitElement(0x0040, 0xA160, "UT", text(std::string(70001, 'x')))
                 .explicitElement(0x7FE0, 0x0010, "OB", filled(70000, '\x5A'));
         },
         ""},
        {"bare_implicit", "bare implicit data set",
         [] {
             return ByteBuilder()
                 .implicitElement(0x0008, 0x0060, text("OT"))
                 .implicitSequence(0x0008, 0x1115, implicitItems())
                 .implicitElement(0x0010, 0x0010, text("Doe"));
         },
         ""},
        {"group_lengths", "group lengths at the top and inside items",
         [] {
             ByteBuilder item;
             item.explicitElement(0x0008, 0x0000, "UL", le32(14));
             item.explicitElement(0x0008, 0x1155, "UI", uid("1.2.3.4"));
             return explicitFile()
                 .explicitElement(0x0008, 0x0000, "UL", le32(0))
                 .explicitSequenceUndefined(0x0008, 0x1115, ByteBuilder().itemUndefined(item))
                 .explicitElement(0x0010, 0x0000, "UL", le32(0))
                 .explicitElement(0x0010, 0x0010, "PN", text("Doe"));
         },
         ""},
        // Multi-VR tags: the file's choice must survive.
        {"us_for_ss", "US where the dictionary says SS (Largest Image Pixel Value 65535)",
         [] {
             return explicitFile()
                 .explicitElement(0x0028, 0x0103, "US", le16(0))
                 .explicitElement(0x0028, 0x0106, "US", le16(0))
                 .explicitElement(0x0028, 0x0107, "US", le16(0xFFFF));
         },
         ""},
        {"pixel_data_ow", "16-bit Pixel Data as OW",
         [] {
             return explicitFile()
                 .explicitElement(0x0028, 0x0100, "US", le16(16))
                 .explicitElement(0x7FE0, 0x0010, "OW", filled(8, '\x11'));
         },
         ""},
        {"implicit_ambiguous", "implicit VR: unsigned pixels, 16-bit Pixel Data, a private creator",
         [] {
             ByteBuilder item;
             item.implicitElement(0x0028, 0x0103, le16(1));
             item.implicitElement(0x0028, 0x0106, le16(0xFFF0));
             return implicitFile()
                 .implicitSequence(0x0008, 0x1115, ByteBuilder().item(item))
                 .implicitElement(0x0009, 0x0010, text("KALEP TEST"))
                 .implicitElement(0x0009, 0x1001, text("1.5"))
                 .implicitElement(0x0028, 0x0100, le16(16))
                 .implicitElement(0x0028, 0x0103, le16(0))
                 .implicitElement(0x0028, 0x0106, le16(0))
                 .implicitElement(0x0028, 0x0107, le16(0xFFFF))
                 .implicitElement(0x7FE0, 0x0010, filled(8, '\x11'));
         },
         ""},
        {"implicit_private_dictionary",
         "implicit VR: private elements with the VRs of their creators' dictionary entries, in an item too",
         [] {
             ByteBuilder item;
             item.implicitElement(0x0029, 0x0010, text("SIEMENS CSA HEADER"));
             item.implicitElement(0x0029, 0x1008, text("IMAGE NUM 4"));
             ByteBuilder pointer;
             pointer.implicitElement(0x0041, 0x0010, text("PAPYRUS 3.0"));
             pointer.implicitElement(0x0041, 0x1011, le32(1));
             return implicitFile()
                 .implicitSequence(0x0008, 0x1115, ByteBuilder().item(item))
                 .implicitElement(0x0009, 0x0010, text("GEMS_IDEN_01"))
                 .implicitElement(0x0009, 0x1002, text("CT01"))
                 .implicitElement(0x0009, 0x101A, le16(7))
                 .implicitElement(0x0029, 0x0010, text("SIEMENS CSA HEADER"))
                 .implicitElement(0x0029, 0x1009, text("20100114"))
                 .implicitElement(0x0029, 0x1010, filled(4, '\x01'))
                 .implicitElement(0x0041, 0x0010, text("PAPYRUS 3.0"))
                 .implicitSequenceUndefined(0x0041, 0x1010, ByteBuilder().itemUndefined(pointer));
         },
         ""},
        // Private and unknown tags keep the VR of their header.
        {"private_elements", "private creator and private elements of several VRs",
         [] {
             return explicitFile()
                 .explicitElement(0x0009, 0x0010, "LO", text("KALEP TEST"))
                 .explicitElement(0x0009, 0x1001, "DS", text("1.5"))
                 .explicitElement(0x0009, 0x1002, "US", le16(7))
                 .explicitElement(0x0009, 0x1003, "OB", filled(6, '\x01'));
         },
         ""},
        {"private_sequence_explicit", "private sequence in explicit VR, with private elements in its item",
         [] {
             ByteBuilder item;
             item.explicitElement(0x0009, 0x0010, "LO", text("KALEP TEST"));
             item.explicitElement(0x0009, 0x1001, "DS", text("1.5"));
             return explicitFile()
                 .explicitElement(0x0009, 0x0010, "LO", text("KALEP TEST"))
                 .explicitSequenceUndefined(0x0009, 0x1004, ByteBuilder().itemUndefined(item));
         },
         ""},
        {"unknown_long_vrs", "unknown standard tags with VRs of a 4-byte length (UC UR UT OD OL OV SV UV)",
         [] {
             return explicitFile()
                 .explicitElement(0x0018, 0xFFF1, "UC", text("many words"))
                 .explicitElement(0x0018, 0xFFF2, "UR", text("http://example.org/x"))
                 .explicitElement(0x0018, 0xFFF3, "UT", text("text"))
                 .explicitElement(0x0018, 0xFFF4, "OD", filled(8, '\x02'))
                 .explicitElement(0x0018, 0xFFF5, "OL", filled(8, '\x03'))
                 .explicitElement(0x0018, 0xFFF6, "OV", filled(8, '\x04'))
                 .explicitElement(0x0018, 0xFFF7, "SV", filled(8, '\x05'))
                 .explicitElement(0x0018, 0xFFF8, "UV", filled(8, '\x06'));
         },
         ""},
        // Nested group 0002 elements are ordinary elements.
        {"nested_meta_explicit", "group 0002 inside an item of an explicit file",
         [] {
             ByteBuilder item;
             item.explicitElement(0x0002, 0x0002, "UI", uid("1.2.840.10008.5.1.4.1.1.7"));
             item.explicitElement(0x0002, 0x0010, "UI", uid(kImplicitLittle));
             item.explicitElement(0x0008, 0x1155, "UI", uid("1.2.3.4"));
             return explicitFile().explicitSequenceUndefined(0x0008, 0x1115, ByteBuilder().itemUndefined(item));
         },
         ""},
        {"nested_meta_implicit", "group 0002 inside an item of an implicit file",
         [] {
             ByteBuilder item;
             item.implicitElement(0x0002, 0x0002, uid("1.2.840.10008.5.1.4.1.1.7"));
             item.implicitElement(0x0008, 0x1155, uid("1.2.3.4"));
             return implicitFile().implicitSequenceUndefined(0x0008, 0x1115, ByteBuilder().itemUndefined(item));
         },
         ""},
        // A sequence stays a sequence whatever its items hold.
        {"empty_items_unknown", "unknown-tag sequence whose items are all empty",
         [] {
             return explicitFile().explicitSequenceUndefined(
                 0x0018, 0xFFF0, ByteBuilder().itemUndefined(ByteBuilder()).itemHeader(0));
         },
         ""},
        {"private_sequence_implicit", "private sequence of undefined length in implicit VR",
         [] {
             ByteBuilder item;
             item.implicitElement(0x0008, 0x1155, uid("1.2.3.4"));
             return implicitFile()
                 .implicitElement(0x0009, 0x0010, text("KALEP TEST"))
                 .implicitSequenceUndefined(0x0009, 0x1010, ByteBuilder().itemUndefined(item).item(item));
         },
         ""},
        {"un_undefined_length", "explicit UN of undefined length holding implicit-VR items",
         [] {
             ByteBuilder item;
             item.implicitElement(0x0008, 0x1155, uid("1.2.3.4"));
             ByteBuilder file = explicitFile();
             file.explicitElement(0x0009, 0x0010, "LO", text("KALEP TEST"));
             file.explicitLongHeader(0x0009, 0x1010, "UN", kUndefinedLength);
             file.itemUndefined(item).sequenceDelimiter();
             return file;
         },
         ""},
        // Odd lengths: both readers agree, everything written is even.
        {"encapsulated_as_ow", "encapsulated Pixel Data whose header says OW",
         [] {
             ByteBuilder file = ByteBuilder().partTen(kJpegLossless);
             file.explicitLongHeader(0x7FE0, 0x0010, "OW", kUndefinedLength);
             file.fragment("").fragment("\xFF\xD8\xFF\xC3" "ab").sequenceDelimiter();
             return file;
         },
         ""},
        // Only the file meta group decides the encoding; a private creator is
        // LO. The readers keep the late (0002,0010) as a data set element,
        // which the writer refuses rather than leave out.
        {"late_transfer_syntax", "implicit data set with a private creator, then a top-level (0002,0010)",
         [] {
             return implicitFile()
                 .implicitElement(0x0009, 0x0010, text("KALEP TEST"))
                 .implicitElement(0x0002, 0x0010, uid(kExplicitLittle))
                 .implicitElement(0x0010, 0x0010, text("Doe"));
         },
         "", false, "",
         "FileWriter.write(): データセットの最上位にあるグループ0002の要素は書き込めません (0002,0010)"},
        // Delimiter tags outside any sequence are not elements.
        {"stray_delimiters", "item and sequence delimiters at the top level",
         [] {
             return explicitFile()
                 .explicitElement(0x0008, 0x0060, "CS", text("OT"))
                 .itemDelimiter()
                 .sequenceDelimiter()
                 .explicitElement(0x0010, 0x0010, "PN", text("Doe"));
         },
         "", false, "pydicom ends the source at the first stray delimiter; DCMTK and kalep read on"},
        {"odd_pixel_data", "odd-length Pixel Data",
         [] { return explicitFile().explicitElement(0x7FE0, 0x0010, "OB", "\x01\x02\x03\x04\x05"); },
         ""},
        {"odd_fragment", "odd-length fragment",
         [] { return ByteBuilder().partTen(kJpegLossless).encapsulatedPixelData({"", "\xFF\xD8\xFF"}); },
         ""},
    };
    return all;
}

}  // namespace kalep_test
