// TextValue: the character set in effect found from the items (an item's own
// Specific Character Set, else the enclosing one's), values read and written
// as UTF-8 through item paths, and the switch of a data set to UTF-8.

#include "kalep/DicomData.h"
#include "kalep/Element.h"
#include "kalep/Exception.h"
#include "kalep/Sequence.h"
#include "kalep/text/TextValue.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using kalep::CharacterSet;
using kalep::DicomData;
using kalep::Element;
using kalep::ItemPath;
using kalep::Sequence;

// Checks how text moves between UTF-8 and the bytes stored in nested items. Each test builds a
// fresh sampleDataSet(), whose values are given as encoded bytes, so a change made by one test
// cannot reach another. Reading goes through getText(), which follows an item path and returns
// UTF-8, while raw() shows the stored bytes, so that encoding and padding are checked apart from
// decoding.
std::string raw(const kalep::ElementBase& element) {
    std::string bytes(static_cast<std::size_t>(element.length()), '\0');
    element.getPart(&bytes[0], 0, element.length());
    return bytes;
}

// Takes the bytes as they are and adds no padding, so a caller that wants an even length writes
// the blank itself, as in "M\xFCller^Hans " (11 characters and a blank).
Element textElement(std::uint16_t group, std::uint16_t number, const std::string& bytes) {
    return Element(group, number, bytes.data(), static_cast<int>(bytes.size()));
}

// A Latin-1 data set (patient name "Müller") whose Content Sequence holds an
// item without its own set and an item in Japanese that declares one, which
// in turn holds a nested item without one.
DicomData sampleDataSet() {
    DicomData dataSet;
    dataSet.addElement(textElement(0x0008, 0x0005, "ISO_IR 100"));
    dataSet.addElement(textElement(0x0010, 0x0010, "M\xFCller^Hans "));

    Sequence latin;
    // The literal is split before the last letter because a hex escape takes in every hex digit
    // that follows: "\xDFe" would be one escape, not two characters.
    latin.addElement(textElement(0x0040, 0xA160, "Gr\xFC\xDF" "e"));

    Sequence nested;
    // ESC $ B switches to two-byte characters and ESC ( B back to ASCII, so the four bytes between
    // them are two characters.
    nested.addElement(textElement(0x0040, 0xA160, "\x1b$B;3ED\x1b(B"));
    Element nestedSequence(0x0040, 0xA730);
    // The tree is built from the inside out: each item is complete before it is added to its
    // holder.
    nestedSequence.addSequence(nested);

    Sequence japanese;
    // The leading backslash makes the first value empty and the named set the second; the final
    // blank pads 15 characters to 16.
    japanese.addElement(textElement(0x0008, 0x0005, "\\ISO 2022 IR 87 "));
    japanese.addElement(textElement(0x0040, 0xA160, "\x1b$BB@O:\x1b(B"));
    japanese.addElement(nestedSequence);

    Element content(0x0040, 0xA730);
    content.addSequence(latin);
    content.addSequence(japanese);
    dataSet.addElement(content);
    return dataSet;
}

TEST(TextValueTest, EachValueIsDecodedWithTheSetInEffectForItsItem) {
    const DicomData dataSet = sampleDataSet();
    // The pad blank stored after the name is not part of the decoded text.
    EXPECT_EQ(kalep::getText(dataSet, 0x0010, 0x0010).text, "Müller^Hans");
    // Each path step is group, element and item index, counted from 0; a further step goes down
    // into the item just reached.
    const struct {
        ItemPath path;
        const char* text;
    } cases[] = {
        {{{0x0040, 0xA730, 0}}, "Grüße"},                     // inherits ISO_IR 100
        {{{0x0040, 0xA730, 1}}, "太郎"},                      // its own set
        {{{0x0040, 0xA730, 1}, {0x0040, 0xA730, 0}}, "山田"},  // inherits its parent's own set
    };
    for (const auto& example : cases) {
        SCOPED_TRACE(example.text);
        const kalep::DecodedText decoded = kalep::getText(dataSet, example.path, 0x0040, 0xA160);
        EXPECT_EQ(decoded.text, example.text);
        EXPECT_TRUE(decoded.complete);
    }
    CharacterSet inEffect;
    // The nested item declares nothing, so the set reported must be that of item 1, without its
    // pad blank, and not the data set's ISO_IR 100.
    ASSERT_NE(kalep::findItem(dataSet, {{0x0040, 0xA730, 1}, {0x0040, 0xA730, 0}}, &inEffect), nullptr);
    EXPECT_EQ(inEffect.getValue(), "\\ISO 2022 IR 87");
    // The sequence holds items 0 and 1, so index 2 is the first that does not exist. findItem()
    // answers null and getText() an empty text, without throwing.
    EXPECT_EQ(kalep::findItem(dataSet, {{0x0040, 0xA730, 2}}), nullptr);
    EXPECT_TRUE(kalep::getText(dataSet, {{0x0040, 0xA730, 2}}, 0x0040, 0xA160).text.empty());
    EXPECT_TRUE(kalep::getText(dataSet, 0x0010, 0x0020).values.empty());
}

