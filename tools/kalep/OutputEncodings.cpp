// deflatedFile and bigEndianFile: the meta group walked and rebuilt with
// the new syntax, then the data set deflated with zlib, or walked element by
// element with its numbers swapped.

#include "OutputEncodings.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

namespace kalep_tool {

namespace {

// Re-encodes a whole explicit VR little endian file held in memory. Both entry points call
// rewrittenMeta first, because it produces the start of the output and also moves position to the
// data set, where the second step begins. The deflated form compresses the remaining bytes
// unchanged, while BigEndianWalk recurses between elements and items, sharing one position that
// moves forward through the input as the output grows. The meta group stays little endian in
// either result. Input that does not fit the expected structure ends in an exception, so the
// caller gets no partial file.
constexpr std::size_t metaStart = 132;  // preamble and "DICM"
constexpr std::uint32_t undefinedLength = 0xFFFFFFFFu;
using Bytes = std::vector<std::uint8_t>;

std::uint16_t readUInt16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t readUInt32(const std::uint8_t* p) {
    // The casts come before the shifts because a plain byte is promoted to int, where a top byte
    // of 0x80 or more shifted by 24 would not fit.
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
// Keeps the low 16 bits only, so a caller must make sure that the value fits.
void appendUInt16(Bytes& out, std::uint32_t value) {
    out.push_back(static_cast<std::uint8_t>(value));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}
void appendUInt32(Bytes& out, std::uint32_t value) {
    appendUInt16(out, value & 0xFFFF);
    appendUInt16(out, value >> 16);
}
void appendBigUInt16(Bytes& out, std::uint32_t value) {
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value));
}
void appendBigUInt32(Bytes& out, std::uint32_t value) {
    appendBigUInt16(out, value >> 16);
    appendBigUInt16(out, value & 0xFFFF);
}

// Compares two letters, so vr must point at two or more readable bytes.
bool isVR(const std::uint8_t* vr, const char* const* names, std::size_t count) {
    return std::any_of(names, names + count, [&](const char* name) { return vr[0] == name[0] && vr[1] == name[1]; });
}

// VRs whose explicit header has a 32-bit length.
bool longHeader(const std::uint8_t* vr) {
    static const char* const vrs[] = {"OB", "OD", "OF", "OL", "OV", "OW", "SQ", "SV", "UC", "UN", "UR", "UT", "UV"};
    return isVR(vr, vrs, sizeof vrs / sizeof vrs[0]);
}

// The byte size of the numbers a VR holds; 1 for bytes and text.
std::size_t swapUnit(const std::uint8_t* vr) {
    // AT is swapped in units of 2, not 4, because a tag is two 16-bit numbers, group and element,
    // which keep their order.
    static const char* const two[] = {"US", "SS", "OW", "AT"};
    static const char* const four[] = {"UL", "SL", "FL", "OF", "OL"};
    static const char* const eight[] = {"FD", "OD", "SV", "UV", "OV"};
    // The counts repeat the sizes of the tables above; a VR added to a table is not found until
    // its count is raised too.
    if (isVR(vr, two, 4)) return 2;
    if (isVR(vr, four, 5)) return 4;
    if (isVR(vr, eight, 5)) return 8;
    return 1;
}

[[noreturn]] void notExplicitFile() {
    throw std::runtime_error("cannot re-encode the written file: it cannot be walked as explicit VR little endian");
}

// The meta group (preamble and "DICM" first) with its transfer syntax set
// to uid (even length) and its group length recomputed; position is left
// at the data set's first byte.
Bytes rewrittenMeta(const Bytes& in, const std::string& uid, std::size_t& position) {
    // The size is tested first, since memcmp reads bytes 128 to 131.
    if (in.size() < metaStart || std::memcmp(in.data() + 128, "DICM", 4) != 0) {
        notExplicitFile();
    }
    Bytes meta;
    position = metaStart;
    // The first element of another group ends the meta group, and position then marks the data
    // set.
    while (position + 8 <= in.size() && readUInt16(in.data() + position) == 0x0002) {
        const std::uint16_t element = readUInt16(in.data() + position + 2);
        const bool isLong = longHeader(in.data() + position + 4);
        if (isLong && position + 12 > in.size()) {
            notExplicitFile();
        }
        const std::size_t header = isLong ? 12 : 8;
        // A long header has two reserved bytes after the VR and a 32-bit length at offset 8; a
        // short one has its 16-bit length at offset 6.
        const std::size_t length = isLong ? readUInt32(in.data() + position + 8) : readUInt16(in.data() + position + 6);
        // Subtracting from the size avoids a sum that could overflow; it cannot wrap below zero,
        // as the header is already known to fit.
        if (length == undefinedLength || length > in.size() - position - header) {
            notExplicitFile();
        }
        if (element == 0x0010) {
            // Tag (0002,0010) and VR UI in little endian; the length and the new UID follow in
            // place of the old value.
            const std::uint8_t head[6] = {0x02, 0x00, 0x10, 0x00, 'U', 'I'};
            meta.insert(meta.end(), head, head + 6);
            appendUInt16(meta, static_cast<std::uint32_t>(uid.size()));
            meta.insert(meta.end(), uid.begin(), uid.end());
        } else if (element != 0x0000) {
            // Other elements are copied byte for byte. The old group length (0002,0000) is left
            // out here, because a new one is written below.
            meta.insert(meta.end(), in.begin() + static_cast<std::ptrdiff_t>(position),
                        in.begin() + static_cast<std::ptrdiff_t>(position + header + length));
        }
        position += header + length;
    }
    Bytes out(in.begin(), in.begin() + metaStart);
    const std::uint8_t groupLength[8] = {0x02, 0x00, 0x00, 0x00, 'U', 'L', 0x04, 0x00};
    out.insert(out.end(), groupLength, groupLength + 8);
    // The group length counts the bytes after its own element, which is just what meta holds; that
    // is why meta is collected apart and appended last.
    appendUInt32(out, static_cast<std::uint32_t>(meta.size()));
    out.insert(out.end(), meta.begin(), meta.end());
    return out;
}

// Swaps the elements of in[position, end) into out, items included; end is
// where an item or the data set ends, or in.size() for an item of undefined
// length, which stops at its delimiter.
class BigEndianWalk {
public:
    // Both vectors are held by reference and must outlive the walk.
    BigEndianWalk(const Bytes& in, Bytes& out) : in(in), out(out) {}

