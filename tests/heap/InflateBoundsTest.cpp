// A deflated data set is read within the memory it inflates to: each read
// runs in a child process whose address space allows what it had plus
// 1.05 times the inflated size and a small allowance. Growing the output by
// copying it into a larger buffer, or copying the values out of it, needs
// about twice that and fails here; so does a deflate bomb that holds more
// than its limit before it is refused.

#include "ByteBuilder.h"
#include "ScratchFile.h"

#include "kalep/DicomData.h"
#include "kalep/Element.h"
#include "kalep/Exception.h"
#include "kalep/FileReader.h"
#include "kalep/OnDemandDicomData.h"
#include "kalep/OnDemandFileReader.h"
#include "kalep/Sequence.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace {

using kalep_test::ByteBuilder;
using kalep_test::ScratchFile;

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

constexpr std::size_t kMiB = std::size_t{1} << 20;
// What a read needs besides the inflated bytes: the compressed input chunk,
// zlib's state, the elements, the file buffer.
constexpr std::size_t kAllowance = 8 * kMiB;

std::uint8_t patternByte(std::size_t offset) {
    return static_cast<std::uint8_t>(offset * 7 + (offset >> 12) * 13 + (offset >> 20));
}

// Writes a deflated file: the meta group, then the raw deflate of `before`,
// `size` bytes from `valueByte` and `after`, compressed in chunks so that
// no buffer of the value's size is needed.
void writeDeflated(const std::string& path, const ByteBuilder& before, std::size_t size,
                   const std::function<std::uint8_t(std::size_t)>& valueByte, const ByteBuilder& after) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    const ByteBuilder meta = ByteBuilder().partTen(kalep_test::kDeflated);
    out.write(reinterpret_cast<const char*>(meta.data()), static_cast<std::streamsize>(meta.size()));
    z_stream stream{};
    ASSERT_EQ(deflateInit2(&stream, 1, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
    std::vector<std::uint8_t> compressed(4 * kMiB);
    auto feed = [&](const std::uint8_t* bytes, std::size_t count, int flush) {
        stream.next_in = const_cast<std::uint8_t*>(bytes);
        stream.avail_in = static_cast<uInt>(count);
        do {
            stream.next_out = compressed.data();
            stream.avail_out = static_cast<uInt>(compressed.size());
            ::deflate(&stream, flush);
            out.write(reinterpret_cast<const char*>(compressed.data()),
                      static_cast<std::streamsize>(compressed.size() - stream.avail_out));
        } while (stream.avail_out == 0 || (flush == Z_FINISH && stream.avail_in > 0));
    };
    feed(before.data(), before.size(), Z_NO_FLUSH);
    std::vector<std::uint8_t> chunk(kMiB);
    for (std::size_t done = 0; done < size; done += chunk.size()) {
        const std::size_t count = std::min(chunk.size(), size - done);
        for (std::size_t k = 0; k < count; ++k) chunk[k] = valueByte(done + k);
        feed(chunk.data(), count, Z_NO_FLUSH);
    }
    feed(after.data(), after.size(), Z_FINISH);
    deflateEnd(&stream);
    ASSERT_TRUE(out.good());
}

long long addressSpaceBytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmSize:", 0) == 0) return std::atoll(line.c_str() + 7) * 1024;
    }
    return -1;
}

// In the child: allows the address space used now plus `more` bytes.
void limitAddressSpace(std::size_t more) {
    const long long now = addressSpaceBytes();
    if (now < 0) std::_Exit(5);
    struct rlimit limit {};
    limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(now) + more;
    if (::setrlimit(RLIMIT_AS, &limit) != 0) std::_Exit(5);
}

// Reads path with the full or the on-demand reader (inflate limit `limit`)
// and returns the data set's pixel data, or throws.
struct Read {
    kalep::DicomData full;
    kalep::OnDemandDicomData onDemand;
    kalep::DicomData* data = nullptr;
    Read(const std::string& path, bool onDemandRead, std::uint64_t limit) {
        if (onDemandRead) {
            kalep::OnDemandFileReader reader;
            reader.setInflateLimit(limit);
            reader.open(onDemand, path.c_str());
            data = &onDemand;
        } else {
            kalep::FileReader reader;
            reader.setInflateLimit(limit);
            reader.open(&full, path.c_str());
            data = &full;
        }
    }
};

class InflateBounds : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        if (kSanitized) GTEST_SKIP() << "an address-space limit does not work under the sanitizers";
    }
};

