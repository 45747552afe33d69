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

}  // namespace vr
}  // namespace kalep
