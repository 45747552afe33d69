// The command's outputs are streamed, not built in memory first: `dump
// --json` and `conv` of a file with one 24 MiB value hold a few pieces of
// it at a time beside the data set (and nothing of it at all when the value
// stays in the file), and what they write is still the whole value. The
// commands run as the kalep program runs them (runDump, runConv).
//
// Every ordinary operator new and delete of this program goes through the
// counting ones of CountingHeap.h (which is why this is an executable of its
// own).

#include "CountingHeap.h"
#include "ScratchFile.h"

#include "ConvCommand.h"
#include "DumpCommand.h"

#include "kalep/kalep.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <ostream>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

namespace {

using kalep_test::ByteBuilder;
using kalep_test::ScratchFile;

constexpr std::size_t kValueSize = 24u << 20;
// Pieces of the value, output and read buffers, the elements of a small
// data set and the names around them.
constexpr long long kAllowance = 4 << 20;

std::uint8_t patternByte(std::size_t offset) {
    return static_cast<std::uint8_t>(offset * 7 + (offset >> 12) * 13 + (offset >> 20));
}

// The bytes an output holds where the value went: some bytes before it (the
// item headers of an encapsulated stream), then the pattern, its byte pairs
// swapped where the value was read from a big-endian file.
struct Expected {
    std::vector<std::uint8_t> prefix;
    bool swappedPairs = false;

    std::uint8_t at(std::size_t k) const {
        if (k < prefix.size()) return prefix[k];
        k -= prefix.size();
        return patternByte(swappedPairs ? k ^ 1 : k);
    }
};

// Writes the fixture: `before`, the value's pattern bytes in chunks (no
// buffer of the value's size), then `after`.
void writeFixture(const std::string& path, const ByteBuilder& before, const ByteBuilder& after) {
    before.writeFile(path);
    std::FILE* file = std::fopen(path.c_str(), "ab");
    ASSERT_NE(file, nullptr) << path;
    std::vector<std::uint8_t> chunk(1 << 20);
    for (std::size_t done = 0; done < kValueSize; done += chunk.size()) {
        for (std::size_t k = 0; k < chunk.size(); ++k) chunk[k] = patternByte(done + k);
        ASSERT_EQ(std::fwrite(chunk.data(), 1, chunk.size(), file), chunk.size());
    }
    ASSERT_EQ(std::fwrite(after.data(), 1, after.size(), file), after.size());
    ASSERT_EQ(std::fclose(file), 0);
}

// An output stream buffer that keeps nothing: it decodes the first
// "InlineBinary" string as it arrives and compares it with the bytes
// expected, so that a bound on the heap is not paid for by keeping the
// output.
class InlineBinaryCheck : public std::streambuf {
public:
    explicit InlineBinaryCheck(const Expected& expected) : expected(expected) {}

    std::size_t decoded = 0;
    long long firstWrong = -1;
    bool closed = false;

protected:
    int_type overflow(int_type c) override {
        if (c != traits_type::eof()) put(static_cast<char>(c));
        return c;
    }
    std::streamsize xsputn(const char* text, std::streamsize count) override {
        for (std::streamsize k = 0; k < count; ++k) put(text[k]);
        return count;
    }

private:
    void put(char c) {
        if (closed) return;
        if (!inside) {
            // After the member's name, on one line or indented: the value's
            // opening quote.
            if (named) {
                inside = c == '"';
                return;
            }
            window += c;
            if (window.size() > marker.size()) window.erase(0, 1);
            named = window == marker;
            return;
        }
        if (c == '"') {
            closed = true;
            return;
        }
        if (c == '=') return;
        static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        bits = bits << 6 | static_cast<std::uint32_t>(alphabet.find(c));
        count += 6;
        if (count >= 8) {
            count -= 8;
            const auto byte = static_cast<std::uint8_t>((bits >> count) & 0xFF);
            if (firstWrong < 0 && byte != expected.at(decoded)) firstWrong = static_cast<long long>(decoded);
            ++decoded;
        }
    }

