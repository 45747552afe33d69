#pragma once
// Base64 of RFC 4648 (the alphabet with "+" and "/", "=" padding), the form
// of InlineBinary values.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kalep {

// count bytes as base64 with padding.
std::string base64Encode(const std::uint8_t* bytes, std::size_t count);
// The bytes of base64 text; nullopt when the text is not base64 (a
// character outside the alphabet, a length that is no multiple of 4, padding
// other than at the end).
std::optional<std::vector<std::uint8_t>> base64Decode(std::string_view text);

}  // namespace kalep
