// An on-demand open holds none of a large value, whatever its tag: the peak
// heap while a sparse file with a 3 GiB private OB value is opened stays
// within a small allowance, and the value's far end still reads right.
//
// Every ordinary operator new and delete of this program goes through the
// counting ones of CountingHeap.h (which is why this is an executable of its
// own).

#include "CountingHeap.h"
#include "ScratchFile.h"

#include "kalep/Element.h"
#include "kalep/OnDemandDicomData.h"
#include "kalep/OnDemandFileReader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

using kalep_test::ByteBuilder;
using kalep_test::ScratchFile;

constexpr std::uint32_t kPrivateLength = 3u << 30;
// Elements, the file name and the meta values of a small file.
constexpr long long kAllowance = 256 << 10;

TEST(OnDemandHeap, ALargePrivateValueStaysInTheFileAtOpen) {
    const kalep::Element dictionaryKeeper(0x0000, 0x0000);
    ByteBuilder head;
    head.partTen(kalep_test::kExplicitLittle)
        .explicitElement(0x0009, 0x0010, "LO", kalep_test::text("KALEP"))
        .explicitLongHeader(0x0009, 0x1010, "OB", kPrivateLength);
    const std::uint64_t valueStart = head.size();
    const ByteBuilder tail = ByteBuilder().explicitElement(0x0009, 0x1011, "LO", "TAIL");

    ScratchFile file;
    head.writeFile(file.path());
    const int fd = ::open(file.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    const off_t valueEnd = static_cast<off_t>(valueStart + kPrivateLength);
    ASSERT_EQ(::pwrite(fd, "LAST", 4, valueEnd - 4), 4);
    ASSERT_EQ(::pwrite(fd, tail.data(), tail.size(), valueEnd), static_cast<ssize_t>(tail.size()));
    ::close(fd);

    kalep::OnDemandDicomData data;
    kalep::OnDemandFileReader reader;
    const long long start = kalep_heap::resetPeak();
    reader.open(data, file.c_str());
    const long long peak = kalep_heap::peak - start;
    EXPECT_LE(peak, kAllowance) << "peak heap " << peak << " bytes";

    const kalep::ElementBase* value = data.search(0x0009, 0x1010);
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(value->valueLength(), kPrivateLength);
    EXPECT_FALSE(value->getValue().isInMemory());
    char last[4] = {};
    EXPECT_EQ(value->readValue(last, kPrivateLength - 4, 4), 4u);
    EXPECT_EQ(std::string(last, 4), "LAST");
    EXPECT_EQ(data.getString(0x0009, 0x1011), "TAIL");
}

}  // namespace
