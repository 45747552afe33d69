#pragma once
// Base64 written into a JsonStream string as the bytes arrive, in pieces of
// any size (a value read from its file part by part). Internal to the library.

#include "kalep/json/JsonStream.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace kalep {
namespace json {

inline constexpr char base64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The two characters of every 12 bits, so that a triple is two lookups.
inline constexpr std::array<char, 2 * 4096> base64Pairs = [] {
    std::array<char, 2 * 4096> pairs{};
    for (std::size_t bits = 0; bits < 4096; ++bits) {
        pairs[2 * bits] = base64Alphabet[bits >> 6];
        pairs[2 * bits + 1] = base64Alphabet[bits & 0x3F];
    }
    return pairs;
}();

// Encodes count bytes (a multiple of 3) into count / 3 * 4 characters.
inline void encodeTriples(const std::uint8_t* bytes, std::size_t count, char* out) {
    for (std::size_t at = 0; at + 3 <= count; at += 3, out += 4) {
        const std::uint32_t triple = (std::uint32_t{bytes[at]} << 16) | (std::uint32_t{bytes[at + 1]} << 8) | bytes[at + 2];
        std::memcpy(out, &base64Pairs[2 * (triple >> 12)], 2);
        std::memcpy(out + 2, &base64Pairs[2 * (triple & 0xFFF)], 2);
    }
}

// The last one or two bytes as four characters with padding.
inline void encodeTail(const std::uint8_t* bytes, std::size_t count, char* out) {
    std::uint32_t triple = std::uint32_t{bytes[0]} << 16;
    if (count > 1) {
        triple |= std::uint32_t{bytes[1]} << 8;
    }
    out[0] = base64Alphabet[(triple >> 18) & 0x3F];
    out[1] = base64Alphabet[(triple >> 12) & 0x3F];
    out[2] = count > 1 ? base64Alphabet[(triple >> 6) & 0x3F] : '=';
    out[3] = '=';
}

class Base64String {
public:
    // Base64 goes into the output in pieces of this many input bytes.
    static constexpr std::size_t piece = 48 * 1024;

    explicit Base64String(JsonStream& json) : json(json) { json.beginRawString(); }

    void add(const std::uint8_t* bytes, std::size_t count) {
        if (carried > 0) {
            // Complete the triple the last piece left open.
            const std::size_t take = std::min(sizeof carry - carried, count);
            std::memcpy(carry + carried, bytes, take);
            carried += take;
            bytes += take;
            count -= take;
            if (carried < sizeof carry) {
                return;
            }
            encodeTriples(carry, sizeof carry, json.rawPiece(4));
            carried = 0;
        }
        while (count >= 3) {
            const std::size_t take = std::min(count / 3 * 3, piece);
            encodeTriples(bytes, take, json.rawPiece(take / 3 * 4));
            bytes += take;
            count -= take;
        }
        // At most two bytes are left for the next piece.
        std::memcpy(carry, bytes, count);
        carried = count;
    }

    void finish() {
        if (carried > 0) {
            encodeTail(carry, carried, json.rawPiece(4));
            carried = 0;
        }
        json.endRawString();
    }

private:
    JsonStream& json;
    std::uint8_t carry[3] = {};
    std::size_t carried = 0;
};

}  // namespace json
}  // namespace kalep
