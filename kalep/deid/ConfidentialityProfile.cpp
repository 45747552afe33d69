// Lookup of the profile table: exact tags by binary search, then patterns.

#include "kalep/deid/ConfidentialityProfile.h"

#include "kalep/Exception.h"

#include <algorithm>

namespace kalep {

namespace {

// How much an action takes away; the greater wins when chosen options name
// different actions for one row.
int protection(ProfileAction action) {
    switch (action) {
    case ProfileAction::X:
    case ProfileAction::XZ:
    case ProfileAction::XD:
    case ProfileAction::XZD:
    case ProfileAction::XZU:
        return 6;
    case ProfileAction::Z:
    case ProfileAction::ZD:
        return 5;
    case ProfileAction::D:
        return 4;
    case ProfileAction::U:
        return 3;
    case ProfileAction::C:
        return 2;
    case ProfileAction::K:
        return 1;
    case ProfileAction::None:
        break;
    }
    // None ranks 0, below the real actions, so in the strict comparison of profileAction an option
    // column holding None cannot displace what is already chosen.
    return 0;
}

}  // namespace

const char* profileActionCode(ProfileAction action) {
    switch (action) {
    case ProfileAction::None: return "";
    case ProfileAction::D: return "D";
    case ProfileAction::Z: return "Z";
    case ProfileAction::X: return "X";
    case ProfileAction::K: return "K";
    case ProfileAction::C: return "C";
    case ProfileAction::U: return "U";
    case ProfileAction::ZD: return "Z/D";
    case ProfileAction::XZ: return "X/Z";
    case ProfileAction::XD: return "X/D";
    case ProfileAction::XZD: return "X/Z/D";
    case ProfileAction::XZU: return "X/Z/U*";
    }
    return "";
}

const ProfileRow* findProfileRow(std::uint16_t group, std::uint16_t element) {
    const ProfileRow* rows = profileRows();
    const std::size_t count = profileRowCount();
    // Odd groups are settled before the search, so an exact row or a pattern cannot claim a
    // private tag. The private row is the last one, which requires a table that is not empty.
    if (group % 2 != 0) {
        return &rows[count - 1];
    }
    // Group 0x0010 and element 0x0020 become 0x00100020, the form in which the rows hold their
    // tags.
    const std::uint32_t tag = (static_cast<std::uint32_t>(group) << 16) | element;
    const ProfileRow* exactEnd = rows + profileExactRowCount();
    // The binary search stops at exactEnd because just the exact rows are in ascending order. It
    // returns the first row not below the tag, so equality still has to be tested.
    const ProfileRow* found =
        std::lower_bound(rows, exactEnd, tag, [](const ProfileRow& row, std::uint32_t key) { return row.tag < key; });
    if (found != exactEnd && found->tag == tag) {
        return found;
    }
    // The first match wins, which gives the narrowest pattern as long as the table keeps its
    // order. The private row lies in this range too and is skipped by its flag, not by its mask.
    for (const ProfileRow* row = exactEnd; row != rows + count; ++row) {
        if (!row->anyPrivate && (tag & row->mask) == row->tag) {
            return row;
        }
    }
    return nullptr;
}

void checkProfileOptions(const ProfileOptions& options) {
    if (options.has(ProfileOption::RetainLongFullDates) && options.has(ProfileOption::RetainLongModifiedDates)) {
        throw Exception("de-identification options: Retain Longitudinal Temporal Information with Full Dates "
                        "and with Modified Dates exclude each other");
    }
}

ProfileAction profileAction(const ProfileRow& row, const ProfileOptions& options) {
    checkProfileOptions(options);
    // The basic action counts only when no chosen option names the row.
    ProfileAction chosen = ProfileAction::None;
    for (std::size_t option = 0; option < kProfileOptionCount; ++option) {
        if (!options.has(static_cast<ProfileOption>(option))) {
            continue;
        }
        // Column 0 is the basic action, hence the shift by one. With K and C both chosen, ranks 1
        // and 2, C wins in either order.
        const ProfileAction action = row.actions[1 + option];
        if (protection(action) > protection(chosen)) {
            chosen = action;
        }
    }
    // The basic action takes no part in the ranking, so a chosen K can replace a basic X although
    // it ranks lower.
    return chosen == ProfileAction::None ? row.actions[0] : chosen;
}

ProfileAction profileAction(std::uint16_t group, std::uint16_t element, const ProfileOptions& options) {
    const ProfileRow* row = findProfileRow(group, element);
    return row ? profileAction(*row, options) : ProfileAction::None;
}

}  // namespace kalep
