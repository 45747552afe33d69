#pragma once
// Numbers of binary values as the data set keeps them (little endian), read
// from their bytes on any host: the one decoder of value bytes into numbers.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace kalep {

// The number of type T (an integer or floating-point type) held in the
// sizeof(T) little-endian bytes at bytes.
template <class T>
T fromLittleEndian(const std::uint8_t* bytes) {
    static_assert(std::is_arithmetic_v<T>, "a number type");
    std::uint8_t ordered[sizeof(T)];
    std::memcpy(ordered, bytes, sizeof(T));
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    std::reverse(ordered, ordered + sizeof(T));
#endif
    T value;
    std::memcpy(&value, ordered, sizeof(T));
    return value;
}

}  // namespace kalep
