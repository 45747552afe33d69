// Writes a small seed corpus for fuzz_reader into the folder given as the
// only argument: one file for each structure the reader knows (explicit and
// implicit VR, bare data set, sequences and items of both lengths, nested
// sequences, encapsulated fragments, big endian, deflated), and
// every round-trip fixture whose round trip holds.

#include "ByteBuilder.h"
#include "roundtrip/RoundTripFixtures.h"

#include <zlib.h>

#include <cstdio>
#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

using namespace kalep_test;

namespace {

// bytes as a raw deflate stream (no zlib header), as deflated files hold it.
Bytes rawDeflate(const Bytes& bytes) {
    z_stream stream{};
    if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        throw std::runtime_error("deflateInit2 failed");
    }
    Bytes out(deflateBound(&stream, static_cast<uLong>(bytes.size())));
    stream.next_in = const_cast<Bytef*>(bytes.data());
    stream.avail_in = static_cast<uInt>(bytes.size());
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    const int result = deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    if (result != Z_STREAM_END) throw std::runtime_error("deflate failed");
    return out;
}

}  // namespace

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

        // Big endian: numbers swapped by their VR's unit (US, UL, OW), a sequence.
        ByteBuilder bigEndian = ByteBuilder().partTen(kExplicitBig);
        bigEndian.raw({0x00, 0x08, 0x00, 0x60, 'C', 'S', 0x00, 0x02, 'O', 'T'});
        bigEndian.raw({0x00, 0x08, 0x11, 0x15, 'S', 'Q', 0, 0, 0xFF, 0xFF, 0xFF, 0xFF,
                       0xFF, 0xFE, 0xE0, 0x00, 0x00, 0x00, 0x00, 0x0A,
                       0x00, 0x08, 0x11, 0x55, 'U', 'I', 0x00, 0x02, '1', 0x00,
                       0xFF, 0xFE, 0xE0, 0xDD, 0, 0, 0, 0});
        bigEndian.raw({0x00, 0x28, 0x00, 0x10, 'U', 'S', 0x00, 0x02, 0x01, 0x00});
        bigEndian.raw({0x00, 0x28, 0x00, 0x30, 'U', 'L', 0x00, 0x04, 0x00, 0x00, 0x01, 0x00});
        bigEndian.raw({0x7F, 0xE0, 0x00, 0x10, 'O', 'W', 0, 0, 0x00, 0x00, 0x00, 0x04, 0x12, 0x34, 0x56, 0x78});
        bigEndian.writeFile(folder + "/big_endian.dcm");

        // Deflated: the data set after the meta group as a raw deflate stream.
        ByteBuilder deflatedBody;
        deflatedBody.explicitElement(0x0008, 0x0060, "CS", text("OT"));
        deflatedBody.explicitSequenceUndefined(0x0008, 0x1115, items);
        deflatedBody.explicitElement(0x0010, 0x0010, "PN", text(std::string(40, 'D')));
        ByteBuilder deflated = ByteBuilder().partTen(kDeflated);
        deflated.raw(rawDeflate(deflatedBody.bytes()));
        deflated.writeFile(folder + "/deflated.dcm");

        for (const Fixture& fixture : roundTripFixtures()) {
            if (fixture.kalepRoundTripHolds()) fixture.build().writeFile(folder + "/" + fixture.id + ".dcm");
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "make_seeds: %s\n", e.what());
        return 1;
    }
    return 0;
}
