// OnDemandDicomData: a data set that remembers the file it was read from,
// and whose copies stay readable after it is gone.

#include "kalep/DicomData.h"
#include "kalep/DicomFile.h"
#include "kalep/Element.h"
#include "kalep/Exception.h"
#include "kalep/FileReader.h"
#include "kalep/OnDemandDicomData.h"
#include "kalep/OnDemandFileReader.h"
#include "kalep/Sequence.h"

#include "ByteBuilder.h"
#include "ScratchFile.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

using kalep::DicomData;
using kalep::ElementBase;
using kalep::OnDemandDicomData;
using kalep::OnDemandFileReader;
using kalep::SequenceBase;
using kalep_test::ByteBuilder;

const char* const kOpenError = "OnDemandDicomData.open(): ファイルを開けません";

using kalep_test::ScratchFile;

// Gives four items: an 8-byte table holding 0 and 0x40 in little endian, then three frames of 4 +
// 60 = 64 bytes. The explicit lengths are needed because the table starts with zero bytes, where a
// plain C string would end and leave an empty item.
std::vector<std::string> frames() {
    std::vector<std::string> result{std::string("\x00\x00\x00\x00\x40\x00\x00\x00", 8)};
    for (int frame = 0; frame < 3; ++frame) {
        std::string bytes("\xFF\xD8\xFF\xC3", 4);
        // The filler starts at 0, 50 and 100 for the three frames, so a mixed-up fragment shows as
        // a mismatch. It reaches 2 * 50 + 59 = 159, beyond a signed char, hence the cast.
        for (int i = 0; i < 60; ++i) bytes.push_back(static_cast<char>(frame * 50 + i));
        result.push_back(bytes);
    }
    return result;
}

ByteBuilder encapsulatedFile() {
    ByteBuilder b;
    b.partTen(kalep_test::kJpegLossless)
        .explicitElement(0x0008, 0x0070, "LO", kalep_test::text("Manufacturer"))
        .encapsulatedPixelData(frames());
    return b;
}

// Reads an item through getPart rather than data(), so the value is not loaded as a whole. A short
// or failed read shortens the string, so it cannot pass for a value that ends in zeros.
std::string fragmentBytes(const SequenceBase& item) {
    std::string bytes(static_cast<std::size_t>(item.length()), '\0');
    const int got = item.getPart(bytes.data(), 0, item.length());
    // A negative count must not reach the cast, where it would turn into a huge size and make
    // resize throw.
    bytes.resize(static_cast<std::size_t>(got > 0 ? got : 0));
    return bytes;
}

TEST(OnDemandDicomDataTest, NewDataSetHasNoPathAndNoOpenFile) {
    OnDemandDicomData data;
    EXPECT_EQ(data.getFile()->getPath(), "");
    EXPECT_FALSE(data.getFile()->isOpen());
    EXPECT_EQ(data.getElementCount(), 0);
}

TEST(OnDemandDicomDataTest, OpenFailsWithoutAReadableFile) {
    // The process id keeps test runs in the same directory from meeting each other's names;
    // nothing creates this file.
    const std::string missing = ::testing::TempDir() + "kalep_odd_missing_" + std::to_string(::getpid());
    const char* const paths[] = {"", missing.c_str()};
    for (const char* path : paths) {
        SCOPED_TRACE(std::string("path \"") + path + "\"");
        // A fresh data set for each path, so that nothing from the first failure can influence the
        // second.
        OnDemandDicomData data;
        data.setFilePath(path);
        try {
            data.open();
            ADD_FAILURE() << "open succeeded";
        } catch (const kalep::Exception& error) {
            // No path and no diagnostic suffix in this message.
            EXPECT_EQ(error.getMessage(), kOpenError);
        }
        // A failed open must leave no handle behind.
        EXPECT_FALSE(data.getFile()->isOpen());
    }
}

TEST(OnDemandDicomDataTest, FileOpensClosesAndKeepsItsPath) {
    const ScratchFile file(encapsulatedFile());
    OnDemandDicomData data;
    data.setFilePath(file.c_str());
    data.open();
    EXPECT_TRUE(data.getFile()->isOpen());
    data.closeFile();
    EXPECT_FALSE(data.getFile()->isOpen());
    EXPECT_EQ(data.getFile()->getPath(), file.c_str());

    // Opened again so that setFilePath meets an open file: taking a new path has to close the old
    // handle, or the path and the handle would belong to different files.
    data.open();
    data.setFilePath("elsewhere");
    EXPECT_FALSE(data.getFile()->isOpen());
    EXPECT_EQ(data.getFile()->getPath(), "elsewhere");

    data.addElement(kalep::Element(0x0010, 0x0010, "AB", 2));
    data.setTransferSyntaxUid("1.2.840.10008.1.2");
    // clear() drops the elements and the transfer syntax but not the path, which belongs to the
    // file object and not to the data read from it.
    data.clear();
    EXPECT_EQ(data.getElementCount(), 0);
    EXPECT_EQ(data.getTransferSyntaxUid(), "");
    EXPECT_EQ(data.getFile()->getPath(), "elsewhere");
}

