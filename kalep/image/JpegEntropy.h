#pragma once
// The Huffman side of JPEG decoding shared by the lossless and the DCT
// decoders: decoding tables built from a DHT segment, and the bit reader of
// entropy-coded data with its byte stuffing and restart markers. Failures
// throw kalep::Exception with the codec's name in front of the message.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace kalep {

[[noreturn]] void failJpeg(const char* codec, const std::string& what);

inline std::uint16_t readJpegUInt16(const std::uint8_t* bytes) {
    return static_cast<std::uint16_t>((bytes[0] << 8) | bytes[1]);
}

// Walks the marker segments of a JPEG stream from after its SOI up to EOI:
// fill bytes before a marker are passed over, a stray RSTn or SOI carries no
// segment, each segment's length is checked against the data. For each
// segment, onSegment(code, segment, segmentSize, next) does its work and
// returns where the walk goes on: next (the byte after the segment), or,
// after a scan, the marker that ended its entropy-coded data. A stream that
// ends without EOI is accepted only where complete() says all was decoded.
template <class Complete, class OnSegment>
void walkJpegSegments(const std::uint8_t* data, std::size_t size, const char* codec, Complete&& complete,
                      OnSegment&& onSegment) {
    if (data == nullptr || size < 4 || data[0] != 0xFF || data[1] != 0xD8) {
        failJpeg(codec, "SOI マーカーで始まっていません");
    }
    std::size_t at = 2;
    for (;;) {
        while (at + 1 < size && data[at] == 0xFF && data[at + 1] == 0xFF) {
            ++at;  // fill bytes before a marker
        }
        if (at + 2 > size && complete()) {
            return;  // everything decoded, only EOI missing
        }
        if (at + 2 > size || data[at] != 0xFF) {
            failJpeg(codec, std::to_string(at) + " バイト目にマーカーがありません(EOI の前に終わっています)");
        }
        const std::uint8_t code = data[at + 1];
        at += 2;
        if (code == 0xD9) {
            return;
        }
        if (code >= 0xD0 && code <= 0xD8) {
            continue;  // a stray restart marker or SOI carries no segment
        }
        char hex[3] = {"0123456789ABCDEF"[code >> 4], "0123456789ABCDEF"[code & 0x0F], '\0'};
        if (at + 2 > size) {
            failJpeg(codec, std::string("マーカー FF") + hex + " のセグメントが途中で終わっています");
        }
        const std::size_t length = readJpegUInt16(data + at);
        if (length < 2 || length > size - at) {
            failJpeg(codec, std::string("マーカー FF") + hex + " のセグメントの長さ " + std::to_string(length) +
                                " が正しくありません");
        }
        at = onSegment(code, data + at + 2, length - 2, at + length);
    }
}

constexpr int jpegLookupBits = 9;

// One decoding table: codes up to jpegLookupBits long are looked up
// directly, longer ones are found through the largest code of each length.
struct JpegHuffmanTable {
    bool defined = false;
    // (length << 8) | value; length 0 where no short code matches.
    std::array<std::uint16_t, 1 << jpegLookupBits> fast{};
    std::array<std::int32_t, 17> maxCode{};
    std::array<std::int32_t, 17> valueOffset{};
    std::array<std::uint8_t, 256> values{};
};

// Builds table from the code counts per length (16) and the values in code
// order (total of them, at most 256).
void buildJpegHuffmanTable(JpegHuffmanTable& table, const std::uint8_t* counts, const std::uint8_t* values,
                           std::size_t total, const char* codec);

// Reads every table of a DHT segment into dc (class 0) and ac (class 1);
// ac may be null, and AC tables are then read past.
void readJpegHuffmanTables(const std::uint8_t* segment, std::size_t segmentSize, std::array<JpegHuffmanTable, 4>& dc,
                           std::array<JpegHuffmanTable, 4>* ac, const char* codec);

// Reads the entropy-coded bits of a scan: 0xFF 0x00 is a 0xFF byte, any
// other 0xFF xx is a marker, where the bits end. Past the end zero bits may
// be looked at, but taking one is a truncated scan.
class JpegBitReader {
public:
    JpegBitReader(const std::uint8_t* data, std::size_t size, std::size_t position, const char* codec)
        : data(data), size(size), position(position < size ? position : size), codec(codec) {}

    std::size_t bytePosition() const { return position; }

