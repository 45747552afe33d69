#pragma once
// ByteBlock: bytes that one writer fills while the block grows, then shared
// read-only by reference count; values refer to slices of it instead of
// copies. On Linux the block is an anonymous mapping that grows with mremap,
// so growing neither zero-fills nor copies, and pages that were never
// written take no memory.

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace kalep {

class ByteBlock {
public:
    ByteBlock(const ByteBlock&) = delete;
    ByteBlock& operator=(const ByteBlock&) = delete;

    // Room for at least capacity bytes, the filled ones kept; false when the
    // memory cannot be had (the block is then as it was).
    bool reserve(std::size_t capacity);
    // Gives back the room beyond size().
    void shrinkToSize();

    // The bytes: writable while the block is filled, before it is shared.
    std::uint8_t* writableBytes() { return start; }
    const std::uint8_t* bytes() const { return start; }
    std::size_t capacity() const { return room; }
    // How many bytes have been filled; at most capacity().
    std::size_t size() const { return filled; }
    void setSize(std::size_t count) { filled = count; }

    // One more reference; release drops one and frees the block with the last.
    void acquire() const { references.fetch_add(1, std::memory_order_relaxed); }
    static void release(const ByteBlock* block);

private:
    friend class ByteBlockRef;
    ByteBlock() = default;
    ~ByteBlock();

    std::uint8_t* start = nullptr;
    std::size_t room = 0;
    std::size_t filled = 0;
    mutable std::atomic<int> references{1};
};

// A counted reference to a ByteBlock; make() creates a new empty block.
class ByteBlockRef {
public:
    ByteBlockRef() = default;
    static ByteBlockRef make();
    ByteBlockRef(const ByteBlockRef& other);
    ByteBlockRef& operator=(const ByteBlockRef& other);
    ~ByteBlockRef();

    ByteBlock* get() const { return block; }
    ByteBlock* operator->() const { return block; }
    explicit operator bool() const { return block != nullptr; }
    // Drops the reference.
    void reset();

private:
    explicit ByteBlockRef(ByteBlock* block) : block(block) {}
    ByteBlock* block = nullptr;
};

}  // namespace kalep
