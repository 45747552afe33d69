// DicomFile and getFileSize: the byte source the reader pulls from, with a
// position it keeps itself.

#include "ByteBuilder.h"

#include "kalep/DicomFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <unistd.h>

using kalep::DicomFile;
using kalep_test::ByteBuilder;

namespace {

class DicomFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        path = ::testing::TempDir() + "kalep_dicomfile_" + std::to_string(::getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".bin";
        // 130 bytes: 0, 1, 2, ... 129.
        ByteBuilder b;
        for (int i = 0; i < 130; ++i) b.u8(static_cast<std::uint8_t>(i));
        b.writeFile(path);
    }
    void TearDown() override { std::remove(path.c_str()); }

    std::string path;
};

TEST_F(DicomFileTest, ReadOnClosedFileReturnsZeroAndKeepsPosition) {
    DicomFile file(path.c_str());
    char buffer[4] = {'x', 'x', 'x', 'x'};
    EXPECT_EQ(file.read(buffer, 4), 0);
    EXPECT_EQ(file.tell(), 0);
    EXPECT_EQ(buffer[0], 'x');

    ASSERT_TRUE(file.open());
    ASSERT_EQ(file.read(buffer, 4), 4);
    EXPECT_EQ(file.tell(), 4);
    file.close();
    EXPECT_EQ(file.tell(), 0);
    file.close();  // closing a closed file is harmless and still leaves 0
    EXPECT_EQ(file.tell(), 0);
    file.seek(10);
    file.skip(3);
    EXPECT_EQ(file.tell(), 0) << "seek and skip do nothing while closed";
}

TEST_F(DicomFileTest, SeekPastEndIsNoErrorButReadComesUpShort) {
    DicomFile file(path.c_str());
    ASSERT_TRUE(file.open());
    file.seek(128);
    unsigned char buffer[4] = {};
    EXPECT_EQ(file.read(buffer, 4), 2);
    EXPECT_EQ(file.tell(), 130);
    EXPECT_EQ(buffer[0], 128);
    EXPECT_EQ(buffer[1], 129);

    file.seek(1000);
    EXPECT_EQ(file.tell(), 1000);
    EXPECT_EQ(file.read(buffer, 4), 0);
    EXPECT_EQ(file.tell(), 1000);
}

// Reads through the file's own buffer: jumps back into bytes already
// buffered, reads that straddle the buffer's end, reads larger than the
// buffer that start inside it, and a read after a stretch skipped over each
// deliver exactly the file's bytes at the position.
TEST(DicomFileBufferTest, EveryReadDeliversTheBytesAtThePosition) {
    const std::string name = ::testing::TempDir() + "kalep_dicomfile_buffer_" + std::to_string(::getpid());
    std::string content;
    for (int i = 0; i < 20000; ++i) content.push_back(static_cast<char>((i * 31 + i / 251) & 0xFF));
    ByteBuilder().raw(content).writeFile(name);

    struct Step {
        long long seek;  // -1: read on from where the last read ended
        std::size_t count;
    };
    const Step steps[] = {{128, 4},    {0, 132},  {-1, 300},   {10, 8},    {4090, 12}, {-1, 5000},
                          {100, 9000}, {19990, 20}, {3, 1},    {15000, 4096}, {-1, 1}, {8191, 2}};
    DicomFile file(name.c_str());
    ASSERT_TRUE(file.open());
    for (const Step& step : steps) {
        SCOPED_TRACE("seek " + std::to_string(step.seek) + " count " + std::to_string(step.count));
        if (step.seek >= 0) file.seek(static_cast<std::uint64_t>(step.seek));
        const std::uint64_t at = file.tell();
        std::string got(step.count, '#');
        const std::size_t delivered = file.read(&got[0], step.count);
        const std::size_t expected = at >= content.size() ? 0 : std::min(step.count, content.size() - at);
        ASSERT_EQ(delivered, expected);
        got.resize(delivered);
        EXPECT_EQ(got, content.substr(at, delivered));
        EXPECT_EQ(file.tell(), at + delivered);
    }
    std::remove(name.c_str());
}

TEST_F(DicomFileTest, SkipMovesRelativeBothWays) {
    DicomFile file(path.c_str());
    ASSERT_TRUE(file.open());
    file.seek(10);
    file.skip(5);
    EXPECT_EQ(file.tell(), 15);
    file.skip(-4);
    EXPECT_EQ(file.tell(), 11);
    unsigned char byte = 0;
    ASSERT_EQ(file.read(&byte, 1), 1);
    EXPECT_EQ(byte, 11);
}

TEST_F(DicomFileTest, ReadAtLeavesMemberStreamAndPositionAlone) {
    DicomFile file(path.c_str());
    unsigned char buffer[8] = {};
    EXPECT_EQ(file.readAt(buffer, 100, 8), 8) << "works while closed";
    EXPECT_EQ(buffer[0], 100);
    EXPECT_EQ(file.tell(), 0);
    EXPECT_FALSE(file.isOpen());

    ASSERT_TRUE(file.open());
    file.seek(20);
    EXPECT_EQ(file.readAt(buffer, 126, 8), 4);
    EXPECT_EQ(buffer[3], 129);
    EXPECT_EQ(file.tell(), 20);
    ASSERT_EQ(file.read(buffer, 1), 1);
    EXPECT_EQ(buffer[0], 20);

    EXPECT_EQ(DicomFile().readAt(buffer, 0, 8), 0) << "empty path";
    EXPECT_EQ(DicomFile((path + ".missing").c_str()).readAt(buffer, 0, 8), 0);
}

TEST_F(DicomFileTest, CopyHasSamePathAndIsClosedAtZero) {
    DicomFile file(path.c_str());
    ASSERT_TRUE(file.open());
    file.seek(50);
    DicomFile copy(file);
    EXPECT_FALSE(copy.isOpen());
    EXPECT_EQ(copy.tell(), 0);
    EXPECT_EQ(copy.getPath(), path);
    EXPECT_TRUE(file.isOpen());
    EXPECT_EQ(file.tell(), 50);
    ASSERT_TRUE(copy.open());
    unsigned char byte = 0xFF;
    ASSERT_EQ(copy.read(&byte, 1), 1);
    EXPECT_EQ(byte, 0);
}

TEST_F(DicomFileTest, OpenFailsForEmptyOrMissingPath) {
    DicomFile none;
    EXPECT_FALSE(none.open());
    DicomFile missing((path + ".missing").c_str());
    EXPECT_FALSE(missing.open());
    EXPECT_FALSE(missing.isOpen());

    // setPath closes and takes the new path.
    DicomFile file(path.c_str());
    ASSERT_TRUE(file.open());
    file.seek(7);
    file.setPath((path + ".missing").c_str());
    EXPECT_FALSE(file.isOpen());
    EXPECT_EQ(file.tell(), 0);
    EXPECT_FALSE(file.open());
}

TEST_F(DicomFileTest, GetFileSizeOfFileAndOfMissingFile) {
    EXPECT_EQ(kalep::getFileSize(path.c_str()), 130);
    EXPECT_EQ(kalep::getFileSize((path + ".missing").c_str()), 0);
    EXPECT_EQ(kalep::getFileSize(""), 0);
    const std::string empty = path + ".empty";
    ByteBuilder().writeFile(empty);
    EXPECT_EQ(kalep::getFileSize(empty.c_str()), 0);
    std::remove(empty.c_str());
}

}  // namespace