    const std::string marker = "\"InlineBinary\":";
    const Expected& expected;
    std::string window;
    bool named = false;
    bool inside = false;
    std::uint32_t bits = 0;
    int count = 0;
};

struct LargeValueCase {
    const char* name;
    ByteBuilder before;
    ByteBuilder after;
    // What the InlineBinary of Pixel Data holds.
    Expected stream;
};

std::vector<LargeValueCase> largeValueCases() {
    const auto size = static_cast<std::uint32_t>(kValueSize);
    std::vector<LargeValueCase> cases;
    {
        LargeValueCase c{"NativePixelData", {}, {}, {}};
        c.before.partTen(kalep_test::kExplicitLittle)
            .explicitElement(0x0010, 0x0010, "PN", kalep_test::text("Heap^Test"))
            .explicitLongHeader(0x7FE0, 0x0010, "OW", size);
        cases.push_back(c);
    }
    {
        LargeValueCase c{"EncapsulatedFragment", {}, {}, {}};
        c.before.partTen(kalep_test::kJpegLossless)
            .explicitLongHeader(0x7FE0, 0x0010, "OB", kalep_test::kUndefinedLength)
            .itemHeader(0)
            .itemHeader(size);
        c.after.sequenceDelimiter();
        ByteBuilder headers;
        headers.itemHeader(0).itemHeader(size);
        c.stream.prefix = headers.bytes();
        cases.push_back(c);
    }
    return cases;
}

TEST(StreamedOutput, JsonHoldsPiecesOfTheValueNotTheValueOrItsBase64) {
    const kalep::Element dictionaryKeeper(0x0000, 0x0000);
    for (const LargeValueCase& c : largeValueCases()) {
        const ScratchFile file(std::string(), std::string("_") + c.name);
        writeFixture(file.path(), c.before, c.after);
        for (const bool onDemand : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (onDemand ? " on demand" : " loaded"));
            InlineBinaryCheck check(c.stream);
            std::ostream out(&check);
            std::ostringstream err;
            kalep_tool::DumpOptions options;
            options.files = {file.path()};
            options.json = true;
            options.onDemand = onDemand;
            const long long start = kalep_heap::resetPeak();
            const int status = kalep_tool::runDump(options, out, err);
            const long long peak = kalep_heap::peak - start;

            ASSERT_EQ(status, 0) << err.str();
            EXPECT_TRUE(check.closed);
            EXPECT_EQ(check.decoded, c.stream.prefix.size() + kValueSize);
            EXPECT_EQ(check.firstWrong, -1);
            // Loaded, the data set holds the value once; on demand it stays
            // in the file.
            const long long bound = (onDemand ? 0 : static_cast<long long>(kValueSize)) + kAllowance;
            EXPECT_LE(peak, bound) << "peak heap " << peak << " bytes for a value of " << kValueSize;
        }
    }
}

// The output file's Pixel Data bytes, read back part by part.
long long firstWrongPixelByte(const std::string& path, const Expected& expected) {
    kalep::OnDemandDicomData data;
    kalep::OnDemandFileReader reader;
    reader.open(data, path.c_str());
    const kalep::ElementBase* pixel = data.search(0x7FE0, 0x0010);
    if (pixel == nullptr || pixel->valueLength() != kValueSize) return 0;
    std::vector<std::uint8_t> chunk(1 << 20);
    for (std::size_t done = 0; done < kValueSize; done += chunk.size()) {
        if (pixel->readValue(chunk.data(), done, chunk.size()) != chunk.size()) return static_cast<long long>(done);
        for (std::size_t k = 0; k < chunk.size(); ++k) {
            if (chunk[k] != expected.at(done + k)) return static_cast<long long>(done + k);
        }
    }
    return -1;
}

