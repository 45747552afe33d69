// deidentify() on in-memory data sets: each action of the profile, each
// option, nested items, UIDs linked across data sets, dates moved per
// patient, private attributes, the recorded method and the file meta values.

#include "DeidFixture.h"

#include "kalep/Exception.h"
#include "kalep/FileReader.h"
#include "kalep/FileWriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace deidtest;
using kalep::DeidAction;
using kalep::DicomData;
using kalep::ProfileOption;

// Builds small data sets in memory, runs deidentify() on them and compares the values left and the
// records of the report with what is expected. Single attributes go through runCases(), driven by
// tables of rows; nested items, linked UIDs, dates, private attributes and file meta values have
// tests that build their own data. Expected UIDs and date offsets are computed with the library's
// own functions under the same key, so the tests hold no precomputed results for them.
// deidentify() changes its data set in place, so each run starts from a fresh one and items are
// looked up again afterwards.
enum class Kind { Text, Uid };
// Expected value: exactly `value`, starting with `value` (and not the input), absent, or empty.
enum class Check { Equals, StartsWith, Absent, Empty };

// One attribute put at the top level of a data set, and what must become of it. `taken` is
// compared only when a record exists, so rows with `recorded` false merely fill it in; `expected`
// is not read for Absent and Empty.
struct ActionCase {
    std::uint16_t group;
    std::uint16_t element;
    Kind kind;
    std::string input;
    bool recorded;
    DeidAction taken;
    Check check;
    std::string expected;
};

std::string tagText(std::uint16_t group, std::uint16_t element) {
    // The text takes 11 characters and a terminator, as a 16-bit number never needs more than four
    // hex digits.
    char text[16];
    std::snprintf(text, sizeof text, "(%04X,%04X)", group, element);
    return text;
}

// Gives each row its own data set, so that rows cannot influence one another, and checks the
// record, the value left and the totals of the report. A failing ASSERT returns from this function
// only: the remaining rows are skipped, but the calling test goes on.
void runCases(const std::vector<ActionCase>& cases, const kalep::DeidentifyOptions& options) {
    for (const ActionCase& item : cases) {
        SCOPED_TRACE(tagText(item.group, item.element) + " " + item.input);
        DicomData data;
        // The pseudonym for Patient's Name is built from the one for the patient ID, so an ID is
        // present whichever attribute the row tests.
        putText(data, 0x0010, 0x0020, "PID-777");
        if (item.kind == Kind::Uid) {
            putUid(data, item.group, item.element, item.input);
        } else {
            putText(data, item.group, item.element, item.input);
        }
        const kalep::DeidentifyReport report = kalep::deidentify(data, options);
        const kalep::DeidentifyRecord* record = recordOf(report, item.group, item.element);
        // Kept has two forms: an attribute that an option keeps has a record saying so, while one
        // outside the profile's table has no record at all.
        ASSERT_EQ(record != nullptr, item.recorded);
        if (record) {
            // Compared by name, so that a failure prints the two actions as words.
            EXPECT_STREQ(kalep::deidActionName(record->taken), kalep::deidActionName(item.taken));
        }
        const std::string value = valueOf(data, item.group, item.element);
        switch (item.check) {
        case Check::Equals:
            EXPECT_EQ(value, item.expected);
            break;
        case Check::StartsWith:
            // rfind() with position 0 tries the start of the text only, so it gives 0 for a
            // matching prefix and npos otherwise.
            EXPECT_EQ(value.rfind(item.expected, 0), 0u) << value;
            EXPECT_NE(value, item.input);
            break;
        case Check::Absent:
            EXPECT_EQ(value, "<absent>");
            break;
        case Check::Empty:
            // Empty means present with length zero. valueOf() could not show this, as it trims
            // padding and would give the same empty text for a value of blanks.
            ASSERT_NE(data.search(item.group, item.element), nullptr);
            EXPECT_EQ(data.search(item.group, item.element)->valueLength(), 0u);
            break;
        }
        // Each record must be counted under exactly one action, so the counts add up to the number
        // of records.
        int total = 0;
        for (int count : report.counts) total += count;
        EXPECT_EQ(static_cast<std::size_t>(total), report.records.size());
    }
}

TEST(Deidentify, BasicProfileTreatsEachAttributeAsItsActionSays) {
    // Serves as the input and for computing the expected value: deidentify() must write the very
    // UID that deidentifiedUid() gives for the same key. The other dummies in the table depend on
    // the kind of value: 19000101 for a date, 000000 for a time, both joined for a date with time,
    // and ANONYMIZED for other text.
    const std::string sopUid = "1.2.826.0.1.3680043.2.1125.1.111";
    runCases({
                 // X
                 {0x0010, 0x1010, Kind::Text, "045Y", true, DeidAction::Removed, Check::Absent, ""},
                 {0x0008, 0x103E, Kind::Text, "Head for Jane Doe", true, DeidAction::Removed, Check::Absent, ""},
                 // Z
                 {0x0008, 0x0050, Kind::Text, "ACC12345", true, DeidAction::Zeroed, Check::Empty, ""},
                 {0x0008, 0x0020, Kind::Text, "20240315", true, DeidAction::Zeroed, Check::Empty, ""},
                 // D, and the combined codes done as D (Z/D, X/D, X/Z/D) or Z (X/Z)
                 {0x0012, 0x0010, Kind::Text, "Sponsor Inc", true, DeidAction::Dummy, Check::Equals, "ANONYMIZED"},
                 {0x0008, 0x0080, Kind::Text, "General Hospital", true, DeidAction::Dummy, Check::Equals,
                  "ANONYMIZED"},
                 {0x0018, 0x1000, Kind::Text, "SN-98765", true, DeidAction::Dummy, Check::Equals, "ANONYMIZED"},
                 {0x0008, 0x0021, Kind::Text, "20240315", true, DeidAction::Dummy, Check::Equals, "19000101"},
                 {0x0008, 0x0031, Kind::Text, "101500", true, DeidAction::Dummy, Check::Equals, "000000"},
                 {0x0008, 0x0106, Kind::Text, "20240315101500", true, DeidAction::Dummy, Check::Equals,
                  "19000101000000"},
                 {0x0008, 0x0022, Kind::Text, "20240315", true, DeidAction::Zeroed, Check::Empty, ""},
                 // Patient's Name and ID: a pseudonym from the key.
                 {0x0010, 0x0010, Kind::Text, "Doe^Jane", true, DeidAction::Dummy, Check::StartsWith,
                  "ANONYMOUS^ANON"},
                 // U
                 {0x0008, 0x0018, Kind::Uid, sopUid, true, DeidAction::UidReplaced, Check::Equals,
                  kalep::deidentifiedUid(kKey, sopUid)},
                 {0x0020, 0x0052, Kind::Uid, "1.2.3.9", true, DeidAction::UidReplaced, Check::StartsWith, "2.25."},
                 // Not in the table: kept as it is, no record.
                 {0x0008, 0x0016, Kind::Uid, "1.2.840.10008.5.1.4.1.1.4", false, DeidAction::Kept, Check::Equals,
                  "1.2.840.10008.5.1.4.1.1.4"},
                 {0x0028, 0x0004, Kind::Text, "MONOCHROME2", false, DeidAction::Kept, Check::Equals, "MONOCHROME2"},
             },
             optionsWith({}));
}

