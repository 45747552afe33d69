#pragma once
// The value bytes of an element or an item live behind ValueStorage, so that a
// value can sit in memory (MemoryValue) or stay in a file (FileBackedValue).
// In-memory bytes are kept in reference-counted, never-modified SharedBuffers,
// so copying an element or an item never copies value bytes. The counts are
// atomic: data sets on different threads, and copies sharing bytes across
// threads, are safe (changing one value from two threads at once is not).

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace kalep {

// An immutable byte buffer shared by reference count. It always has even
// length: an odd count gains one trailing 0x00 byte.
class SharedBuffer {
public:
    // A copy of count bytes (zeros when bytes is null).
    SharedBuffer(const void* bytes, int count);
    // count bytes left for the one who made the buffer to fill through
    // writableBytes() before anyone else refers to it; only the pad byte of
    // an odd count is set. count must be at most 0xFFFFFFFE.
    explicit SharedBuffer(std::uint32_t count);
    SharedBuffer(const SharedBuffer&) = delete;
    SharedBuffer& operator=(const SharedBuffer&) = delete;

    // The bytes; writable only while the buffer is filled, before it is shared.
    const std::uint8_t* getBytes() const { return heapBytes ? heapBytes.get() : localBytes; }
    std::uint8_t* writableBytes() { return heapBytes ? heapBytes.get() : localBytes; }
    // The length, at most INT_MAX; byteLength() is exact.
    int getLength() const;
    std::uint32_t byteLength() const { return length; }
    int getReferenceCount() const { return referenceCount.load(std::memory_order_relaxed); }

    // Adds one reference. The count is atomic: copies that share bytes, and
    // the one empty buffer every new value refers to, are used from any thread.
    void acquire() { referenceCount.fetch_add(1, std::memory_order_relaxed); }
    // Drops one reference; frees the buffer when none is left.
    static void release(SharedBuffer* buffer);

private:
    ~SharedBuffer() = default;

    // Most values are a few bytes (codes, dates, numbers): those live in the
    // buffer object itself, which saves an allocation per value.
    static constexpr std::size_t localCapacity = 32;

    std::unique_ptr<std::uint8_t[]> heapBytes;
    std::uint32_t length;
    std::atomic<int> referenceCount;
    std::uint8_t localBytes[localCapacity];
};

// A counted reference to a SharedBuffer. Default construction refers to the
// process-wide empty buffer.
class SharedBufferRef {
public:
    SharedBufferRef();
    // Another reference to the same buffer.
    SharedBufferRef(const SharedBufferRef& other);
    SharedBufferRef& operator=(const SharedBufferRef& other);
    ~SharedBufferRef();

    // Refers to a new buffer made from (bytes, count).
    void assign(const void* bytes, int count);
    // Refers to a new buffer of count bytes and returns them for filling.
    std::uint8_t* allocate(std::uint32_t count);

    // The buffer's bytes and length, and the buffer itself.
    const std::uint8_t* getBytes() const { return buffer->getBytes(); }
    int getLength() const { return buffer->getLength(); }
    std::uint32_t byteLength() const { return buffer->byteLength(); }
    const SharedBuffer* getBuffer() const { return buffer; }

private:
    SharedBuffer* buffer;
};

class ValueStorage {
public:
    // Empties the value.
    virtual void clear() = 0;
    // The length in bytes, at most INT_MAX; valueLength() is exact.
    virtual int size() const;
    virtual std::uint32_t valueLength() const = 0;
    // Copies up to count bytes starting at offset; 0 when offset < 0 or
    // offset >= size(). A file-backed value may deliver fewer bytes.
    virtual int getPart(void* buffer, int offset, int count) const;
    // The same for any offset and count: 0 when offset >= valueLength().
    virtual std::size_t readValue(void* buffer, std::uint64_t offset, std::size_t count) const = 0;
    // The bytes when the value is held in memory, null otherwise.
    virtual const std::uint8_t* data() const = 0;
    virtual bool isInMemory() const = 0;
    // The path of the file the value still lies in; null for a value that
    // needs no file.
    virtual const std::string* backingFilePath() const;
    // Whether the whole value can be read now: always for a value in
    // memory; for one in a file, while the file is as it was read.
    virtual bool isReadable() const;
    virtual ~ValueStorage() = default;
    virtual std::unique_ptr<ValueStorage> clone() const = 0;
};

// A value held in memory, in a shared buffer.
class MemoryValue : public ValueStorage {
public:
    MemoryValue() = default;
    // An in-memory copy of count bytes (odd counts gain a 0x00 byte).
    MemoryValue(const void* bytes, int count);

    // Refers to the empty buffer again.
    void clear() override;
    std::uint32_t valueLength() const override;
    std::size_t readValue(void* buffer, std::uint64_t offset, std::size_t count) const override;
    const std::uint8_t* data() const override;
    bool isInMemory() const override;
    std::unique_ptr<ValueStorage> clone() const override;

    // Replaces the value by a new buffer made from (bytes, count).
    void assign(const void* bytes, int count);
    // Replaces the value by a new buffer of count bytes and returns them,
    // to be filled before the value is copied.
    std::uint8_t* allocate(std::uint32_t count);

    // An in-memory copy of any value; null when the value cannot be read in
    // full (a file that is no longer as it was read).
    static std::unique_ptr<MemoryValue> copyOf(const ValueStorage& storage);

private:
    SharedBufferRef buffer;
};

}  // namespace kalep
