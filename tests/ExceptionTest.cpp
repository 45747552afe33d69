// kalep::Exception carries a message and copies as a value; formatString
// expands printf-style into a string of any length, growing past its first
// 100-byte attempt when the text needs it.

#include "kalep/Exception.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using kalep::Exception;
using kalep::formatString;

// A text of exactly n characters whose content tells where a cut happened.
std::string numbered(std::size_t n) {
    std::string text;
    for (std::size_t i = 0; i < n; ++i) text.push_back(static_cast<char>('a' + i % 26));
    return text;
}

TEST(ExceptionTest, FormatStringExpandsTextsOfAnyLength) {
    // 99 characters fit the first attempt with their terminating zero; from
    // 100 on the text needs a second, larger buffer.
    for (const std::size_t length : {0u, 1u, 98u, 99u, 100u, 101u, 199u, 200u, 4096u, 70000u}) {
        SCOPED_TRACE("length " + std::to_string(length));
        const std::string text = numbered(length);
        const std::string result = formatString("%s", text.c_str());
        EXPECT_EQ(result.size(), length);
        EXPECT_EQ(result, text);
    }
}

// Every attempt reads the whole argument list again, so arguments after a
// long one arrive intact in the grown result.
TEST(ExceptionTest, FormatStringRereadsEveryArgumentWhenItGrows) {
    const std::string head = numbered(150);
    const std::string result = formatString("%s|%d|%s|%x|%c", head.c_str(), -42, "tail", 0x154u, 'Z');
    EXPECT_EQ(result, head + "|-42|tail|154|Z");

    const std::string japanese = "FileReader.readElement(): 負のデータ長がセットされています";
    const std::string suffix = formatString("%s ( \"%s\" タグ%s付近、ファイル位置 %dByte目(0x%xByte目)付近)",
                                            japanese.c_str(), "../test_data/gspstest.pre",
                                            "(0010,0010)", 340, 340);
    EXPECT_EQ(suffix, japanese +
                          " ( \"../test_data/gspstest.pre\" タグ(0010,0010)付近、ファイル位置 "
                          "340Byte目(0x154Byte目)付近)");
}

TEST(ExceptionTest, FormatStringKeepsPercentSignsAndStopsAtEmbeddedZero) {
    EXPECT_EQ(formatString("100%%"), "100%");
    EXPECT_EQ(formatString("%s", ""), "");
    EXPECT_EQ(formatString("%c%c", 'A', '\0'), "A");
}

// A wide string that the current (C) locale cannot encode makes the bounded
// formatter fail whatever the buffer size; the result is an empty string
// instead of an endless growth of the buffer.
TEST(ExceptionTest, FormatStringGivesUpOnATextTheFormatterCannotProduce) {
    EXPECT_EQ(formatString("%ls", L"caf\u00e9"), "");
    EXPECT_EQ(formatString("%s", "still works"), "still works");
}

TEST(ExceptionTest, AnExceptionCopiesItsMessageAsAValue) {
    const std::string text = "OnDemandDicomData.open(): ファイルを開けません";
    const Exception original(text.c_str());
    EXPECT_EQ(original.getMessage(), text);

    const Exception copy(original);
    EXPECT_EQ(copy.getMessage(), text);

    Exception assigned("other");
    assigned = original;
    EXPECT_EQ(assigned.getMessage(), text);

    // The message handed out is a copy; changing it changes nothing inside.
    std::string handedOut = original.getMessage();
    handedOut.clear();
    EXPECT_EQ(original.getMessage(), text);

    EXPECT_EQ(Exception(static_cast<const char*>(nullptr)).getMessage(), "");
    EXPECT_EQ(Exception(std::string(numbered(5000))).getMessage(), numbered(5000));
}

// As a std::exception: what() is the message, and a copy keeps the fields.
TEST(ExceptionTest, IsAStdExceptionWhoseFieldsCopyWithIt) {
    const std::string text = "FileReader.readFile(): ファイルからのデータ読み込みに失敗しました";
    try {
        Exception error(text);
        EXPECT_EQ(error.getFileName(), "");
        EXPECT_FALSE(error.hasTag());
        EXPECT_EQ(error.getPosition(), 0u);
        error.setFile("a.dcm").setTag(0x7FE0, 0x0010).setPosition(0x123456789ull);
        throw error;
    } catch (const std::exception& caught) {
        EXPECT_EQ(std::string(caught.what()), text);
        const Exception copy(dynamic_cast<const Exception&>(caught));
        EXPECT_EQ(copy.getMessage(), text);
        EXPECT_EQ(copy.getFileName(), "a.dcm");
        EXPECT_TRUE(copy.hasTag());
        EXPECT_EQ(copy.getGroup(), 0x7FE0);
        EXPECT_EQ(copy.getElement(), 0x0010);
        EXPECT_EQ(copy.getPosition(), 0x123456789ull);
        return;
    }
    FAIL() << "nothing was thrown";
}

TEST(ExceptionTest, AThrownExceptionIsCaughtByReferenceWithItsMessage) {
    try {
        throw Exception(formatString("FileReader.open(): ファイルを開けませんでした \"%s\"", "a.dcm"));
    } catch (const Exception& caught) {
        EXPECT_EQ(caught.getMessage(), "FileReader.open(): ファイルを開けませんでした \"a.dcm\"");
        return;
    }
    FAIL() << "nothing was thrown";
}

}  // namespace