TEST(Deidentify, PatientIdBecomesTheSamePseudonymForTheSamePatientOnly) {
    // Runs one patient through the basic profile and returns the new patient ID. On the way it
    // checks that the name carries the same pseudonym, so a result of ANONxyz goes with the name
    // ANONYMOUS^ANONxyz.
    auto pseudonym = [](const std::string& id, const std::string& key) {
        DicomData data;
        putText(data, 0x0010, 0x0020, id);
        putText(data, 0x0010, 0x0010, "Doe^Jane");
        kalep::deidentify(data, optionsWith({}, key));
        EXPECT_EQ(valueOf(data, 0x0010, 0x0010), "ANONYMOUS^" + valueOf(data, 0x0010, 0x0020));
        return valueOf(data, 0x0010, 0x0020);
    };
    const std::string first = pseudonym("PID-777", kKey);
    EXPECT_EQ(first.rfind("ANON", 0), 0u);
    // No digits of the old ID may show through. Key and ID are fixed, so the outcome is the same
    // on each run and does not depend on luck.
    EXPECT_EQ(first.find("777"), std::string::npos);
    EXPECT_EQ(pseudonym("PID-777", kKey), first);
    EXPECT_NE(pseudonym("PID-778", kKey), first);
    // The same ID under another key gives another pseudonym, so without the key nobody can match
    // the two data sets by patient ID.
    EXPECT_NE(pseudonym("PID-777", "another key"), first);
}

TEST(Deidentify, OptionsKeepOrCleanWhatTheyName) {
    const std::string sopUid = "1.2.826.0.1.3680043.2.1125.1.111";
    // The row gives the result with the option set. Without it the test asks only that the input
    // is gone, since the basic action differs by row: some attributes are removed, others emptied
    // or replaced.
    struct OptionCase {
        ProfileOption option;
        ActionCase action;
    };
    // The two cleaning options appear twice each, as cleaning depends on the text: a description
    // that holds a person's name is replaced and recorded as Cleaned, one made of plain medical
    // words stays and is recorded as Kept.
    const OptionCase cases[] = {
        {ProfileOption::RetainUids,
         {0x0008, 0x0018, Kind::Uid, sopUid, true, DeidAction::Kept, Check::Equals, sopUid}},
        {ProfileOption::RetainDeviceIdentity,
         {0x0018, 0x1000, Kind::Text, "SN-98765", true, DeidAction::Kept, Check::Equals, "SN-98765"}},
        {ProfileOption::RetainInstitutionIdentity,
         {0x0008, 0x0080, Kind::Text, "General Hospital", true, DeidAction::Kept, Check::Equals, "General Hospital"}},
        {ProfileOption::RetainPatientCharacteristics,
         {0x0010, 0x1010, Kind::Text, "045Y", true, DeidAction::Kept, Check::Equals, "045Y"}},
        {ProfileOption::RetainLongFullDates,
         {0x0008, 0x0020, Kind::Text, "20240315", true, DeidAction::Kept, Check::Equals, "20240315"}},
        {ProfileOption::CleanDescriptors,
         {0x0008, 0x103E, Kind::Text, "Head for Jane Doe", true, DeidAction::Cleaned, Check::Equals, "ANONYMIZED"}},
        {ProfileOption::CleanDescriptors,
         {0x0008, 0x1030, Kind::Text, "CT chest abdomen pelvis", true, DeidAction::Kept, Check::Equals,
          "CT chest abdomen pelvis"}},
        {ProfileOption::CleanGraphics,
         {0x6002, 0x4000, Kind::Text, "marked by Dr Who", true, DeidAction::Cleaned, Check::Equals, "ANONYMIZED"}},
        {ProfileOption::CleanGraphics,
         {0x6002, 0x4000, Kind::Text, "LEFT LATERAL VIEW", true, DeidAction::Kept, Check::Equals,
          "LEFT LATERAL VIEW"}},
    };
    for (const OptionCase& item : cases) {
        // The number in the trace is the option's enum value; runCases() adds the tag and the
        // input.
        SCOPED_TRACE(static_cast<int>(item.option));
        runCases({item.action}, optionsWith({item.option}));
        // Without the option the basic action applies: the value does not stay.
        DicomData data;
        if (item.action.kind == Kind::Uid) {
            putUid(data, item.action.group, item.action.element, item.action.input);
        } else {
            putText(data, item.action.group, item.action.element, item.action.input);
        }
        kalep::deidentify(data, optionsWith({}));
        EXPECT_NE(valueOf(data, item.action.group, item.action.element), item.action.input);
    }
}

