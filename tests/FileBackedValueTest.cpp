// FileBackedValue: a value left in its file, read range by range, owned by
// nothing but the path it shares.

#include "kalep/DicomFile.h"
#include "kalep/Element.h"
#include "kalep/FileBackedValue.h"
#include "kalep/Sequence.h"
#include "kalep/ValueStorage.h"
#include "ScratchFile.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

using kalep::DicomFile;
using kalep::FileBackedValue;

using kalep_test::ScratchFile;

// Bytes whose value tells their position, so a misplaced read shows.
std::string patternBytes(int count) {
    std::string bytes;
    for (int i = 0; i < count; ++i) bytes.push_back(static_cast<char>((i * 7 + 3) & 0xFF));
    return bytes;
}

std::string readPart(const kalep::ValueStorage& value, int position, int count) {
    std::vector<char> buffer(static_cast<std::size_t>(count > 0 ? count : 1));
    const int got = value.getPart(buffer.data(), position, count);
    return std::string(buffer.data(), static_cast<std::size_t>(got > 0 ? got : 0));
}

TEST(FileBackedValueTest, EmptyValueHoldsNothingAndReadsNothing) {
    const FileBackedValue empty;
    char buffer[4] = {'x', 'x', 'x', 'x'};
    EXPECT_EQ(empty.size(), 0);
    EXPECT_EQ(empty.getPart(buffer, 0, 4), 0);
    EXPECT_EQ(buffer[0], 'x');
    EXPECT_EQ(empty.data(), nullptr);
    EXPECT_FALSE(empty.isInMemory());
    EXPECT_FALSE(empty.hasFile());
    EXPECT_EQ(empty.getPath(), "");
    const auto copy = empty.clone();
    EXPECT_EQ(copy->size(), 0);
    EXPECT_FALSE(copy->isInMemory());
}

