// What the clean action keeps of free text, which coding schemes count as
// published, and the value check of the safe private list.

#include "DeidFixture.h"

#include "kalep/deid/SafePrivate.h"
#include "kalep/deid/TextCleaning.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <tuple>

namespace {

TEST(TextCleaning, KeepsOnlyTextMadeOfKnownSafeWords) {
    const std::pair<const char*, bool> cases[] = {
        {"", true},
        {"CT CHEST ABDOMEN PELVIS", true},
        {"ct chest/abdomen-pelvis", true},
        {"Axial T1 2.5mm", true},
        {"Brain MRI with contrast (3D)", true},
        {"CT chest abdomen pelvis - 55F Dr. Smith", false},  // an age and a name
        {"Head for Jane Doe", false},
        {"Brain 20240315", false},                            // digits alone: a date
        {"Knee 55", false},                                   // digits alone: an age
        {"Knee 123MM", false},                                // three digits is no small size
        {"Dr Hand", false},                                   // HAND is a surname too: not listed
        {"T\xC3\x84T", false},                                // letters outside ASCII
        {"HEAD\\NECK", true},                                 // several values
    };
    for (const auto& item : cases) {
        EXPECT_EQ(kalep::isKnownSafeText(item.first), item.second) << item.first;
    }
}

TEST(TextCleaning, PublishedCodingSchemesOnly) {
    for (const char* published : {"DCM", "SCT", "SRT", "LN", "UCUM", "RADLEX"}) {
        EXPECT_TRUE(kalep::isPublishedCodingScheme(published)) << published;
    }
    for (const char* local : {"99LOCAL", "L", "LOCAL", "", "dcm", "DCM "}) {
        EXPECT_FALSE(kalep::isPublishedCodingScheme(local)) << local;
    }
}

TEST(SafePrivateList, EveryEntryIsOddNumericOrCodeAndListedOnce) {
    const std::set<std::string> vrs = {"CS", "DS", "IS", "US", "SS", "UL", "SL", "FL", "FD"};
    std::set<std::tuple<std::uint16_t, std::string, std::uint8_t>> seen;
    ASSERT_GE(kalep::knownSafePrivateAttributes().size(), 20u);
    for (const kalep::SafePrivateAttribute& entry : kalep::knownSafePrivateAttributes()) {
        EXPECT_EQ(entry.group % 2, 1) << entry.creator;
        EXPECT_EQ(vrs.count(entry.vr), 1u) << entry.creator << " " << entry.vr;
        EXPECT_TRUE(seen.emplace(entry.group, entry.creator, entry.element).second) << entry.creator;
    }
}

TEST(SafePrivateList, ValuesMustFitTheListedVr) {
    struct Case {
        const char* vr;
        std::string value;
        bool fits;
    };
    const Case cases[] = {
        {"DS", "1.375", true},      {"DS", "-2.5E3\\4", true}, {"DS", "Doe^Jane", false}, {"IS", "12", true},
        {"IS", "12a", false},       {"CS", "AXIAL_2", true},   {"CS", "Smith", false},    {"FL", "abcd", true},
        {"FL", "abcdef", false},    {"US", "ab", true},        {"FD", "12345678", true},  {"FD", "1234", false},
        {"", "anything at all", true},
    };
    for (const Case& item : cases) {
        kalep::Element element(0x0019, 0x1023);
        element.setData(reinterpret_cast<const std::uint8_t*>(item.value.data()), static_cast<int>(item.value.size()));
        EXPECT_EQ(kalep::fitsSafeVr(element, item.vr), item.fits) << item.vr << " " << item.value;
    }
}

}  // namespace
