// FileBackedValue: a value left in its file, read range by range, owned by
// nothing but the path it shares.

#include "kalep/DicomFile.h"
#include "kalep/Element.h"
#include "kalep/FileBackedValue.h"
#include "kalep/Sequence.h"
#include "kalep/ValueStorage.h"
#include "ScratchFile.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <sys/types.h>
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

// Every getPart opens the file anew and reads only what is asked, and only
// while the path still names the file as it was when the value was made:
// a file shortened, grown, rewritten, replaced by rename or removed delivers
// nothing (never zeros, never the other file's bytes), and data() gives no
// bytes, the value staying in the file with its length.
TEST(FileBackedValueTest, AReadGoesAheadOnlyWhileTheFileIsAsItWas) {
    const std::string content = patternBytes(64);
    struct Case {
        const char* name;
        std::function<void(const ScratchFile&)> change;
    };
    const Case cases[] = {
        {"shortened", [](const ScratchFile& f) { ASSERT_EQ(::truncate(f.c_str(), 40), 0); }},
        {"grown", [&](const ScratchFile& f) { f.write(content + "more"); }},
        {"rewritten, same size, later time",
         [](const ScratchFile& f) {
             const int fd = ::open(f.c_str(), O_WRONLY);
             ASSERT_GE(fd, 0);
             ASSERT_EQ(::pwrite(fd, "ZZZZ", 4, 20), 4);
             struct timespec times[2] = {{0, UTIME_OMIT}, {0, 0}};
             ::clock_gettime(CLOCK_REALTIME, &times[1]);
             times[1].tv_sec += 5;
             ASSERT_EQ(::futimens(fd, times), 0);
             ::close(fd);
         }},
        {"replaced by rename, same bytes",
         [&](const ScratchFile& f) {
             const ScratchFile other(content, "_other");
             ASSERT_EQ(std::rename(other.c_str(), f.c_str()), 0);
         }},
        {"removed", [](const ScratchFile& f) { f.remove(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ScratchFile scratch(content);
        const DicomFile file(scratch.c_str());
        kalep::Element element(0x7FE0, 0x0010);
        element.setFileValue(&file, 16, 32);
        const std::unique_ptr<kalep::ValueStorage> copy = element.getValue().clone();
        ASSERT_EQ(readPart(element.getValue(), 0, 32), content.substr(16, 32));
        ASSERT_TRUE(element.getValue().isReadable());

        c.change(scratch);
        char buffer[8] = {'#', '#', '#', '#', '#', '#', '#', '#'};
        EXPECT_EQ(element.getPart(buffer, 4, 8), 0);
        EXPECT_EQ(buffer[0], '#');
        EXPECT_EQ(copy->getPart(buffer, 0, 8), 0);
        EXPECT_FALSE(element.getValue().isReadable());
        EXPECT_EQ(kalep::MemoryValue::copyOf(element.getValue()), nullptr);
        EXPECT_EQ(element.data(), nullptr);
        EXPECT_FALSE(element.getValue().isInMemory());
        EXPECT_EQ(element.length(), 32);
    }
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

// data() loads the whole value once and afterwards the file no longer
// matters; a value that runs past the end of its file, or whose file cannot
// be opened, gives no bytes and stays as it was.
TEST(FileBackedValueTest, DataLoadsOnceOrGivesNoBytes) {
    const std::string content = patternBytes(50);
    const ScratchFile scratch(content);
    DicomFile file(scratch.c_str());

    kalep::Element element(0x7FE0, 0x0010);
    element.setFileValue(&file, 20, 30);
    kalep::Sequence item;
    item.setFileValue(&file, 44, 6);
    const std::uint8_t* elementBytes = element.data();
    const std::uint8_t* itemBytes = item.data();
    ASSERT_NE(elementBytes, nullptr);
    ASSERT_NE(itemBytes, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(elementBytes), 30), content.substr(20));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(itemBytes), 6), content.substr(44));
    EXPECT_TRUE(element.getValue().isInMemory());
    scratch.remove();
    EXPECT_EQ(element.data(), elementBytes);
    EXPECT_EQ(readPart(item.getValue(), 0, 6), content.substr(44));

    const ScratchFile shortFile(content, "_short");
    DicomFile shortOne(shortFile.c_str());
    DicomFile missing("/nonexistent/kalep/no-such-file");
    struct Case {
        const char* name;
        const DicomFile* file;
        int offset;
        int length;
    };
    const Case cases[] = {{"past the end", &shortOne, 20, 40}, {"no such file", &missing, 0, 8}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kalep::Element past(0x7FE0, 0x0010);
        past.setFileValue(c.file, c.offset, c.length);
        kalep::Sequence pastItem;
        pastItem.setFileValue(c.file, c.offset, c.length);
        EXPECT_EQ(past.data(), nullptr);
        EXPECT_EQ(pastItem.data(), nullptr);
        EXPECT_EQ(past.length(), c.length);
        EXPECT_EQ(pastItem.length(), c.length);
        EXPECT_FALSE(past.getValue().isInMemory());
    }
}

// An odd length in the file reports the next even length, the same as the
// value loaded into memory; the pad byte is 0x00 and comes only after every
// byte of the file before it was delivered.
TEST(FileBackedValueTest, AnOddFileLengthReadsAsEvenWithAZeroPadByte) {
    const std::string content = "ABCDEFGH";
    const ScratchFile scratch(content);
    const DicomFile file(scratch.c_str());
    const FileBackedValue value(&file, 1, 5);  // "BCDEF"
    EXPECT_EQ(value.size(), 6);
    EXPECT_EQ(value.valueLength(), 6u);
    EXPECT_EQ(value.getFileLength(), 5u);

    struct Case {
        int position;
        int count;
        std::string expected;
    };
    const Case cases[] = {
        {0, 6, std::string("BCDEF\0", 6)}, {0, 100, std::string("BCDEF\0", 6)},
        {4, 2, std::string("F\0", 2)},     {5, 1, std::string("\0", 1)},
        {5, 9, std::string("\0", 1)},      {0, 5, "BCDEF"},
        {6, 1, ""},                        {3, 1, "E"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("position " + std::to_string(c.position) + " count " + std::to_string(c.count));
        EXPECT_EQ(readPart(value, c.position, c.count), c.expected);
    }

    // A file that ends exactly with the value still gives the pad byte; one
    // that ends inside it gives what is there and no pad.
    const ScratchFile endsWithValue(content.substr(0, 6), "_ends");
    const DicomFile endsFile(endsWithValue.c_str());
    EXPECT_EQ(readPart(FileBackedValue(&endsFile, 1, 5), 0, 6), std::string("BCDEF\0", 6));
    const ScratchFile endsInside(content.substr(0, 4), "_inside");
    const DicomFile insideFile(endsInside.c_str());
    const FileBackedValue cut(&insideFile, 1, 5);
    EXPECT_EQ(readPart(cut, 0, 6), "BCD");
    EXPECT_EQ(readPart(cut, 5, 1), "") << "no pad byte after bytes the file lacks";
}

// Only a value that still lies in a file names one; the writer asks this to
// avoid overwriting the file it is reading from.
TEST(FileBackedValueTest, BackingFilePathNamesTheFileOnlyForAValueInIt) {
    const ScratchFile scratch(patternBytes(16));
    const DicomFile file(scratch.c_str());
    const FileBackedValue inFile(&file, 0, 16);
    ASSERT_NE(inFile.backingFilePath(), nullptr);
    EXPECT_EQ(*inFile.backingFilePath(), scratch.path());
    EXPECT_EQ(*inFile.clone()->backingFilePath(), scratch.path());
    EXPECT_EQ(FileBackedValue().backingFilePath(), nullptr);
    EXPECT_EQ(kalep::MemoryValue("ab", 2).backingFilePath(), nullptr);

    kalep::Element element(0x7FE0, 0x0010);
    element.setFileValue(&file, 0, 16);
    const kalep::ElementBase& asBase = element;
    ASSERT_NE(asBase.getValue().backingFilePath(), nullptr);
    element.data();  // loaded: the file no longer matters
    EXPECT_EQ(asBase.getValue().backingFilePath(), nullptr);

    kalep::Sequence item;
    item.setFileValue(file.getSharedPath(), 2, 4);
    const kalep::SequenceBase& itemBase = item;
    ASSERT_NE(itemBase.getValue().backingFilePath(), nullptr);
    EXPECT_EQ(*itemBase.getValue().backingFilePath(), scratch.path());
}

// A sparse file larger than 4 GiB: values at positions beyond 2 GiB and
// 4 GiB, and one of the largest length a value may have, read the file's
// own bytes through the 64-bit accessors.
TEST(FileBackedValueTest, ValuesFarIntoAFileBeyondFourGiBReadTheRightBytes) {
    const ScratchFile scratch = ScratchFile::named("_sparse");
    const std::uint64_t fourGiB = 0x100000000ull;
    const std::uint64_t nearTwoGiB = 0x7FFFFFF0ull;
    const std::uint64_t farOut = fourGiB + 0x12345;
    const std::uint64_t fileSize = fourGiB + 0x20000;
    {
        std::FILE* out = std::fopen(scratch.c_str(), "wb");
        ASSERT_NE(out, nullptr);
        ASSERT_EQ(fseeko(out, static_cast<off_t>(nearTwoGiB), SEEK_SET), 0);
        ASSERT_EQ(std::fwrite("across-2GiB-mark", 1, 16, out), 16u);
        ASSERT_EQ(fseeko(out, static_cast<off_t>(farOut), SEEK_SET), 0);
        ASSERT_EQ(std::fwrite("far-end", 1, 7, out), 7u);
        ASSERT_EQ(ftruncate(fileno(out), static_cast<off_t>(fileSize)), 0);
        ASSERT_EQ(std::fclose(out), 0);
    }
    const auto path = std::make_shared<const std::string>(scratch.path());

    kalep::Element acrossTwoGiB(0x7FE0, 0x0010);
    acrossTwoGiB.setFileValue(path, nearTwoGiB, 16);
    char buffer[16] = {};
    EXPECT_EQ(acrossTwoGiB.getPart(buffer, 0, 16), 16);
    EXPECT_EQ(std::string(buffer, 16), "across-2GiB-mark");

    kalep::Sequence fragment;
    fragment.setFileValue(path, farOut, 7);
    EXPECT_EQ(fragment.valueLength(), 8u);
    ASSERT_EQ(fragment.readValue(buffer, 0, 16), 8u);
    EXPECT_EQ(std::string(buffer, 8), std::string("far-end\0", 8));

    // The largest value: its length does not fit an int, its far end is
    // reached by the 64-bit read only.
    kalep::Element huge(0x7FE0, 0x0010);
    huge.setFileValue(path, farOut - 0xFFFFFFF0ull, 0xFFFFFFFEu);
    EXPECT_EQ(huge.valueLength(), 0xFFFFFFFEu);
    EXPECT_EQ(huge.length(), INT_MAX);
    ASSERT_EQ(huge.readValue(buffer, 0xFFFFFFF0ull, 7), 7u);
    EXPECT_EQ(std::string(buffer, 7), "far-end");
    EXPECT_EQ(huge.readValue(buffer, 0xFFFFFFFEull, 1), 0u);
    EXPECT_EQ(huge.readValue(buffer, 0xFFFFFFFCull, 16), 2u);

    // Past the end of the file: short, never invented.
    kalep::Element beyond(0x7FE0, 0x0010);
    beyond.setFileValue(path, fileSize - 4, 10);
    EXPECT_EQ(beyond.readValue(buffer, 0, 10), 4u);
}

}  // namespace
