// Writes a small seed corpus for fuzz_reader into the folder given as the
// only argument: one file for each structure the reader knows (explicit and
// implicit VR, bare data set, sequences and items of both lengths, nested
// sequences, encapsulated fragments, an undecodable transfer syntax), and
// every round-trip fixture whose round trip holds.

#include "ByteBuilder.h"
#include "roundtrip/RoundTripFixtures.h"

#include <cstdio>
#include <exception>
#include <string>

using namespace kalep_test;

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_seeds <folder>\n");
        return 2;
    }
    const std::string folder = argv[1];
    try {
        ByteBuilder item;
        item.explicitElement(0x0008, 0x1150, "UI", uid("1.2.840.10008.5.1.4.1.1.7"));
        item.explicitElement(0x0008, 0x1155, "UI", uid("1.2.3.4"));
        ByteBuilder items;
        items.itemUndefined(item).item(item).itemHeader(0);

        ByteBuilder explicitFile = ByteBuilder().partTen(kExplicitLittle);
        explicitFile.explicitElement(0x0008, 0x0060, "CS", text("OT"));
        explicitFile.explicitSequenceUndefined(0x0008, 0x1115, items);
        explicitFile.explicitSequence(0x0008, 0x1140, items);
        explicitFile.explicitElement(0x0010, 0x0010, "PN", text("Doe^John"));
        explicitFile.explicitElement(0x0028, 0x0010, "US", le16(2));
        explicitFile.explicitElement(0x7FE0, 0x0010, "OW", filled(8, '\x11'));
        explicitFile.writeFile(folder + "/explicit.dcm");

        ByteBuilder inner;
        inner.implicitElement(0x0008, 0x1155, uid("1.2.3"));
        ByteBuilder outer;
        outer.implicitSequenceUndefined(0x0008, 0x1140, ByteBuilder().itemUndefined(inner));
        ByteBuilder implicitFile = ByteBuilder().partTen(kImplicitLittle);
        implicitFile.implicitSequenceUndefined(0x0008, 0x1115, ByteBuilder().itemUndefined(outer).item(outer));
        implicitFile.implicitElement(0x0010, 0x0010, text("Doe"));
        implicitFile.writeFile(folder + "/implicit.dcm");

        ByteBuilder bare;
        bare.implicitElement(0x0002, 0x0010, uid(kImplicitLittle));
        bare.implicitElement(0x0008, 0x0005, filled(130, 'A'));
        bare.implicitSequence(0x0008, 0x1115, ByteBuilder().item(inner));
        bare.writeFile(folder + "/bare.dcm");

        ByteBuilder encapsulated = ByteBuilder().partTen(kJpegLossless);
        encapsulated.explicitElement(0x0028, 0x0008, "IS", text("2"));
        encapsulated.encapsulatedPixelData({le32(0) + le32(12), "\xFF\xD8\xFF\xC3" "abcdefgh", "\xFF\xD8\xFF\xC3" "ijkl"});
        encapsulated.writeFile(folder + "/encapsulated.dcm");

        ByteBuilder nested = ByteBuilder().partTen(kExplicitLittle);
        for (int i = 0; i < 8; ++i) nested.explicitLongHeader(0x0008, 0x1115, "SQ", kUndefinedLength).itemHeader(kUndefinedLength);
        nested.explicitElement(0x0008, 0x1155, "UI", uid("1.2"));
        for (int i = 0; i < 8; ++i) nested.itemDelimiter().sequenceDelimiter();
        nested.writeFile(folder + "/nested.dcm");

        ByteBuilder bigEndian = ByteBuilder().partTen(kExplicitBig);
        bigEndian.raw({0x00, 0x08, 0x00, 0x60, 'C', 'S', 0x00, 0x02, 'O', 'T'});
        bigEndian.writeFile(folder + "/big_endian.dcm");

        for (const Fixture& fixture : roundTripFixtures()) {
            if (fixture.kalepRoundTripHolds()) fixture.build().writeFile(folder + "/" + fixture.id + ".dcm");
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "make_seeds: %s\n", e.what());
        return 1;
    }
    return 0;
}
