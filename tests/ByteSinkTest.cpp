// ByteSink: a file sink, a memory sink and a counting sink given the same
// appends and extends end with the same bytes (and count), in order, however
// the pieces fall around the block size; a file that refuses bytes is a
// failed write.

#include "ScratchFile.h"

#include "kalep/io/ByteSink.h"
#include "kalep/Exception.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using kalep::ByteSink;
using kalep_test::readWholeFile;
constexpr std::size_t block = ByteSink::blockSize;

// One step: append `size` bytes, or extend by `size`, fill, and give back
// `unused` of them.
struct Step {
    bool extend;
    std::size_t size;
    std::size_t unused;
};

// Runs steps on sink; returns the bytes the steps meant to leave behind. The
// bytes count on from `next`, so a piece out of order shows.
std::string run(ByteSink& sink, const std::vector<Step>& steps) {
    std::string expected;
    unsigned char next = 0;
    for (const Step& step : steps) {
        std::string piece(step.size, '\0');
        for (char& c : piece) c = static_cast<char>(next++);
        if (!step.extend) {
            sink.append(piece.data(), piece.size());
            expected += piece;
        } else if (!sink.isCounter()) {
            // extend() gives at most maxExtend() bytes at a time.
            const std::size_t size = std::min(step.size, sink.maxExtend());
            const std::size_t unused = std::min(step.unused, size);
            std::uint8_t* target = sink.extend(size);
            std::copy(piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(size), target);
            sink.shrink(unused);
            expected += piece.substr(0, size - unused);
        } else {
            sink.addCount(step.size - step.unused);
            expected += piece.substr(0, step.size - step.unused);
        }
    }
    return expected;
}

TEST(ByteSink, FileMemoryAndCountingSinksAgreeWhereverPiecesMeetTheBufferSize) {
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"small pieces only", {{false, 4, 0}, {false, 2, 0}, {false, 8, 0}}},
        {"small pieces that fill several blocks", std::vector<Step>(3 * block / 6 + 5, Step{false, 6, 0})},
        {"a block-sized value after header bytes", {{false, 8, 0}, {false, block, 0}, {false, 8, 0}}},
        {"values just under and over a block", {{false, block - 1, 0}, {false, 1, 0}, {false, block + 1, 0}}},
        {"a value of many blocks", {{false, 12, 0}, {false, 5 * block + 3, 0}, {false, 4, 0}}},
        {"extends filled wholly and in part", {{false, 10, 0}, {true, block, 0}, {true, block, 100}, {false, 3, 0}}},
        {"an extend that fills the rest of a block", {{false, block - 16, 0}, {true, 16, 0}, {true, 16, 16}}},
    };
    // The full block, and the small buffer a writer sizes for a small file.
    for (const std::size_t bufferSize : {block, std::size_t(100)})
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + ", buffer " + std::to_string(bufferSize));
        kalep_test::ScratchFile scratch = kalep_test::ScratchFile::named(".bin");
        std::FILE* file = std::fopen(scratch.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        std::string expected;
        std::uint64_t fileCount = 0;
        {
            ByteSink sink(file, bufferSize);
            expected = run(sink, c.steps);
            sink.flush();
            fileCount = sink.size();
        }
        ASSERT_EQ(0, std::fclose(file));

        EXPECT_EQ(expected, readWholeFile(scratch.path()));
        EXPECT_EQ(expected.size(), fileCount);

        std::vector<std::uint8_t> memory;
        ByteSink memorySink(memory);
        const std::string expectedInMemory = run(memorySink, c.steps);
        ByteSink counter;
        run(counter, c.steps);
        EXPECT_EQ(expectedInMemory, std::string(memory.begin(), memory.end()));
        EXPECT_EQ(expectedInMemory.size(), memorySink.size());
        EXPECT_EQ(expectedInMemory.size(), counter.size());
        // Where extend() gives the same pieces, the sinks hold the same bytes.
        if (bufferSize == block) {
            EXPECT_EQ(expected, expectedInMemory);
        }
    }
}

TEST(ByteSink, AFileThatTakesNoBytesIsAFailedWrite) {
    if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    std::FILE* file = std::fopen("/dev/full", "wb");
    ASSERT_NE(file, nullptr);
    std::setvbuf(file, nullptr, _IONBF, 0);
    const std::string large(2 * block, 'x');
    std::string message;
    {
        ByteSink sink(file);
        sink.append("abcd", 4);  // buffered: nothing fails yet
        try {
            sink.append(large.data(), large.size());
        } catch (const kalep::Exception& e) {
            message = e.getMessage();
        }
    }
    std::fclose(file);
    EXPECT_EQ("ファイル書き込みに失敗", message);
}

}  // namespace
