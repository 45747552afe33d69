// The core DataSet and DataElement as a user sees them: typed reading of
// every number VR and of DS/IS, text decoded by the character set in effect
// through enclosing items (also after copies and moves), typed writing and
// its refusals, and the classic classes seeing the same storage.

#include "kalep/DicomData.h"
#include "kalep/Element.h"
#include "kalep/Sequence.h"
#include "kalep/model/DataSet.h"
#include "kalep/core/Error.h"
#include "kalep/io/Read.h"
#include "kalep/model/Walk.h"
#include "kalep/core/Tags.h"

#include "ByteBuilder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kalep {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Adds no padding, so a value that needs an even length carries its own trailing space in the
// literal. A literal passed here also ends at its first NUL, which is why values with zero bytes
// are written as byte lists instead.
Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

// The error code a call throws, or nullopt when it throws none.
std::optional<Errc> codeThrown(const std::function<void()>& call) {
    // Catches nothing but Error. Any other exception passes through and fails the calling test, so
    // a wrong exception type cannot be mistaken for a refusal or for success.
    try {
        call();
    } catch (const Error& error) {
        return error.errc();
    }
    return std::nullopt;
}

// ---- numbers ----------------------------------------------------------------

struct NumberCase {
    const char* name;
    VR vr;
    // Raw value field in little-endian order, as it would stand in a file: {0x00, 0x02} is 0x0200,
    // which is 512.
    Bytes value;
    std::vector<double> expected;  // every value as a double
};

