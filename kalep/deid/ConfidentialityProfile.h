#pragma once
// The confidentiality profile as data: for each attribute (or tag pattern,
// or all private attributes) the de-identification action of the basic
// profile and of each option, and the lookup of the action that applies to
// a tag under a chosen set of options.

#include <bitset>
#include <cstddef>
#include <cstdint>

namespace kalep {

// The action codes of the table. The combined ones (ZD for "Z/D" and so on)
// leave the choice to the type the attribute has in its IOD; None marks an
// option column that leaves the basic action as it is.
enum class ProfileAction : std::uint8_t { None, D, Z, X, K, C, U, ZD, XZ, XD, XZD, XZU };

// The options, in the order of the table's option columns.
enum class ProfileOption : std::uint8_t {
    RetainSafePrivate,
    RetainUids,
    RetainDeviceIdentity,
    RetainInstitutionIdentity,
    RetainPatientCharacteristics,
    RetainLongFullDates,
    RetainLongModifiedDates,
    CleanDescriptors,
    CleanStructuredContent,
    CleanGraphics,
};
constexpr std::size_t kProfileOptionCount = 10;  // the number of options

// The action code as the table writes it ("X/Z/U*" for XZU), "" for None.
const char* profileActionCode(ProfileAction action);

// One row: the tags it covers are those t with (t & mask) == tag; the
// private row (anyPrivate) covers every tag of an odd group instead.
// actions[0] is the basic action, actions[1 + option] that of an option.
struct ProfileRow {
    std::uint32_t tag;   // group << 16 | element, the pattern's fixed digits
    std::uint32_t mask;  // the fixed digits of the pattern, all for an exact tag
    bool anyPrivate;     // the row of every private attribute
    const char* name;    // the attribute's name as the table gives it
    bool inStandardIod;  // whether a standard composite IOD has the attribute
    ProfileAction actions[1 + kProfileOptionCount];  // basic, then each option
};

// The generated table: exact tags first, in ascending order, then the tag
// patterns (narrowest first), then the private row.
const ProfileRow* profileRows();
std::size_t profileRowCount();
std::size_t profileExactRowCount();

// A set of options.
class ProfileOptions {
public:
    // No option chosen: the basic profile alone.
    ProfileOptions() = default;
    // Chooses (or drops) an option; returns the set for chained calls.
    ProfileOptions& set(ProfileOption option, bool on = true) {
        bits.set(static_cast<std::size_t>(option), on);
        return *this;
    }
    // Whether the option is chosen, and whether any is.
    bool has(ProfileOption option) const { return bits.test(static_cast<std::size_t>(option)); }
    bool any() const { return bits.any(); }

private:
    std::bitset<kProfileOptionCount> bits;
};

// The row for a tag: an odd group (a private attribute, or one of the odd
// groups no attribute may use) gives the private row, else the exact row,
// else the narrowest pattern that matches; null when none does (the profile
// leaves the attribute as it is).
const ProfileRow* findProfileRow(std::uint16_t group, std::uint16_t element);

// The action of a row under the options. An option's action replaces the
// basic action for the rows the option names (K or C where the basic
// action removes, for instance); a row no chosen option names keeps its
// basic action. Where chosen options name different actions for one row,
// the one that changes more wins (X, then Z, D, U, C and K last; a
// combined code ranks as its most protective part). In the table that
// happens only on the calibration dates and times, which Retain Device
// Identity keeps (K) and Modified Dates modifies (C): they are modified,
// so that no true date stays beside the moved ones. Throws
// kalep::Exception when the options exclude each other (both Retain
// Longitudinal Temporal Information forms).
ProfileAction profileAction(const ProfileRow& row, const ProfileOptions& options);

// The same for a tag; None when the table has no row for it.
ProfileAction profileAction(std::uint16_t group, std::uint16_t element, const ProfileOptions& options);

// Throws kalep::Exception when the set of options is not one a profile can
// apply (see profileAction).
void checkProfileOptions(const ProfileOptions& options);

}  // namespace kalep
