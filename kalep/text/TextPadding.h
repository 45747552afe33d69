#pragma once
// The padding of text values as the library strips it: UIDs and codes end in
// a NUL or a space to reach an even length; other text may carry spaces
// (and stray NULs) at both ends. One place, so each reader of a value
// compares the same text.

#include <cctype>
#include <string>

namespace kalep {

// The text without the spaces and NULs at its end (a UID, a code string).
inline std::string withoutTrailingPadding(std::string text) {
    while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) {
        text.pop_back();
    }
    return text;
}

// The text without white space and NULs at either end (a number as text).
inline std::string withoutPadding(const std::string& text) {
    const auto isPadding = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0 || c == '\0'; };
    std::size_t first = 0;
    std::size_t last = text.size();
    while (first < last && isPadding(text[first])) {
        ++first;
    }
    while (last > first && isPadding(text[last - 1])) {
        --last;
    }
    return text.substr(first, last - first);
}

}  // namespace kalep
