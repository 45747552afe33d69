// ByteBlock: a growable block of bytes, shared by reference count.

#include "kalep/model/ByteBlock.h"

#include <cstdlib>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace kalep {

namespace {

#if defined(__linux__)
// Rounds up to whole pages: with 4096-byte pages, 1 gives 4096 and 4097 gives 8192. A count within
// a page of the largest size_t wraps to a small result, which reserve() tests for.
std::size_t pageRounded(std::size_t count) {
    static const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    return (count + page - 1) / page * page;
}
#endif

}  // namespace

ByteBlock::~ByteBlock() {
#if defined(__linux__)
    if (start != nullptr) {
        ::munmap(start, room);
    }
#else
    std::free(start);
#endif
}

bool ByteBlock::reserve(std::size_t capacity) {
    if (capacity <= room) {
        return true;
    }
#if defined(__linux__)
    // Whole pages; mremap moves the pages themselves, never their bytes.
    const std::size_t grown = pageRounded(capacity);
    if (grown < capacity) {
        return false;
    }
    // The mapping may move to another address, so pointers taken from bytes() or writableBytes()
    // before a growing call must be fetched again.
    void* moved = start == nullptr
                      ? ::mmap(nullptr, grown, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)
                      : ::mremap(start, room, grown, MREMAP_MAYMOVE);
    // MAP_FAILED is not null. A failed mremap leaves the old mapping in place, and start and room
    // still describe it.
    if (moved == MAP_FAILED) {
        return false;
    }
    start = static_cast<std::uint8_t*>(moved);
    room = grown;
#else
    // A failed realloc keeps the old memory, so start must not be overwritten before the test.
    void* moved = std::realloc(start, capacity);
    if (moved == nullptr) {
        return false;
    }
    start = static_cast<std::uint8_t*>(moved);
    room = capacity;
#endif
    return true;
}

void ByteBlock::shrinkToSize() {
#if defined(__linux__)
    // At least one page stays, so that the block always has an address.
    const std::size_t kept = pageRounded(filled > 0 ? filled : 1);
    // room changes only once the tail is unmapped, because the destructor and mremap pass it on as
    // the length of the mapping.
    if (start != nullptr && kept < room && ::munmap(start + kept, room - kept) == 0) {
        room = kept;
    }
#else
    if (start != nullptr && filled > 0 && filled < room) {
        if (void* moved = std::realloc(start, filled)) {
            start = static_cast<std::uint8_t*>(moved);
            room = filled;
        }
    }
#endif
}

void ByteBlock::release(const ByteBlock* block) {
    // fetch_sub gives the count before the drop, so 1 means this was the last reference.
    // Acquire-release ordering makes other threads' earlier use of the block happen before the
    // delete.
    if (block != nullptr && block->references.fetch_sub(1, std::memory_order_acq_rel) <= 1) {
        delete block;
    }
}

// A new block starts with a count of 1, which the returned reference takes over without calling
// acquire().
ByteBlockRef ByteBlockRef::make() { return ByteBlockRef(new ByteBlock()); }

ByteBlockRef::ByteBlockRef(const ByteBlockRef& other) : block(other.block) {
    if (block != nullptr) {
        block->acquire();
    }
}

ByteBlockRef& ByteBlockRef::operator=(const ByteBlockRef& other) {
    // Raise first, then release: assigning a reference to itself is harmless.
    if (other.block != nullptr) {
        other.block->acquire();
    }
    ByteBlock::release(block);
    block = other.block;
    return *this;
}

ByteBlockRef::~ByteBlockRef() { ByteBlock::release(block); }

void ByteBlockRef::reset() {
    ByteBlock::release(block);
    block = nullptr;
}

}  // namespace kalep