    // Elements until end, or until the item delimiter (kept) when undefined.
    void elements(std::size_t& position, std::size_t end, bool untilDelimiter, int depth) {
        // Each nested sequence adds a call of items and one of elements; the limit keeps a deeply
        // nested file from using up the stack.
        if (depth > 64) {
            notExplicitFile();
        }
        while (position < end) {
            need(position, 8);
            const std::uint16_t group = readUInt16(in.data() + position);
            const std::uint16_t element = readUInt16(in.data() + position + 2);
            if (group == 0xFFFE) {
                const std::uint32_t length = readUInt32(in.data() + position + 4);
                // The one tag of group FFFE accepted among elements is the delimiter of an item of
                // undefined length. Anywhere else it means that the walk has lost its place.
                if (untilDelimiter && element == 0xE00D && length == 0) {
                    itemTag(group, element, 0);
                    position += 8;
                    return;
                }
                notExplicitFile();
            }
            const std::uint8_t* vr = in.data() + position + 4;
            const bool isLong = longHeader(vr);
            need(position, isLong ? 12 : 8);
            const std::uint32_t length = isLong ? readUInt32(in.data() + position + 8) : readUInt16(in.data() + position + 6);
            // Tag and length are swapped, but the two VR letters are text and keep their order.
            // Swapping changes no sizes, so the length itself stays valid.
            appendBigUInt16(out, group);
            appendBigUInt16(out, element);
            out.push_back(vr[0]);
            out.push_back(vr[1]);
            if (isLong) {
                out.push_back(0);
                out.push_back(0);
                appendBigUInt32(out, length);
            } else {
                appendBigUInt16(out, length);
            }
            position += isLong ? 12 : 8;
            const bool sequence = vr[0] == 'S' && vr[1] == 'Q';
            // Sequences branch off before the test for undefined length, which is allowed for
            // them; items moves position past the whole sequence.
            if (sequence) {
                items(position, length, depth);
                continue;
            }
            if (length == undefinedLength) {
                throw std::runtime_error(group == 0x7FE0 && element == 0x0010
                                             ? "explicit VR big endian cannot hold encapsulated pixel data"
                                             : "explicit VR big endian cannot hold a UN value of undefined length");
            }
            need(position, length);
            const std::size_t unit = swapUnit(vr);
            // A length that is no multiple of the unit is copied as it is, since the swap loop
            // would read past the value: 3 bytes of US would touch a fourth.
            if (unit == 1 || length % unit != 0) {
                out.insert(out.end(), in.begin() + static_cast<std::ptrdiff_t>(position),
                           in.begin() + static_cast<std::ptrdiff_t>(position + length));
            } else {
                for (std::size_t at = position; at < position + length; at += unit) {
                    // Each number is written from its last byte to its first: US 512 is stored as
                    // 00 02 and comes out as 02 00.
                    for (std::size_t b = unit; b-- > 0;) out.push_back(in[at + b]);
                }
            }
            position += length;
        }
        // The input ran out before the delimiter that an item of undefined length needs.
        if (untilDelimiter) {
            notExplicitFile();
        }
    }

private:
    void need(std::size_t position, std::size_t count) const {
        // Written without position + count, which could overflow; the first test keeps the
        // subtraction from wrapping.
        if (count > in.size() || position > in.size() - count) {
            notExplicitFile();
        }
    }