// A 64 MiB value in a deflated data set: read in 1.05 times its size (plus
// the allowance), and its bytes are right. Copies of its smaller values,
// kept after the data set is gone, do not keep the inflated bytes: the
// same room can be had again.
TEST_P(InflateBounds, ADeflatedDataSetIsHeldOnceWhileReadAndAfter) {
    constexpr std::size_t valueSize = 64 * kMiB;
    static const ScratchFile file = ScratchFile::named("_deflated_large");
    static const bool written = [] {
        ByteBuilder before;
        before.explicitElement(0x0008, 0x0018, "UI", kalep_test::uid(std::string(60, '7')))
            .explicitElement(0x0010, 0x0010, "PN", kalep_test::text("Deflate^Large"))
            .explicitLongHeader(0x0011, 0x1010, "OB", 4000)
            .raw(std::string(4000, 'B'))
            .explicitLongHeader(0x7FE0, 0x0010, "OB", static_cast<std::uint32_t>(valueSize));
        writeDeflated(file.path(), before, valueSize, patternByte,
                      ByteBuilder().explicitElement(0xFFFA, 0xFFFA, "OB", "tail"));
        return true;
    }();
    ASSERT_TRUE(written);
    const bool onDemand = GetParam();
    EXPECT_EXIT(
        {
            limitAddressSpace(valueSize + valueSize / 20 + kAllowance);
            std::vector<std::unique_ptr<kalep::ElementBase>> kept;
            try {
                Read read(file.path(), onDemand, kalep::FileReader::defaultInflateLimit);
                kalep::ElementBase* pixel = read.data->search(0x7FE0, 0x0010);
                if (pixel == nullptr || pixel->length() != static_cast<int>(valueSize)) std::_Exit(2);
                const std::uint8_t* bytes = pixel->data();
                for (std::size_t k = 0; k < valueSize; ++k) {
                    if (bytes[k] != patternByte(k)) {
                        std::fprintf(stderr, "value differs at byte %zu\n", k);
                        std::_Exit(3);
                    }
                }
                if (read.data->getString(0x0010, 0x0010) != "Deflate^Large " ||
                    read.data->search(0xFFFA, 0xFFFA) == nullptr) {
                    std::_Exit(2);
                }
                for (const auto tag : {std::make_pair(0x0008, 0x0018), std::make_pair(0x0011, 0x1010)}) {
                    const kalep::ElementBase* small = read.data->search(tag.first, tag.second);
                    if (small == nullptr) std::_Exit(2);
                    kept.push_back(small->clone());
                }
            } catch (const kalep::Exception& error) {
                std::fprintf(stderr, "%s\n", error.getMessage().c_str());
                std::_Exit(4);
            }
            try {
                std::vector<std::uint8_t> again(valueSize, 1);
                if (again[valueSize - 1] != 1 || kept[1]->length() != 4000 || kept[1]->data()[3999] != 'B') {
                    std::_Exit(2);
                }
            } catch (const std::bad_alloc&) {
                std::fprintf(stderr, "the inflated bytes are still held by the kept copies\n");
                std::_Exit(6);
            }
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

// A bomb (256 MiB of zeros from about 256 KB) against a 32 MiB limit: it is
// refused for the limit, having held no more than the limit, never for
// want of memory.
TEST_P(InflateBounds, ADeflateBombIsRefusedAtItsLimitHoldingNoMore) {
    constexpr std::size_t bombSize = 256 * kMiB;
    constexpr std::uint64_t limit = 32 * kMiB;
    static const ScratchFile file = ScratchFile::named("_deflate_bomb");
    static const bool written = [] {
        ByteBuilder before;
        before.explicitLongHeader(0x7FE0, 0x0010, "OB", static_cast<std::uint32_t>(bombSize));
        writeDeflated(file.path(), before, bombSize, [](std::size_t) { return std::uint8_t{0}; }, ByteBuilder());
        return true;
    }();
    ASSERT_TRUE(written);
    const bool onDemand = GetParam();
    EXPECT_EXIT(
        {
            limitAddressSpace(static_cast<std::size_t>(limit) + limit / 20 + kAllowance);
            try {
                Read read(file.path(), onDemand, limit);
                std::_Exit(2);  // read after all
            } catch (const kalep::Exception& error) {
                const std::string message = error.getMessage();
                const bool atLimit = message.find("上限 33554432 バイトを超えます") != std::string::npos;
                if (!atLimit) std::fprintf(stderr, "%s\n", message.c_str());
                std::_Exit(atLimit ? 0 : 3);
            }
        },
        ::testing::ExitedWithCode(0), "");
}

INSTANTIATE_TEST_SUITE_P(Readers, InflateBounds, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "OnDemand" : "Full";
                         });

}  // namespace