TEST(StreamedOutput, ConvCopiesPixelDataFromFileToFileInParts) {
    const kalep::Element dictionaryKeeper(0x0000, 0x0000);
    const auto size = static_cast<std::uint32_t>(kValueSize);
    struct Case {
        const char* name;
        ByteBuilder before;
        long long bound;
        Expected pixels;
    };
    std::vector<Case> cases;
    {
        // Pixel data stays in the input and is copied in parts.
        Case c{"LittleEndianOnDemand", {}, kAllowance, {}};
        c.before.partTen(kalep_test::kExplicitLittle)
            .explicitElement(0x0010, 0x0010, "PN", kalep_test::text("Heap^Test"))
            .explicitLongHeader(0x7FE0, 0x0010, "OW", size);
        cases.push_back(std::move(c));
    }
    {
        // Big-endian values stay in the file too, swapped as they are read.
        Case c{"BigEndian", {}, kAllowance, {{}, true}};
        c.before.partTen(kalep_test::kExplicitBig);
        c.before.raw({0x00, 0x10, 0x00, 0x10, 'P', 'N', 0x00, 0x0A}).raw(kalep_test::text("Heap^Test"));
        c.before.raw({0x7F, 0xE0, 0x00, 0x10, 'O', 'W', 0x00, 0x00}).raw({
            static_cast<std::uint8_t>(size >> 24), static_cast<std::uint8_t>(size >> 16),
            static_cast<std::uint8_t>(size >> 8), static_cast<std::uint8_t>(size)});
        cases.push_back(std::move(c));
    }
    for (const Case& c : cases) {
        for (const bool implicitVR : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (implicitVR ? " to implicit" : " to explicit"));
            const ScratchFile input(std::string(), std::string("_") + c.name);
            writeFixture(input.path(), c.before, ByteBuilder());
            const ScratchFile output = ScratchFile::named(std::string("_") + c.name + "_out");

            kalep_tool::ConvOptions options;
            options.input = input.path();
            options.output = output.path();
            options.implicitVR = implicitVR;
            std::ostringstream err;
            const long long start = kalep_heap::resetPeak();
            const int status = kalep_tool::runConv(options, err);
            const long long peak = kalep_heap::peak - start;

            ASSERT_EQ(status, 0) << err.str();
            EXPECT_EQ(firstWrongPixelByte(output.path(), c.pixels), -1);
            EXPECT_LE(peak, c.bound) << "peak heap " << peak << " bytes for a value of " << kValueSize;
        }
    }
}

// A data set held in memory is written into the file from its own bytes:
// the writer adds its block, never a copy of the output.
TEST(StreamedOutput, WritingALoadedDataSetIntoAFileAddsNoCopy) {
    const kalep::Element dictionaryKeeper(0x0000, 0x0000);
    ByteBuilder before;
    before.partTen(kalep_test::kExplicitLittle)
        .explicitElement(0x0010, 0x0010, "PN", kalep_test::text("Heap^Test"))
        .explicitLongHeader(0x7FE0, 0x0010, "OW", static_cast<std::uint32_t>(kValueSize));
    const ScratchFile input(std::string(), "_input");
    writeFixture(input.path(), before, ByteBuilder());
    kalep::DicomData data;
    kalep::FileReader reader;
    reader.open(&data, input.c_str());

    const ScratchFile output = ScratchFile::named("_out");
    for (const int implicitVR : {0, 1}) {
        SCOPED_TRACE(implicitVR);
        std::FILE* file = std::fopen(output.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        kalep::FileWriter writer;
        writer.setImplicitVR(implicitVR);
        writer.setTransferSyntaxUid(implicitVR != 0 ? kalep_test::kImplicitLittle : kalep_test::kExplicitLittle);
        const long long start = kalep_heap::resetPeak();
        writer.write(&data, file);
        const long long peak = kalep_heap::peak - start;
        ASSERT_EQ(std::fclose(file), 0);

        EXPECT_EQ(firstWrongPixelByte(output.path(), Expected()), -1);
        EXPECT_LE(peak, kAllowance) << "peak heap " << peak << " bytes for a value of " << kValueSize;
    }
}

}  // namespace
