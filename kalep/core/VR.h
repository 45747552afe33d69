#pragma once
// The value representations as one enum with one trait table: every fact
// the readers, writers and value decoders need about a VR is answered here.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace kalep {

// In alphabetical order of the codes.
enum class VR : std::uint8_t {
    AE, AS, AT, CS, DA, DS, DT, FD, FL, IS, LO, LT, OB, OD, OF, OL, OV,
    OW, PN, SH, SL, SQ, SS, ST, SV, TM, UC, UI, UL, UN, UR, US, UT, UV
};

// Character strings, binary values, or items.
enum class VRKind : std::uint8_t { Text, Binary, Sequence };

// What a VR is: its code, kind, padding, header form and number sizes.
struct VRTraits {
    // The two letters, NUL-terminated.
    char code[3];
    // Text, binary or items.
    VRKind kind;
    // The byte that pads a value to even length: a space for text, NUL for
    // UI and every binary VR.
    char padding;
    // The explicit-VR header has two reserved bytes and a 32-bit length.
    bool longHeader;
    // Bytes of one value for the VRs whose values are fixed-size numbers
    // (an AT value, a tag, is 4); 0 for text, OB, UN and SQ.
    std::uint8_t valueSize;
    // Bytes of the numbers that big-endian byte order reverses: 2 for AT
    // (a group and an element number); 1 where nothing is reversed.
    std::uint8_t swapUnit;
};

// The tables behind traitsOf and parseVR, built at compile time; call those.
namespace vrdata {

// A row of the table for a text VR.
constexpr VRTraits vrText(const char* code, bool longHeader = false, char padding = ' ') {
    return {{code[0], code[1], '\0'}, VRKind::Text, padding, longHeader, 0, 1};
}
// A row for a VR of fixed-size numbers; the swap unit is the size unless given.
constexpr VRTraits vrNumber(const char* code, std::uint8_t size, bool longHeader = false,
                          std::uint8_t swapUnit = 0) {
    return {{code[0], code[1], '\0'}, VRKind::Binary, '\0', longHeader, size,
            swapUnit != 0 ? swapUnit : size};
}
// A row for a VR of bytes (OB, UN).
constexpr VRTraits vrBytes(const char* code) { return {{code[0], code[1], '\0'}, VRKind::Binary, '\0', true, 0, 1}; }

// Indexed by the enum.
inline constexpr std::array<VRTraits, 34> vrTraitTable = {{
    vrText("AE"), vrText("AS"), vrNumber("AT", 4, false, 2), vrText("CS"), vrText("DA"), vrText("DS"),
    vrText("DT"), vrNumber("FD", 8), vrNumber("FL", 4), vrText("IS"), vrText("LO"), vrText("LT"),
    vrBytes("OB"), vrNumber("OD", 8, true), vrNumber("OF", 4, true), vrNumber("OL", 4, true),
    vrNumber("OV", 8, true), vrNumber("OW", 2, true), vrText("PN"), vrText("SH"), vrNumber("SL", 4),
    {{'S', 'Q', '\0'}, VRKind::Sequence, '\0', true, 0, 1}, vrNumber("SS", 2), vrText("ST"),
    vrNumber("SV", 8, true), vrText("TM"), vrText("UC", true), vrText("UI", false, '\0'), vrNumber("UL", 4),
    vrBytes("UN"), vrText("UR", true), vrNumber("US", 2), vrText("UT", true), vrNumber("UV", 8, true),
}};

// The code letters are A to Z.
constexpr int letterCount = 26;

// 26 x 26 slots, one per two upper-case letters: the VR's number plus one,
// or 0.
constexpr std::array<std::uint8_t, letterCount * letterCount> buildVRCodeSlots() {
    std::array<std::uint8_t, letterCount * letterCount> slots{};
    for (std::size_t i = 0; i < vrTraitTable.size(); ++i) {
        const auto& code = vrTraitTable[i].code;
        slots[static_cast<std::size_t>((code[0] - 'A') * letterCount + (code[1] - 'A'))] =
            static_cast<std::uint8_t>(i + 1);
    }
    return slots;
}

// The slots of every VR code, made once at compile time.
inline constexpr std::array<std::uint8_t, letterCount * letterCount> vrCodeSlots = buildVRCodeSlots();

}  // namespace vrdata

// Every VR, in enum order.
inline constexpr std::size_t vrCount = vrdata::vrTraitTable.size();

// The traits of a VR.
constexpr const VRTraits& traitsOf(VR vr) { return vrdata::vrTraitTable[static_cast<std::size_t>(vr)]; }

// "PN".
constexpr std::string_view codeOf(VR vr) { return std::string_view(traitsOf(vr).code, 2); }

// The VR of two code characters (upper case); nullopt for anything else.
constexpr std::optional<VR> parseVR(char first, char second) {
    if (first < 'A' || first > 'Z' || second < 'A' || second > 'Z') return std::nullopt;
    const std::uint8_t slot =
        vrdata::vrCodeSlots[static_cast<std::size_t>((first - 'A') * vrdata::letterCount + (second - 'A'))];
    if (slot == 0) return std::nullopt;
    return static_cast<VR>(slot - 1);
}

// The VR of a two-character code; nullopt for anything else.
constexpr std::optional<VR> parseVR(std::string_view code) {
    if (code.size() != 2) return std::nullopt;
    return parseVR(code[0], code[1]);
}

}  // namespace kalep
