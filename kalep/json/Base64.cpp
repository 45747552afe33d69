// Base64 both ways.

#include "kalep/json/Base64.h"

#include "kalep/json/Base64Stream.h"

#include <array>

namespace kalep {

// Encodes the whole triples in one pass and leaves the last one or two bytes to encodeTail, which
// pads them; empty input gives an empty string.
std::string base64Encode(const std::uint8_t* bytes, std::size_t count) {
    // Rounds up to whole groups of four characters: 4 bytes give 6 / 3 * 4 = 8.
    std::string out((count + 2) / 3 * 4, '\0');
    const std::size_t whole = count / 3 * 3;
    json::encodeTriples(bytes, whole, out.data());
    // encodeTail reads its first byte unconditionally, so it must not be called with nothing left.
    if (whole < count) {
        json::encodeTail(bytes + whole, count - whole, out.data() + whole / 3 * 4);
    }
    return out;
}

std::optional<std::vector<std::uint8_t>> base64Decode(std::string_view text) {
    if (text.size() % 4 != 0) {
        return std::nullopt;
    }
    // The value of each character; 64 for "=", 255 outside the alphabet.
    static const auto values = [] {
        std::array<std::uint8_t, 256> table{};
        table.fill(255);
        for (std::uint8_t k = 0; k < 64; ++k) {
            table[static_cast<unsigned char>(json::base64Alphabet[k])] = k;
        }
        table['='] = 64;
        return table;
    }();
    std::vector<std::uint8_t> bytes;
    bytes.reserve(text.size() / 4 * 3);
    for (std::size_t at = 0; at < text.size(); at += 4) {
        std::uint8_t quad[4];
        for (int k = 0; k < 4; ++k) {
            // The cast keeps a character above 127 from becoming a negative index where char is
            // signed.
            quad[k] = values[static_cast<unsigned char>(text[at + static_cast<std::size_t>(k)])];
            if (quad[k] == 255) {
                return std::nullopt;
            }
        }
        const bool last = at + 4 == text.size();
        // "=" only at the end: "xx==" or "xxx=".
        if (quad[0] == 64 || quad[1] == 64 || (quad[2] == 64 && quad[3] != 64) || ((quad[2] == 64 || quad[3] == 64) && !last)) {
            return std::nullopt;
        }
        // Masking with 63 turns the padding value 64 into zero bits: "TQ==" has 19 and 16, so the
        // top byte is 19 * 4 + 1 = 77, "M".
        const std::uint32_t bits = (std::uint32_t{quad[0]} << 18) | (std::uint32_t{quad[1]} << 12) |
                                   (std::uint32_t{quad[2] & 63u} << 6) | (quad[3] & 63u);
        bytes.push_back(static_cast<std::uint8_t>(bits >> 16));
        // Each "=" means one byte fewer from this group.
        if (quad[2] != 64) bytes.push_back(static_cast<std::uint8_t>(bits >> 8));
        if (quad[3] != 64) bytes.push_back(static_cast<std::uint8_t>(bits));
    }
    return bytes;
}

}  // namespace kalep
