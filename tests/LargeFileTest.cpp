// Files beyond 2 GiB and 4 GiB, made sparse so that they take no disk space:
// on demand, only the metadata is read and the bytes at the far end come
// back right; positions in messages are the true, positive offsets; a full
// load that does not fit in memory fails with a kalep::Exception. Each is
// also read through the core readFile (leaving values in the file as the
// on-demand reader does), whose kalep::Error gives the same position.

#include "BothReaders.h"
#include "ByteBuilder.h"
#include "ScratchFile.h"

#include "kalep/DicomData.h"
#include "kalep/DicomFile.h"
#include "kalep/Element.h"
#include "kalep/Exception.h"
#include "kalep/FileReader.h"
#include "kalep/OnDemandDicomData.h"
#include "kalep/OnDemandFileReader.h"
#include "kalep/Sequence.h"
#include "kalep/core/Error.h"
#include "kalep/io/Read.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

using namespace kalep_test;

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// Writes head at the start of path, then each (offset, bytes) piece, and
// sets the file's size; everything in between is a hole.
void writeSparse(const std::string& path, const ByteBuilder& head,
                 const std::vector<std::pair<std::uint64_t, std::string>>& pieces, std::uint64_t size) {
    head.writeFile(path);
    const int fd = ::open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    for (const auto& piece : pieces) {
        ASSERT_EQ(::pwrite(fd, piece.second.data(), piece.second.size(), static_cast<off_t>(piece.first)),
                  static_cast<ssize_t>(piece.second.size()));
    }
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
    ::close(fd);
}

std::string readRange(const kalep::ElementBase& element, std::uint64_t offset, std::size_t count) {
    std::string bytes(count, '\0');
    bytes.resize(element.readValue(&bytes[0], offset, count));
    return bytes;
}

std::string readRange(const kalep::SequenceBase& item, std::uint64_t offset, std::size_t count) {
    std::string bytes(count, '\0');
    bytes.resize(item.readValue(&bytes[0], offset, count));
    return bytes;
}

// Pixel Data of 4 GiB - 16 bytes, its last 8 bytes known, then a private
// element beyond 4 GiB.
struct BeyondFourGiB {
    static constexpr std::uint32_t pixelLength = 0xFFFFFFF0u;
    ByteBuilder head;
    std::uint64_t pixelStart = 0;
    std::uint64_t afterStart = 0;
    std::uint64_t size = 0;

    BeyondFourGiB() {
        head.partTen(kExplicitLittle).explicitElement(0x0010, 0x0010, "PN", text("Doe^Jane"));
        head.explicitLongHeader(0x7FE0, 0x0010, "OB", pixelLength);
        pixelStart = head.size();
        afterStart = pixelStart + pixelLength;
        size = afterStart + ByteBuilder().explicitElement(0x7FE1, 0x0010, "LO", "KALEP TEST").size();
    }
    void write(const std::string& path, std::uint64_t cutTo = 0) const {
        const std::string after = ByteBuilder().explicitElement(0x7FE1, 0x0010, "LO", "KALEP TEST").str();
        writeSparse(path, head, {{afterStart - 8, "FAREND!!"}, {afterStart, after}}, cutTo != 0 ? cutTo : size);
    }
};