// The date `days` before a YYYYMMDD date, by the C library's calendar.
std::string daysBefore(const std::string& date, int days) {
    std::tm time{};
    // std::tm counts years from 1900 and months from 0, so 20240301 becomes year 124, month 2.
    time.tm_year = std::stoi(date.substr(0, 4)) - 1900;
    time.tm_mon = std::stoi(date.substr(4, 2)) - 1;
    // The day may fall to zero or far below; timegm() carries it back over months and years. One
    // day before 20240301 is day 0 of March, which comes out as 20240229.
    time.tm_mday = std::stoi(date.substr(6, 2)) - days;
    // Noon keeps the moment well away from both ends of the day.
    time.tm_hour = 12;
    // timegm() and gmtime_r() both work in UTC, so the time zone and daylight saving of the
    // machine cannot change the date.
    std::time_t moved = timegm(&time);
    std::tm result{};
    gmtime_r(&moved, &result);
    char text[16];
    std::strftime(text, sizeof text, "%Y%m%d", &result);
    return text;
}

TEST(Deidentify, ModifiedDatesMoveByOnePatientOffsetAndKeepTimesAndUtcOffsets) {
    const auto options = optionsWith({ProfileOption::RetainLongModifiedDates});
    // The offset depends on the key and the patient ID alone, so the test can ask for the same
    // number that deidentify() must use.
    const int offset = kalep::dateOffsetDays(kKey, "PID-777");
    ASSERT_GE(offset, 1);
    ASSERT_LE(offset, 3650);
    // A different patient or a different key must lead to a different offset here. This holds for
    // these fixed inputs and not in general: with offsets limited to 3650 values, some patients
    // have to share one.
    EXPECT_NE(kalep::dateOffsetDays(kKey, "PID-778"), offset);
    EXPECT_NE(kalep::dateOffsetDays("another key", "PID-777"), offset);

    // Both dates lie at a leap day: 20240301 follows one, and 20000229 is one, since a year
    // divisible by 400 is a leap year.
    for (const std::string& study : {std::string("20240301"), std::string("20000229")}) {
        SCOPED_TRACE(study);
        DicomData data;
        putText(data, 0x0010, 0x0020, "PID-777");
        putText(data, 0x0008, 0x0020, study);                      // DA
        putText(data, 0x0008, 0x002A, study + "123000.5+0100");    // DT
        putText(data, 0x0008, 0x0030, "123000");                   // TM
        putText(data, 0x0008, 0x0021, "2024.03.01");               // no valid DA
        putText(data, 0x0008, 0x0023, "20240101-20240131");        // a range
        const kalep::DeidentifyReport report = kalep::deidentify(data, options);
        EXPECT_EQ(valueOf(data, 0x0008, 0x0020), daysBefore(study, offset));
        // Only the eight digits of the date move; the time, its fraction and the UTC offset stay
        // as text. With an offset of 1, 20240301123000.5+0100 would become 20240229123000.5+0100.
        EXPECT_EQ(valueOf(data, 0x0008, 0x002A), daysBefore(study, offset) + "123000.5+0100");
        EXPECT_EQ(valueOf(data, 0x0008, 0x0030), "123000");
        // A value that is not eight plain digits cannot be moved, so it gets the dummy date
        // instead of staying readable.
        EXPECT_EQ(valueOf(data, 0x0008, 0x0021), "19000101");
        // Both ends move by the same number of days, so the range still spans 30 days.
        EXPECT_EQ(valueOf(data, 0x0008, 0x0023),
                  daysBefore("20240101", offset) + "-" + daysBefore("20240131", offset));
        ASSERT_NE(recordOf(report, 0x0008, 0x0020), nullptr);
        EXPECT_EQ(recordOf(report, 0x0008, 0x0020)->taken, DeidAction::DateShifted);
        // The data set itself must say that its dates were changed, so that a reader does not take
        // them for the real ones.
        EXPECT_EQ(valueOf(data, 0x0028, 0x0303), "MODIFIED");
    }
}

