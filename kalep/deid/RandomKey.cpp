// Random keys by OpenSSL's RAND_bytes.

#include "kalep/deid/RandomKey.h"

#include "kalep/Exception.h"

#include <openssl/rand.h>

#include <climits>

namespace kalep {

std::string randomKey(std::size_t count) {
    // RAND_bytes takes an int count, so a larger size would not survive the cast below; zero would
    // yield an empty key.
    if (count == 0 || count > static_cast<std::size_t>(INT_MAX)) {
        throw Exception("random key: the length must be 1 to INT_MAX bytes");
    }
    std::string key(count, '\0');
    // Only 1 means success; after any other result the buffer may still hold its zeros.
    if (RAND_bytes(reinterpret_cast<unsigned char*>(&key[0]), static_cast<int>(count)) != 1) {
        throw Exception("random key: the random source gave no bytes");
    }
    return key;
}

}  // namespace kalep