TEST(LargeFile, BeyondFourGiBOpensOnDemandWithMetadataOnlyAndReadsTheFarEnd) {
    const BeyondFourGiB layout;
    ScratchFile file;
    layout.write(file.path());
    EXPECT_EQ(kalep::getFileSize64(file.c_str()), layout.size);
    EXPECT_EQ(kalep::getFileSize(file.c_str()), INT_MAX);

    kalep::OnDemandDicomData data;
    kalep::OnDemandFileReader().open(data, file.c_str());
    EXPECT_LT(data.getFile()->getBytesRead(), 64 * 1024) << "the pixel bytes were read";

    const kalep::ElementBase* pixel = data.search(0x7FE0, 0x0010);
    ASSERT_NE(pixel, nullptr);
    EXPECT_EQ(pixel->valueLength(), BeyondFourGiB::pixelLength);
    EXPECT_EQ(readRange(*pixel, BeyondFourGiB::pixelLength - 8, 8), "FAREND!!");
    EXPECT_EQ(readRange(*pixel, BeyondFourGiB::pixelLength - 4, 100), "ND!!") << "no byte beyond the value";
    EXPECT_EQ(readRange(*pixel, 0, 4), std::string(4, '\0'));
    const kalep::ElementBase* after = data.search(0x7FE1, 0x0010);
    ASSERT_NE(after, nullptr);
    EXPECT_EQ(readRange(*after, 0, 10), "KALEP TEST");

    // Through the core: the value stays in the file and reads at any offset.
    const kalep::DataSet core = kalep::readFile(file.path(), coreOptions(ReaderKind::CoreOnDemand, false));
    const kalep::DataElement* corePixel = core.find(kalep::Tag(0x7FE0, 0x0010));
    ASSERT_NE(corePixel, nullptr);
    EXPECT_FALSE(corePixel->inMemory());
    EXPECT_EQ(corePixel->length(), BeyondFourGiB::pixelLength);
    const auto coreRange = [&](std::uint64_t offset, std::size_t count) {
        std::string bytes(count, '\0');
        bytes.resize(corePixel->read(&bytes[0], offset, count));
        return bytes;
    };
    EXPECT_EQ(coreRange(BeyondFourGiB::pixelLength - 8, 8), "FAREND!!");
    EXPECT_EQ(coreRange(BeyondFourGiB::pixelLength - 4, 100), "ND!!") << "no byte beyond the value";
    EXPECT_EQ(coreRange(0, 4), std::string(4, '\0'));
    EXPECT_EQ(core.text(kalep::Tag(0x7FE1, 0x0010)), "KALEP TEST");
    EXPECT_EQ(core.text(kalep::Tag(0x0010, 0x0010)), "Doe^Jane");
}

TEST(LargeFile, AnErrorBeyondFourGiBNamesItsTruePosition) {
    const BeyondFourGiB layout;
    ScratchFile file;
    layout.write(file.path(), layout.size - 3);  // the last element is cut short
    try {
        kalep::OnDemandDicomData data;
        kalep::OnDemandFileReader().open(data, file.c_str());
        FAIL() << "the cut file was read";
    } catch (const kalep::Exception& e) {
        const std::uint64_t end = layout.size - 3;
        EXPECT_EQ(e.getPosition(), end);
        EXPECT_EQ(e.getGroup(), 0x7FE1);
        const std::string position = kalep::formatString("ファイル位置 %lluByte目(0x%llxByte目)付近)",
                                                         static_cast<unsigned long long>(end),
                                                         static_cast<unsigned long long>(end));
        EXPECT_NE(e.getMessage().find(position), std::string::npos) << e.getMessage();
    }
    try {
        kalep::readFile(file.path(), coreOptions(ReaderKind::CoreOnDemand, false));
        ADD_FAILURE() << "the cut file was read through the core";
    } catch (const kalep::Error& e) {
        EXPECT_EQ(e.errc(), kalep::Errc::Truncated) << e.what();
        EXPECT_EQ(e.offset(), layout.size - 3);
        ASSERT_TRUE(e.tag().has_value());
        EXPECT_EQ(e.tag()->group(), 0x7FE1);
        EXPECT_EQ(e.path(), file.path());
    }
}