TEST(Deidentify, ItemsAreDeidentifiedAtEveryDepth) {
    DicomData data;
    putText(data, 0x0010, 0x0020, "PID-777");
    // A structured content tree two levels deep.
    kalep::SequenceBase& content = putItem(data, 0x0040, 0xA730);
    putText(content, 0x0040, 0xA160, "Seen by Dr Smith");  // no row: free text under D is cleaned
    putText(content, 0x0040, 0xA040, "TEXT");              // a code: stays
    // The same tag inside its own item, which proves that the walk goes on below the first level.
    kalep::SequenceBase& inner = putItem(content, 0x0040, 0xA730);
    putText(inner, 0x0010, 0x1010, "045Y");
    putText(inner, 0x0008, 0x0080, "General Hospital");
    // The private creator and, on the next line, an element in the block it reserves; both must go
    // inside an item too.
    putText(inner, 0x0009, 0x0010, "ACME 1.0");
    putText(inner, 0x0009, 0x1001, "secret");
    putUid(inner, 0x0008, 0x1155, "1.2.3.4.5.6");
    // A sequence Z empties, and one X/Z/U* keeps with its UIDs replaced.
    putUid(putItem(data, 0x0008, 0x1110), 0x0008, 0x1155, "1.2.3.7");
    putUid(putItem(data, 0x0008, 0x1140), 0x0008, 0x1155, "1.2.3.8");

    const kalep::DeidentifyReport report = kalep::deidentify(data, optionsWith({}));
    ASSERT_EQ(data.search(0x0040, 0xA730)->getSequenceCount(), 1);
    // The items are fetched again from the root, so the checks see what the data set holds now and
    // do not rely on references taken before the call.
    const kalep::SequenceBase& content2 = *data.search(0x0040, 0xA730)->getSequence(0);
    EXPECT_EQ(valueOf(content2, 0x0040, 0xA160), "ANONYMIZED");
    EXPECT_EQ(valueOf(content2, 0x0040, 0xA040), "TEXT");
    const kalep::SequenceBase& inner2 = *content2.search(0x0040, 0xA730)->getSequence(0);
    EXPECT_EQ(valueOf(inner2, 0x0010, 0x1010), "<absent>");
    EXPECT_EQ(valueOf(inner2, 0x0008, 0x0080), "ANONYMIZED");
    EXPECT_EQ(valueOf(inner2, 0x0009, 0x0010), "<absent>");
    EXPECT_EQ(valueOf(inner2, 0x0009, 0x1001), "<absent>");
    EXPECT_EQ(valueOf(inner2, 0x0008, 0x1155), kalep::deidentifiedUid(kKey, "1.2.3.4.5.6"));
    // The depth counts the items around an element: 0 at the top level, 1 in `content`, 2 in
    // `inner`. With the default depth of 0 recordOf() would find nothing here.
    ASSERT_NE(recordOf(report, 0x0010, 0x1010, 2), nullptr);
    EXPECT_EQ(recordOf(report, 0x0010, 0x1010, 2)->taken, DeidAction::Removed);

    // A zeroed sequence stays as an element without items, so its UID is gone with the item, while
    // the sequence checked next keeps its item and has the UID inside replaced.
    EXPECT_EQ(data.search(0x0008, 0x1110)->getSequenceCount(), 0);
    ASSERT_EQ(data.search(0x0008, 0x1140)->getSequenceCount(), 1);
    EXPECT_EQ(valueOf(*data.search(0x0008, 0x1140)->getSequence(0), 0x0008, 0x1155),
              kalep::deidentifiedUid(kKey, "1.2.3.8"));
}

// An image and a presentation state that references it.
void makeLinkedPair(DicomData& image, DicomData& state) {
    putUid(image, 0x0008, 0x0016, "1.2.840.10008.5.1.4.1.1.7");
    putUid(image, 0x0008, 0x0018, "1.2.3.100.1");
    putUid(image, 0x0020, 0x000D, "1.2.3.100");
    putUid(image, 0x0020, 0x000E, "1.2.3.100.2");
    putUid(image, 0x0020, 0x0052, "1.2.3.100.3");
    putUid(state, 0x0008, 0x0016, "1.2.840.10008.5.1.4.1.1.11.1");
    putUid(state, 0x0008, 0x0018, "1.2.3.200.1");
    // The same study UID as the image, while the series UID on the next line is the state's own.
    putUid(state, 0x0020, 0x000D, "1.2.3.100");
    putUid(state, 0x0020, 0x000E, "1.2.3.200.2");
    kalep::SequenceBase& series = putItem(state, 0x0008, 0x1115);
    // This is the series UID of the image, and the item below names the image's instance UID, so
    // two links lead from the state to the image at different depths.
    putUid(series, 0x0020, 0x000E, "1.2.3.100.2");
    kalep::SequenceBase& referenced = putItem(series, 0x0008, 0x1140);
    putUid(referenced, 0x0008, 0x1150, "1.2.840.10008.5.1.4.1.1.7");
    putUid(referenced, 0x0008, 0x1155, "1.2.3.100.1");
    // Several UIDs in one value.
    putUid(state, 0x0020, 0x9161, "1.2.3.100.1\\1.2.3.200.1");
}

TEST(Deidentify, TheSameKeyKeepsReferencesBetweenDataSetsLinked) {
    DicomData image;
    DicomData state;
    makeLinkedPair(image, state);
    // The two calls share nothing but the key. The links can hold only because a new UID follows
    // from the key and the old UID alone, whichever data set or item it stands in.
    kalep::deidentify(image, optionsWith({}));
    kalep::deidentify(state, optionsWith({}));
    const kalep::SequenceBase& series = *state.search(0x0008, 0x1115)->getSequence(0);
    const kalep::SequenceBase& referenced = *series.search(0x0008, 0x1140)->getSequence(0);
    EXPECT_EQ(valueOf(state, 0x0020, 0x000D), valueOf(image, 0x0020, 0x000D));
    EXPECT_EQ(valueOf(series, 0x0020, 0x000E), valueOf(image, 0x0020, 0x000E));
    EXPECT_EQ(valueOf(referenced, 0x0008, 0x1155), valueOf(image, 0x0008, 0x0018));
    // A SOP class UID names a kind of object and not an instance, so it identifies nobody;
    // replacing it would leave the reference without its type.
    EXPECT_EQ(valueOf(referenced, 0x0008, 0x1150), "1.2.840.10008.5.1.4.1.1.7");
    // Each UID of a multiple value is replaced by itself and the backslash between them stays.
    // Hashing the whole text as one UID would break both links.
    EXPECT_EQ(valueOf(state, 0x0020, 0x9161), valueOf(image, 0x0008, 0x0018) + "\\" + valueOf(state, 0x0008, 0x0018));

    std::set<std::string> uids;
    for (const std::string& uid : {valueOf(image, 0x0008, 0x0018), valueOf(image, 0x0020, 0x000D),
                                   valueOf(image, 0x0020, 0x000E), valueOf(image, 0x0020, 0x0052),
                                   valueOf(state, 0x0008, 0x0018), valueOf(state, 0x0020, 0x000E)}) {
        EXPECT_TRUE(isUuidDerivedUid(uid)) << uid;
        uids.insert(uid);
    }
    EXPECT_EQ(uids.size(), 6u);

    // A different key: every new UID differs; the same key again: the same ones.
    DicomData otherImage;
    DicomData otherState;
    makeLinkedPair(otherImage, otherState);
    DicomData againImage;
    DicomData againState;
    makeLinkedPair(againImage, againState);
    kalep::deidentify(otherImage, optionsWith({}, "a different key"));
    kalep::deidentify(againImage, optionsWith({}));
    for (std::uint16_t element : {std::uint16_t{0x000D}, std::uint16_t{0x000E}, std::uint16_t{0x0052}}) {
        EXPECT_NE(valueOf(otherImage, 0x0020, element), valueOf(image, 0x0020, element));
        EXPECT_EQ(valueOf(againImage, 0x0020, element), valueOf(image, 0x0020, element));
    }
    EXPECT_NE(valueOf(otherImage, 0x0008, 0x0018), valueOf(image, 0x0008, 0x0018));
}

