// CharacterSet: the published examples of names and texts in Japanese,
// Korean and Chinese byte for byte in both directions, the switching rules
// (resets at delimiters, two-byte characters whose second byte looks like a
// delimiter), every single-byte set, malformed input decoded to U+FFFD and
// reported, unknown terms, and characters that cannot be encoded. The
// examples and the refusals also go through the core DataSet's text() and
// setText(), which decode and encode by the data set's own set.

#include "kalep/text/CharacterSet.h"
#include "kalep/Exception.h"
#include "kalep/model/DataSet.h"
#include "kalep/core/Error.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

namespace {

using kalep::CharacterSet;
using kalep::DecodedText;
using kalep::TextProblem;

// Bytes from text in which <hex ...> stands for raw bytes, so that
// "Yamada=<1b 24 42>" reads as the characters then the escape sequence.
std::string bytes(const std::string& notation) {
    std::string out;
    bool raw = false;
    std::string digits;
    for (const char c : notation) {
        if (!raw && c == '<') {
            raw = true;
        } else if (raw && c == '>') {
            raw = false;
        } else if (raw) {
            if (std::isxdigit(static_cast<unsigned char>(c))) {
                digits.push_back(c);
                if (digits.size() == 2) {
                    out.push_back(static_cast<char>(std::stoi(digits, nullptr, 16)));
                    digits.clear();
                }
            }
        } else {
            out.push_back(c);
        }
    }
    return out;
}

std::string hexOf(const std::string& value) {
    std::string out;
    for (const char c : value) {
        char buffer[4];
        std::snprintf(buffer, sizeof buffer, "%02x ", static_cast<unsigned char>(c));
        out += buffer;
    }
    return out;
}

struct PublishedExample {
    const char* name;
    const char* characterSet;
    const char* vr;
    std::string encoded;
    const char* text;
};

// The examples of the DICOM standard, PS3.5 Annexes H, I, J and K.
const PublishedExample publishedExamples[] = {
    {"H.3.1 Japanese, value 1 absent", "\\ISO 2022 IR 87", "PN",
     bytes("Yamada^Tarou=<1b 24 42 3b 33 45 44 1b 28 42>^<1b 24 42 42 40 4f 3a 1b 28 42>=<1b 24 42 24 64 24 5e "
           "24 40 1b 28 42>^<1b 24 42 24 3f 24 6d 24 26 1b 28 42>"),
     "Yamada^Tarou=山田^太郎=やまだ^たろう"},
    {"H.3.2 Japanese, value 1 ISO 2022 IR 13", "ISO 2022 IR 13\\ISO 2022 IR 87", "PN",
     bytes("<d4 cf c0 de>^<c0 db b3>=<1b 24 42 3b 33 45 44 1b 28 4a>^<1b 24 42 42 40 4f 3a 1b 28 4a>=<1b 24 42 24 "
           "64 24 5e 24 40 1b 28 4a>^<1b 24 42 24 3f 24 6d 24 26 1b 28 4a>"),
     "ﾔﾏﾀﾞ^ﾀﾛｳ=山田^太郎=やまだ^たろう"},
    {"I.2 Korean", "\\ISO 2022 IR 149", "PN",
     bytes("Hong^Gildong=<1b 24 29 43 fb f3>^<1b 24 29 43 d1 ce d4 d7>=<1b 24 29 43 c8 ab>^<1b 24 29 43 b1 e6 b5 "
           "bf>"),
     "Hong^Gildong=洪^吉洞=홍^길동"},
    {"J.2 Chinese text in UTF-8", "ISO_IR 192", "LT",
     bytes("The first line includes<e4 b8 ad e6 96 87>.<0d 0a>The second line includes<e4 b8 ad e6 96 87>, "
           "too.<0d 0a>The third line.<0d 0a>"),
     "The first line includes中文.\r\nThe second line includes中文, too.\r\nThe third line.\r\n"},
    {"J.3 Chinese name in GB18030", "GB18030", "PN", bytes("Wang^XiaoDong=<cd f5>^<d0 a1 b6 ab>="),
     "Wang^XiaoDong=王^小东="},
    {"J.4 Chinese text in GB18030", "GB18030", "LT",
     bytes("The first line includes<d6 d0 ce c4>.<0d 0a>The second line includes<d6 d0 ce c4>, too.<0d 0a>The "
           "third line.<0d 0a>"),
     "The first line includes中文.\r\nThe second line includes中文, too.\r\nThe third line.\r\n"},
    {"K.2 Chinese name in GB 2312", "\\ISO 2022 IR 58", "PN",
     bytes("Zhang^XiaoDong=<1b 24 29 41 d5 c5>^<1b 24 29 41 d0 a1 b6 ab>="), "Zhang^XiaoDong=张^小东="},
    {"K.3 Chinese text in GB 2312", "\\ISO 2022 IR 58", "LT",
     bytes("1.<1b 24 29 41 b5 da d2 bb d0 d0 ce c4 d7 d6 a1 a3 0d 0a>2.<1b 24 29 41 b5 da b6 fe d0 d0 ce c4 d7 d6 "
           "a1 a3 0d 0a>3.<1b 24 29 41 b5 da c8 fd d0 d0 ce c4 d7 d6 a1 a3 0d 0a>"),
     "1.第一行文字。\r\n2.第二行文字。\r\n3.第三行文字。\r\n"},
};

TEST(CharacterSetTest, PublishedExamplesDecodeAndEncodeByteForByte) {
    for (const PublishedExample& example : publishedExamples) {
        SCOPED_TRACE(example.name);
        const CharacterSet set(example.characterSet);
        const DecodedText decoded = set.decode(example.encoded, example.vr);
        EXPECT_EQ(decoded.text, example.text);
        EXPECT_TRUE(decoded.complete);
        EXPECT_TRUE(decoded.problems.empty());
        EXPECT_EQ(hexOf(set.encode(example.text, example.vr)), hexOf(example.encoded));
    }
}

// The core: a data set declaring the example's set reads the encoded value
// as the text, and setText writes the text as the encoded bytes (padded to
// an even length with a space), both in the data set and in an item that
// inherits the set.
TEST(CharacterSetTest, PublishedExamplesThroughTheCoreDataSet) {
    for (const PublishedExample& example : publishedExamples) {
        SCOPED_TRACE(example.name);
        const kalep::Tag tag = std::string(example.vr) == "PN" ? kalep::Tag(0x0010, 0x0010) : kalep::Tag(0x0010, 0x4000);
        const std::string setValue = std::string(example.characterSet).size() % 2 ? std::string(example.characterSet) + " "
                                                                                   : std::string(example.characterSet);
        const kalep::VR vr = std::string(example.vr) == "PN" ? kalep::VR::PN : kalep::VR::LT;
        std::string padded = example.encoded;
        if (padded.size() % 2 != 0) padded.push_back(' ');

        kalep::DataSet read;
        read.setBytes(kalep::Tag(0x0008, 0x0005), kalep::VR::CS, std::vector<std::uint8_t>(setValue.begin(), setValue.end()));
        read.setBytes(tag, vr, std::vector<std::uint8_t>(padded.begin(), padded.end()));
        kalep::DataSet& item = read.addItem(kalep::Tag(0x0040, 0xA730));
        item.setBytes(tag, vr, std::vector<std::uint8_t>(padded.begin(), padded.end()));
        EXPECT_EQ(read.text(tag), example.text);
        EXPECT_EQ(item.text(tag), example.text);

        kalep::DataSet written;
        written.setBytes(kalep::Tag(0x0008, 0x0005), kalep::VR::CS,
                         std::vector<std::uint8_t>(setValue.begin(), setValue.end()));
        written.setText(tag, example.text);
        kalep::DataSet& writtenItem = written.addItem(kalep::Tag(0x0040, 0xA730));
        writtenItem.setText(tag, example.text);
        const kalep::DataSet* const sets[] = {&written, &writtenItem};
        for (const kalep::DataSet* set : sets) {
            const std::vector<std::uint8_t> bytes = set->bytes(tag);
            EXPECT_EQ(hexOf(std::string(bytes.begin(), bytes.end())), hexOf(padded));
        }
    }
}

// Published forms kalep reads but does not write: the Korean text example
// designates KS X 1001 at the head of each line, kalep's encoder just before
// the first character that needs it (as the Chinese example K.3 does); an
// earlier edition of K.3 also returned G0 to ASCII before each line end.
TEST(CharacterSetTest, EquivalentPublishedFormsDecodeToTheSameText) {
    const struct {
        const char* name;
        const char* characterSet;
        std::string encoded;
        const char* text;
    } forms[] = {
        {"I.3 Korean text", "\\ISO 2022 IR 149",
         bytes("<1b 24 29 43>The first line includes <c7 d1 b1 db>.<0d 0a 1b 24 29 43>The second line includes "
               "<c7 d1 b1 db>, too.<0d 0a>The third line"),
         "The first line includes 한글.\r\nThe second line includes 한글, too.\r\nThe third line"},
        {"K.3 of 2015", "\\ISO 2022 IR 58",
         bytes("1.<1b 24 29 41 b5 da d2 bb d0 d0 ce c4 d7 d6 a1 a3 1b 28 42 0d 0a>"), "1.第一行文字。\r\n"},
    };
    for (const auto& form : forms) {
        SCOPED_TRACE(form.name);
        const CharacterSet set(form.characterSet);
        const DecodedText decoded = set.decode(form.encoded, "LT");
        EXPECT_EQ(decoded.text, form.text);
        EXPECT_TRUE(decoded.complete);
        EXPECT_EQ(set.decode(set.encode(form.text, "LT"), "LT").text, form.text);
    }
    EXPECT_EQ(hexOf(CharacterSet("\\ISO 2022 IR 149").encode("includes 한글.", "LT")),
              hexOf(bytes("includes <1b 24 29 43 c7 d1 b1 db>.")));
}

// In JIS X 0208 both bytes of a character lie in 02/01..07/14, so 05/12,
// 05/14 and 03/13 inside one are no delimiters (pydicom 2.3 splits there).
TEST(CharacterSetTest, DelimiterBytesInsideTwoByteCharactersDoNotSplit) {
    const CharacterSet set("\\ISO 2022 IR 87");
    // 移 is 03/00 05/12, 綾 03/00 03/13, 緯 03/00 05/14.
    const std::string encoded = bytes("<1b 24 42 30 5c 30 3d 1b 28 42>\\<1b 24 42 30 5e 1b 28 42>");
    const DecodedText name = set.decode(encoded, "PN");
    EXPECT_EQ(name.text, "移綾\\緯");
    EXPECT_EQ(name.values, (std::vector<std::string>{"移綾", "緯"}));
    EXPECT_TRUE(name.complete);
    EXPECT_EQ(hexOf(set.encode("移綾\\緯", "PN")), hexOf(encoded));
}

// The same holds for the trail byte of GBK and GB18030 characters: 乗 is
// 81 5C.
TEST(CharacterSetTest, GbkTrailBytesThatLookLikeABackslashDoNotSplit) {
    for (const char* term : {"GBK", "GB18030"}) {
        SCOPED_TRACE(term);
        const CharacterSet set(term);
        const std::string encoded = bytes("<81 5c>\\A");
        EXPECT_EQ(set.decode(encoded, "LO").values, (std::vector<std::string>{"乗", "A"}));
        EXPECT_EQ(set.encode("乗\\A", "LO"), encoded);
    }
}

TEST(CharacterSetTest, DesignationsReturnToValueOneAtEveryDelimiterAndLineEnd) {
    // ESC $ B without a closing ESC ( B: the line end still ends the
    // two-byte mode, since value 1 (ISO-IR 6) is in effect after it. (A "\"
    // or "^" byte would be read as half of a two-byte character instead.)
    const CharacterSet set("\\ISO 2022 IR 87");
    EXPECT_EQ(set.decode(bytes("<1b 24 42 3b 33 0d 0a>AB"), "LT").text, "山\r\nAB");
    EXPECT_EQ(set.decode(bytes("<1b 24 42 3b 33 09>AB"), "LT").text, "山\tAB");
    // G1 designations return to value 1's too: ISO 2022 IR 100 has Latin-1 in G1.
    const CharacterSet latinAndKorean("ISO 2022 IR 100\\ISO 2022 IR 149");
    const std::string encoded = bytes("<1b 24 29 43 c8 ab>^M<fc>ller");
    EXPECT_EQ(latinAndKorean.decode(encoded, "PN").text, "홍^Müller");
    EXPECT_EQ(hexOf(latinAndKorean.encode("홍^Müller", "PN")), hexOf(bytes("<1b 24 29 43 c8 ab 1b 2d 41>^M<fc>ller")));
    // A writer that designates KS X 1001 once for the whole value is read as
    // meant, and the value says so.
    const DecodedText once = CharacterSet("\\ISO 2022 IR 149").decode(bytes("<1b 24 29 43 c8 ab>^<b1 e6 b5 bf>"), "PN");
    EXPECT_EQ(once.text, "홍^길동");
    EXPECT_TRUE(once.complete);
    ASSERT_EQ(once.problems.size(), 1u);
    EXPECT_EQ(once.problems[0].kind, TextProblem::RepeatedDesignation);
    EXPECT_EQ(once.problems[0].offset, 7u);
}

TEST(CharacterSetTest, SupplementaryKanjiAndHalfWidthKatakana) {
    const CharacterSet set("ISO 2022 IR 13\\ISO 2022 IR 87\\ISO 2022 IR 159");
    // 丂 is only in JIS X 0212 (ESC $ ( D); ｱ in JIS X 0201 katakana in G1;
    // the romaji G0 of value 1 comes back with ESC ( J.
    const std::string text = "ｱ山丂^A";
    const std::string encoded = bytes("<b1 1b 24 42 3b 33 1b 24 28 44 30 21 1b 28 4a>^A");
    EXPECT_EQ(hexOf(set.encode(text, "PN")), hexOf(encoded));
    EXPECT_EQ(set.decode(encoded, "PN").text, text);
}

// ISO-IR 14, the G0 set of ISO_IR 13, has YEN SIGN at 05/12 and OVERLINE at
// 07/14; in multi-valued VRs 05/12 stays the value delimiter.
TEST(CharacterSetTest, RomajiHasYenSignAndOverlineWhereAsciiHasBackslashAndTilde) {
    const CharacterSet set("ISO_IR 13");
    EXPECT_EQ(set.decode(bytes("100\\ ~<b1>"), "LT").text, "100¥ ‾ｱ");
    EXPECT_EQ(set.decode(bytes("A\\B"), "LO").values, (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(set.encode("100¥ ‾ｱ", "LT"), bytes("100\\ ~<b1>"));
    EXPECT_THROW(set.encode("~", "LT"), kalep::Exception);
}

struct SingleByteCase {
    const char* term;
    const char* text;
    std::string encoded;
    const char* escape;  // the G1 designation of the ISO 2022 form
};

TEST(CharacterSetTest, EverySingleByteSetAndItsIso2022Form) {
    const SingleByteCase cases[] = {
        {"ISO_IR 100", "Müller^Åsa", bytes("M<fc>ller^<c5>sa"), "<1b 2d 41>"},
        {"ISO_IR 101", "Wałęsa^Łódź", bytes("Wa<b3 ea>sa^<a3 f3>d<bc>"), "<1b 2d 42>"},
        {"ISO_IR 109", "Ġużeppi^Ħabib", bytes("<d5>u<bf>eppi^<a1>abib"), "<1b 2d 43>"},
        {"ISO_IR 110", "Ēriks^Ķēniņš", bytes("<aa>riks^<d3 ba>ni<f1 b9>"), "<1b 2d 44>"},
        {"ISO_IR 144", "Люксембург^Анна", bytes("<bb ee da e1 d5 dc d1 e3 e0 d3>^<b0 dd dd d0>"), "<1b 2d 4c>"},
        {"ISO_IR 127", "قباني^لنزار", bytes("<e2 c8 c7 e6 ea>^<e4 e6 d2 c7 d1>"), "<1b 2d 47>"},
        {"ISO_IR 126", "Διονυσιος", bytes("<c4 e9 ef ed f5 f3 e9 ef f2>"), "<1b 2d 46>"},
        {"ISO_IR 138", "שרון^דבורה", bytes("<f9 f8 e5 ef>^<e3 e1 e5 f8 e4>"), "<1b 2d 48>"},
        {"ISO_IR 148", "Çavuşoğlu^Işık", bytes("<c7>avu<fe>o<f0>lu^I<fe fd>k"), "<1b 2d 4d>"},
        {"ISO_IR 203", "€uro^Œuvre", bytes("<a4>uro^<bc>uvre"), "<1b 2d 62>"},
        {"ISO_IR 166", "นามสกุล^ชื่อ", bytes("<b9 d2 c1 ca a1 d8 c5>^<aa d7 e8 cd>"), "<1b 2d 54>"},
        {"ISO_IR 13", "ﾔﾏﾀﾞ^ﾀﾛｳ", bytes("<d4 cf c0 de>^<c0 db b3>"), "<1b 29 49>"},
    };
    for (const SingleByteCase& example : cases) {
        SCOPED_TRACE(example.term);
        const CharacterSet set(example.term);
        EXPECT_EQ(hexOf(set.encode(example.text, "PN")), hexOf(example.encoded));
        const DecodedText decoded = set.decode(example.encoded, "PN");
        EXPECT_EQ(decoded.text, example.text);
        EXPECT_TRUE(decoded.complete);
        // The ISO 2022 form of the same set, as value 2 after an empty value
        // 1: each component designates the set again.
        std::string term = example.term;
        term.replace(0, 6, "ISO 2022 IR");
        const CharacterSet extended("\\" + term);
        const std::string encoded = extended.encode(example.text, "PN");
        EXPECT_NE(encoded.find(bytes(example.escape)), std::string::npos) << hexOf(encoded);
        EXPECT_EQ(extended.decode(encoded, "PN").text, example.text);
    }
}

TEST(CharacterSetTest, CharactersOutsideTheSetThrowNamingCharacterAndSet) {
    const struct {
        const char* characterSet;
        const char* text;
        const char* expected;  // in the message
    } cases[] = {
        {"", "Müller", "U+00FC"},
        {"ISO_IR 144", "Müller", "\"ISO_IR 144\""},
        {"\\ISO 2022 IR 87", "홍", "U+D64D"},
        {"\\ISO 2022 IR 149", "กา", "U+0E01"},
        {"GB18030", "\x80", "UTF-8"},  // invalid UTF-8 input
        {"GBK", "😀", "U+1F600"},
        {"ISO_IR 192", "A\x1b(B", "U+001B"},
        {"ISO_IR 999", "é", "\"ISO_IR 999\""},  // an unknown set is not guessed at when writing
    };
    for (const auto& example : cases) {
        SCOPED_TRACE(example.characterSet);
        try {
            CharacterSet(example.characterSet).encode(example.text, "PN");
            ADD_FAILURE() << "no exception";
        } catch (const kalep::Exception& error) {
            EXPECT_NE(error.getMessage().find("CharacterSet.encode()"), std::string::npos);
            EXPECT_NE(error.getMessage().find(example.expected), std::string::npos) << error.getMessage();
        }
        // Through the core it is CannotEncode, and the value stays as it was.
        kalep::DataSet set;
        const std::string term = std::string(example.characterSet).size() % 2 ? std::string(example.characterSet) + " "
                                                                               : std::string(example.characterSet);
        if (!term.empty()) {
            set.setBytes(kalep::Tag(0x0008, 0x0005), kalep::VR::CS, std::vector<std::uint8_t>(term.begin(), term.end()));
        }
        set.setBytes(kalep::Tag(0x0010, 0x0010), kalep::VR::PN, {'A', 'B'});
        try {
            set.setText(kalep::Tag(0x0010, 0x0010), example.text);
            ADD_FAILURE() << "no core error";
        } catch (const kalep::Error& error) {
            EXPECT_EQ(error.errc(), kalep::Errc::CannotEncode) << error.what();
        }
        EXPECT_EQ(set.bytes(kalep::Tag(0x0010, 0x0010)), (std::vector<std::uint8_t>{'A', 'B'}));
    }
}

TEST(CharacterSetTest, TermsAreReadLeniently) {
    // Usual misspellings find their term and are reported; the text decodes.
    const CharacterSet misspelt("ISO-IR 100");
    EXPECT_EQ(misspelt.decode(bytes("M<fc>ller"), "PN").text, "Müller");
    ASSERT_EQ(misspelt.getProblems().size(), 1u);
    EXPECT_EQ(misspelt.getProblems()[0].kind, TextProblem::NonStandardTerm);
    // Padding and an "ISO_IR 6" for the default.
    EXPECT_TRUE(CharacterSet("ISO_IR 6 ").isDefault());
    EXPECT_TRUE(CharacterSet("").isDefault());
    EXPECT_TRUE(CharacterSet("ISO_IR 192").isUtf8());
    EXPECT_EQ(CharacterSet("ISO_IR 192 ").getValue(), "ISO_IR 192");
    // A multi-byte set alone is taken as value 2 after an empty value 1.
    EXPECT_EQ(CharacterSet("ISO 2022 IR 87").decode(bytes("<1b 24 42 3b 33 1b 28 42>"), "PN").text, "山");
    EXPECT_TRUE(CharacterSet("ISO 2022 IR 87").usesCodeExtensions());
}

// An unknown value 1 is read as Latin alphabet No. 1, as pydicom does (DCMTK
// refuses to convert such values), and every value with bytes outside ASCII
// says so.
TEST(CharacterSetTest, UnknownTermFallsBackToLatin1AndMarksTheValue) {
    const CharacterSet set("ISO_IR 999");
    ASSERT_EQ(set.getProblems().size(), 1u);
    EXPECT_EQ(set.getProblems()[0].kind, TextProblem::UnknownTerm);
    const DecodedText latin = set.decode(bytes("M<fc>ller"), "PN");
    EXPECT_EQ(latin.text, "Müller");
    EXPECT_FALSE(latin.complete);
    ASSERT_FALSE(latin.problems.empty());
    EXPECT_EQ(latin.problems[0].kind, TextProblem::UnknownTerm);
    const DecodedText ascii = set.decode("Doe^John", "PN");
    EXPECT_TRUE(ascii.complete);
    EXPECT_TRUE(ascii.problems.empty());
}

struct MalformedCase {
    const char* name;
    const char* characterSet;
    const char* vr;
    std::string encoded;
    const char* text;
    TextProblem::Kind kind;  // of the first problem
    std::size_t offset;
};

TEST(CharacterSetTest, MalformedInputDecodesWhatItCanAndReportsTheRest) {
    const MalformedCase cases[] = {
        {"Latin-1 byte without a declared set", "", "PN", bytes("M<fc>ller"), "M\uFFFDller",
         TextProblem::InvalidBytes, 1},
        {"unknown escape sequence", "\\ISO 2022 IR 87", "PN", bytes("A<1b 24 29 5a>B"), "A\uFFFDB",
         TextProblem::UnknownEscape, 1},
        {"ESC at the value end", "\\ISO 2022 IR 87", "PN", bytes("AB<1b>"), "AB\uFFFD", TextProblem::UnknownEscape,
         2},
        {"two-byte character cut by the value end", "\\ISO 2022 IR 87", "PN", bytes("<1b 24 42 3b 33 45>"),
         "山\uFFFD", TextProblem::TruncatedCharacter, 5},
        {"two-byte character cut by a line end", "\\ISO 2022 IR 87", "LT", bytes("<1b 24 42 3b 0d 0a>A"),
         "\uFFFD\r\nA", TextProblem::TruncatedCharacter, 3},
        {"unassigned JIS X 0208 code", "\\ISO 2022 IR 87", "PN", bytes("<1b 24 42 29 21 1b 28 42>A"),
         "\uFFFDA", TextProblem::InvalidBytes, 3},
        {"GR byte with no G1 set", "\\ISO 2022 IR 87", "PN", bytes("A<c8 ab>"), "A\uFFFD\uFFFD",
         TextProblem::InvalidBytes, 1},
        {"Korean character cut short", "\\ISO 2022 IR 149", "PN", bytes("<1b 24 29 43 c8>"), "\uFFFD",
         TextProblem::TruncatedCharacter, 4},
        {"katakana set, byte outside it", "ISO_IR 13", "PN", bytes("<e0>A"), "\uFFFDA", TextProblem::InvalidBytes,
         0},
        {"unassigned Greek code", "ISO_IR 126", "PN", bytes("<ff>"), "\uFFFD", TextProblem::InvalidBytes, 0},
        {"invalid UTF-8 lead byte", "ISO_IR 192", "PN", bytes("A<ff>B"), "A\uFFFDB", TextProblem::InvalidBytes, 1},
        {"overlong UTF-8", "ISO_IR 192", "PN", bytes("<c0 af>"), "\uFFFD\uFFFD", TextProblem::InvalidBytes, 0},
        {"UTF-8 surrogate", "ISO_IR 192", "LO", bytes("<ed a0 80>"), "\uFFFD\uFFFD\uFFFD",
         TextProblem::InvalidBytes, 0},
        {"UTF-8 cut by the value end", "ISO_IR 192", "PN", bytes("<e5 b1>"), "\uFFFD",
         TextProblem::TruncatedCharacter, 0},
        {"UTF-8 cut before an ASCII byte", "ISO_IR 192", "PN", bytes("<e5 b1>A"), "\uFFFDA",
         TextProblem::InvalidBytes, 0},
        {"GB18030 invalid byte", "GB18030", "PN", bytes("<ff>A"), "\uFFFDA", TextProblem::InvalidBytes, 0},
        {"GB18030 cut by the value end", "GB18030", "PN", bytes("A<cd>"), "A\uFFFD",
         TextProblem::TruncatedCharacter, 1},
    };
    for (const MalformedCase& example : cases) {
        SCOPED_TRACE(example.name);
        const DecodedText decoded = CharacterSet(example.characterSet).decode(example.encoded, example.vr);
        EXPECT_EQ(decoded.text, example.text);
        EXPECT_FALSE(decoded.complete);
        ASSERT_FALSE(decoded.problems.empty());
        EXPECT_EQ(decoded.problems[0].kind, example.kind);
        EXPECT_EQ(decoded.problems[0].offset, example.offset);
    }
}

TEST(CharacterSetTest, AnUndeclaredDesignationIsDecodedAndNoted) {
    const DecodedText decoded = CharacterSet("ISO_IR 100").decode(bytes("<1b 24 42 3b 33 1b 28 42>"), "PN");
    EXPECT_EQ(decoded.text, "山");
    EXPECT_TRUE(decoded.complete);
    ASSERT_EQ(decoded.problems.size(), 1u);
    EXPECT_EQ(decoded.problems[0].kind, TextProblem::UndeclaredCodeElement);
}

TEST(CharacterSetTest, ValuesArePaddingFreeAndSplitOnlyForMultiValuedVRs) {
    const CharacterSet set;
    const DecodedText codes = set.decode(std::string("A \\B\\\\C \0", 9), "CS");
    EXPECT_EQ(codes.text, "A \\B\\\\C");
    EXPECT_EQ(codes.values, (std::vector<std::string>{"A", "B", "", "C"}));
    EXPECT_EQ(set.decode("C:\\dir\\file ", "LT").values, (std::vector<std::string>{"C:\\dir\\file"}));
    EXPECT_EQ(set.decode("a\\b", "UC").values, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(set.decode("http://x/a\\b", "UR").values, (std::vector<std::string>{"http://x/a\\b"}));
    EXPECT_TRUE(set.decode("  ", "LO").values.empty());
}

}  // namespace