TEST(TextValueTest, SetTextEncodesIntoTheSetInEffectAndPads) {
    DicomData dataSet = sampleDataSet();
    kalep::setText(dataSet, 0x0010, 0x0010, "Weiß^Jürgen");
    // The name has 11 characters of one byte each in Latin-1, so one blank is added to reach 12.
    EXPECT_EQ(raw(*dataSet.search(0x0010, 0x0010)), "Wei\xDF^J\xFCrgen ");
    CharacterSet japanese;
    kalep::SequenceBase* item = kalep::findItem(dataSet, {{0x0040, 0xA730, 1}}, &japanese);
    ASSERT_NE(item, nullptr);
    // This overload gets only an element, so the caller passes the set that findItem() reported
    // for the enclosing item.
    kalep::setText(*item->search(0x0040, 0xA160), "やまだ", japanese);
    // Three two-byte characters between two three-byte escapes make 12 bytes, already even, so no
    // blank follows.
    EXPECT_EQ(raw(*item->search(0x0040, 0xA160)), "\x1b$B$d$^$@\x1b(B");
    // getString() still renders the bytes as they are.
    EXPECT_EQ(dataSet.getString(0x0010, 0x0010), "Wei\xDF^J\xFCrgen ");
}

TEST(TextValueTest, AnUnrepresentableCharacterThrowsNamingTagAndSetAndKeepsTheValue) {
    DicomData dataSet = sampleDataSet();
    try {
        kalep::setText(dataSet, 0x0010, 0x0010, "山田^太郎");
        FAIL() << "no exception";
    } catch (const kalep::Exception& error) {
        const std::string message = error.getMessage();
        // The message must name the first character that Latin-1 cannot hold, here the first of
        // the value.
        EXPECT_NE(message.find("TextValue.setText()"), std::string::npos) << message;
        EXPECT_NE(message.find("(0010,0010)"), std::string::npos) << message;
        EXPECT_NE(message.find("\"ISO_IR 100\""), std::string::npos) << message;
        EXPECT_NE(message.find("U+5C71"), std::string::npos) << message;
    }
    EXPECT_EQ(raw(*dataSet.search(0x0010, 0x0010)), "M\xFCller^Hans ");
}

TEST(TextValueTest, ConvertToUtf8ReencodesEveryValueAndDeclaresIsoIr192) {
    DicomData dataSet = sampleDataSet();
    kalep::convertToUtf8(dataSet);
    EXPECT_EQ(raw(*dataSet.search(0x0008, 0x0005)), "ISO_IR 192");
    // In UTF-8 the umlaut takes two bytes, so the name fills 12 bytes and the old pad blank must
    // be gone.
    EXPECT_EQ(raw(*dataSet.search(0x0010, 0x0010)), "Müller^Hans");
    const kalep::SequenceBase* japanese = kalep::findItem(dataSet, {{0x0040, 0xA730, 1}});
    ASSERT_NE(japanese, nullptr);
    EXPECT_EQ(raw(*japanese->search(0x0008, 0x0005)), "ISO_IR 192");
    EXPECT_EQ(raw(*japanese->search(0x0040, 0xA160)), "太郎");
    // This item still declares no set, so it reads correctly only if its bytes and its parent's
    // declaration were both switched.
    EXPECT_EQ(kalep::getText(dataSet, {{0x0040, 0xA730, 1}, {0x0040, 0xA730, 0}}, 0x0040, 0xA160).text, "山田");
    EXPECT_EQ(kalep::getText(dataSet, {{0x0040, 0xA730, 0}}, 0x0040, 0xA160).text, "Grüße");
    // Now any name can be stored.
    kalep::setText(dataSet, 0x0010, 0x0010, "Müller=山田^太郎=홍");
    EXPECT_EQ(kalep::getText(dataSet, 0x0010, 0x0010).text, "Müller=山田^太郎=홍");
}

TEST(TextValueTest, ConvertToUtf8RefusesUndecodableValuesAndChangesNothing) {
    DicomData dataSet = sampleDataSet();
    kalep::SequenceBase* japanese = kalep::findItem(dataSet, {{0x0040, 0xA730, 1}});
    ASSERT_NE(japanese, nullptr);
    japanese->addElement(textElement(0x0010, 0x0010, "\x1b$B;"));  // cut two-byte character
    try {
        kalep::convertToUtf8(dataSet);
        FAIL() << "no exception";
    } catch (const kalep::Exception& error) {
        EXPECT_NE(error.getMessage().find("(0010,0010)"), std::string::npos) << error.getMessage();
    }
    // The bad value lies in a nested item, so a conversion that wrote while it walked could
    // already have changed these top-level values.
    EXPECT_EQ(raw(*dataSet.search(0x0008, 0x0005)), "ISO_IR 100");
    EXPECT_EQ(raw(*dataSet.search(0x0010, 0x0010)), "M\xFCller^Hans ");
}

}  // namespace
