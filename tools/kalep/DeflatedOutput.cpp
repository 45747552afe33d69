// deflatedFile: the meta group walked and rebuilt with the deflated
// syntax, the data set deflated with zlib.

#include "DeflatedOutput.h"

#include <zlib.h>

#include <climits>
#include <cstring>
#include <stdexcept>
#include <string>

namespace kalep_tool {

namespace {

constexpr std::size_t metaStart = 132;  // preamble and "DICM"
const char deflatedUid[] = "1.2.840.10008.1.2.1.99";  // 22 characters: no pad byte

// Little endian whatever the host: the bytes 02 00 read as 0x0002. The caller checks that the
// bytes exist.
std::uint16_t readUInt16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t readUInt32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
// Writes only the low 16 bits of value, low byte first, so appendUInt32 can pass it each half in
// turn.
void appendUInt16(std::vector<std::uint8_t>& out, std::uint32_t value) {
    out.push_back(static_cast<std::uint8_t>(value));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}
void appendUInt32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    appendUInt16(out, value & 0xFFFF);
    appendUInt16(out, value >> 16);
}

// VRs whose explicit header has a 32-bit length.
bool longHeader(const std::uint8_t* vr) {
    // These have two reserved bytes after the VR and the length at offset 8, a 12-byte header; the
    // others have a 16-bit length at offset 6.
    static const char* const vrs[] = {"OB", "OD", "OF", "OL", "OV", "OW", "SQ", "SV", "UC", "UN", "UR", "UT", "UV"};
    for (const char* name : vrs) {
        if (vr[0] == name[0] && vr[1] == name[1]) return true;
    }
    return false;
}

[[noreturn]] void notExplicitFile() {
    throw std::runtime_error("cannot deflate the written file: its meta group cannot be walked");
}

}  // namespace

// Walks the meta group to find where the data set starts, collecting its elements on the way, then
// writes preamble, new group length, collected elements and the compressed data set. The input is
// left unchanged.
std::vector<std::uint8_t> deflatedFile(const std::vector<std::uint8_t>& in) {
    if (in.size() < metaStart || std::memcmp(in.data() + 128, "DICM", 4) != 0) {
        notExplicitFile();
    }
    // The meta group's elements after its group length, with the transfer
    // syntax replaced.
    std::vector<std::uint8_t> meta;
    std::size_t position = metaStart;
    // Ends at the first element of another group, or when fewer than 8 bytes remain; position is
    // then the start of the data set.
    while (position + 8 <= in.size() && readUInt16(in.data() + position) == 0x0002) {
        const std::uint16_t element = readUInt16(in.data() + position + 2);
        const bool isLong = longHeader(in.data() + position + 4);
        if (isLong && position + 12 > in.size()) {
            notExplicitFile();
        }
        const std::size_t header = isLong ? 12 : 8;
        const std::size_t length = isLong ? readUInt32(in.data() + position + 8) : readUInt16(in.data() + position + 6);
        // The header is known to fit here, so the subtraction cannot wrap, as adding a huge length
        // to position could. 0xFFFFFFFF marks an undefined length, which gives no distance to
        // skip.
        if (length == 0xFFFFFFFFu || length > in.size() - position - header) {
            notExplicitFile();
        }
        if (element == 0x0010) {
            const std::uint8_t head[6] = {0x02, 0x00, 0x10, 0x00, 'U', 'I'};
            meta.insert(meta.end(), head, head + 6);
            // sizeof counts the terminating null, so the length written is 22.
            appendUInt16(meta, sizeof deflatedUid - 1);
            meta.insert(meta.end(), deflatedUid, deflatedUid + sizeof deflatedUid - 1);
        } else if (element != 0x0000) {
            // Copied byte for byte. The old group length (element 0x0000) is left out because it
            // no longer fits: a 20-byte UID value replaced by the 22-byte one makes the group 2
            // bytes longer.
            meta.insert(meta.end(), in.begin() + static_cast<std::ptrdiff_t>(position),
                        in.begin() + static_cast<std::ptrdiff_t>(position + header + length));
        }
        position += header + length;
    }
    const std::uint8_t* dataSet = in.data() + position;
    const std::size_t dataSetSize = in.size() - position;

    std::vector<std::uint8_t> out(in.begin(), in.begin() + metaStart);
    const std::uint8_t groupLength[8] = {0x02, 0x00, 0x00, 0x00, 'U', 'L', 0x04, 0x00};
    out.insert(out.end(), groupLength, groupLength + 8);
    // Counts the bytes after this element, which is why meta is completed first.
    appendUInt32(out, static_cast<std::uint32_t>(meta.size()));
    out.insert(out.end(), meta.begin(), meta.end());

    z_stream stream{};
    // Negative window bits select a raw stream, without zlib header or checksum.
    if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        throw std::runtime_error("cannot deflate the data set: zlib does not start");
    }
    // Frees zlib's state on every way out, including the throw below and a failed allocation.
    struct StreamEnd {
        z_stream& stream;
        ~StreamEnd() { deflateEnd(&stream); }
    } streamEnd{stream};
    // zlib counts in uInt: the data set goes in and comes out in pieces.
    constexpr std::size_t piece = 1u << 20;
    std::vector<std::uint8_t> chunk(piece);
    std::size_t consumed = 0;
    int status = Z_OK;
    while (status != Z_STREAM_END) {
        const std::size_t now = std::min(piece, dataSetSize - consumed);
        stream.next_in = const_cast<Bytef*>(dataSet + consumed);
        stream.avail_in = static_cast<uInt>(now);
        // An empty data set finishes in the first round, still giving a valid, empty stream.
        const int flush = consumed + now == dataSetSize ? Z_FINISH : Z_NO_FLUSH;
        // A full chunk may mean more output is pending, so deflate is called again before next_in
        // moves on.
        do {
            stream.next_out = chunk.data();
            stream.avail_out = static_cast<uInt>(chunk.size());
            status = deflate(&stream, flush);
            if (status == Z_STREAM_ERROR) {
                throw std::runtime_error("cannot deflate the data set");
            }
            out.insert(out.end(), chunk.data(), chunk.data() + (chunk.size() - stream.avail_out));
        } while (stream.avail_out == 0);
        consumed += now;
    }
    // Deflate streams of odd length gain a pad byte, as readers expect.
    if ((out.size() - metaStart) % 2 != 0) {
        // The zero lies after the stream's own end marker, so it is not part of the compressed
        // data.
        out.push_back(0);
    }
    return out;
}

}  // namespace kalep_tool