    // A symbol takes at most 16 bits, and so does a read.
    int decodeSymbol(const JpegHuffmanTable& table) {
        ensure(16);
        return decodeFilledSymbol(table);
    }

    std::uint32_t readBits(int count) {
        if (count == 0) {
            return 0;
        }
        ensure(16);
        return readFilledBits(count);
    }

    // The same without refilling: after refill() at least 57 bits are
    // buffered, enough for a symbol (16 bits at most) and the 15 value bits
    // after it; ensure(count) refills only when fewer than count are.
    void refill() { fill(); }

    void ensure(int count) {
        if (bits < count) {
            fill();
        }
    }

    // The next count (1 to 24) buffered bits, left in the buffer.
    std::uint32_t peekFilled(int count) const {
        return static_cast<std::uint32_t>(buffer >> (bits - count)) & ((1u << count) - 1);
    }

    void skipFilled(int count) { consume(count); }

    int decodeFilledSymbol(const JpegHuffmanTable& table) {
        const std::uint32_t peek =
            static_cast<std::uint32_t>(buffer >> (bits - jpegLookupBits)) & ((1u << jpegLookupBits) - 1);
        const std::uint16_t entry = table.fast[peek];
        if (entry != 0) {
            consume(entry >> 8);
            return entry & 0xFF;
        }
        const std::int32_t code16 = static_cast<std::int32_t>(buffer >> (bits - 16)) & 0xFFFF;
        for (int length = jpegLookupBits + 1; length <= 16; ++length) {
            const std::int32_t code = code16 >> (16 - length);
            if (code <= table.maxCode[length]) {
                consume(length);
                return table.values[static_cast<std::size_t>(code + table.valueOffset[length])];
            }
        }
        failJpeg(codec, "ハフマン表にない符号があります");
    }

    std::uint32_t readFilledBits(int count) {
        if (count == 0) {
            return 0;
        }
        const std::uint32_t value = static_cast<std::uint32_t>(buffer >> (bits - count)) & ((1u << count) - 1);
        consume(count);
        return value;
    }

    // Drops the rest of the current byte and the bits read ahead, and moves
    // past the next marker, which must be restart marker `expected`.
    void restart(int expected);

    // The next marker at or after the reading position.
    std::size_t findMarker() const;

private:
    void fill() {
        if (bits > 56) {
            return;
        }
        // Eight bytes at once where none of them is 0xFF (nearly always):
        // only a 0xFF byte can start a stuffed byte or a marker.
        if (!atMarker && size - position >= 8) {
            const std::uint64_t word = readBigEndian64(data + position);
            if (((~word - 0x0101010101010101u) & word & 0x8080808080808080u) == 0) {
                const int count = (64 - bits) >> 3;
                // Two shifts, as count may be 8 (an empty buffer).
                buffer = ((buffer << (8 * count - 1)) << 1) | (word >> (64 - 8 * count));
                bits += 8 * count;
                position += static_cast<std::size_t>(count);
                return;
            }
        }
        while (bits <= 56) {
            std::uint8_t byte = 0;
            if (atMarker || position >= size) {
                padding += 8;
            } else if (data[position] != 0xFF) {
                byte = data[position++];
            } else if (position + 1 < size && data[position + 1] == 0x00) {
                byte = 0xFF;
                position += 2;
            } else {
                atMarker = true;
                padding += 8;
            }
            buffer = (buffer << 8) | byte;
            bits += 8;
        }
    }

    static std::uint64_t readBigEndian64(const std::uint8_t* bytes) {
#if defined(__GNUC__) && defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
        std::uint64_t word;
        std::memcpy(&word, bytes, sizeof word);
        return __builtin_bswap64(word);
#else
        std::uint64_t word = 0;
        for (int i = 0; i < 8; ++i) {
            word = (word << 8) | bytes[i];
        }
        return word;
#endif
    }

    void consume(int count) {
        bits -= count;
        if (bits < padding) {
            failJpeg(codec, "スキャンのデータが途中で終わっています");
        }
    }

    const std::uint8_t* data;
    std::size_t size;
    // Never past size, so that size - position is what is left.
    std::size_t position;
    const char* codec;
    std::uint64_t buffer = 0;
    int bits = 0;
    // Zero bits at the low end of buffer that came from no byte.
    int padding = 0;
    bool atMarker = false;
};

}  // namespace kalep