// A 476-byte value (the size of a 119-frame offset table) that starts at
// byte 100 of a larger file: requests are clamped to the value, never to
// the file.
TEST(FileBackedValueTest, PartialReadsAreClampedToTheValue) {
    const std::string content = patternBytes(1000);
    const ScratchFile scratch(content);
    const DicomFile file(scratch.c_str());
    const FileBackedValue value(&file, 100, 476);
    ASSERT_EQ(value.size(), 476);
    ASSERT_TRUE(value.hasFile());

    struct Case {
        int position;
        int count;
        int expected;
    };
    const Case cases[] = {
        {0, 10, 10},   {473, 3, 3}, {474, 3, 2},    {475, 3, 1},  {476, 3, 0},
        {500, 1, 0},   {-1, 3, 0},  {0, 476, 476},  {0, 2000, 476}, {-476, 476, 0},
        {200, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("position " + std::to_string(c.position) + " count " + std::to_string(c.count));
        std::vector<char> buffer(2000, '#');
        const int got = value.getPart(buffer.data(), c.position, c.count);
        ASSERT_EQ(got, c.expected);
        if (got > 0) {
            EXPECT_EQ(std::string(buffer.data(), static_cast<std::size_t>(got)),
                      content.substr(static_cast<std::size_t>(100 + c.position), static_cast<std::size_t>(got)));
        }
        // Nothing beyond what was delivered is touched; a refused request
        // leaves the whole buffer alone.
        EXPECT_EQ(buffer[static_cast<std::size_t>(got)], '#');
    }
}

// Every getPart opens the file anew and reads only what is asked: a file
// rewritten in between is seen at once, a file that has become shorter
// delivers what is left and a file that is gone delivers nothing.
TEST(FileBackedValueTest, EveryReadGoesToTheFileAsItIsNow) {
    const ScratchFile scratch(std::string(64, 'a'));
    const DicomFile file(scratch.c_str());
    const FileBackedValue value(&file, 16, 32);

    EXPECT_EQ(readPart(value, 0, 32), std::string(32, 'a'));
    scratch.write(std::string(64, 'b'));
    EXPECT_EQ(readPart(value, 4, 8), std::string(8, 'b'));

    scratch.write(std::string(40, 'c'));
    EXPECT_EQ(value.size(), 32);
    EXPECT_EQ(readPart(value, 0, 32), std::string(24, 'c'));
    EXPECT_EQ(readPart(value, 30, 2), "");

    scratch.remove();
    char buffer[8];
    EXPECT_EQ(value.getPart(buffer, 0, 8), 0);
    EXPECT_EQ(value.size(), 32);
}

// The value shares the path with the file object it was made from, so it
// and its clones stay valid after that object is gone, and a later change
// of that object's path does not redirect them.
TEST(FileBackedValueTest, ValueAndClonesOutliveTheFileObject) {
    const std::string content = patternBytes(300);
    const ScratchFile scratch(content);
    const ScratchFile other(std::string(300, 'z'), "_other");

    auto file = std::make_unique<DicomFile>(scratch.c_str());
    const FileBackedValue value(file.get(), 10, 200);
    std::unique_ptr<kalep::ValueStorage> copy = value.clone();
    file->setPath(other.c_str());
    EXPECT_EQ(readPart(value, 0, 5), content.substr(10, 5));
    file.reset();

    EXPECT_EQ(readPart(*copy, 0, 200), content.substr(10, 200));
    EXPECT_EQ(readPart(value, 195, 10), content.substr(205, 5));
    EXPECT_EQ(static_cast<const FileBackedValue&>(*copy).getPath(), scratch.c_str());
}

TEST(FileBackedValueTest, ClearForgetsTheFile) {
    const ScratchFile scratch(patternBytes(64));
    const DicomFile file(scratch.c_str());
    FileBackedValue value(&file, 0, 64);
    value.clear();
    char buffer[4];
    EXPECT_EQ(value.size(), 0);
    EXPECT_FALSE(value.hasFile());
    EXPECT_EQ(value.getOffset(), 0);
    EXPECT_EQ(value.getPart(buffer, 0, 4), 0);
}

// data() loads the whole value once; when the file delivers fewer bytes than
// the value's length (it has become shorter), the loaded value keeps its full
// length with the missing bytes zero. Afterwards the file no longer matters.
TEST(FileBackedValueTest, DataLoadsOnceZeroFillingWhatTheFileLacks) {
    const std::string content = patternBytes(50);
    const ScratchFile scratch(content);
    DicomFile file(scratch.c_str());

    kalep::Element element(0x7FE0, 0x0010);
    element.setFileValue(&file, 20, 40);  // runs 10 bytes past the end
    kalep::Sequence item;
    item.setFileValue(&file, 44, 10);     // runs 4 bytes past the end

    const std::string elementExpected = content.substr(20) + std::string(10, '\0');
    const std::string itemExpected = content.substr(44) + std::string(4, '\0');

    const std::uint8_t* elementBytes = element.data();
    const std::uint8_t* itemBytes = item.data();
    ASSERT_NE(elementBytes, nullptr);
    ASSERT_NE(itemBytes, nullptr);
    EXPECT_EQ(element.length(), 40);
    EXPECT_EQ(item.length(), 10);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(elementBytes), 40), elementExpected);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(itemBytes), 10), itemExpected);
    EXPECT_TRUE(element.getValue().isInMemory());
    EXPECT_TRUE(item.getValue().isInMemory());

    scratch.remove();
    EXPECT_EQ(element.data(), elementBytes);
    EXPECT_EQ(readPart(element.getValue(), 0, 40), elementExpected);
    EXPECT_EQ(readPart(item.getValue(), 0, 10), itemExpected);
}

// A value whose file cannot be opened at all loads as zeros of its length.
TEST(FileBackedValueTest, DataOfAnUnreadableFileIsZeros) {
    DicomFile file("/nonexistent/kalep/no-such-file");
    kalep::Element element(0x7FE0, 0x0010);
    element.setFileValue(&file, 0, 8);
    const std::uint8_t* bytes = element.data();
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(element.length(), 8);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes), 8), std::string(8, '\0'));
}

}  // namespace
