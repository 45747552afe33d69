// The generated profile table and the action lookup under options.

#include "kalep/Exception.h"
#include "kalep/deid/ConfidentialityProfile.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using kalep::ProfileAction;
using kalep::ProfileOption;
using kalep::ProfileOptions;

TEST(ProfileTable, HoldsEveryRowOfTheProfileWithExactTagsInOrder) {
    ASSERT_EQ(kalep::profileRowCount(), 621u);
    const kalep::ProfileRow* rows = kalep::profileRows();
    for (std::size_t i = 1; i < kalep::profileExactRowCount(); ++i) {
        EXPECT_LT(rows[i - 1].tag, rows[i].tag) << rows[i].name;
    }
    for (std::size_t i = 0; i < kalep::profileRowCount(); ++i) {
        EXPECT_NE(rows[i].actions[0], ProfileAction::None) << rows[i].name;
    }
    EXPECT_TRUE(rows[kalep::profileRowCount() - 1].anyPrivate);
}

struct LookupCase {
    std::uint16_t group;
    std::uint16_t element;
    std::vector<ProfileOption> options;
    ProfileAction expected;
};

TEST(ProfileLookup, GivesTheActionOfTheTagUnderTheOptions) {
    const LookupCase cases[] = {
        // Exact rows, basic profile.
        {0x0010, 0x0010, {}, ProfileAction::Z},
        {0x0010, 0x0020, {}, ProfileAction::ZD},
        {0x0008, 0x0018, {}, ProfileAction::U},
        {0x0008, 0x0080, {}, ProfileAction::XZD},
        {0x0010, 0x1010, {}, ProfileAction::X},
        {0x0008, 0x1140, {}, ProfileAction::XZU},
        {0x0040, 0xA730, {}, ProfileAction::D},
        // An attribute the profile does not name.
        {0x0008, 0x0016, {}, ProfileAction::None},
        {0x0028, 0x0010, {ProfileOption::RetainUids}, ProfileAction::None},
        // Options.
        {0x0008, 0x0018, {ProfileOption::RetainUids}, ProfileAction::K},
        {0x0018, 0x1000, {ProfileOption::RetainDeviceIdentity}, ProfileAction::K},
        {0x0008, 0x0080, {ProfileOption::RetainInstitutionIdentity}, ProfileAction::K},
        {0x0010, 0x1010, {ProfileOption::RetainPatientCharacteristics}, ProfileAction::K},
        {0x0008, 0x0020, {ProfileOption::RetainLongFullDates}, ProfileAction::K},
        {0x0008, 0x0020, {ProfileOption::RetainLongModifiedDates}, ProfileAction::C},
        {0x0008, 0x103E, {ProfileOption::CleanDescriptors}, ProfileAction::C},
        {0x0040, 0xA730, {ProfileOption::CleanStructuredContent}, ProfileAction::C},
        {0x0070, 0x0001, {ProfileOption::CleanGraphics}, ProfileAction::C},
        // An option that does not name the tag leaves the basic action.
        {0x0010, 0x0010, {ProfileOption::RetainUids, ProfileOption::CleanGraphics}, ProfileAction::Z},
        // Patterns: any curve group, overlay comments in any overlay group.
        {0x5000, 0x3000, {}, ProfileAction::X},
        {0x501E, 0x0005, {ProfileOption::CleanGraphics}, ProfileAction::C},
        {0x6002, 0x4000, {}, ProfileAction::X},
        {0x6002, 0x4000, {ProfileOption::CleanGraphics}, ProfileAction::C},
        {0x6000, 0x3000, {ProfileOption::CleanGraphics}, ProfileAction::C},
        {0x6000, 0x0010, {}, ProfileAction::None},
        // Private attributes and creators.
        {0x0009, 0x0010, {}, ProfileAction::X},
        {0x0029, 0x1020, {}, ProfileAction::X},
        {0x0029, 0x1020, {ProfileOption::RetainSafePrivate}, ProfileAction::C},
        // Options that disagree: the more protective action wins.
        {0x0018, 0x1200, {ProfileOption::RetainDeviceIdentity, ProfileOption::RetainLongModifiedDates},
         ProfileAction::C},
        {0x0018, 0x1200, {ProfileOption::RetainDeviceIdentity}, ProfileAction::K},
    };
    for (const LookupCase& item : cases) {
        ProfileOptions options;
        for (ProfileOption option : item.options) options.set(option);
        char tag[16];
        std::snprintf(tag, sizeof tag, "(%04X,%04X)", item.group, item.element);
        SCOPED_TRACE(std::string(tag) + " options " + std::to_string(item.options.size()));
        EXPECT_EQ(kalep::profileActionCode(kalep::profileAction(item.group, item.element, options)),
                  std::string(kalep::profileActionCode(item.expected)));
    }
}

// On every row of the table: one option alone gives its own column's action
// where it has one, even a weaker one than the basic action, and the basic
// action elsewhere; two options that name different actions (Retain Device
// Identity's K and Modified Dates' C on the calibration rows) give the C.
TEST(ProfileLookup, AnOptionsActionReplacesTheBasicOneOnEveryRow) {
    int weaker = 0;
    int disagreeing = 0;
    const kalep::ProfileRow* rows = kalep::profileRows();
    for (std::size_t i = 0; i < kalep::profileRowCount(); ++i) {
        const kalep::ProfileRow& row = rows[i];
        SCOPED_TRACE(row.name);
        for (std::size_t option = 0; option < kalep::kProfileOptionCount; ++option) {
            ProfileOptions options;
            options.set(static_cast<ProfileOption>(option));
            const ProfileAction own = row.actions[1 + option];
            EXPECT_EQ(kalep::profileAction(row, options), own == ProfileAction::None ? row.actions[0] : own);
            weaker += own == ProfileAction::K && row.actions[0] == ProfileAction::X;
        }
        const ProfileAction device = row.actions[1 + static_cast<int>(ProfileOption::RetainDeviceIdentity)];
        const ProfileAction modified = row.actions[1 + static_cast<int>(ProfileOption::RetainLongModifiedDates)];
        if (device != ProfileAction::None && modified != ProfileAction::None && device != modified) {
            ++disagreeing;
            EXPECT_EQ(device, ProfileAction::K);
            EXPECT_EQ(modified, ProfileAction::C);
            ProfileOptions both;
            both.set(ProfileOption::RetainDeviceIdentity).set(ProfileOption::RetainLongModifiedDates);
            EXPECT_EQ(kalep::profileAction(row, both), ProfileAction::C);
            ProfileOptions full;
            full.set(ProfileOption::RetainDeviceIdentity).set(ProfileOption::RetainLongFullDates);
            EXPECT_EQ(kalep::profileAction(row, full), ProfileAction::K);
        }
    }
    EXPECT_GT(weaker, 100);         // K where the basic profile removes: many rows
    EXPECT_EQ(disagreeing, 11);     // the calibration dates and times
}

TEST(ProfileLookup, RefusesBothTemporalOptionsTogether) {
    ProfileOptions options;
    options.set(ProfileOption::RetainLongFullDates).set(ProfileOption::RetainLongModifiedDates);
    EXPECT_THROW(kalep::profileAction(0x0008, 0x0020, options), kalep::Exception);
    EXPECT_THROW(kalep::checkProfileOptions(options), kalep::Exception);
}

}  // namespace