TEST(Deidentify, RecordsTheMethodAndTheCodesOfTheOptionsUsed) {
    // The codes are compared as a whole list, so a missing code, an extra one or another order
    // fails. The basic profile's own code comes first; the rest need not follow the order in which
    // the options were set, as 113111 before 113106 in the third row shows.
    struct MethodCase {
        std::vector<ProfileOption> options;
        std::vector<std::string> codes;
        // Expected in (0028,0303): REMOVED without a date option, UNMODIFIED when full dates are
        // kept, MODIFIED when they are moved.
        std::string temporal;
    };
    const MethodCase cases[] = {
        {{}, {"113100"}, "REMOVED"},
        {{ProfileOption::RetainUids, ProfileOption::CleanDescriptors}, {"113100", "113110", "113105"}, "REMOVED"},
        {{ProfileOption::RetainLongFullDates, ProfileOption::RetainSafePrivate},
         {"113100", "113111", "113106"}, "UNMODIFIED"},
        {{ProfileOption::RetainLongModifiedDates, ProfileOption::RetainDeviceIdentity,
          ProfileOption::RetainInstitutionIdentity, ProfileOption::RetainPatientCharacteristics,
          ProfileOption::CleanStructuredContent, ProfileOption::CleanGraphics},
         {"113100", "113109", "113112", "113108", "113107", "113104", "113103"}, "MODIFIED"},
    };
    for (const MethodCase& item : cases) {
        SCOPED_TRACE(item.codes.size());
        DicomData data;
        kalep::DeidentifyOptions options = optionsWith({});
        // Set one by one, because optionsWith() takes an initializer_list, which cannot be made
        // from a vector.
        for (ProfileOption option : item.options) options.profile.set(option);
        kalep::deidentify(data, options);
        EXPECT_EQ(valueOf(data, 0x0012, 0x0062), "YES");
        // Only the start of the method text is fixed; what follows it is left open.
        EXPECT_EQ(valueOf(data, 0x0012, 0x0063).rfind("Basic Application Confidentiality Profile", 0), 0u);
        const kalep::ElementBase* codes = data.search(0x0012, 0x0064);
        ASSERT_NE(codes, nullptr);
        std::vector<std::string> found;
        for (int i = 0; i < codes->getSequenceCount(); ++i) {
            const kalep::SequenceBase& code = *codes->getSequence(static_cast<unsigned>(i));
            EXPECT_EQ(valueOf(code, 0x0008, 0x0102), "DCM");
            // The meaning must be there, but its wording is not checked.
            EXPECT_NE(valueOf(code, 0x0008, 0x0104), "<absent>");
            found.push_back(valueOf(code, 0x0008, 0x0100));
        }
        EXPECT_EQ(found, item.codes);
        EXPECT_EQ(valueOf(data, 0x0028, 0x0303), item.temporal);
    }
}

// Searches the raw bytes, so it also finds text that a lookup by tag would miss, such as a part of
// a value or of the file meta group. The needle must not be empty, since an empty one matches at
// the start of any non-empty data.
bool containsBytes(const std::vector<std::uint8_t>& haystack, const std::string& needle) {
    return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) != haystack.end();
}

TEST(Deidentify, FileMetaValuesFollowTheNewInstanceAndKeepNoOldUid) {
    // Without an instance UID in the data set, the file meta copy is the only one. It must be
    // replaced all the same, and by the same new UID.
    for (bool withInstanceUid : {true, false}) {
        SCOPED_TRACE(withInstanceUid);
        DicomData data;
        putUid(data, 0x0008, 0x0016, "1.2.840.10008.5.1.4.1.1.7");
        if (withInstanceUid) putUid(data, 0x0008, 0x0018, "1.2.3.300.1");
        data.setMediaStorageSopClassUid("1.2.840.10008.5.1.4.1.1.7");
        data.setMediaStorageSopInstanceUid("1.2.3.300.1");
        data.setTransferSyntaxUid("1.2.840.10008.1.2.1");
        data.setImplementationClassUid("1.2.3.300.99");
        data.setImplementationVersionName("SCANNERSW");
        data.setSourceApplicationEntityTitle("CT_SCANNER_4");
        kalep::deidentify(data, optionsWith({}));
        const std::string newUid = kalep::deidentifiedUid(kKey, "1.2.3.300.1");
        EXPECT_EQ(data.getMediaStorageSopInstanceUid(), newUid);
        EXPECT_EQ(data.getMediaStorageSopClassUid(), "1.2.840.10008.5.1.4.1.1.7");
        // The class and the transfer syntax stay, as they say what the file holds and how its
        // bytes are to be read.
        EXPECT_EQ(data.getTransferSyntaxUid(), "1.2.840.10008.1.2.1");
        EXPECT_EQ(data.getImplementationClassUid(), "");
        EXPECT_EQ(data.getSourceApplicationEntityTitle(), "");
        std::vector<std::uint8_t> bytes;
        // The getters show only the values in memory; writing the file shows that no old value
        // reaches the output either.
        kalep::FileWriter().write(&data, bytes);
        EXPECT_FALSE(containsBytes(bytes, "1.2.3.300"));
        EXPECT_FALSE(containsBytes(bytes, "CT_SCANNER_4"));
        // Finding the new UID also proves that the two searches above ran over real output and did
        // not pass on an empty buffer.
        EXPECT_TRUE(containsBytes(bytes, newUid));
    }
}

