// Value storage: the shared, never-modified in-memory buffers, and the one
// clamping rule for partial reads that every value holder (MemoryValue, an
// element, an item, a value left in its file) keeps.

#include "kalep/model/ByteBlock.h"
#include "kalep/DicomFile.h"
#include "kalep/Exception.h"
#include "kalep/Element.h"
#include "kalep/FileBackedValue.h"
#include "kalep/Sequence.h"
#include "kalep/ValueStorage.h"
#include "ScratchFile.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using kalep::MemoryValue;
using kalep::SharedBuffer;
using kalep::SharedBufferRef;

// Bytes whose value tells their position, so a read from the wrong offset shows.
std::vector<std::uint8_t> patternBytes(int count) {
    std::vector<std::uint8_t> bytes;
    for (int i = 0; i < count; ++i) bytes.push_back(static_cast<std::uint8_t>((i * 7 + 3) & 0xFF));
    return bytes;
}

struct PartCase {
    int offset;
    int count;
    int expected;
};

// The same value, of valueLength pattern bytes, held four ways.
using GetPart = std::function<int(void*, int, int)>;

// Runs the cases against one holder: the returned count, the bytes copied
// and, for a refused request, a buffer left exactly as it was.
void checkClamping(const std::string& holder, const GetPart& getPart, int valueLength,
                   const std::vector<PartCase>& cases) {
    const std::vector<std::uint8_t> value = patternBytes(valueLength);
    for (const PartCase& c : cases) {
        SCOPED_TRACE(holder + ": getPart(buf, " + std::to_string(c.offset) + ", " +
                     std::to_string(c.count) + ")");
        std::vector<std::uint8_t> buffer(16, 0xEE);
        const int got = getPart(buffer.data(), c.offset, c.count);
        ASSERT_EQ(got, c.expected);
        for (int i = 0; i < got; ++i) {
            EXPECT_EQ(buffer[static_cast<std::size_t>(i)], value[static_cast<std::size_t>(c.offset + i)])
                << "byte " << i;
        }
        for (std::size_t i = static_cast<std::size_t>(got); i < buffer.size(); ++i) {
            EXPECT_EQ(buffer[i], 0xEE) << "byte " << i << " written beyond the part";
        }
    }
}

using kalep_test::ScratchFile;

void checkAllHolders(int valueLength, const std::vector<PartCase>& cases) {
    const std::vector<std::uint8_t> value = patternBytes(valueLength);

    const MemoryValue memory(value.data(), valueLength);
    EXPECT_EQ(memory.size(), valueLength);
    checkClamping("MemoryValue", [&](void* b, int o, int n) { return memory.getPart(b, o, n); },
                  valueLength, cases);

    const kalep::Element element(0x7FE0, 0x0010, value.data(), valueLength);
    EXPECT_EQ(element.length(), valueLength);
    EXPECT_EQ(element.size(), valueLength);
    checkClamping("Element", [&](void* b, int o, int n) { return element.getPart(b, o, n); },
                  valueLength, cases);

    const kalep::Sequence item(value.data(), valueLength);
    EXPECT_EQ(item.length(), valueLength);
    checkClamping("Sequence", [&](void* b, int o, int n) { return item.getPart(b, o, n); },
                  valueLength, cases);

    // The value lies at offset 8 of a file that goes on after it: requests
    // are clamped to the value, not to the file.
    std::vector<std::uint8_t> fileBytes(8 + value.size() + 64, 0x66);
    std::fill_n(fileBytes.begin(), 8, 0x55);
    std::copy(value.begin(), value.end(), fileBytes.begin() + 8);
    const ScratchFile scratch(fileBytes);
    kalep::DicomFile file(scratch.c_str());
    kalep::Element fileElement(0x7FE0, 0x0010);
    fileElement.setFileValue(&file, 8, valueLength);
    EXPECT_EQ(fileElement.length(), valueLength);
    checkClamping("file-backed Element",
                  [&](void* b, int o, int n) { return fileElement.getPart(b, o, n); }, valueLength,
                  cases);
    EXPECT_FALSE(fileElement.getValue().isInMemory()) << "getPart must not load the value";
}