TEST(DataSetNumbers, EveryNumberVRReadsItsValues) {
    const Tag tag{0x0009, 0x1001};  // private: the VR is the one given
    // Binary rows are chosen at sign and range edges. In SS, FE FF is 0xFFFE, read as -2, and 00
    // 80 is 0x8000, read as -32768. In UL, 0x80000001 must stay positive. In FD, 36 C0 at the top
    // gives 0xC036000000000000: sign minus, 1.375 times 16, so -22. Every expected value is exact
    // as a double, which allows comparison without a tolerance.
    const std::vector<NumberCase> cases = {
        {"US", VR::US, {0x00, 0x02, 0xFF, 0xFF}, {512, 65535}},
        {"SS", VR::SS, {0xFE, 0xFF, 0x00, 0x80}, {-2, -32768}},
        {"UL", VR::UL, {0x01, 0x00, 0x00, 0x80}, {2147483649.0}},
        {"SL", VR::SL, {0xFF, 0xFF, 0xFF, 0xFF}, {-1}},
        {"FL", VR::FL, {0x00, 0x00, 0xC0, 0x3F}, {1.5}},
        {"FD", VR::FD, {0, 0, 0, 0, 0, 0, 0x36, 0xC0}, {-22.0}},
        {"OW", VR::OW, {0x34, 0x12}, {0x1234}},
        {"OB", VR::OB, {0x07, 0xFE}, {7, 254}},
        {"OF", VR::OF, {0x00, 0x00, 0x80, 0xBF}, {-1.0}},
        {"SV", VR::SV, {0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, {-2}},
        {"IS", VR::IS, bytesOf(" 42\\-7 "), {42, -7}},
        {"DS", VR::DS, bytesOf("1.5\\-2.25E1\\ 3 "), {1.5, -22.5, 3}},
        {"IS with a decimal point", VR::IS, bytesOf("3.0 "), {3}},
        {"empty", VR::US, {}, {}},
    };
    for (const NumberCase& c : cases) {
        SCOPED_TRACE(c.name);
        DataSet ds;
        // Each row gets a fresh data set, so a value left by an earlier row cannot satisfy a later
        // one.
        ds.setBytes(tag, c.vr, c.value);
        EXPECT_EQ(ds.numbers<double>(tag), c.expected);
        for (std::size_t i = 0; i < c.expected.size(); ++i) {
            EXPECT_EQ(ds.number<double>(tag, i), c.expected[i]);
        }
        // One index past the last value gives no value rather than an error. For the empty row
        // this is index 0, so an element without a value reads like one that has run out of
        // values.
        EXPECT_EQ(ds.number<double>(tag, c.expected.size()), std::nullopt);
    }
}

TEST(DataSetNumbers, SixtyFourBitIntegersStayExact) {
    DataSet ds;
    const Tag tag{0x0009, 0x1002};
    // 2^63 + 5: a double would round it.
    ds.setBytes(tag, VR::UV, {0x05, 0, 0, 0, 0, 0, 0, 0x80});
    // The bytes are 0x8000000000000005. A path through double keeps 53 significant bits and would
    // give 2^63, losing the 5.
    EXPECT_EQ(ds.number<std::uint64_t>(tag), std::uint64_t{9223372036854775813ULL});
    // 2^63 + 5 is above the largest int64_t, 2^63 - 1. The read has to throw, because a plain cast
    // would give a negative number.
    EXPECT_EQ(codeThrown([&] { (void)ds.number<std::int64_t>(tag); }), Errc::Malformed);
    ds.setNumbers<std::uint64_t>(tag, {std::uint64_t{18446744073709551615ULL}});
    // The largest uint64_t, 2^64 - 1, has all bits set, so its eight bytes are all FF. A writer
    // that went through double or int64_t would not produce them.
    EXPECT_EQ(ds.bytes(tag), Bytes(8, 0xFF));
}

TEST(DataSetNumbers, WhatCannotBeANumberOfTheTypeIsAnError) {
    DataSet ds;
    ds.setBytes(tags::Rows, VR::US, {0x00, 0x02});                 // 512
    ds.setBytes(Tag(0x0009, 0x1003), VR::DS, bytesOf("abc "));     // no number
    ds.setBytes(Tag(0x0009, 0x1004), VR::FD, {1, 2, 3, 4});       // half a number
    ds.setBytes(Tag(0x0009, 0x1005), VR::DS, bytesOf("2.5 "));     // not whole
    ds.setBytes(Tag(0x0009, 0x1006), VR::LO, bytesOf("12"));       // not a number VR
    EXPECT_EQ(ds.number<std::uint16_t>(tags::Rows), std::uint16_t{512});
    // The stored 512 is a valid US but does not fit 0 to 255. The range check is made against the
    // type asked for, not against the VR.
    EXPECT_EQ(codeThrown([&] { (void)ds.number<std::uint8_t>(tags::Rows); }), Errc::Malformed);
    EXPECT_EQ(codeThrown([&] { (void)ds.numbers<double>(Tag(0x0009, 0x1003)); }), Errc::Malformed);
    EXPECT_EQ(codeThrown([&] { (void)ds.numbers<double>(Tag(0x0009, 0x1004)); }), Errc::Malformed);
    // Four bytes hold no complete eight-byte FD. Asking for one value must throw as numbers()
    // does, not return nullopt as if the element were empty.
    EXPECT_EQ(codeThrown([&] { (void)ds.number<double>(Tag(0x0009, 0x1004)); }), Errc::Malformed);
    EXPECT_EQ(codeThrown([&] { (void)ds.number<int>(Tag(0x0009, 0x1005)); }), Errc::Malformed);
    // The same element that was refused as int reads well as double, so the refusal above comes
    // from the fraction and not from the stored text.
    EXPECT_EQ(ds.number<double>(Tag(0x0009, 0x1005)), 2.5);
    // The text 12 would parse as a number, but the element is LO. The VR decides whether numbers
    // may be read, not the look of the content.
    EXPECT_EQ(codeThrown([&] { (void)ds.number<int>(Tag(0x0009, 0x1006)); }), Errc::Malformed);
    // Absent is no error.
    EXPECT_EQ(ds.number<int>(tags::Columns), std::nullopt);
    EXPECT_TRUE(ds.numbers<int>(tags::Columns).empty());
}

TEST(DataSetNumbers, WritingTakesTheDictionaryVR) {
    DataSet ds;
    ds.setNumber(tags::Rows, std::uint16_t{512});
    // The call names no VR and the C++ type does not choose it: the tag's dictionary entry makes
    // this US.
    EXPECT_EQ(ds.find(tags::Rows)->vr(), VR::US);
    EXPECT_EQ(ds.bytes(tags::Rows), (Bytes{0x00, 0x02}));
    ds.setNumbers<double>(tags::PixelSpacing, {0.5, 0.3125});
    // Three characters, the backslash and six more make ten. The length is already even, so no
    // padding follows.
    EXPECT_EQ(ds.bytes(tags::PixelSpacing), bytesOf("0.5\\0.3125"));
    ds.setNumber(tags::InstanceNumber, 7);
    // One digit is an odd length, so a space is added to make it even.
    EXPECT_EQ(ds.bytes(tags::InstanceNumber), bytesOf("7 "));
    // A DS holds 16 characters: the nearest value that fits.
    ds.setNumber(tags::SliceThickness, 1.0 / 3.0);
    const Bytes third = ds.bytes(tags::SliceThickness);
    EXPECT_LE(third.size(), 16u);
    // The tolerance demands nearly all the room a DS has. For instance, 0. with fourteen threes is
    // 16 characters and off by about 3.3e-15, which passes; with thirteen threes it is off by
    // 3.3e-14 and fails.
    EXPECT_NEAR(*ds.number<double>(tags::SliceThickness), 1.0 / 3.0, 1e-14);
    // Refusals leave the value as it was.
    EXPECT_EQ(codeThrown([&] { ds.setNumber(tags::Rows, 70000); }), Errc::CannotEncode);
    // US covers 0 to 65535. Cut to 16 bits, -1 would become 65535 and the 70000 above would become
    // 4464, both plausible row counts, so they have to be refused and not wrapped.
    EXPECT_EQ(codeThrown([&] { ds.setNumber(tags::Rows, -1); }), Errc::CannotEncode);
    EXPECT_EQ(codeThrown([&] { ds.setNumber(tags::InstanceNumber, 2.5); }), Errc::CannotEncode);
    // PN is not a number VR, so even a whole number that could be spelled as text is refused.
    EXPECT_EQ(codeThrown([&] { ds.setNumber(tags::PatientName, 1); }), Errc::CannotEncode);
    EXPECT_EQ(ds.number<int>(tags::Rows), 512);
    EXPECT_EQ(ds.number<int>(tags::InstanceNumber), 7);
}

// ---- text and character sets ------------------------------------------------------

TEST(DataSetText, ValuesLoseTheirPaddingAndSplitOnBackslash) {
    DataSet ds;
    // The space after PRIMARY sits inside the value field, before a backslash. Padding must
    // therefore be trimmed from each value after splitting, not just from the end of the field.
    ds.setBytes(tags::ImageType, VR::CS, bytesOf("ORIGINAL\\PRIMARY \\AXIAL "));
    ds.setBytes(tags::SOPInstanceUID, VR::UI, {'1', '.', '2', '\0'});
    ds.setBytes(tags::ImageComments, VR::LT, bytesOf("  keeps leading\\and one value "));
    EXPECT_EQ(ds.texts(tags::ImageType), (std::vector<std::string>{"ORIGINAL", "PRIMARY", "AXIAL"}));
    // text() joins the trimmed values again, so its result differs from the stored bytes: the two
    // padding spaces are gone.
    EXPECT_EQ(ds.text(tags::ImageType), "ORIGINAL\\PRIMARY\\AXIAL");
    EXPECT_EQ(ds.text(tags::SOPInstanceUID), "1.2");
    // LT holds a single value, so the backslash is ordinary text. The leading spaces carry meaning
    // and stay, and just the trailing space is dropped.
    EXPECT_EQ(ds.texts(tags::ImageComments), (std::vector<std::string>{"  keeps leading\\and one value"}));
    EXPECT_EQ(codeThrown([&] { (void)ds.text(tags::Rows); }), std::nullopt);  // absent: ""
    ds.setNumber(tags::Rows, 1);
    // Once Rows is present as US, reading it as text is an error. Absence gives an empty string, a
    // wrong VR does not.
    EXPECT_EQ(codeThrown([&] { (void)ds.text(tags::Rows); }), Errc::Malformed);
}

// A data set in Latin-1 with a sequence whose first item inherits the set and
// whose second item declares UTF-8.
DataSet latinWithItems() {
    DataSet ds;
    ds.setBytes(tags::SpecificCharacterSet, VR::CS, bytesOf("ISO_IR 100"));
    // In Latin-1 the single byte FC is the u with umlaut, which expectLatinTexts looks for as the
    // UTF-8 pair C3 BC.
    ds.setBytes(tags::PatientName, VR::PN, bytesOf("M\xFCller "));
    DataSet& inherits = ds.addItem(tags::ReferencedSeriesSequence);
    // The literal is split because a hex escape takes all hex digits that follow it: unsplit, the
    // d and e of "del" would join E4 in one escape. No character set is set on this item, so E4
    // has to be decoded by the enclosing one.
    inherits.setBytes(tags::SeriesDescription, VR::LO, bytesOf("Sch\xE4""del"));
    // A second addItem with the same tag appends to the sequence. The first item is finished
    // before this call, so nothing here relies on the earlier reference staying valid.
    DataSet& own = ds.addItem(tags::ReferencedSeriesSequence);
    own.setBytes(tags::SpecificCharacterSet, VR::CS, bytesOf("ISO_IR 192"));
    // Two characters of three UTF-8 bytes each. Read as Latin-1 they would come out as six
    // characters, so a wrong choice of set shows up in the text.
    own.setBytes(tags::SeriesDescription, VR::LO, bytesOf("\xE5\xB1\xB1\xE7\x94\xB0"));
    // Returned by value: where this is a move, the items must end up referring to the caller's
    // object and not to this local one.
    return ds;
}

// Must return void, since the ASSERT macros leave the function with a plain return. Their failure
// ends this helper but not the test that called it, which goes on to its next step.
void expectLatinTexts(const DataSet& ds) {
    EXPECT_EQ(ds.text(tags::PatientName), "M\xC3\xBCller");
    const DataElement* sequence = ds.find(tags::ReferencedSeriesSequence);
    ASSERT_NE(sequence, nullptr);
    ASSERT_EQ(sequence->items().size(), 2u);
    std::vector<std::string> descriptions;
    for (const DataSet& item : sequence->items()) {
        descriptions.push_back(item.text(tags::SeriesDescription));
        // Compares addresses, not contents. An item still pointing to the data set it was copied
        // from would fail here even while that data set is alive and the texts decode alike.
        EXPECT_EQ(item.enclosing(), &ds);
    }
    EXPECT_EQ(descriptions, (std::vector<std::string>{"Sch\xC3\xA4""del", "\xE5\xB1\xB1\xE7\x94\xB0"}));
}

TEST(DataSetText, ItemsDecodeByTheSetInEffect) {
    const DataSet ds = latinWithItems();
    expectLatinTexts(ds);
}

TEST(DataSetText, CopiesAndMovesKeepTheEnclosingSet) {
    DataSet copy;
    {
        const DataSet original = latinWithItems();
        // This covers copy assignment. The steps below go on to move construction, move assignment
        // and copy construction, each starting from the previous result, so a link broken in one
        // step also shows in later ones.
        copy = original;
    }  // the original is gone: the copy's items must refer to the copy
    expectLatinTexts(copy);
    DataSet moved(std::move(copy));
    expectLatinTexts(moved);
    DataSet assigned;
    assigned = std::move(moved);
    expectLatinTexts(assigned);
    const DataSet copied(assigned);
    expectLatinTexts(copied);
}

TEST(DataSetText, WritingEncodesByTheSetInEffectOrRefuses) {
    DataSet ds = latinWithItems();
    ds.setText(tags::PatientName, "Gr\xC3\xBC\xC3\x9F" "e^Anna");
    // The two characters outside ASCII become FC and DF, one byte each. The result has ten bytes,
    // so no padding is added. The split literal again keeps the e out of the hex escape.
    EXPECT_EQ(ds.bytes(tags::PatientName), bytesOf("Gr\xFC\xDF" "e^Anna"));
    const Bytes before = ds.bytes(tags::PatientName);
    EXPECT_EQ(codeThrown([&] { ds.setText(tags::PatientName, "\xE5\xB1\xB1\xE7\x94\xB0"); }), Errc::CannotEncode);
    // Latin-1 has no code for these characters. The refusal must come before the stored value is
    // touched, so the bytes are compared with the copy taken earlier.
    EXPECT_EQ(ds.bytes(tags::PatientName), before);
    // The UTF-8 item takes what the Latin-1 data set cannot.
    DataSet& own = ds.find(tags::ReferencedSeriesSequence)->items()[1];
    // Written through the item, so the item's own ISO_IR 192 applies, although the enclosing data
    // set refused the same characters just above.
    own.setText(tags::SeriesDescription, "\xE5\xB1\xB1\xE7\x94\xB0^\xE5\xA4\xAA");
    EXPECT_EQ(own.text(tags::SeriesDescription), "\xE5\xB1\xB1\xE7\x94\xB0^\xE5\xA4\xAA");
    // A UID is padded with NUL, other text with a space.
    ds.setText(tags::StudyInstanceUID, "1.23");
    ds.setText(tags::StudyDescription, "odd");
    // Four characters are even already and stay unpadded. The next write has three and shows the
    // NUL.
    EXPECT_EQ(ds.bytes(tags::StudyInstanceUID), (Bytes{'1', '.', '2', '3'}));
    ds.setText(tags::StudyInstanceUID, "1.2");
    EXPECT_EQ(ds.bytes(tags::StudyInstanceUID), (Bytes{'1', '.', '2', '\0'}));
    EXPECT_EQ(ds.bytes(tags::StudyDescription), bytesOf("odd "));
    // A VR the dictionary does not give the tag is refused; a private tag takes any.
    EXPECT_EQ(codeThrown([&] { ds.setText(tags::PatientName, VR::LO, "x"); }), Errc::CannotEncode);
    // A private tag has no dictionary entry to take the VR from or to contradict, so the caller
    // names it.
    ds.setText(Tag(0x0009, 0x1010), VR::SH, "private");
    EXPECT_EQ(ds.find(Tag(0x0009, 0x1010))->vr(), VR::SH);
    // The backslash separates values. Stored as given, this one value would read back as two, A
    // and B, so it is refused.
    EXPECT_EQ(codeThrown([&] { ds.setTexts(tags::ImageType, {"A\\B"}); }), Errc::CannotEncode);
}

// ---- typed text values --------------------------------------------------------------

TEST(DataSetTypedText, PersonNamesDatesAndTimes) {
    DataSet ds;
    ds.setBytes(tags::PatientName, VR::PN, bytesOf("Yamada^Tarou^^Dr=\xE5\xB1\xB1\xE7\x94\xB0^\xE5\xA4\xAA=  "));
    // Set after the name on purpose: setBytes stores bytes without decoding, and the set in effect
    // counts when the name is read.
    ds.setBytes(tags::SpecificCharacterSet, VR::CS, bytesOf("ISO_IR 192"));
    const std::optional<PersonName> name = ds.personName(tags::PatientName);
    ASSERT_TRUE(name);
    EXPECT_EQ(name->familyName(), "Yamada");
    EXPECT_EQ(name->givenName(), "Tarou");
    // Carets separate the components family, given, middle, prefix and suffix. The two carets in a
    // row leave the middle name empty, so Dr is the fourth component. The fifth is missing and
    // reads as an empty string.
    EXPECT_EQ(name->prefix(), "Dr");
    EXPECT_EQ(name->suffix(), "");
    EXPECT_EQ(name->ideographic(), "\xE5\xB1\xB1\xE7\x94\xB0^\xE5\xA4\xAA");
    // The first argument picks the group between the equals signs, counted from 0, the second the
    // component within it. Group 1 is the ideographic one, so this is its family name.
    EXPECT_EQ(name->component(1, 0), "\xE5\xB1\xB1\xE7\x94\xB0");
    // The third group is there but holds just padding, which reads as empty.
    EXPECT_EQ(name->phonetic(), "");

    ds.setBytes(tags::StudyDate, VR::DA, bytesOf("20240229"));
    EXPECT_EQ(ds.date(tags::StudyDate), (Date{2024, 2, 29}));
    ds.setBytes(tags::StudyDate, VR::DA, bytesOf("20230229"));
    // 2023 is not a leap year. Eight digits in the right places are not enough, the day must exist
    // in its month.
    EXPECT_EQ(codeThrown([&] { (void)ds.date(tags::StudyDate); }), Errc::Malformed);
    ds.setBytes(tags::StudyDate, VR::DA, {});
    // An element without a value has no date, which is not an error, unlike the impossible day
    // above.
    EXPECT_EQ(ds.date(tags::StudyDate), std::nullopt);

    ds.setBytes(tags::StudyTime, VR::TM, bytesOf("0712"));
    const std::optional<Time> time = ds.time(tags::StudyTime);
    ASSERT_TRUE(time);
    EXPECT_EQ(time->hour, 7);
    EXPECT_EQ(time->minute, 12);
    // Hour and minute were given, so the precision is 2. It lets a time without seconds be told
    // from one whose seconds are zero.
    EXPECT_EQ(time->precision, 2);
    EXPECT_EQ(codeThrown([&] { (void)ds.date(tags::StudyTime); }), Errc::Malformed);  // wrong VR
}

struct TextValueCase {
    const char* text;
    bool valid;
    // Left empty in the rows that must not parse, where it is not compared.
    const char* formatted;  // toString() of the parsed value
};

TEST(DataSetTypedText, ParsingTables) {
    // 2000 is a leap year because 400 divides it, 1900 is not. The form with points is accepted
    // and written back without them, while dashes are refused.
    const std::vector<TextValueCase> dates = {
        {"19991231", true, "19991231"}, {"1999.12.31", true, "19991231"}, {"20000229", true, "20000229"},
        {"19000229", false, ""},        {"19991301", false, ""},          {"1999123", false, ""},
        {"1999-12-31", false, ""},      {"2000023a", false, ""},
    };
    for (const TextValueCase& c : dates) {
        SCOPED_TRACE(c.text);
        const std::optional<Date> parsed = Date::parse(c.text);
        // ASSERT rather than EXPECT, so a mismatch ends the whole test: later rows and the tables
        // below do not run. The trace above names the row.
        ASSERT_EQ(parsed.has_value(), c.valid);
        if (parsed) {
            EXPECT_EQ(parsed->toString(), c.formatted);
        }
    }
    // Second 60 is accepted for leap seconds, but minute 60 and hour 24 are not. A fraction needs
    // seconds before it, so 12.5 fails, and seven fraction digits are one too many.
    const std::vector<TextValueCase> times = {
        {"23", true, "23"},         {"2359", true, "2359"},          {"235960", true, "235960"},
        {"235959.5", true, "235959.5"}, {"12:30:15", true, "123015"}, {"120000.123456", true, "120000.123456"},
        {"24", false, ""},          {"1260", false, ""},             {"12.5", false, ""},
        {"120000.1234567", false, ""}, {"1", false, ""},
    };
    for (const TextValueCase& c : times) {
        SCOPED_TRACE(c.text);
        const std::optional<Time> parsed = Time::parse(c.text);
        ASSERT_EQ(parsed.has_value(), c.valid);
        if (parsed) {
            EXPECT_EQ(parsed->toString(), c.formatted);
        }
    }
    // Parts may be left off from the right, and toString() gives back as many as were read: 2024
    // does not become 20240101. An offset may follow a partial value, but 99 hours is out of
    // range, and a decimal point needs digits after it.
    const std::vector<TextValueCase> dateTimes = {
        {"2024", true, "2024"},
        {"202402", true, "202402"},
        {"20240229123000.25+0900", true, "20240229123000.25+0900"},
        {"19991231235959-0500", true, "19991231235959-0500"},
        {"2024022912", true, "2024022912"},
        {"20240230", false, ""},
        {"2024022912+9900", false, ""},
        {"202", false, ""},
        {"20240229123000.", false, ""},
    };
    for (const TextValueCase& c : dateTimes) {
        SCOPED_TRACE(c.text);
        const std::optional<DateTime> parsed = DateTime::parse(c.text);
        ASSERT_EQ(parsed.has_value(), c.valid);
        if (parsed) {
            EXPECT_EQ(parsed->toString(), c.formatted);
        }
    }
    const std::optional<DateTime> offset = DateTime::parse("20240229123000-0130");
    ASSERT_TRUE(offset);
    // The sign covers hours and minutes together: -(60 + 30) = -90. Applying it to the hour alone
    // would give -30.
    EXPECT_EQ(offset->utcOffsetMinutes, -90);
    EXPECT_EQ(offset->time->second, 0);
}

TEST(DataSetTypedText, AttributeTags) {
    DataSet ds;
    ds.setTagValues(tags::FrameIncrementPointer, {tags::FrameTimeVector, Tag(0x0018, 0x1063)});
    // A tag is stored as two 16-bit numbers, group first, each little-endian: (0018,1065) is 18 00
    // 65 10. Written as one 32-bit number it would be 65 10 18 00.
    EXPECT_EQ(ds.bytes(tags::FrameIncrementPointer), (Bytes{0x18, 0x00, 0x65, 0x10, 0x18, 0x00, 0x63, 0x10}));
    EXPECT_EQ(ds.tagValues(tags::FrameIncrementPointer),
              (std::vector<Tag>{Tag(0x0018, 0x1065), Tag(0x0018, 0x1063)}));
    ds.setBytes(Tag(0x0009, 0x1020), VR::AT, {0x18, 0x00});
    // Two bytes are half a tag. They must raise an error rather than be dropped, which would look
    // like an empty value.
    EXPECT_EQ(codeThrown([&] { (void)ds.tagValues(Tag(0x0009, 0x1020)); }), Errc::Malformed);
}

// ---- shapes and the classic face ----------------------------------------------------

TEST(DataSetShape, AnElementHoldsBytesItemsOrFragments) {
    DicomData classic;
    Element pixels(0x7FE0, 0x0010);
    pixels.addSequence(Sequence());                            // the offset table
    pixels.addSequence(Sequence("\x01\x02\x03\x04", 4));      // one fragment
    classic.addElement(pixels);
    Element sequence(0x0008, 0x1115);
    classic.addElement(sequence);                              // an empty sequence
    // The length is passed because the value starts with a zero byte, where a C string would end.
    classic.addElement(Element(0x0028, 0x0010, "\x00\x02", 2));

    const DataSet& ds = classic;
    EXPECT_EQ(ds.find(tags::PixelData)->kind(), DataElement::Kind::Fragments);
    // The offset table counts as fragment 0 even when empty, so the pixel bytes are fragment 1 and
    // index 2 is the first one out of range.
    EXPECT_EQ(ds.find(tags::PixelData)->fragmentCount(), 2u);
    EXPECT_EQ(ds.find(tags::PixelData)->fragment(1), (Bytes{1, 2, 3, 4}));
    EXPECT_EQ(ds.find(tags::PixelData)->fragmentLength(0), 0u);
    EXPECT_EQ(ds.find(tags::PixelData)->fragmentLength(1), 4u);
    EXPECT_EQ(codeThrown([&] { (void)ds.find(tags::PixelData)->fragmentLength(2); }), Errc::NotFound);
    // Although the fragments were added through addSequence, they do not show up as items, so code
    // that loops over items skips pixel data.
    EXPECT_TRUE(ds.find(tags::PixelData)->items().empty());
    EXPECT_EQ(codeThrown([&] { (void)ds.find(tags::PixelData)->fragment(2); }), Errc::NotFound);
    // This element has neither items nor bytes, so its content cannot tell the kind, and it must
    // still count as a sequence.
    EXPECT_EQ(ds.find(tags::ReferencedSeriesSequence)->kind(), DataElement::Kind::Items);
    EXPECT_EQ(ds.find(tags::Rows)->kind(), DataElement::Kind::Bytes);
    EXPECT_EQ(ds.find(tags::Rows)->fragmentCount(), 0u);
}

// A private sequence written as UN of undefined length is read as items:
// they are a sequence's, not fragments, and every use of items sees them.
TEST(DataSetShape, ItemsOfAnUnknownVRAreASequenceNotFragments) {
    kalep_test::ByteBuilder item;
    // Written in implicit VR although the file around it is explicit: the content of a UN element
    // of undefined length is encoded that way, and the reader has to switch for it.
    item.implicitElement(0x0008, 0x0100, "CODE01");
    kalep_test::ByteBuilder b;
    b.partTen(kalep_test::kExplicitLittle)
        .explicitElement(0x0011, 0x0010, "LO", "ACME")
        .explicitLongHeader(0x0011, 0x1010, "UN", kalep_test::kUndefinedLength)
        .item(item)
        .sequenceDelimiter();
    DataSet ds = readMemory(b.data(), b.size());
    const Tag privateSequence(0x0011, 0x1010);
    const DataElement* un = ds.find(privateSequence);
    ASSERT_NE(un, nullptr);
    EXPECT_EQ(un->vr(), VR::UN);
    // The VR stays UN as it was read. The kind alone tells that there are items, so code that
    // tests for SQ would miss this sequence.
    EXPECT_EQ(un->kind(), DataElement::Kind::Items);
    EXPECT_EQ(un->fragmentCount(), 0u);
    ASSERT_EQ(un->items().size(), 1u);
    EXPECT_EQ(un->items()[0].text(tags::CodeValue), "CODE01");

    std::vector<Tag> seen;
    walk(ds, [&](const ElementVisit& visit) {
        seen.push_back(visit.element.tag());
        return WalkControl::Continue;
    });
    // The walk goes down into the item: the sequence comes before the element inside it, and the
    // private creator first by tag order.
    EXPECT_EQ(seen, (std::vector<Tag>{Tag(0x0011, 0x0010), privateSequence, tags::CodeValue}));

    // A further item joins the one read.
    ds.addItem(privateSequence).setText(tags::CodeValue, "CODE02");
    // Looked up again instead of using the pointer from before addItem, which keeps the check
    // independent of whether that pointer is still valid.
    ASSERT_EQ(ds.find(privateSequence)->items().size(), 2u);
    EXPECT_EQ(ds.find(privateSequence)->items()[0].text(tags::CodeValue), "CODE01");
}

TEST(DataSetShape, TheClassicClassesSeeTheSameElements) {
    DicomData classic;
    classic.addElement(Element(0x0010, 0x0020, "ID01", 4));
    classic.addElement(Element(0x0008, 0x0060, "CT", 2));
    // Binds to the base part of the same object. No copy is made, so changes through either name
    // must be visible through the other.
    DataSet& ds = classic;
    ds.setText(tags::PatientName, "Doe^Jane");
    // In tag order, whichever face added them; the same objects.
    std::vector<Tag> order;
    for (const DataElement& element : ds) order.push_back(element.tag());
    EXPECT_EQ(order, (std::vector<Tag>{tags::Modality, tags::PatientName, tags::PatientID}));
    // Compares addresses: the classic lookup must return the very element that the core call
    // created, not an equal copy.
    EXPECT_EQ(static_cast<const DataElement*>(classic.search(0x0010, 0x0010)), ds.find(tags::PatientName));
    EXPECT_EQ(classic.getString(0x0010, 0x0010), "Doe^Jane");
    EXPECT_TRUE(ds.remove(tags::PatientID));
    // The second removal finds nothing and reports that with false instead of throwing.
    EXPECT_FALSE(ds.remove(tags::PatientID));
    EXPECT_EQ(classic.getElementCount(), 2);
    // The file meta values are one store.
    classic.setTransferSyntaxUid("1.2.840.10008.1.2.1");
    EXPECT_EQ(ds.meta().transferSyntaxUid, "1.2.840.10008.1.2.1");
    ds.meta().mediaStorageSopInstanceUid = "1.2.3";
    EXPECT_EQ(classic.getMediaStorageSopInstanceUid(), "1.2.3");
    // Copies just the DataSet part of a DicomData. The file meta values and the two remaining
    // elements must come along, so neither may live in the derived class.
    const DataSet sliced = ds;
    EXPECT_EQ(sliced.meta(), ds.meta());
    EXPECT_EQ(sliced.size(), 2u);
}

}  // namespace
}  // namespace kalep