TEST(Deidentify, PrivateAttributesGoUnlessListedAsSafeUnderTheOption) {
    // Element 0010 reserves 1000 to 10FF of its group for the creator it names, and 0011 reserves
    // 1100 to 11FF. So 1002 and 1102 both end in byte 02 but belong to different creators, and
    // group 0011 repeats the creator and byte under another group.
    auto build = [](DicomData& data) {
        putText(data, 0x0009, 0x0010, "ACME 1.0");
        putText(data, 0x0009, 0x0011, "ACME OTHER");
        putText(data, 0x0009, 0x1001, "secret name");
        putText(data, 0x0009, 0x1002, "safe value");
        putText(data, 0x0009, 0x1102, "same byte, other creator");
        putText(data, 0x0011, 0x0010, "ACME 1.0");
        putText(data, 0x0011, 0x1002, "listed byte, other group");
    };
    kalep::DeidentifyOptions options = optionsWith({});
    // An entry matches by group, creator and low byte together. Of the attributes built above,
    // only (0009,1002) meets all three.
    options.safePrivate.push_back({0x0009, "ACME 1.0", 0x02});

    DicomData basic;
    build(basic);
    kalep::deidentify(basic, options);  // the list alone keeps nothing
    // Private attributes have odd group numbers, so an even number throughout means that none is
    // left.
    for (const kalep::ElementBase& element : basic) EXPECT_EQ(element.groupID() % 2, 0) << element.groupID();

    DicomData retained;
    build(retained);
    options.profile.set(ProfileOption::RetainSafePrivate);
    const kalep::DeidentifyReport report = kalep::deidentify(retained, options);
    // The creator must stay with the element it covers, as without it nobody could tell whose
    // element 1002 is.
    EXPECT_EQ(rawValueOf(retained, 0x0009, 0x0010), "ACME 1.0");
    EXPECT_EQ(rawValueOf(retained, 0x0009, 0x1002), "safe value");
    for (std::pair<std::uint16_t, std::uint16_t> gone : {std::pair<std::uint16_t, std::uint16_t>{0x0009, 0x0011},
                                                         {0x0009, 0x1001}, {0x0009, 0x1102}, {0x0011, 0x0010},
                                                         {0x0011, 0x1002}}) {
        EXPECT_EQ(rawValueOf(retained, gone.first, gone.second), "<absent>") << tagText(gone.first, gone.second);
    }
    // Seven attributes went in and two stay, so exactly the five listed above are recorded as
    // removed.
    EXPECT_EQ(report.count(DeidAction::Removed), 5);
}

TEST(Deidentify, RefusesAnEmptyKeyAndExclusiveOptionsLeavingTheDataAlone) {
    const kalep::DeidentifyOptions noKey = optionsWith({}, "");
    const kalep::DeidentifyOptions bothDates =
        optionsWith({ProfileOption::RetainLongFullDates, ProfileOption::RetainLongModifiedDates});
    // Pointers let one loop use both sets of options without copying them.
    for (const kalep::DeidentifyOptions* options : {&noKey, &bothDates}) {
        DicomData data;
        putText(data, 0x0010, 0x0010, "Doe^Jane");
        putUid(data, 0x0008, 0x0018, "1.2.3.4");
        // The options must be checked before the first change, or a caller that catches the
        // exception would be left with half-treated data.
        EXPECT_THROW(kalep::deidentify(data, *options), kalep::Exception);
        EXPECT_EQ(valueOf(data, 0x0010, 0x0010), "Doe^Jane");
        EXPECT_EQ(valueOf(data, 0x0008, 0x0018), "1.2.3.4");
        // Still the two elements put in: no note of the method was added before the exception.
        EXPECT_EQ(data.getElementCount(), 2);
    }
}

// A code item of a sequence.
void putCode(kalep::SequenceBase& item, std::uint16_t group, std::uint16_t element, const std::string& value,
             const std::string& scheme, const std::string& meaning) {
    // putItem() adds an item when the sequence is already there, so two calls with the same tag
    // make one sequence of two codes.
    kalep::SequenceBase& code = putItem(item, group, element);
    putText(code, 0x0008, 0x0100, value);
    putText(code, 0x0008, 0x0102, scheme);
    putText(code, 0x0008, 0x0104, meaning);
}

// Fetches an item by its position, counted from zero in the order putItem() added them. It uses
// EXPECT because ASSERT returns without a value, which a function with a result does not allow.
const kalep::SequenceBase& itemOf(const kalep::SequenceBase& item, std::uint16_t group, std::uint16_t element,
                                  unsigned index = 0) {
    const kalep::ElementBase* sequence = item.search(group, element);
    EXPECT_NE(sequence, nullptr);
    EXPECT_GT(sequence->getSequenceCount(), static_cast<int>(index));
    return *sequence->getSequence(index);
}

