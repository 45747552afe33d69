// VR rules and rendering: an element's VR comes from the dictionary entry of
// its tag ("UN" when there is none) unless it keeps the VR its file carried,
// the fixed VR sets decide by it, and
// getString() renders the value as text, numbers or hex bytes by that VR.

#include "kalep/DicomFile.h"
#include "kalep/Element.h"
#include "kalep/Sequence.h"
#include "kalep/core/VRSets.h"
#include "kalep/ValueStorage.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using kalep::Element;

// Checks VR lookup, the VR sets and value rendering, mostly with tables of cases. A loop builds an
// element from a row's tag, gives it value bytes or a carried VR where the row has them, and
// compares the answers with the row. Elements are built anew for each row, so no row depends on an
// earlier one. The tag text made here goes into SCOPED_TRACE, so a failed check names its row.
std::string tagText(std::uint16_t group, std::uint16_t element) {
    char text[16];
    std::snprintf(text, sizeof text, "(%04X,%04X)", group, element);
    return text;
}

TEST(VRTest, ElementsAnswerVRQuestionsFromTheDictionary) {
    struct Case {
        std::uint16_t group;
        std::uint16_t element;
        const char* vr;
        // Empty for a tag that the dictionary does not hold.
        const char* name;
        bool text;
        bool sequence;
        // In explicit VR these codes are followed by two reserved bytes and a 32-bit length, the
        // others by a 16-bit length, so a wrong answer here would misplace everything after the
        // header.
        bool longLength;
    };
    const Case cases[] = {
        {0x0008, 0x0016, "UI", "SOP Class UID", true, false, false},
        {0x0018, 0x1622, "US", "Shutter Presentation Value", false, false, false},
        {0x0018, 0x1600, "CS", "Shutter Shape", true, false, false},
        {0x7FE0, 0x0010, "OB", "Pixel Data", false, false, true},
        {0x0028, 0x1201, "OW", "Red Palette Color Lookup Table Data", false, false, true},
        {0x0008, 0x1140, "SQ", "Referenced Image Sequence", false, true, true},
        {0x0002, 0x0000, "UL", "Group Length", false, false, false},
        {0x0004, 0x0000, "UL", "Group Length", false, false, false},
        {0x0020, 0x9165, "AT", "Dimension Index Pointer", false, false, false},
        // UT and OF use the long header form of explicit VR; OF also renders as text.
        {0x0040, 0xA160, "UT", "Text Value", true, false, true},
        {0x5600, 0x0020, "OF", "Spectroscopy Data", true, false, true},
        // Tags the dictionary does not hold: private, other group lengths,
        // item tags, an element number of FFFF.
        {0x0009, 0x0010, "UN", "", false, false, true},
        {0x0008, 0x0000, "UN", "", false, false, true},
        {0x0010, 0x0000, "UN", "", false, false, true},
        {0xFFFE, 0xE000, "UN", "", false, false, true},
        {0x0008, 0xFFFF, "UN", "", false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(tagText(c.group, c.element));
        // Only the tag is given, with no value and no carried VR, so every answer below rests on
        // the dictionary entry.
        const Element element(c.group, c.element);
        EXPECT_EQ(element.getVR(), c.vr);
        EXPECT_EQ(element.getExplanation(), c.name);
        EXPECT_EQ(element.isStringVR(), c.text);
        EXPECT_EQ(element.isSequenceVR(), c.sequence);
        EXPECT_EQ(element.isLongLengthVR(), c.longLength);
    }
}

TEST(VRTest, TheFixedVRSetsCompareWholeCodes) {
    const char* const textCodes[] = {"AE", "AS", "CS", "DA", "DS", "DT", "IS", "LO",
                                     "LT", "OF", "PN", "SH", "ST", "TM", "UI", "UT"};
    for (const char* code : textCodes) {
        EXPECT_TRUE(Element::isStringVR(code)) << code;
        EXPECT_TRUE(kalep::vr::isText(code)) << code;
    }
    // UC and UR are outside this set although they hold characters. The malformed entries show
    // that length and case both count: "U" is only the start of a code, "UIX" and "CSS" begin with
    // a valid one, and "ui" is in lower case.
    const char* const notText[] = {"OB", "OW", "SQ", "UN", "US", "UL", "FL", "AT",
                                   "UC", "UR", "", "U", "UIX", "ui", "CSS"};
    for (const char* code : notText) {
        EXPECT_FALSE(Element::isStringVR(code)) << code;
    }
    // Null is a permitted argument and belongs to no set.
    EXPECT_FALSE(Element::isStringVR(nullptr));

    const char* const longCodes[] = {"OB", "OD", "OF", "OL", "OV", "OW", "SQ",
                                     "SV", "UC", "UN", "UR", "UT", "UV"};
    for (const char* code : longCodes) {
        EXPECT_TRUE(kalep::vr::isLongLength(code)) << code;
        // The overload for two separate characters must agree with the one for strings.
        EXPECT_TRUE(kalep::vr::isLongLength(code[0], code[1])) << code;
    }
    // Besides real codes with a 16-bit length, "OBX" and "O" guard against a comparison that stops
    // after two characters or accepts a part of a code.
    const char* const shortCodes[] = {"AE", "CS", "UI", "US", "UL", "SS", "FD", "AT",
                                      "LT", "ST", "OBX", "O", ""};
    for (const char* code : shortCodes) {
        EXPECT_FALSE(kalep::vr::isLongLength(code)) << code;
    }
    // Two characters can hold anything, even zero bytes, and such pairs must answer false.
    EXPECT_FALSE(kalep::vr::isLongLength('o', 'b'));
    EXPECT_FALSE(kalep::vr::isLongLength('\0', '\0'));

    EXPECT_TRUE(kalep::vr::isSequence("SQ"));
    // A trailing blank is not trimmed, so the code must match exactly.
    EXPECT_FALSE(kalep::vr::isSequence("SQ "));
    EXPECT_FALSE(kalep::vr::isSequence("sq"));
    EXPECT_FALSE(kalep::vr::isSequence(nullptr));
}

TEST(VRTest, ValuesRenderAsTextNumbersOrHexByTheirVR) {
    struct Case {
        const char* what;
        std::uint16_t group;
        std::uint16_t element;
        // The value as stored, with the low byte of each number first.
        std::vector<std::uint8_t> bytes;
        std::string expected;
    };
    // Turns a string into bytes, one for one. Rows with zero bytes inside build the string with an
    // explicit length, since a plain literal would end at the first zero: the UID has 17
    // characters, and length 18 keeps its pad byte.
    auto ascii = [](const std::string& s) { return std::vector<std::uint8_t>(s.begin(), s.end()); };
    // Numbers are read low byte first and joined with a backslash: 00 02 01 00 gives 0x0200 and
    // 0x0001, so "512\1". Only whole numbers count: six bytes of UL hold one number of four bytes,
    // 0x2A or 42, and the last two bytes are left out. FL and FD show six decimals. Hex output
    // stops after ten bytes, so the row of twelve loses its last two. No bytes give an empty
    // string for text and numbers, but "[]" for hex.
    const Case cases[] = {
        {"CS keeps its trailing blank", 0x0018, 0x1600, ascii("RECTANGULAR "), "RECTANGULAR "},
        {"LO keeps both trailing blanks", 0x0008, 0x0070, ascii("Manufacturer  "), "Manufacturer  "},
        {"UI drops its pad byte", 0x0008, 0x0016, ascii(std::string("1.2.840.10008.1.2\0", 18)),
         "1.2.840.10008.1.2"},
        {"text ends at the first zero byte", 0x0010, 0x0020, ascii(std::string("AB\0CD\0", 6)), "AB"},
        {"empty text", 0x0008, 0x0020, {}, ""},
        {"US values in little endian", 0x0028, 0x0010, {0x00, 0x02, 0x01, 0x00}, "512\\1"},
        {"US maximum", 0x0028, 0x0010, {0xFF, 0xFF}, "65535"},
        {"SS minus one", 0x0028, 0x0106, {0xFF, 0xFF}, "-1"},
        {"SS minimum", 0x0028, 0x0106, {0x00, 0x80}, "-32768"},
        {"SL minus one", 0x0018, 0x6020, {0xFF, 0xFF, 0xFF, 0xFF}, "-1"},
        {"SL two values", 0x0018, 0x6020, {0x00, 0x00, 0x00, 0x80, 0x01, 0x00, 0x00, 0x00},
         "-2147483648\\1"},
        {"UL maximum", 0x0002, 0x0000, {0xFF, 0xFF, 0xFF, 0xFF}, "4294967295"},
        {"UL of 6 bytes is one number", 0x0002, 0x0000, {0x2A, 0x00, 0x00, 0x00, 0x01, 0x00}, "42"},
        {"UL without bytes", 0x0002, 0x0000, {}, ""},
        {"FL 1.5", 0x0018, 0x605A, {0x00, 0x00, 0xC0, 0x3F}, "1.500000"},
        {"FD -0.25", 0x0018, 0x6028, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xD0, 0xBF}, "-0.250000"},
        {"FD two values", 0x0018, 0x6028,
         {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF0, 0x3F, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x40},
         "1.000000\\2.000000"},
        {"OB two bytes", 0x7FE0, 0x0010, {0x00, 0x01}, "[00 01]"},
        {"OB shows only its first ten bytes", 0x7FE0, 0x0010,
         {0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0xA0, 0xB0, 0xC0, 0xD0, 0xE0, 0xF0},
         "[0A 0B 0C 0D 0E 0F A0 B0 C0 D0]"},
        {"OB without bytes", 0x7FE0, 0x0010, {}, "[]"},
        {"SQ without bytes", 0x0008, 0x1140, {}, "[]"},
        {"AT renders as hex", 0x0020, 0x9165, {0x10, 0x00, 0x20, 0x00}, "[10 00 20 00]"},
        {"an unknown tag renders as hex", 0x0009, 0x0010, ascii("AB"), "[41 42]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.what) + " " + tagText(c.group, c.element));
        // For a row without bytes the length is 0 and data() may be null, so the constructor has
        // to take that pair.
        const Element element(c.group, c.element, c.bytes.data(), static_cast<int>(c.bytes.size()));
        EXPECT_EQ(element.getString(), c.expected);
    }
}

// setVR keeps a carried VR only where the dictionary does not decide alone;
// everything that asks for the VR (getVR, the VR sets, rendering) follows
// the kept one.
TEST(VRTest, ACarriedVRIsKeptOnlyWhereTheDictionaryDoesNotDecide) {
    struct Case {
        const char* what;
        std::uint16_t group;
        std::uint16_t element;
        // What setVR() is given; null stands for a header that carried no VR.
        const char* carried;
        const char* vr;  // getVR() afterwards
        // Expected hasKeptVR(). It is also true for a private creator that ends up as LO, although
        // LO was not what it carried.
        bool kept;
    };
    // In an odd group, elements 0010 to 00FF are private creators: they become LO whether they
    // carried UN, SH or nothing, and only the SQ row keeps its own code. Elements 000F and 0100
    // lie just outside that range and keep what they carried. A tag with several possible VRs
    // accepts only one of those: (7FE0,0010) takes OW but falls back to OB when given OF or US. A
    // tag with a single VR ignores the carried one, and a malformed code leaves an unknown tag at
    // UN.
    const Case cases[] = {
        {"unknown public tag", 0x0022, 0xFFF0, "DS", "DS", true},
        {"private data element", 0x0029, 0x1010, "FD", "FD", true},
        {"private data element of a sequence", 0x0029, 0x1011, "SQ", "SQ", true},
        {"odd-group element below the creators", 0x0029, 0x000F, "SH", "SH", true},
        {"odd-group element after the creators", 0x0029, 0x0100, "OB", "OB", true},
        {"private creator carried as UN", 0x0029, 0x0010, "UN", "LO", true},
        {"private creator carried as SH", 0x0029, 0x00FF, "SH", "LO", true},
        {"private creator carrying no VR", 0x0029, 0x0011, nullptr, "LO", true},
        {"private creator carried as a sequence", 0x0029, 0x0012, "SQ", "SQ", true},
        {"US or SS kept as US", 0x0028, 0x0107, "US", "US", true},
        {"OB or OW kept as OW", 0x7FE0, 0x0010, "OW", "OW", true},
        {"UN for a known multi-VR tag", 0x0028, 0x0106, "UN", "SS", false},
        {"OF is not one of Pixel Data's VRs", 0x7FE0, 0x0010, "OF", "OB", false},
        {"US is not one of Pixel Data's VRs", 0x7FE0, 0x0010, "US", "OB", false},
        {"LO is not one of a US or SS tag's VRs", 0x0028, 0x0107, "LO", "SS", false},
        {"OB is not one of a US or SS tag's VRs", 0x0028, 0x0106, "OB", "SS", false},
        {"US or OW lookup table data kept as US", 0x0028, 0x3006, "US", "US", true},
        {"dictionary decides", 0x0010, 0x0010, "LO", "PN", false},
        {"dictionary decides a sequence", 0x0008, 0x1140, "UN", "SQ", false},
        {"not a VR code", 0x0022, 0xFFF0, "ZZ", "UN", false},
        {"lower case", 0x0022, 0xFFF0, "ds", "UN", false},
        {"too long", 0x0022, 0xFFF0, "DSX", "UN", false},
        {"too short", 0x0022, 0xFFF0, "D", "UN", false},
        {"null", 0x0022, 0xFFF0, nullptr, "UN", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.what) + " " + tagText(c.group, c.element));
        Element element(c.group, c.element);
        // Called for null as well, because a private creator becomes LO through this very call.
        element.setVR(c.carried);
        EXPECT_EQ(element.getVR(), c.vr);
        EXPECT_STREQ(element.vrCode(), c.vr);
        EXPECT_EQ(element.hasKeptVR(), c.kept);
        // The expected answers are worked out from the row's final VR, so an element that still
        // asked the dictionary for its sets would fail, for example with FD on a private tag.
        EXPECT_EQ(element.isStringVR(), kalep::vr::isText(c.vr));
        EXPECT_EQ(element.isSequenceVR(), kalep::vr::isSequence(c.vr));
        EXPECT_EQ(element.isLongLengthVR(), kalep::vr::isLongLength(c.vr));
        // Copies keep it, clearing forgets it.
        const Element copy(element);
        EXPECT_EQ(copy.getVR(), c.vr);
        EXPECT_EQ(element.clone()->getVR(), c.vr);
        // Comes after the copy and the clone, since clearing removes the kept VR they are to take
        // over.
        element.clear();
        EXPECT_FALSE(element.hasKeptVR());
    }
    // A reused element that gets a new tag does not carry the old tag's VR.
    Element reused(0x0029, 0x1010);
    reused.setVR("FD");
    // A change of the element number alone is enough to drop FD; the new tag is not in the
    // dictionary, so UN remains.
    reused.setElementID(0x1011);
    EXPECT_EQ(reused.getVR(), "UN");
    // FD is set again so that the group change is tested by itself. Without this line no VR would
    // be kept any more, and the last check would pass even if setGroupID() forgot nothing.
    reused.setVR("FD");
    reused.setGroupID(0x0031);
    EXPECT_FALSE(reused.hasKeptVR());
}

