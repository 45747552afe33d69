// The command's value texts: binary numbers and tags as dump shows them,
// from a value's first bytes, on a table of VR cases.

#include "Values.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kalep_tool {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Tables of raw value bytes and the text expected for them, run through the functions that turn
// binary values into text. The number cases pair a VR with its bytes, and the tests after them
// cover tag values and the sorting of VRs into kinds. A value may be cut off, since only its first
// bytes may be at hand, so incomplete trailing numbers must vanish without spoiling the ones
// before them.
struct NumberCase {
    kalep::VR vr;
    Bytes bytes;
    std::string shown;
};

TEST(ValueTexts, BinaryNumbersAreShownLittleEndianAsManyAsAreWhole) {
    // The first case reads 00 02 as 0x0200, which is 512. The all-ones and lone-top-bit patterns
    // tell signed from unsigned reading, and 0.1 must come out short and not with all its binary
    // digits.
    const NumberCase cases[] = {
        {kalep::VR::US, {0x00, 0x02, 0xFF, 0xFF}, "512\\65535"},
        {kalep::VR::US, {0x01, 0x02, 0x03}, "513"},  // the start of a longer value
        {kalep::VR::SS, {0xFF, 0xFF, 0x00, 0x80}, "-1\\-32768"},
        {kalep::VR::UL, {0x78, 0x56, 0x34, 0x12}, "305419896"},
        {kalep::VR::SL, {0xFE, 0xFF, 0xFF, 0xFF}, "-2"},
        {kalep::VR::UV, Bytes(8, 0xFF), "18446744073709551615"},
        {kalep::VR::SV, {0, 0, 0, 0, 0, 0, 0, 0x80}, "-9223372036854775808"},
        {kalep::VR::FL, {0x00, 0x00, 0xC0, 0x3F}, "1.5"},
        {kalep::VR::FD, {0x9A, 0x99, 0x99, 0x99, 0x99, 0x99, 0xB9, 0x3F}, "0.1"},
        {kalep::VR::FD, {0x9A, 0x99, 0x99}, ""},  // not one whole value
        {kalep::VR::OB, {0x01, 0x02}, ""},        // no numbers of its own
    };
    for (const NumberCase& c : cases) {
        EXPECT_EQ(numberText(c.vr, c.bytes), c.shown) << kalep::codeOf(c.vr);
    }
}

TEST(ValueTexts, TagValuesAreGroupThenElement) {
    EXPECT_EQ(tagValuesText({0x10, 0x00, 0x10, 0x00, 0xE0, 0x7F, 0x10, 0x00}), "(0010,0010)\\(7FE0,0010)");
    // Six bytes hold one whole tag of four; the two left over are dropped.
    EXPECT_EQ(tagValuesText({0x08, 0x00, 0x05, 0x00, 0x10, 0x00}), "(0008,0005)");
    EXPECT_EQ(tagValuesText({}), "");
}

TEST(ValueTexts, KindsFollowTheVRTraits) {
    // Kinds are coarser than VRs: UI and UR are both plain text, and UN counts as binary like OV.
    EXPECT_EQ(kindOfVR(kalep::VR::PN), ValueKind::PersonName);
    EXPECT_EQ(kindOfVR(kalep::VR::DS), ValueKind::DecimalString);
    EXPECT_EQ(kindOfVR(kalep::VR::IS), ValueKind::IntegerString);
    EXPECT_EQ(kindOfVR(kalep::VR::SV), ValueKind::Integer);
    EXPECT_EQ(kindOfVR(kalep::VR::FD), ValueKind::Real);
    EXPECT_EQ(kindOfVR(kalep::VR::AT), ValueKind::AttributeTag);
    EXPECT_EQ(kindOfVR(kalep::VR::UR), ValueKind::Text);
    EXPECT_EQ(kindOfVR(kalep::VR::UI), ValueKind::Text);
    EXPECT_EQ(kindOfVR(kalep::VR::OV), ValueKind::Binary);
    EXPECT_EQ(kindOfVR(kalep::VR::UN), ValueKind::Binary);
    EXPECT_EQ(kindOfVR(kalep::VR::SQ), ValueKind::Sequence);
}

}  // namespace
}  // namespace kalep_tool
