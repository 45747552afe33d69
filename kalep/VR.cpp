// The fixed VR sets, answered from one table indexed by the two letters, so
// that a VR question is a few instructions whatever the code.

#include "kalep/VR.h"

#include <array>
#include <cstdint>

namespace kalep {
namespace vr {

namespace {

// Every VR, in alphabetical order; a VR's number is its place plus one.
constexpr const char* allCodes[] = {"AE", "AS", "AT", "CS", "DA", "DS", "DT", "FD", "FL",
                                    "IS", "LO", "LT", "OB", "OD", "OF", "OL", "OV", "OW",
                                    "PN", "SH", "SL", "SQ", "SS", "ST", "SV", "TM", "UC",
                                    "UI", "UL", "UN", "UR", "US", "UT", "UV"};
constexpr int codeCount = static_cast<int>(sizeof allCodes / sizeof allCodes[0]);

constexpr const char* textCodes[] = {"AE", "AS", "CS", "DA", "DS", "DT", "IS", "LO",
                                     "LT", "OF", "PN", "SH", "ST", "TM", "UI", "UT"};

// The explicit-VR long form: two reserved bytes and a 32-bit length.
constexpr const char* longLengthCodes[] = {"OB", "OD", "OF", "OL", "OV", "OW", "SQ",
                                           "SV", "UC", "UN", "UR", "UT", "UV"};

enum Flag : std::uint8_t { textFlag = 1, longLengthFlag = 2, sequenceFlag = 4 };

struct CodeInfo {
    std::uint8_t index;  // 0: not a VR
    std::uint8_t flags;
};

constexpr int letters = 26;

constexpr int slotOf(char first, char second) {
    return (first - 'A') * letters + (second - 'A');
}

using CodeTable = std::array<CodeInfo, letters * letters>;

constexpr CodeTable buildTable() {
    CodeTable table{};
    for (int i = 0; i < codeCount; ++i) {
        table[slotOf(allCodes[i][0], allCodes[i][1])].index = static_cast<std::uint8_t>(i + 1);
    }
    for (const char* code : textCodes) {
        table[slotOf(code[0], code[1])].flags |= textFlag;
    }
    for (const char* code : longLengthCodes) {
        table[slotOf(code[0], code[1])].flags |= longLengthFlag;
    }
    table[slotOf('S', 'Q')].flags |= sequenceFlag;
    return table;
}

constexpr CodeTable codeTable = buildTable();

constexpr CodeInfo unknownCode{0, 0};

bool isUpper(char c) { return c >= 'A' && c <= 'Z'; }

const CodeInfo& infoOf(char first, char second) {
    if (!isUpper(first) || !isUpper(second)) {
        return unknownCode;
    }
    return codeTable[static_cast<std::size_t>(slotOf(first, second))];
}

// A whole code: exactly two characters.
const CodeInfo& infoOf(const char* code) {
    if (code == nullptr || code[0] == '\0' || code[1] == '\0' || code[2] != '\0') {
        return unknownCode;
    }
    return infoOf(code[0], code[1]);
}

}  // namespace

bool isText(const char* code) { return (infoOf(code).flags & textFlag) != 0; }

bool isSequence(const char* code) { return (infoOf(code).flags & sequenceFlag) != 0; }

bool isLongLength(const char* code) { return (infoOf(code).flags & longLengthFlag) != 0; }

bool isLongLength(char first, char second) {
    return (infoOf(first, second).flags & longLengthFlag) != 0;
}

int indexOf(const char* code) { return infoOf(code).index; }

const char* codeAt(int index) {
    return index >= 1 && index <= codeCount ? allCodes[index - 1] : nullptr;
}

}  // namespace vr
}  // namespace kalep
