// A full load keeps the bytes of a value once: the peak heap while a file
// with one large value is read stays within the value's size and a small
// allowance for the elements, items and names around it. A reader that
// reads into a temporary buffer and copies it into the element's storage
// peaks at twice the size and fails here.
//
// Every ordinary operator new and delete of this program goes through the
// counting ones of CountingHeap.h (which is why this is an executable of its
// own).

#include "CountingHeap.h"
#include "ScratchFile.h"

#include "kalep/DicomData.h"
#include "kalep/Element.h"
#include "kalep/FileReader.h"
#include "kalep/Sequence.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

namespace {

using kalep_test::ByteBuilder;
using kalep_test::ScratchFile;

constexpr std::size_t kValueSize = 64u << 20;
// Elements, items, the file name and the meta values of a small file.
constexpr long long kAllowance = 256 << 10;

// The value's byte at `offset`: varies within a page and from page to page,
// so a misplaced chunk shows.
std::uint8_t patternByte(std::size_t offset) {
    return static_cast<std::uint8_t>(offset * 7 + (offset >> 12) * 13 + (offset >> 20));
}

// Appends the pattern bytes in chunks, so writing the fixture needs no
// buffer of the value's size.
void appendPattern(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "ab");
    ASSERT_NE(file, nullptr) << path;
    std::vector<std::uint8_t> chunk(1 << 20);
    for (std::size_t done = 0; done < kValueSize; done += chunk.size()) {
        for (std::size_t k = 0; k < chunk.size(); ++k) chunk[k] = patternByte(done + k);
        ASSERT_EQ(std::fwrite(chunk.data(), 1, chunk.size(), file), chunk.size());
    }
    ASSERT_EQ(std::fclose(file), 0);
}

// The offset of the first byte that differs from the pattern, or -1.
long long firstWrongByte(const std::uint8_t* bytes) {
    for (std::size_t k = 0; k < kValueSize; ++k) {
        if (bytes[k] != patternByte(k)) return static_cast<long long>(k);
    }
    return -1;
}

struct LargeValueCase {
    const char* name;
    // Everything before the value's bytes; `after` follows them.
    ByteBuilder before;
    ByteBuilder after;
};

std::vector<LargeValueCase> largeValueCases() {
    const auto size = static_cast<std::uint32_t>(kValueSize);
    std::vector<LargeValueCase> cases;
    {
        LargeValueCase c{"ExplicitPixelData", {}, {}};
        c.before.partTen(kalep_test::kExplicitLittle)
            .explicitElement(0x0010, 0x0010, "PN", kalep_test::text("Heap^Test"))
            .explicitLongHeader(0x7FE0, 0x0010, "OW", size);
        cases.push_back(c);
    }
    {
        LargeValueCase c{"ImplicitPixelData", {}, {}};
        c.before.partTen(kalep_test::kImplicitLittle)
            .implicitElement(0x0010, 0x0010, kalep_test::text("Heap^Test"))
            .implicitHeader(0x7FE0, 0x0010, size);
        cases.push_back(c);
    }
    {
        // One fragment after an empty offset table.
        LargeValueCase c{"EncapsulatedFragment", {}, {}};
        c.before.partTen(kalep_test::kJpegLossless)
            .explicitLongHeader(0x7FE0, 0x0010, "OB", kalep_test::kUndefinedLength)
            .itemHeader(0)
            .itemHeader(size);
        c.after.sequenceDelimiter();
        cases.push_back(c);
    }
    return cases;
}

// The bytes of the large value in the data set read.
const std::uint8_t* largeValue(kalep::DicomData& data, int& length) {
    kalep::ElementBase* pixel = data.search(0x7FE0, 0x0010);
    if (pixel == nullptr) return nullptr;
    if (pixel->getSequenceCount() == 0) {
        length = pixel->length();
        return pixel->data();
    }
    kalep::SequenceBase* fragment = pixel->getSequence(static_cast<unsigned>(pixel->getSequenceCount() - 1));
    length = fragment->length();
    return fragment->data();
}

TEST(SingleCopy, FullLoadPeakHeapIsTheValueAndASmallAllowance) {
    // The tag dictionary stays loaded, as in a program that reads many
    // files: what it takes is not the reader's to answer for here.
    const kalep::Element dictionaryKeeper(0x0000, 0x0000);
    for (const LargeValueCase& c : largeValueCases()) {
        SCOPED_TRACE(c.name);
        const ScratchFile file(c.before, std::string("_") + c.name);
        appendPattern(file.path());
        std::FILE* tail = std::fopen(file.c_str(), "ab");
        ASSERT_NE(tail, nullptr);
        ASSERT_EQ(std::fwrite(c.after.data(), 1, c.after.size(), tail), c.after.size());
        ASSERT_EQ(std::fclose(tail), 0);

        kalep::DicomData data;
        kalep::FileReader reader;
        const long long start = kalep_heap::resetPeak();
        reader.open(&data, file.c_str());
        const long long peak = kalep_heap::peak - start;

        int length = 0;
        const std::uint8_t* bytes = largeValue(data, length);
        ASSERT_NE(bytes, nullptr);
        ASSERT_EQ(length, static_cast<int>(kValueSize));
        EXPECT_EQ(firstWrongByte(bytes), -1);
        EXPECT_LE(peak, static_cast<long long>(kValueSize) + kAllowance)
            << "peak heap " << peak << " bytes for a value of " << kValueSize << " bytes";
        // The counter must have seen the value at all, or the bound says nothing.
        EXPECT_GE(peak, static_cast<long long>(kValueSize));
    }
}

}  // namespace