TEST(ValueStorageTest, PartialReadsOfATenByteValueAreClampedToTheValue) {
    checkAllHolders(10, {{0, 3, 3},
                         {0, 10, 10},
                         {0, 15, 10},
                         {7, 3, 3},
                         {9, 3, 1},
                         {10, 5, 0},
                         {30, 1, 0},
                         {-1, 3, 0},
                         {INT_MIN, 3, 0},
                         {0, 0, 0},
                         {2, -4, 0}});
}

TEST(ValueStorageTest, PartialReadsOfA476ByteValueAreClampedToTheValue) {
    checkAllHolders(476, {{0, 16, 16},
                          {460, 16, 16},
                          {473, 3, 3},
                          {474, 3, 2},
                          {475, 3, 1},
                          {476, 3, 0},
                          {500, 1, 0},
                          {-1, 3, 0}});
}

TEST(ValueStorageTest, BuffersFromBytesHaveEvenLengthWithAZeroPadByte) {
    struct Case {
        std::vector<std::uint8_t> input;
        std::vector<std::uint8_t> stored;
    };
    const Case cases[] = {
        {{0x61, 0x62, 0x63}, {0x61, 0x62, 0x63, 0x00}},
        {{0x61, 0x62, 0x63, 0x64}, {0x61, 0x62, 0x63, 0x64}},
        {{0xFF}, {0xFF, 0x00}},
        {{}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("input of " + std::to_string(c.input.size()) + " bytes");
        const MemoryValue value(c.input.data(), static_cast<int>(c.input.size()));
        ASSERT_EQ(value.size(), static_cast<int>(c.stored.size()));
        ASSERT_NE(value.data(), nullptr);
        EXPECT_EQ(std::vector<std::uint8_t>(value.data(), value.data() + value.size()), c.stored);
        EXPECT_TRUE(value.isInMemory());
    }
}

// Short values are kept inside the buffer object and long ones apart; at
// every length around that limit, made from bytes or filled in place, the
// value keeps its bytes and its pad, and copies share the same bytes.
TEST(ValueStorageTest, ValuesOfEveryLengthAroundTheInlineLimitKeepTheirBytes) {
    for (int count = 0; count <= 70; ++count) {
        SCOPED_TRACE("count " + std::to_string(count));
        const std::vector<std::uint8_t> bytes = patternBytes(count);
        std::vector<std::uint8_t> stored = bytes;
        if (count % 2 != 0) stored.push_back(0x00);

        const MemoryValue copied(bytes.data(), count);
        MemoryValue filled;
        std::uint8_t* target = filled.allocate(static_cast<std::uint32_t>(count));
        std::copy(bytes.begin(), bytes.end(), target);
        for (const MemoryValue* value : {&copied, static_cast<const MemoryValue*>(&filled)}) {
            ASSERT_EQ(value->valueLength(), stored.size());
            EXPECT_EQ(std::vector<std::uint8_t>(value->data(), value->data() + stored.size()), stored);
            const std::unique_ptr<kalep::ValueStorage> clone = value->clone();
            EXPECT_EQ(clone->data(), value->data());
        }
        EXPECT_EQ(filled.data(), target);
    }
    MemoryValue tooLong;
    EXPECT_THROW(tooLong.allocate(0xFFFFFFFFu), kalep::Exception);
}

TEST(ValueStorageTest, ABufferKeepsItsOwnCopyOfTheBytes) {
    std::vector<std::uint8_t> source = {1, 2, 3, 4};
    MemoryValue value(source.data(), 4);
    source.assign(4, 9);
    EXPECT_EQ(std::vector<std::uint8_t>(value.data(), value.data() + 4),
              (std::vector<std::uint8_t>{1, 2, 3, 4}));
}

TEST(ValueStorageTest, ANegativeCountMakesAnEmptyBuffer) {
    const std::uint8_t bytes[] = {1, 2};
    const MemoryValue value(bytes, -2);
    EXPECT_EQ(value.size(), 0);
    EXPECT_NE(value.data(), nullptr);
}

TEST(ValueStorageTest, AClonedMemoryValueSharesTheBufferAndNewBytesLeaveTheSourceAlone) {
    const std::uint8_t first[] = {0x10, 0x20, 0x30, 0x40};
    MemoryValue source(first, 4);
    const std::uint8_t* sourceBytes = source.data();

    std::unique_ptr<kalep::ValueStorage> copy = source.clone();
    ASSERT_TRUE(copy->isInMemory());
    EXPECT_EQ(copy->data(), sourceBytes) << "a clone must share, not copy, the bytes";
    EXPECT_EQ(copy->size(), 4);

    auto* copyValue = dynamic_cast<MemoryValue*>(copy.get());
    ASSERT_NE(copyValue, nullptr);
    const std::uint8_t second[] = {0xAA, 0xBB};
    copyValue->assign(second, 2);

    EXPECT_NE(copyValue->data(), sourceBytes);
    EXPECT_EQ(copyValue->size(), 2);
    EXPECT_EQ(copyValue->data()[0], 0xAA);
    EXPECT_EQ(source.data(), sourceBytes);
    ASSERT_EQ(source.size(), 4);
    EXPECT_EQ(std::vector<std::uint8_t>(source.data(), source.data() + 4),
              std::vector<std::uint8_t>(first, first + 4));
}

// Values sliced from a block share its bytes in place, and the block lives
// as long as any of them (or their clones) does, however the one who filled
// it lets go first (a use after free shows under the sanitizers).
TEST(ValueStorageTest, SlicesShareTheirBlockAndKeepItAlive) {
    std::unique_ptr<kalep::ValueStorage> survivor;
    std::vector<MemoryValue> slices(3);
    const std::vector<std::uint8_t> pattern = patternBytes(3 * 4096 + 100);
    {
        kalep::ByteBlockRef block = kalep::ByteBlockRef::make();
        ASSERT_TRUE(block->reserve(10));
        // Growing keeps what was filled, and the room stays writable.
        block->writableBytes()[0] = pattern[0];
        block->setSize(1);
        ASSERT_TRUE(block->reserve(pattern.size()));
        ASSERT_GE(block->capacity(), pattern.size());
        EXPECT_EQ(block->bytes()[0], pattern[0]);
        std::copy(pattern.begin(), pattern.end(), block->writableBytes());
        block->setSize(pattern.size());
        block->shrinkToSize();
        ASSERT_GE(block->capacity(), pattern.size());

        const struct {
            std::size_t offset;
            std::uint32_t count;
        } parts[] = {{0, 64}, {4094, 4100}, {pattern.size() - 40, 40}};
        for (std::size_t k = 0; k < slices.size(); ++k) {
            slices[k].assignSlice(*block.get(), parts[k].offset, parts[k].count);
            EXPECT_EQ(slices[k].data(), block->bytes() + parts[k].offset) << "a slice must not copy";
            EXPECT_EQ(slices[k].valueLength(), parts[k].count);
        }
        survivor = slices[1].clone();
        EXPECT_EQ(survivor->data(), slices[1].data());
    }
    // The block's own reference is gone; the slices still read it.
    EXPECT_EQ(std::vector<std::uint8_t>(slices[0].data(), slices[0].data() + 64),
              std::vector<std::uint8_t>(pattern.begin(), pattern.begin() + 64));
    EXPECT_EQ(std::vector<std::uint8_t>(slices[2].data(), slices[2].data() + 40),
              std::vector<std::uint8_t>(pattern.end() - 40, pattern.end()));
    std::uint8_t part[8] = {};
    // Reads stop at the slice's end, not at the block's.
    EXPECT_EQ(slices[1].getPart(part, 4096, 8), 4);
    EXPECT_EQ(std::vector<std::uint8_t>(part, part + 4),
              std::vector<std::uint8_t>(pattern.begin() + 4094 + 4096, pattern.begin() + 4094 + 4100));
    slices.clear();
    ASSERT_EQ(survivor->size(), 4100);
    EXPECT_EQ(std::vector<std::uint8_t>(survivor->data(), survivor->data() + 4100),
              std::vector<std::uint8_t>(pattern.begin() + 4094, pattern.begin() + 4094 + 4100));
}

TEST(ValueStorageTest, ReferencesCountTheirSharersAndFreeTheBufferWithTheLast) {
    SharedBufferRef first;
    const std::uint8_t bytes[] = {1, 2, 3, 4};
    first.assign(bytes, 4);
    const SharedBuffer* buffer = first.getBuffer();
    EXPECT_EQ(buffer->getReferenceCount(), 1);
    {
        const SharedBufferRef second(first);
        EXPECT_EQ(second.getBuffer(), buffer);
        EXPECT_EQ(buffer->getReferenceCount(), 2);

        SharedBufferRef third;
        third = second;
        EXPECT_EQ(third.getBuffer(), buffer);
        EXPECT_EQ(buffer->getReferenceCount(), 3);

        // Self-assignment raises before it releases, so the buffer survives.
        const SharedBufferRef& alias = third;
        third = alias;
        EXPECT_EQ(third.getBuffer(), buffer);
        EXPECT_EQ(buffer->getReferenceCount(), 3);
        EXPECT_EQ(third.getBytes()[3], 4);

        // Assigning new bytes gives up this reference's share.
        third.assign(bytes, 2);
        EXPECT_NE(third.getBuffer(), buffer);
        EXPECT_EQ(buffer->getReferenceCount(), 2);
    }
    EXPECT_EQ(buffer->getReferenceCount(), 1);
    EXPECT_EQ(first.getLength(), 4);

    // Self-assignment of the only reference must not free the buffer it holds.
    const SharedBufferRef& self = first;
    first = self;
    EXPECT_EQ(first.getBuffer(), buffer);
    EXPECT_EQ(buffer->getReferenceCount(), 1);
    EXPECT_EQ(first.getBytes()[0], 1);
    // Releasing the last reference frees the buffer; the sanitizer and
    // valgrind runs see a double free or a leak here.
}

TEST(ValueStorageTest, DefaultReferencesShareTheOneEmptyBuffer) {
    const SharedBufferRef first;
    const SharedBuffer* empty = first.getBuffer();
    const int before = empty->getReferenceCount();
    {
        const SharedBufferRef second;
        const MemoryValue value;
        EXPECT_EQ(second.getBuffer(), empty);
        EXPECT_EQ(value.data(), first.getBytes());
        EXPECT_EQ(empty->getReferenceCount(), before + 2);
        EXPECT_EQ(value.size(), 0);
        EXPECT_NE(value.data(), nullptr);
    }
    EXPECT_EQ(empty->getReferenceCount(), before);
    EXPECT_EQ(empty->getLength(), 0);
}

TEST(ValueStorageTest, ClearingAMemoryValueEmptiesItAndReleasesItsShare) {
    const std::uint8_t bytes[] = {1, 2, 3, 4, 5, 6};
    MemoryValue value(bytes, 6);
    const std::unique_ptr<kalep::ValueStorage> copy = value.clone();
    value.clear();
    EXPECT_EQ(value.size(), 0);
    EXPECT_TRUE(value.isInMemory());
    EXPECT_NE(value.data(), nullptr);
    std::uint8_t buffer[2] = {0xEE, 0xEE};
    EXPECT_EQ(value.getPart(buffer, 0, 2), 0);
    EXPECT_EQ(buffer[0], 0xEE);
    // The clone still holds the old bytes.
    ASSERT_EQ(copy->size(), 6);
    EXPECT_EQ(copy->data()[5], 6);
}

TEST(ValueStorageTest, TheEmptyFileBackedValueHoldsAndReadsNothing) {
    kalep::FileBackedValue empty;
    std::uint8_t buffer[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    for (const PartCase& c : std::vector<PartCase>{{0, 4, 0}, {0, 0, 0}, {-1, 4, 0}, {3, 1, 0}}) {
        EXPECT_EQ(empty.getPart(buffer, c.offset, c.count), 0);
    }
    EXPECT_EQ(buffer[0], 0xEE);
    EXPECT_EQ(empty.size(), 0);
    EXPECT_EQ(empty.data(), nullptr);
    EXPECT_FALSE(empty.isInMemory());

    empty.clear();
    EXPECT_EQ(empty.size(), 0);
    EXPECT_FALSE(empty.hasFile());

    const std::unique_ptr<kalep::ValueStorage> copy = empty.clone();
    EXPECT_EQ(copy->size(), 0);
    EXPECT_EQ(copy->data(), nullptr);
    EXPECT_FALSE(copy->isInMemory());
    EXPECT_NE(dynamic_cast<kalep::FileBackedValue*>(copy.get()), nullptr);
}

// A value that claims nearly 2 GiB far into its file: a part near its end
// lies beyond any position a 32-bit offset can name, so nothing is read
// (and the offset arithmetic must not overflow).
TEST(ValueStorageTest, AFileBackedPartBeyondThe32BitRangeReadsNothing) {
    const ScratchFile scratch(patternBytes(64));
    kalep::DicomFile file(scratch.c_str());
    const kalep::FileBackedValue value(&file, 1000, INT_MAX);
    std::uint8_t buffer[8] = {};
    EXPECT_EQ(value.size(), INT_MAX);
    EXPECT_EQ(value.getPart(buffer, INT_MAX - 8, 4), 0);
    EXPECT_EQ(value.getPart(buffer, INT_MAX - 1000, 4), 0);
    const kalep::FileBackedValue nearStart(&file, 0, INT_MAX);
    EXPECT_EQ(nearStart.getPart(buffer, 60, 8), 4);
}

}  // namespace

// Data sets that have nothing in common still share the one empty buffer
// every new value starts with, and a copy shares its value's bytes: building,
// copying and dropping values on several threads must keep every count exact
// (a lost update frees a buffer that is still in use).
TEST(SharedBufferThreads, IndependentValuesOnSeveralThreadsKeepTheirBytes) {
    const int emptyReferences = kalep::SharedBufferRef().getBuffer()->getReferenceCount();
    kalep::SharedBufferRef shared;
    shared.assign("SHARED", 6);
    const int sharedReferences = shared.getBuffer()->getReferenceCount();
    constexpr int threadCount = 8;
    constexpr int rounds = 5000;
    std::vector<int> wrongValues(threadCount, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t) {
        threads.emplace_back([t, &wrongValues, &shared] {
            for (int round = 0; round < rounds; ++round) {
                kalep::Sequence item;
                kalep::Element name(0x0010, 0x0010);
                name.setString("Doe^Jane");
                item.addElement(name);
                const kalep::Element copy(name);
                kalep::Element empty(0x0010, 0x0020);
                item.addElement(empty);
                const kalep::SharedBufferRef alsoShared(shared);
                if (copy.getString() != "Doe^Jane" || item.getString(0x0010, 0x0010) != "Doe^Jane" ||
                    alsoShared.getLength() != 6) {
                    ++wrongValues[t];
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(wrongValues, std::vector<int>(threadCount, 0));
    EXPECT_EQ(kalep::SharedBufferRef().getBuffer()->getReferenceCount(), emptyReferences);
    EXPECT_EQ(shared.getBuffer()->getReferenceCount(), sharedReferences);
}