// Structured content: under the basic D and under Clean Structured
// Content's C, code values and published code meanings stay, UIDs are
// replaced by their own rule, names and dates by theirs; free text is
// replaced under D and kept under C only when it is known safe.
TEST(Deidentify, StructuredContentKeepsItsCodesAndLosesItsIdentifyingText) {
    struct ContentCase {
        std::vector<ProfileOption> options;
        std::string safeText;     // "LEFT KIDNEY" after de-identification
        std::string date;         // the Date content item
    };
    // The second row shows that Clean Structured Content frees safe text only: the date still
    // becomes the dummy until a date option keeps it, as in the third row.
    const ContentCase cases[] = {
        {{}, "ANONYMIZED", "19000101"},
        {{ProfileOption::CleanStructuredContent}, "LEFT KIDNEY", "19000101"},
        {{ProfileOption::CleanStructuredContent, ProfileOption::RetainLongFullDates}, "LEFT KIDNEY", "20240315"},
    };
    for (const ContentCase& item : cases) {
        SCOPED_TRACE(item.options.size());
        DicomData data;
        putText(data, 0x0010, 0x0020, "PID-777");
        putCode(data, 0x0040, 0xA043, "18748-4", "LN", "Diagnostic Imaging Report");
        // First of two items under the same tag, read back below as index 0; `named` is index 1.
        kalep::SequenceBase& safe = putItem(data, 0x0040, 0xA730);
        putText(safe, 0x0040, 0xA040, "TEXT");
        putCode(safe, 0x0040, 0xA043, "121071", "DCM", "Finding");
        putText(safe, 0x0040, 0xA160, "LEFT KIDNEY");
        kalep::SequenceBase& named = putItem(data, 0x0040, 0xA730);
        // The scheme is a local one, so its meaning is text that anybody may have written, here
        // with a person's name in it.
        putCode(named, 0x0040, 0xA043, "LOC1", "99LOCAL", "Seen by Dr Smith");
        putText(named, 0x0040, 0xA160, "Patient Jane Doe, 55F");
        putText(named, 0x0040, 0xA123, "Smith^John");
        putText(named, 0x0040, 0xA121, "20240315");
        // One UID directly in the content item and, on the next line, one in a sequence below it,
        // so that both paths are tested.
        putUid(named, 0x0040, 0xA124, "1.2.3.55.1");
        putUid(putItem(named, 0x0008, 0x1199), 0x0008, 0x1155, "1.2.3.55.2");

        kalep::DeidentifyOptions options = optionsWith({});
        for (ProfileOption option : item.options) options.profile.set(option);
        kalep::deidentify(data, options);
        EXPECT_EQ(valueOf(itemOf(data, 0x0040, 0xA043), 0x0008, 0x0104), "Diagnostic Imaging Report");
        const kalep::SequenceBase& safe2 = itemOf(data, 0x0040, 0xA730, 0);
        const kalep::SequenceBase& named2 = itemOf(data, 0x0040, 0xA730, 1);
        EXPECT_EQ(valueOf(safe2, 0x0040, 0xA040), "TEXT");
        EXPECT_EQ(valueOf(itemOf(safe2, 0x0040, 0xA043), 0x0008, 0x0100), "121071");
        EXPECT_EQ(valueOf(itemOf(safe2, 0x0040, 0xA043), 0x0008, 0x0104), "Finding");
        EXPECT_EQ(valueOf(safe2, 0x0040, 0xA160), item.safeText);
        const kalep::SequenceBase& localCode = itemOf(named2, 0x0040, 0xA043);
        // Only the meaning of a local code is replaced. Its value and scheme stay, so the code can
        // still be looked up where it was defined.
        EXPECT_EQ(valueOf(localCode, 0x0008, 0x0100), "LOC1");
        EXPECT_EQ(valueOf(localCode, 0x0008, 0x0102), "99LOCAL");
        EXPECT_EQ(valueOf(localCode, 0x0008, 0x0104), "ANONYMIZED");
        EXPECT_EQ(valueOf(named2, 0x0040, 0xA160), "ANONYMIZED");
        // A person's name in a content item gets the plain dummy; the ANONYMOUS^ form belongs to
        // Patient's Name.
        EXPECT_EQ(valueOf(named2, 0x0040, 0xA123), "ANONYMIZED");
        EXPECT_EQ(valueOf(named2, 0x0040, 0xA121), item.date);
        EXPECT_EQ(valueOf(named2, 0x0040, 0xA124), kalep::deidentifiedUid(kKey, "1.2.3.55.1"));
        EXPECT_EQ(valueOf(itemOf(named2, 0x0008, 0x1199), 0x0008, 0x1155), kalep::deidentifiedUid(kKey, "1.2.3.55.2"));
    }
}

// Presentation state text: replaced under the basic profile, kept under
// Clean Graphics when known safe; overlay data becomes a blank overlay of
// the same size.
TEST(Deidentify, GraphicsAreCleanedUnderCleanGraphics) {
    for (bool clean : {false, true}) {
        SCOPED_TRACE(clean);
        DicomData data;
        kalep::SequenceBase& layer = putItem(data, 0x0070, 0x0001);
        putText(layer, 0x0070, 0x0002, "LAYER1");
        // Both calls add to the same sequence, so the layer has two text items: index 0 is a
        // harmless word, index 1 holds a name and a number.
        putText(putItem(layer, 0x0070, 0x0008), 0x0070, 0x0006, "LEFT");
        putText(putItem(layer, 0x0070, 0x0008), 0x0070, 0x0006, "Jane Doe 4711");
        // No byte is zero, so the zeros found later can only come from the cleaning.
        const std::uint8_t bits[8] = {0xFF, 1, 2, 3, 4, 5, 6, 7};
        kalep::Element overlay(0x6000, 0x3000);
        overlay.setData(bits, 8);
        data.addElement(overlay);
        const kalep::DeidentifyReport report =
            kalep::deidentify(data, clean ? optionsWith({ProfileOption::CleanGraphics}) : optionsWith({}));
        const kalep::SequenceBase& layer2 = itemOf(data, 0x0070, 0x0001);
        // The layer's name stays in both runs; only the text drawn on it is treated as free text.
        EXPECT_EQ(valueOf(layer2, 0x0070, 0x0002), "LAYER1");
        EXPECT_EQ(valueOf(itemOf(layer2, 0x0070, 0x0008, 0), 0x0070, 0x0006), clean ? "LEFT" : "ANONYMIZED");
        EXPECT_EQ(valueOf(itemOf(layer2, 0x0070, 0x0008, 1), 0x0070, 0x0006), "ANONYMIZED");
        const kalep::ElementBase* overlay2 = data.search(0x6000, 0x3000);
        if (clean) {
            ASSERT_NE(overlay2, nullptr);
            EXPECT_EQ(rawValueOf(data, 0x6000, 0x3000), "");  // eight zero bytes, the padding trimmed
            // The length must be checked too, because rawValueOf() trims zero bytes and gives the
            // same empty text for a value of length 0.
            EXPECT_EQ(overlay2->valueLength(), 8u);
        } else {
            EXPECT_EQ(overlay2, nullptr);
        }
        // The text lies in an item of an item, hence depth 2. A record is required in both runs,
        // even where the option lets a text stay.
        ASSERT_NE(recordOf(report, 0x0070, 0x0006, 2), nullptr);
    }
}

