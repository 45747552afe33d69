#pragma once
// The value bytes of an element or an item live behind ValueStorage, so that a
// value can sit in memory (MemoryValue) or stay in a file (FileBackedValue).
// In-memory bytes are kept in reference-counted, never-modified SharedBuffers,
// so copying an element or an item never copies value bytes.

#include <cstdint>
#include <memory>

namespace kalep {

// An immutable byte buffer shared by reference count. Made from (bytes, count)
// it always has even length: an odd count gains one trailing 0x00 byte.
class SharedBuffer {
public:
    SharedBuffer(const void* bytes, int count);
    SharedBuffer(const SharedBuffer&) = delete;
    SharedBuffer& operator=(const SharedBuffer&) = delete;

    const std::uint8_t* getBytes() const { return bytes.get(); }
    int getLength() const { return length; }
    int getReferenceCount() const { return referenceCount; }

    void acquire() { ++referenceCount; }
    // Drops one reference; frees the buffer when none is left.
    static void release(SharedBuffer* buffer);

private:
    ~SharedBuffer() = default;

    std::unique_ptr<std::uint8_t[]> bytes;
    int length;
    int referenceCount;
};

// A counted reference to a SharedBuffer. Default construction refers to the
// process-wide empty buffer.
class SharedBufferRef {
public:
    SharedBufferRef();
    SharedBufferRef(const SharedBufferRef& other);
    SharedBufferRef& operator=(const SharedBufferRef& other);
    virtual ~SharedBufferRef();

    // Refers to a new buffer made from (bytes, count).
    void assign(const void* bytes, int count);

    const std::uint8_t* getBytes() const { return buffer->getBytes(); }
    int getLength() const { return buffer->getLength(); }
    const SharedBuffer* getBuffer() const { return buffer; }

private:
    SharedBuffer* buffer;
};

class ValueStorage {
public:
    virtual void clear() = 0;
    virtual int size() const = 0;
    // Copies up to count bytes starting at offset; 0 when offset < 0 or
    // offset >= size(). A file-backed value may deliver fewer bytes.
    virtual int getPart(void* buffer, int offset, int count) const = 0;
    // The bytes when the value is held in memory, null otherwise.
    virtual const std::uint8_t* data() const = 0;
    virtual bool isInMemory() const = 0;
    virtual ~ValueStorage() = default;
    virtual std::unique_ptr<ValueStorage> clone() const = 0;
};

class MemoryValue : public ValueStorage {
public:
    MemoryValue() = default;
    MemoryValue(const void* bytes, int count);

    void clear() override;
    int size() const override;
    int getPart(void* buffer, int offset, int count) const override;
    const std::uint8_t* data() const override;
    bool isInMemory() const override;
    std::unique_ptr<ValueStorage> clone() const override;

    // Replaces the value by a new buffer made from (bytes, count).
    void assign(const void* bytes, int count);

    // An in-memory copy of any value. A file-backed value that delivers fewer
    // bytes than its length leaves the rest zero, so the copy keeps the full
    // length.
    static std::unique_ptr<MemoryValue> copyOf(const ValueStorage& storage);

private:
    SharedBufferRef buffer;
};

}  // namespace kalep