TEST(OnDemandDicomDataTest, CloneDataIsAnOnDemandDataSetWithTheSamePathClosed) {
    const ScratchFile file(encapsulatedFile());
    OnDemandDicomData data;
    OnDemandFileReader().open(data, file.c_str());
    data.open();  // the clone must not share an open handle

    const std::unique_ptr<DicomData> clone = data.cloneData();
    // cloneData returns the base type, so only the cast shows that the copy is still an on-demand
    // data set and was not cut down to a plain DicomData.
    const auto* onDemandClone = dynamic_cast<const OnDemandDicomData*>(clone.get());
    ASSERT_NE(onDemandClone, nullptr);
    EXPECT_EQ(onDemandClone->getFile()->getPath(), file.c_str());
    EXPECT_FALSE(onDemandClone->getFile()->isOpen());
    // Cloning leaves the source as it was, with its own handle still open.
    EXPECT_TRUE(data.getFile()->isOpen());
    EXPECT_EQ(clone->getTransferSyntaxUid(), kalep_test::kJpegLossless);
    EXPECT_EQ(clone->getElementCount(), data.getElementCount());
    EXPECT_EQ(clone->getString(0x0008, 0x0070), "Manufacturer");
}

// Copies of every kind (the whole data set, one element, one fragment) keep
// reading the right bytes after the data set that read them is destroyed;
// under AddressSanitizer this also proves nothing refers to its file object.
TEST(OnDemandDicomDataTest, CopiesOutliveTheDataSetThatReadThem) {
    const ScratchFile file(encapsulatedFile());
    auto data = std::make_unique<OnDemandDicomData>();
    OnDemandFileReader().open(*data, file.c_str());

    // All three copies must be made before the reset below, because the elements that search
    // returns belong to the data set and die with it.
    const std::unique_ptr<DicomData> clone = data->cloneData();
    const std::unique_ptr<ElementBase> pixelCopy = data->search(0x7FE0, 0x0010)->clone();
    // Item 0 is the offset table, so item 2 is the second frame and compares with expected[2].
    const std::unique_ptr<SequenceBase> fragmentCopy = data->search(0x7FE0, 0x0010)->getSequence(2)->clone();
    data.reset();

    const std::vector<std::string> expected = frames();
    const ElementBase* pixel = clone->search(0x7FE0, 0x0010);
    ASSERT_NE(pixel, nullptr);
    ASSERT_EQ(pixel->getSequenceCount(), static_cast<int>(expected.size()));
    for (std::size_t k = 0; k < expected.size(); ++k) {
        EXPECT_EQ(fragmentBytes(*pixel->getSequence(static_cast<unsigned>(k))), expected[k]) << k;
        EXPECT_EQ(fragmentBytes(*pixelCopy->getSequence(static_cast<unsigned>(k))), expected[k]) << k;
    }
    EXPECT_EQ(fragmentBytes(*fragmentCopy), expected[2]);
    // Loading the whole value works on the copy as well.
    const std::uint8_t* bytes = fragmentCopy->data();
    ASSERT_NE(bytes, nullptr);
    // The bytes are not a C string and contain zeros, so the length comes from the expected value,
    // 64 here, whose size the comparison above has already confirmed.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes), expected[2].size()), expected[2]);
}

// The same on the 119-frame sample: a clone of the on-demand data set,
// its source destroyed, delivers every fragment a full read loads.
TEST(OnDemandDicomDataTest, CloneOfTheSampleOutlivesItsSource) {
    const std::string path = std::string(KALEP_TEST_DATA_DIR) + "/data/XA000115";
    // Checked first so that a missing sample gives this hint instead of an exception from the
    // reader.
    ASSERT_GT(kalep::getFileSize(path.c_str()), 0) << path << " is missing; build the sample data set first";
    DicomData full;
    kalep::FileReader().open(&full, path.c_str());

    auto data = std::make_unique<OnDemandDicomData>();
    OnDemandFileReader().open(*data, path.c_str());
    const std::unique_ptr<DicomData> clone = data->cloneData();
    // From here on the clone has to find the file by itself; full was read separately and holds
    // its values in memory for the comparison.
    data.reset();

    const ElementBase* fullPixel = full.search(0x7FE0, 0x0010);
    const ElementBase* pixel = clone->search(0x7FE0, 0x0010);
    ASSERT_NE(fullPixel, nullptr);
    ASSERT_NE(pixel, nullptr);
    // One offset table and 119 frames make 120 items.
    ASSERT_EQ(pixel->getSequenceCount(), 120);
    for (unsigned k = 0; k < 120; ++k) {
        ASSERT_EQ(fragmentBytes(*pixel->getSequence(k)), fragmentBytes(*fullPixel->getSequence(k))) << k;
    }
}

}  // namespace
