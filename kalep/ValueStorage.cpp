// In-memory values: SharedBuffer, SharedBufferRef and MemoryValue, and the
// int accessors every value answers through its exact ones.

#include "kalep/ValueStorage.h"

#include "kalep/model/ByteBlock.h"
#include "kalep/Exception.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>

namespace kalep {

namespace {

// The process-wide empty buffer, made by the first default-constructed
// reference and kept for the rest of the run. The holder gives up its own
// reference at exit, so nothing is left allocated.
class EmptyBufferHolder {
public:
    // The count starts at 1 in the constructor, and that one reference belongs to the holder.
    // References handed out later add their own, so the count cannot fall to zero while the holder
    // lives.
    EmptyBufferHolder() : buffer(new SharedBuffer(nullptr, 0)) {}
    ~EmptyBufferHolder() { SharedBuffer::release(buffer); }
    EmptyBufferHolder(const EmptyBufferHolder&) = delete;
    EmptyBufferHolder& operator=(const EmptyBufferHolder&) = delete;
    SharedBuffer* get() const { return buffer; }

private:
    SharedBuffer* buffer;
};

// A function-local static is built on first use, and C++11 makes that first call safe from several
// threads at once. No reference is added for the caller, who must acquire() before keeping the
// pointer.
SharedBuffer* emptyBuffer() {
    static EmptyBufferHolder holder;
    return holder.get();
}

// The largest even 32-bit count. One more, 0xFFFFFFFF, is odd, and padding it would wrap the
// length to 0.
constexpr std::uint32_t largestValueLength = 0xFFFFFFFEu;

// The refusal of a longer value, out of line so that the constructor stays small.
[[noreturn]] __attribute__((noinline, cold)) void throwTooLong() {
    throw Exception("SharedBuffer: 値の長さが大きすぎます").setCode(Errc::TooLarge, "a value is longer than a value can be");
}

// A length of 0x80000000 would turn negative as an int, so it is reported as INT_MAX.
int clampedToInt(std::uint32_t length) {
    return length > static_cast<std::uint32_t>(INT_MAX) ? INT_MAX : static_cast<int>(length);
}

}  // namespace

// A negative count is taken as 0. The delegated constructor has already chosen the storage and set
// the pad byte, so only the value bytes are left to fill.
SharedBuffer::SharedBuffer(const void* source, int count)
    : SharedBuffer(static_cast<std::uint32_t>(count > 0 ? count : 0)) {
    const std::size_t copied = static_cast<std::size_t>(count > 0 ? count : 0);
    if (copied > 0 && source != nullptr) {
        std::memcpy(writableBytes(), source, copied);
    } else if (copied > 0) {
        std::memset(writableBytes(), 0, copied);
    }
}

SharedBuffer::SharedBuffer(std::uint32_t count)
    : heapBytes(), block(nullptr), length(count), referenceCount(1), localBytes() {
    if (count > largestValueLength) {
        throwTooLong();
    }
    // One spare byte, so that an odd count can be padded to even length; the
    // value bytes themselves are left to the caller, who fills them once.
    const std::size_t needed = static_cast<std::size_t>(count) + 1;
    // With 32 local bytes, a count of 31 needs 32 and stays in the object, while a count of 32
    // needs 33 and goes to the heap, although an even count never uses the spare byte.
    if (needed > localCapacity) {
        heapBytes.reset(new std::uint8_t[needed]);
    }
    // For a count of 5, byte 5 becomes 0 and the length grows to 6.
    writableBytes()[count] = 0;
    if (length % 2 != 0) {
        ++length;
    }
}

// Copies nothing: the buffer points into the block and holds a reference to it, so the block
// outlives the slice. The range is not checked here, so the caller must keep offset + count within
// the block.
SharedBuffer::SharedBuffer(const ByteBlock& source, std::size_t offset, std::uint32_t count)
    : heapBytes(), block(&source), length(count), referenceCount(1), sliceBytes(source.bytes() + offset) {
    source.acquire();
}

SharedBuffer::~SharedBuffer() { ByteBlock::release(block); }

int SharedBuffer::getLength() const { return clampedToInt(length); }

void SharedBuffer::release(SharedBuffer* buffer) {
    if (buffer == nullptr) {
        return;
    }
    // fetch_sub returns the count before the subtraction, so 1 means this was the last reference.
    // The acquire-release order makes what other threads did with the buffer before their release
    // visible ahead of the delete.
    if (buffer->referenceCount.fetch_sub(1, std::memory_order_acq_rel) <= 1) {
        delete buffer;
    }
}

SharedBufferRef::SharedBufferRef() : buffer(emptyBuffer()) { buffer->acquire(); }

SharedBufferRef::SharedBufferRef(const SharedBufferRef& other) : buffer(other.buffer) {
    buffer->acquire();
}

SharedBufferRef& SharedBufferRef::operator=(const SharedBufferRef& other) {
    // Raise first, then release: assigning a reference to itself is harmless.
    other.buffer->acquire();
    SharedBuffer::release(buffer);
    buffer = other.buffer;
    return *this;
}

SharedBufferRef::~SharedBufferRef() { SharedBuffer::release(buffer); }

// The new buffer is complete before the old one is released, so bytes may point into the current
// value, and a throwing allocation leaves that value unchanged.
void SharedBufferRef::assign(const void* bytes, int count) {
    SharedBuffer* made = new SharedBuffer(bytes, count);
    SharedBuffer::release(buffer);
    buffer = made;
}

// The pointer stays valid only while some reference holds the new buffer, and the bytes must be
// written before this reference is copied, since copies share them.
std::uint8_t* SharedBufferRef::allocate(std::uint32_t count) {
    SharedBuffer* made = new SharedBuffer(count);
    SharedBuffer::release(buffer);
    buffer = made;
    return made->writableBytes();
}

void SharedBufferRef::assignSlice(const ByteBlock& block, std::size_t offset, std::uint32_t count) {
    SharedBuffer* made = new SharedBuffer(block, offset, count);
    SharedBuffer::release(buffer);
    buffer = made;
}

// ---- ValueStorage -----------------------------------------------------------

int ValueStorage::size() const { return clampedToInt(valueLength()); }

int ValueStorage::getPart(void* buffer, int offset, int count) const {
    if (offset < 0 || count <= 0) {
        return 0;
    }
    // The result fits an int because readValue delivers at most count bytes.
    return static_cast<int>(readValue(buffer, static_cast<std::uint64_t>(offset),
                                      static_cast<std::size_t>(count)));
}

const std::string* ValueStorage::backingFilePath() const { return nullptr; }

bool ValueStorage::isReadable() const { return true; }

// ---- MemoryValue ------------------------------------------------------------

MemoryValue::MemoryValue(const void* bytes, int count) { buffer.assign(bytes, count); }

void MemoryValue::clear() { buffer = SharedBufferRef(); }

std::uint32_t MemoryValue::valueLength() const { return buffer.byteLength(); }

std::size_t MemoryValue::readValue(void* target, std::uint64_t offset, std::size_t count) const {
    const std::uint64_t length = buffer.byteLength();
    if (offset >= length || count == 0) {
        return 0;
    }
    // The subtraction cannot wrap, as offset is below length here. With 10 bytes, offset 8 and
    // count 5, 2 bytes are copied.
    const std::size_t copied =
        static_cast<std::size_t>(std::min<std::uint64_t>(count, length - offset));
    std::memcpy(target, buffer.getBytes() + offset, copied);
    return copied;
}

const std::uint8_t* MemoryValue::data() const { return buffer.getBytes(); }

bool MemoryValue::isInMemory() const { return true; }

// The copy shares the buffer and only raises its count.
std::unique_ptr<ValueStorage> MemoryValue::clone() const {
    return std::make_unique<MemoryValue>(*this);
}

void MemoryValue::assign(const void* bytes, int count) { buffer.assign(bytes, count); }

std::uint8_t* MemoryValue::allocate(std::uint32_t count) { return buffer.allocate(count); }

void MemoryValue::assignSlice(const ByteBlock& block, std::size_t offset, std::uint32_t count) {
    buffer.assignSlice(block, offset, count);
}

std::unique_ptr<MemoryValue> MemoryValue::copyOf(const ValueStorage& storage) {
    const std::uint32_t count = storage.valueLength();
    auto copy = std::make_unique<MemoryValue>();
    // Read straight into the new buffer.
    std::uint8_t* bytes = copy->allocate(count);
    // A short read gives null rather than a partly filled value, while an empty source gives an
    // empty value without being read.
    const std::size_t delivered = count > 0 ? storage.readValue(bytes, 0, count) : 0;
    if (delivered < count) {
        return nullptr;
    }
    return copy;
}

}  // namespace kalep