// Code sequences cleaned under Clean Descriptors: codes stay, a code
// meaning of a local scheme is free text.
TEST(Deidentify, CleanedCodeSequencesKeepTheirCodes) {
    DicomData data;
    putCode(data, 0x0008, 0x1084, "I10", "I10", "Essential hypertension");
    // Same tag as the line above, so this becomes the second item. Its scheme is a local one and
    // its meaning names a person.
    putCode(data, 0x0008, 0x1084, "X1", "99HOSP", "Referred by Dr Smith");
    kalep::deidentify(data, optionsWith({ProfileOption::CleanDescriptors}));
    EXPECT_EQ(valueOf(itemOf(data, 0x0008, 0x1084, 0), 0x0008, 0x0104), "Essential hypertension");
    EXPECT_EQ(valueOf(itemOf(data, 0x0008, 0x1084, 1), 0x0008, 0x0100), "X1");
    EXPECT_EQ(valueOf(itemOf(data, 0x0008, 0x1084, 1), 0x0008, 0x0104), "ANONYMIZED");
    // Without the option the sequence goes (X).
    DicomData basic;
    putCode(basic, 0x0008, 0x1084, "I10", "I10", "Essential hypertension");
    kalep::deidentify(basic, optionsWith({}));
    // The element itself is gone, not just emptied, so search() finds nothing.
    EXPECT_EQ(basic.search(0x0008, 0x1084), nullptr);
}

// An X attribute that a presentation state requires (type 1) stays with a
// dummy there; elsewhere it goes.
TEST(Deidentify, AttributesTheIodRequiresStayWithDummies) {
    struct IodCase {
        const char* sopClass;
        std::vector<ProfileOption> options;
        std::string date;
    };
    // The first two rows are presentation states, which need the date. In the third the option
    // keeps the real date, so no dummy is called for. The last is a CT image, for which the same
    // attribute is simply removed.
    const IodCase cases[] = {
        {"1.2.840.10008.5.1.4.1.1.11.1", {}, "19000101"},
        {"1.2.840.10008.5.1.4.1.1.11.2", {}, "19000101"},
        {"1.2.840.10008.5.1.4.1.1.11.1", {ProfileOption::RetainLongFullDates}, "20240316"},
        {"1.2.840.10008.5.1.4.1.1.2", {}, "<absent>"},
    };
    for (const IodCase& item : cases) {
        SCOPED_TRACE(item.sopClass);
        DicomData data;
        putUid(data, 0x0008, 0x0016, item.sopClass);
        putText(data, 0x0070, 0x0082, "20240316");
        putText(data, 0x0070, 0x0083, "093000");
        // Inside an item the attribute is no IOD requirement: X removes it.
        putText(putItem(data, 0x0040, 0xA730), 0x0070, 0x0082, "20240316");
        kalep::DeidentifyOptions options = optionsWith({});
        for (ProfileOption option : item.options) options.profile.set(option);
        const kalep::DeidentifyReport report = kalep::deidentify(data, options);
        EXPECT_EQ(valueOf(data, 0x0070, 0x0082), item.date);
        // Same tag, one level down: without an option it goes even where the one at the top level
        // stays with a dummy.
        EXPECT_EQ(valueOf(itemOf(data, 0x0040, 0xA730), 0x0070, 0x0082),
                  item.options.empty() ? "<absent>" : "20240316");
        ASSERT_NE(recordOf(report, 0x0070, 0x0082), nullptr);
        if (item.options.empty()) {
            // The record names the rule of the profile's table, which is still X even when the
            // requirement turned the removal into a dummy.
            EXPECT_EQ(recordOf(report, 0x0070, 0x0082)->rule, kalep::ProfileAction::X);
        }
    }
}

TEST(Deidentify, MappedPatientsGetTheirNewIdentityTheOthersAPseudonym) {
    kalep::DeidentifyOptions options = optionsWith({});
    // The key of the map is the original patient ID; the value holds the new name and then the new
    // ID.
    options.patients["PID-777"] = {"Subject^Seven", "TRIAL-007"};
    for (const std::string& id : {std::string("PID-777"), std::string("PID-778")}) {
        SCOPED_TRACE(id);
        DicomData data;
        putText(data, 0x0010, 0x0020, id);
        putText(data, 0x0010, 0x0010, "Doe^Jane");
        kalep::deidentify(data, options);
        // The mapped name and ID are taken over exactly as given, with no pseudonym mixed in.
        if (id == "PID-777") {
            EXPECT_EQ(valueOf(data, 0x0010, 0x0010), "Subject^Seven");
            EXPECT_EQ(valueOf(data, 0x0010, 0x0020), "TRIAL-007");
        } else {
            // A patient missing from the map is neither refused nor left alone, but gets the
            // pseudonym made from the key, as without a map.
            EXPECT_EQ(valueOf(data, 0x0010, 0x0020).rfind("ANON", 0), 0u);
            EXPECT_EQ(valueOf(data, 0x0010, 0x0010), "ANONYMOUS^" + valueOf(data, 0x0010, 0x0020));
        }
    }
}

}  // namespace
