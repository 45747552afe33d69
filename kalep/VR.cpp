// The fixed VR sets.

#include "kalep/VR.h"

#include <cstring>

namespace kalep {
namespace vr {

namespace {

bool isOneOf(const char* code, const char* const* codes, std::size_t count) {
    if (code == nullptr || std::strlen(code) != 2) {
        return false;
    }
    for (std::size_t i = 0; i < count; ++i) {
        if (code[0] == codes[i][0] && code[1] == codes[i][1]) {
            return true;
        }
    }
    return false;
}

const char* const textCodes[] = {"AE", "AS", "CS", "DA", "DS", "DT", "IS", "LO",
                                 "LT", "OF", "PN", "SH", "ST", "TM", "UI", "UT"};

// The explicit-VR long form: two reserved bytes and a 32-bit length.
const char* const longLengthCodes[] = {"OB", "OD", "OF", "OL", "OV", "OW", "SQ",
                                       "SV", "UC", "UN", "UR", "UT", "UV"};

// Every VR, in alphabetical order; a VR's number is its place plus one.
const char* const allCodes[] = {"AE", "AS", "AT", "CS", "DA", "DS", "DT", "FD", "FL",
                                "IS", "LO", "LT", "OB", "OD", "OF", "OL", "OV", "OW",
                                "PN", "SH", "SL", "SQ", "SS", "ST", "SV", "TM", "UC",
                                "UI", "UL", "UN", "UR", "US", "UT", "UV"};
constexpr int codeCount = static_cast<int>(sizeof allCodes / sizeof allCodes[0]);

}  // namespace

bool isText(const char* code) {
    return isOneOf(code, textCodes, sizeof textCodes / sizeof textCodes[0]);
}

bool isSequence(const char* code) {
    return code != nullptr && std::strcmp(code, "SQ") == 0;
}

bool isLongLength(const char* code) {
    return isOneOf(code, longLengthCodes, sizeof longLengthCodes / sizeof longLengthCodes[0]);
}

bool isLongLength(char first, char second) {
    const char code[3] = {first, second, '\0'};
    return isLongLength(code);
}

int indexOf(const char* code) {
    if (code == nullptr || code[0] == '\0' || code[1] == '\0' || code[2] != '\0') {
        return 0;
    }
    for (int i = 0; i < codeCount; ++i) {
        if (code[0] == allCodes[i][0] && code[1] == allCodes[i][1]) {
            return i + 1;
        }
    }
    return 0;
}

const char* codeAt(int index) {
    return index >= 1 && index <= codeCount ? allCodes[index - 1] : nullptr;
}

}  // namespace vr
}  // namespace kalep
