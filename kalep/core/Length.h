#pragma once
// The length of a value or an item: a 64-bit byte count, or "undefined" (a
// sequence or item closed by a delimiter instead of a count).

#include <cstdint>
#include <stdexcept>

namespace kalep {

class Length {
public:
    // A defined length of zero bytes.
    constexpr Length() = default;
    constexpr explicit Length(std::uint64_t bytes) : bytes_(bytes) {
        if (bytes == undefinedBytes) throw std::length_error("kalep::Length: length too large");
    }

    // The undefined length.
    static constexpr Length undefined() { return Length(Undefined{}); }
    // A length as a 32-bit header field holds it: 0xFFFFFFFF is undefined.
    static constexpr Length fromField32(std::uint32_t field) {
        return field == 0xFFFFFFFFu ? undefined() : Length(std::uint64_t{field});
    }

    // Whether it is the undefined length, or a byte count.
    constexpr bool isUndefined() const { return bytes_ == undefinedBytes; }
    constexpr bool isDefined() const { return !isUndefined(); }
    // The byte count; throws std::logic_error for the undefined length.
    constexpr std::uint64_t value() const {
        if (isUndefined()) throw std::logic_error("kalep::Length: the length is undefined");
        return bytes_;
    }
    // The byte count, or fallback for the undefined length.
    constexpr std::uint64_t valueOr(std::uint64_t fallback) const { return isUndefined() ? fallback : bytes_; }

    // Equal when both are undefined or both count the same bytes.
    friend constexpr bool operator==(Length a, Length b) { return a.bytes_ == b.bytes_; }
    friend constexpr bool operator!=(Length a, Length b) { return a.bytes_ != b.bytes_; }

private:
    struct Undefined {};
    static constexpr std::uint64_t undefinedBytes = ~std::uint64_t{0};
    constexpr explicit Length(Undefined) : bytes_(undefinedBytes) {}

    std::uint64_t bytes_ = 0;
};

}  // namespace kalep
