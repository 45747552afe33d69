// Tag text: formatting here; parsing is the dictionary's parseTag, so the
// command line and the API accept the same forms.

#include "kalep/core/Tag.h"

#include "kalep/TagDictionary.h"

#include <cstdio>

namespace kalep {

std::string Tag::toString() const {
    char text[12];
    std::snprintf(text, sizeof text, "(%04X,%04X)", static_cast<unsigned>(group_), static_cast<unsigned>(element_));
    return text;
}

std::optional<Tag> Tag::parse(std::string_view text) {
    std::uint16_t group = 0;
    std::uint16_t element = 0;
    if (!parseTag(std::string(text), group, element)) return std::nullopt;
    return Tag(group, element);
}

}  // namespace kalep
