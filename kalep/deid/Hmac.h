#pragma once
// HMAC-SHA256 (by OpenSSL's libcrypto): the keyed hash from which the
// de-identification derives new UIDs, date offsets and pseudonyms.

#include <array>
#include <cstdint>
#include <string>

namespace kalep {

// The 32 bytes of a SHA-256 digest.
using Sha256Digest = std::array<std::uint8_t, 32>;

// The HMAC-SHA256 of message under key (both as bytes). Throws
// kalep::Exception when the hash cannot be computed.
Sha256Digest hmacSha256(const std::string& key, const std::string& message);

}  // namespace kalep