// Encapsulated Pixel Data has one form, OB, whatever its header carried;
// the same element with a plain value keeps the carried OW.
TEST(VRTest, EncapsulatedPixelDataIsAlwaysOb) {
    Element pixels(0x7FE0, 0x0010, "\x01\x02", 2);
    pixels.setVR("OW");
    EXPECT_EQ(pixels.getVR(), "OW");
    // The first item of encapsulated Pixel Data is the offset table, which may be empty as here;
    // the fragments follow it.
    pixels.addSequence(kalep::Sequence());
    pixels.addSequence(kalep::Sequence("\xFF\xD8", 2));
    // Having items outweighs the carried OW, both in getVR() and in vrCode().
    EXPECT_EQ(pixels.getVR(), "OB");
    EXPECT_STREQ(pixels.vrCode(), "OB");
    EXPECT_EQ(pixels.clone()->getVR(), "OB");
    // Removed from the back, because taking out item 0 first would move the other one to index 0
    // and leave index 1 empty.
    pixels.removeSequence(1);
    pixels.removeSequence(0);
    // OW returns without another setVR(), so the items only covered the kept VR and did not
    // replace it.
    EXPECT_EQ(pixels.getVR(), "OW");
}

TEST(VRTest, RenderingFollowsTheKeptVR) {
    struct Case {
        const char* what;
        std::uint16_t group;
        std::uint16_t element;
        const char* carried;
        std::vector<std::uint8_t> bytes;
        std::string expected;
    };
    // The first two rows hold the same bytes, FF FF: read as US they are 65535, and as the
    // dictionary's SS they are -1. The private creator carried as UN renders as text because it
    // became LO. In the last row the dictionary allows only PN, so the carried OB is refused and
    // the bytes are not shown as hex.
    const Case cases[] = {
        {"US or SS read as US", 0x0028, 0x0107, "US", {0xFF, 0xFF}, "65535"},
        {"US or SS left to the dictionary", 0x0028, 0x0107, nullptr, {0xFF, 0xFF}, "-1"},
        {"private text", 0x0029, 0x1010, "LO", {'A', 'B'}, "AB"},
        {"private number", 0x0029, 0x1010, "UL", {0x2A, 0x00, 0x00, 0x00}, "42"},
        {"private creator", 0x0029, 0x0010, "UN", {'K', 'A'}, "KA"},
        {"private bytes", 0x0029, 0x1010, "OB", {'A', 'B'}, "[41 42]"},
        {"dictionary text stays text", 0x0010, 0x0010, "OB", {'A', 'B'}, "AB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.what) + " " + tagText(c.group, c.element));
        Element element(c.group, c.element, c.bytes.data(), static_cast<int>(c.bytes.size()));
        // A row with null never calls setVR(), so it shows an element that was left entirely to
        // the dictionary.
        if (c.carried != nullptr) {
            element.setVR(c.carried);
        }
        EXPECT_EQ(element.getString(), c.expected);
    }
}

TEST(VRTest, EveryVRCodeHasANumberAndBack) {
    const char* const codes[] = {"AE", "AS", "AT", "CS", "DA", "DS", "DT", "FD", "FL",
                                 "IS", "LO", "LT", "OB", "OD", "OF", "OL", "OV", "OW",
                                 "PN", "SH", "SL", "SQ", "SS", "ST", "SV", "TM", "UC",
                                 "UI", "UL", "UN", "UR", "US", "UT", "UV"};
    std::vector<int> seen;
    for (const char* code : codes) {
        const int index = kalep::vr::indexOf(code);
        // Zero is the answer for "not a code", so a real code needs a number above it. ASSERT ends
        // the test here, before a useless number is looked up.
        ASSERT_GT(index, 0) << code;
        EXPECT_STREQ(kalep::vr::codeAt(index), code);
        seen.push_back(index);
    }
    // std::unique only drops equal neighbours, so the numbers are sorted first; it returns the end
    // exactly when no two are equal.
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(std::unique(seen.begin(), seen.end()), seen.end()) << "numbers are distinct";
    // These cover the wrong length, lower case, two capitals that form no VR, and bytes that are
    // not letters.
    for (const char* notACode : {"", "O", "OBX", "ob", "XX", "\x01\x02"}) {
        EXPECT_EQ(kalep::vr::indexOf(notACode), 0) << notACode;
    }
    EXPECT_EQ(kalep::vr::indexOf(nullptr), 0);
    EXPECT_EQ(kalep::vr::codeAt(0), nullptr);
    // The list above has 34 codes, so 35 lies past a numbering that starts at 1. Numbers out of
    // range on either side give null.
    EXPECT_EQ(kalep::vr::codeAt(35), nullptr);
    EXPECT_EQ(kalep::vr::codeAt(-1), nullptr);
}

TEST(VRTest, AnItemRendersTheElementItHoldsAndNothingForOneItLacks) {
    kalep::Sequence item;
    Element shape(0x0018, 0x1600);
    shape.setString("CIRCULAR");
    item.addElement(shape);
    EXPECT_EQ(item.getString(0x0018, 0x1600), "CIRCULAR");
    EXPECT_EQ(item.getString(0x0018, 0x1622), "");
    // Group and element are swapped here, so a lookup that mixed up its two arguments would find
    // the shape and fail.
    EXPECT_EQ(item.getString(0x1600, 0x0018), "");
}

// Rendering reads through getPart and never loads a value that is in its
// file; positions a short file cannot deliver render as zero bytes.
TEST(VRTest, RenderingAFileBackedValueReadsThroughWithoutLoadingIt) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // The test name and the process id keep the path apart from those of other tests and of runs
    // at the same time.
    const std::string path = ::testing::TempDir() + "kalep_vr_" + info->name() + "_" +
                             std::to_string(::getpid());
    {
        // The file gets 16 bytes: two to skip, 12 of text and two binary ones. It is closed before
        // anything reads it, since buffered bytes may not reach the disk earlier.
        std::FILE* file = std::fopen(path.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        std::fputs("xxRECTANGULAR \x01\x02", file);
        std::fclose(file);
    }
    // Declared before the elements that are given its address, so it is destroyed after them.
    kalep::DicomFile file(path.c_str());

    Element shape(0x0018, 0x1600);
    // Offset 2 skips the two leading letters, and length 12 takes in the trailing blank, which
    // must show in the result.
    shape.setFileValue(&file, 2, 12);
    Element pixels(0x7FE0, 0x0010);
    pixels.setFileValue(&file, 14, 4);  // the file ends after two of its bytes
    Element rows(0x0028, 0x0010);
    // The same two bytes as the start of the pixel value, now read as one US number: 01 02 is
    // 0x0201, or 513.
    rows.setFileValue(&file, 14, 2);

    EXPECT_EQ(shape.getString(), "RECTANGULAR ");
    EXPECT_EQ(pixels.getString(), "[01 02 00 00]");
    EXPECT_EQ(rows.getString(), "513");
    // Checked after getString(), since only then can it show that rendering left the values in the
    // file.
    EXPECT_FALSE(shape.getValue().isInMemory());
    EXPECT_FALSE(pixels.getValue().isInMemory());
    EXPECT_FALSE(rows.getValue().isInMemory());
    // EXPECT lets the test go on after a failure, so the file is removed even if a check above did
    // not hold.
    std::remove(path.c_str());
}

}  // namespace
