// The VR trait table against the VR table of the standard: text or binary,
// padding byte, the long explicit header form and the number sizes.

#include "kalep/core/VR.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace kalep {
namespace {

struct StandardVR {
    const char* code;
    VRKind kind;
    char padding;
    bool longHeader;
    unsigned valueSize;
    unsigned swapUnit;
};

// Written from the standard's definitions of each VR: character strings are
// padded with a space (UI with NUL); OB is padded with NUL; the 32-bit length
// form is OB, OD, OF, OL, OV, OW, SQ, SV, UC, UN, UR, UT, UV; AT is an
// ordered pair of 16-bit unsigned integers.
constexpr char sp = ' ';
constexpr char nul = '\0';
const StandardVR standardVRs[] = {
    {"AE", VRKind::Text, sp, false, 0, 1},   {"AS", VRKind::Text, sp, false, 0, 1},
    {"AT", VRKind::Binary, nul, false, 4, 2}, {"CS", VRKind::Text, sp, false, 0, 1},
    {"DA", VRKind::Text, sp, false, 0, 1},   {"DS", VRKind::Text, sp, false, 0, 1},
    {"DT", VRKind::Text, sp, false, 0, 1},   {"FD", VRKind::Binary, nul, false, 8, 8},
    {"FL", VRKind::Binary, nul, false, 4, 4}, {"IS", VRKind::Text, sp, false, 0, 1},
    {"LO", VRKind::Text, sp, false, 0, 1},   {"LT", VRKind::Text, sp, false, 0, 1},
    {"OB", VRKind::Binary, nul, true, 0, 1},  {"OD", VRKind::Binary, nul, true, 8, 8},
    {"OF", VRKind::Binary, nul, true, 4, 4},  {"OL", VRKind::Binary, nul, true, 4, 4},
    {"OV", VRKind::Binary, nul, true, 8, 8},  {"OW", VRKind::Binary, nul, true, 2, 2},
    {"PN", VRKind::Text, sp, false, 0, 1},   {"SH", VRKind::Text, sp, false, 0, 1},
    {"SL", VRKind::Binary, nul, false, 4, 4}, {"SQ", VRKind::Sequence, nul, true, 0, 1},
    {"SS", VRKind::Binary, nul, false, 2, 2}, {"ST", VRKind::Text, sp, false, 0, 1},
    {"SV", VRKind::Binary, nul, true, 8, 8},  {"TM", VRKind::Text, sp, false, 0, 1},
    {"UC", VRKind::Text, sp, true, 0, 1},    {"UI", VRKind::Text, nul, false, 0, 1},
    {"UL", VRKind::Binary, nul, false, 4, 4}, {"UN", VRKind::Binary, nul, true, 0, 1},
    {"UR", VRKind::Text, sp, true, 0, 1},    {"US", VRKind::Binary, nul, false, 2, 2},
    {"UT", VRKind::Text, sp, true, 0, 1},    {"UV", VRKind::Binary, nul, true, 8, 8},
};

TEST(VRTraitsTest, EveryStandardVRHasItsTraits) {
    std::set<VR> seen;
    for (const StandardVR& expected : standardVRs) {
        const std::optional<VR> vr = parseVR(expected.code);
        ASSERT_TRUE(vr.has_value()) << expected.code;
        seen.insert(*vr);
        const VRTraits& traits = traitsOf(*vr);
        EXPECT_EQ(codeOf(*vr), expected.code);
        EXPECT_EQ(traits.kind, expected.kind) << expected.code;
        EXPECT_EQ(traits.padding, expected.padding) << expected.code;
        EXPECT_EQ(traits.longHeader, expected.longHeader) << expected.code;
        EXPECT_EQ(traits.valueSize, expected.valueSize) << expected.code;
        EXPECT_EQ(traits.swapUnit, expected.swapUnit) << expected.code;
    }
    // No VR beyond the standard's, none twice.
    EXPECT_EQ(seen.size(), std::size(standardVRs));
    EXPECT_EQ(vrCount, std::size(standardVRs));
}

TEST(VRTraitsTest, AnythingButTwoUpperCaseLettersOfAVRIsNone) {
    const std::string notVRs[] = {"", "A", "ABC", "ae", "Pn", "XX", "OX", "ZZ", "@A", "A[", "PN ", " PN",
                                  std::string("\0\0", 2), std::string("P\0", 2), "\xff\xff"};
    for (const std::string& code : notVRs) {
        EXPECT_FALSE(parseVR(code).has_value()) << '"' << code << '"';
    }
    EXPECT_FALSE(parseVR('\xC0', 'A').has_value());
    EXPECT_EQ(parseVR('S', 'Q'), VR::SQ);
    static_assert(parseVR("AT") == VR::AT && traitsOf(VR::AT).swapUnit == 2);
}

}  // namespace
}  // namespace kalep
