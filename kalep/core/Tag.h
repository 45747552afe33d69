#pragma once
// A data element tag: a (group, element) pair of 16-bit numbers, ordered as
// data sets are, with the questions the encoding rules ask of a tag.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kalep {

class Tag {
public:
    // (0000,0000), and the tag of a group and an element number.
    constexpr Tag() = default;
    constexpr Tag(std::uint16_t group, std::uint16_t element) : group_(group), element_(element) {}
    // The tag whose group is the high 16 bits of the number.
    static constexpr Tag fromNumber(std::uint32_t number) {
        return Tag(static_cast<std::uint16_t>(number >> 16), static_cast<std::uint16_t>(number & 0xFFFFu));
    }

    // The group and the element number.
    constexpr std::uint16_t group() const { return group_; }
    constexpr std::uint16_t element() const { return element_; }
    // Group in the high 16 bits, element in the low: the data set order.
    constexpr std::uint32_t number() const { return std::uint32_t{group_} << 16 | element_; }

    // An odd group other than 0001, 0003, 0005, 0007 and FFFF, which may
    // not be used.
    constexpr bool isPrivate() const {
        return (group_ & 1u) != 0 && group_ > 0x0007 && group_ != 0xFFFF;
    }
    // A private tag (gggg,0010) to (gggg,00FF), which reserves a block.
    constexpr bool isPrivateCreator() const { return isPrivate() && element_ >= 0x0010 && element_ <= 0x00FF; }
    // (gggg,0000).
    constexpr bool isGroupLength() const { return element_ == 0; }

    // "(gggg,eeee)" in upper-case hex.
    std::string toString() const;
    // "gggg,eeee", "(gggg,eeee)" or "ggggeeee" (hex digits in either case),
    // or a keyword of the dictionary; nullopt for anything else. A keyword
    // of a repeating group (OverlayData, 60xx) gives the first group.
    static std::optional<Tag> parse(std::string_view text);

    // Compared as number() is: by group, then element.
    friend constexpr bool operator==(Tag a, Tag b) { return a.number() == b.number(); }
    friend constexpr bool operator!=(Tag a, Tag b) { return a.number() != b.number(); }
    friend constexpr bool operator<(Tag a, Tag b) { return a.number() < b.number(); }
    friend constexpr bool operator>(Tag a, Tag b) { return a.number() > b.number(); }
    friend constexpr bool operator<=(Tag a, Tag b) { return a.number() <= b.number(); }
    friend constexpr bool operator>=(Tag a, Tag b) { return a.number() >= b.number(); }

private:
    std::uint16_t group_ = 0;
    std::uint16_t element_ = 0;
};

}  // namespace kalep

namespace std {
// Tags hash by their number, for unordered containers.
template <>
struct hash<kalep::Tag> {
    // The hash of tag.number().
    size_t operator()(kalep::Tag tag) const noexcept { return hash<uint32_t>()(tag.number()); }
};
}  // namespace std