    // Item and delimiter tags carry no VR, just a 32-bit length straight after the tag.
    void itemTag(std::uint16_t group, std::uint16_t element, std::uint32_t length) {
        appendBigUInt16(out, group);
        appendBigUInt16(out, element);
        appendBigUInt32(out, length);
    }

    // The items of a sequence of the given length (or undefined).
    void items(std::size_t& position, std::uint32_t length, int depth) {
        const bool undefined = length == undefinedLength;
        if (!undefined) {
            need(position, length);
        }
        // With an undefined length the end of the input is only an upper bound, and the sequence
        // delimiter ends the loop. A defined length of 0 skips the loop, leaving an empty
        // sequence.
        const std::size_t end = undefined ? in.size() : position + length;
        while (position < end) {
            need(position, 8);
            const std::uint16_t group = readUInt16(in.data() + position);
            const std::uint16_t element = readUInt16(in.data() + position + 2);
            const std::uint32_t itemLength = readUInt32(in.data() + position + 4);
            if (group != 0xFFFE) {
                notExplicitFile();
            }
            itemTag(group, element, itemLength);
            position += 8;
            // In a sequence of defined length a delimiter is not expected and falls through to the
            // refusal below.
            if (element == 0xE0DD && undefined) {
                return;  // the sequence delimiter
            }
            if (element != 0xE000) {
                notExplicitFile();
            }
            if (itemLength == undefinedLength) {
                // The nested call writes the item delimiter and steps over it, so position is at
                // the next item on return.
                elements(position, in.size(), true, depth + 1);
            } else {
                need(position, itemLength);
                elements(position, position + itemLength, false, depth + 1);
            }
        }
        if (undefined) {
            notExplicitFile();
        }
    }

    const Bytes& in;
    Bytes& out;
};

}  // namespace

// Compresses all that follows the meta group as one stream; the meta group stays readable, since
// it names the syntax needed to inflate the rest. The UID has 22 characters and needs no padding.
Bytes deflatedFile(const Bytes& in) {
    std::size_t position = 0;
    Bytes out = rewrittenMeta(in, "1.2.840.10008.1.2.1.99", position);
    const std::uint8_t* dataSet = in.data() + position;
    const std::size_t dataSetSize = in.size() - position;
    const std::size_t dataSetStart = out.size();

    z_stream stream{};
    // Negative window bits ask zlib for a raw deflate stream, without the zlib header and
    // checksum, as this transfer syntax requires.
    if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        throw std::runtime_error("cannot deflate the data set: zlib does not start");
    }
    // Frees zlib's state on the throwing path as well; declared only once deflateInit2 has
    // succeeded.
    struct StreamEnd {
        z_stream& stream;
        ~StreamEnd() { deflateEnd(&stream); }
    } streamEnd{stream};
    // zlib counts in uInt: the data set goes in and comes out in pieces.
    constexpr std::size_t piece = 1u << 20;
    Bytes chunk(piece);
    std::size_t consumed = 0;
    int status = Z_OK;
    while (status != Z_STREAM_END) {
        const std::size_t now = std::min(piece, dataSetSize - consumed);
        stream.next_in = const_cast<Bytef*>(dataSet + consumed);
        stream.avail_in = static_cast<uInt>(now);
        // Z_FINISH goes with the last piece: 2.5 MiB is fed as 1, 1 and 0.5 MiB, the third one
        // finishing. An empty data set finishes at once with a piece of 0 bytes, which still
        // yields a valid stream.
        const int flush = consumed + now == dataSetSize ? Z_FINISH : Z_NO_FLUSH;
        do {
            stream.next_out = chunk.data();
            stream.avail_out = static_cast<uInt>(chunk.size());
            status = deflate(&stream, flush);
            // Z_BUF_ERROR is let through, because it only says that a call could make no progress,
            // as when the previous one filled chunk exactly.
            if (status == Z_STREAM_ERROR) {
                throw std::runtime_error("cannot deflate the data set");
            }
            out.insert(out.end(), chunk.data(), chunk.data() + (chunk.size() - stream.avail_out));
        } while (stream.avail_out == 0);
        consumed += now;
    }
    // A deflated data set of odd length gains a pad byte.
    if ((out.size() - dataSetStart) % 2 != 0) {
        out.push_back(0);
    }
    return out;
}

// Swaps the data set behind a meta group that names the big endian syntax. The UID has 19
// characters, and the count of 20 takes in the literal's closing NUL as the pad byte.
Bytes bigEndianFile(const Bytes& in) {
    std::size_t position = 0;
    // The UID padded with a NUL to even length, as UIs are.
    Bytes out = rewrittenMeta(in, std::string("1.2.840.10008.1.2.2", 20), position);
    out.reserve(in.size() + 64);
    // The top level starts at depth 0 and ends with the input, so no delimiter is expected there.
    BigEndianWalk(in, out).elements(position, in.size(), false, 0);
    return out;
}

}  // namespace kalep_tool
