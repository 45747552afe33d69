#pragma once
// A new secret key for de-identification from the operating system's
// cryptographic random source (by OpenSSL's libcrypto).

#include <cstddef>
#include <string>

namespace kalep {

// count random bytes (32 make a key as strong as the keyed hash). Throws
// kalep::Exception when the random source cannot give them.
std::string randomKey(std::size_t count = 32);

}  // namespace kalep
