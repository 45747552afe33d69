// The fixed VR sets, answered from one table indexed by the two letters, so
// that a VR question is a few instructions whatever the code.

#include "kalep/core/VRSets.h"

#include "kalep/core/VR.h"

#include <array>
#include <cstdint>

namespace kalep {
namespace vr {

namespace {

// Every VR comes from the trait table, in its (alphabetical) order; a VR's
// number is its place plus one.
constexpr int codeCount = static_cast<int>(vrCount);

// The VRs rendered as text by getString(): the element's own rule, which
// differs from the trait table's text kind (OF is in, UC and UR are out).
constexpr const char* textCodes[] = {"AE", "AS", "CS", "DA", "DS", "DT", "IS", "LO",
                                     "LT", "OF", "PN", "SH", "ST", "TM", "UI", "UT"};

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
        const VRTraits& traits = traitsOf(static_cast<VR>(i));
        CodeInfo& info = table[slotOf(traits.code[0], traits.code[1])];
        info.index = static_cast<std::uint8_t>(i + 1);
        if (traits.longHeader) info.flags |= longLengthFlag;
        if (traits.kind == VRKind::Sequence) info.flags |= sequenceFlag;
    }
    for (const char* code : textCodes) {
        table[slotOf(code[0], code[1])].flags |= textFlag;
    }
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
    return index >= 1 && index <= codeCount ? traitsOf(static_cast<VR>(index - 1)).code : nullptr;
}

}  // namespace vr
}  // namespace kalep