TEST(LargeFile, FragmentsBeyondTwoGiBReadOnDemand) {
    constexpr std::uint32_t bigFragment = 0x90000000u;
    ByteBuilder head = ByteBuilder().partTen(kExplicitLittle);
    head.explicitLongHeader(0x7FE0, 0x0010, "OB", kUndefinedLength).fragment("").itemHeader(bigFragment);
    const std::uint64_t bigStart = head.size();
    const std::uint64_t tailStart = bigStart + bigFragment;
    const std::string tail = ByteBuilder().fragment("MARK-2-GiB").sequenceDelimiter().str();
    ScratchFile file;
    writeSparse(file.path(), head, {{tailStart - 4, "LAST"}, {tailStart, tail}}, tailStart + tail.size());

    kalep::OnDemandDicomData data;
    kalep::OnDemandFileReader().open(data, file.c_str());
    EXPECT_LT(data.getFile()->getBytesRead(), 64 * 1024);
    const kalep::ElementBase* pixel = data.search(0x7FE0, 0x0010);
    ASSERT_NE(pixel, nullptr);
    ASSERT_EQ(pixel->getSequenceCount(), 3);
    EXPECT_EQ(pixel->getSequence(1)->valueLength(), bigFragment);
    EXPECT_EQ(readRange(*pixel->getSequence(1), bigFragment - 4, 4), "LAST");
    EXPECT_EQ(readRange(*pixel->getSequence(2), 0, 100), "MARK-2-GiB");

    // Through the core: the fragments' lengths without reading them, and
    // the last one's bytes.
    const kalep::DataSet core = kalep::readFile(file.path(), coreOptions(ReaderKind::CoreOnDemand, false));
    const kalep::DataElement* corePixel = core.find(kalep::Tag(0x7FE0, 0x0010));
    ASSERT_NE(corePixel, nullptr);
    EXPECT_EQ(corePixel->kind(), kalep::DataElement::Kind::Fragments);
    ASSERT_EQ(corePixel->fragmentCount(), 3u);
    EXPECT_EQ(corePixel->fragmentLength(0), 0u);
    EXPECT_EQ(corePixel->fragmentLength(1), bigFragment);
    const std::vector<std::uint8_t> last = corePixel->fragment(2);
    EXPECT_EQ(std::string(last.begin(), last.end()), "MARK-2-GiB");
}

// A full load needs memory for the values; where it cannot have it, the
// read ends in a kalep::Exception. The child process gets an address space
// too small for the 4 GiB value (the sanitizers need more address space
// than any such limit allows, so they skip this).
TEST(LargeFile, AFullLoadThatDoesNotFitInMemoryFailsCleanly) {
    if (kSanitized) GTEST_SKIP() << "an address-space limit does not work under the sanitizers";
    const BeyondFourGiB layout;
    ScratchFile file;
    layout.write(file.path());
    const std::string path = file.path();
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    EXPECT_EXIT(
        {
            struct rlimit limit {};
            limit.rlim_cur = limit.rlim_max = rlim_t{2} << 30;
            ::setrlimit(RLIMIT_AS, &limit);
            try {
                kalep::DicomData data;
                kalep::FileReader().open(&data, path.c_str());
                std::_Exit(2);  // loaded after all
            } catch (const kalep::Exception& e) {
                const bool named = e.getMessage().find("タグ(7fe0,0010)") != std::string::npos && e.hasTag();
                std::_Exit(named ? 0 : 3);
            }
        },
        ::testing::ExitedWithCode(0), "");
    // Through the core it is TooLarge, naming the tag and ENOMEM.
    EXPECT_EXIT(
        {
            struct rlimit limit {};
            limit.rlim_cur = limit.rlim_max = rlim_t{2} << 30;
            ::setrlimit(RLIMIT_AS, &limit);
            try {
                const kalep::DataSet data = kalep::readFile(path);
                std::_Exit(2);  // loaded after all
            } catch (const kalep::Error& e) {
                const bool named = e.errc() == kalep::Errc::TooLarge && e.tag() == kalep::Tag(0x7FE0, 0x0010) &&
                                   e.systemErrno() == ENOMEM;
                std::_Exit(named ? 0 : 3);
            }
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
