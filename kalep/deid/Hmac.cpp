// HMAC-SHA256 by OpenSSL's one-call HMAC.

#include "kalep/deid/Hmac.h"

#include "kalep/Exception.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <climits>

namespace kalep {

Sha256Digest hmacSha256(const std::string& key, const std::string& message) {
    if (key.size() > static_cast<std::size_t>(INT_MAX)) {
        throw Exception("HMAC-SHA256: the key is too long");
    }
    Sha256Digest digest{};
    unsigned int length = 0;
    // A null key pointer with length 0 would be read as "no key" by some
    // versions; an empty key is given as a pointer to an empty buffer.
    static const unsigned char empty = 0;
    const unsigned char* keyBytes = key.empty() ? &empty : reinterpret_cast<const unsigned char*>(key.data());
    const unsigned char* result =
        HMAC(EVP_sha256(), keyBytes, static_cast<int>(key.size()),
             reinterpret_cast<const unsigned char*>(message.data()), message.size(), digest.data(), &length);
    if (result == nullptr || length != digest.size()) {
        throw Exception("HMAC-SHA256: the hash could not be computed");
    }
    return digest;
}

}  // namespace kalep
