// In-memory values: SharedBuffer, SharedBufferRef and MemoryValue.

#include "kalep/ValueStorage.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace kalep {

namespace {

// The process-wide empty buffer, made by the first default-constructed
// reference and kept for the rest of the run. The holder gives up its own
// reference at exit, so nothing is left allocated.
class EmptyBufferHolder {
public:
    EmptyBufferHolder() : buffer(new SharedBuffer(nullptr, 0)) {}
    ~EmptyBufferHolder() { SharedBuffer::release(buffer); }
    EmptyBufferHolder(const EmptyBufferHolder&) = delete;
    EmptyBufferHolder& operator=(const EmptyBufferHolder&) = delete;
    SharedBuffer* get() const { return buffer; }

private:
    SharedBuffer* buffer;
};

SharedBuffer* emptyBuffer() {
    static EmptyBufferHolder holder;
    return holder.get();
}

}  // namespace

SharedBuffer::SharedBuffer(const void* source, int count)
    : bytes(), length(count > 0 ? count : 0), referenceCount(1) {
    // One spare byte, so that an odd count can be padded to even length.
    bytes.reset(new std::uint8_t[static_cast<std::size_t>(length) + 1]);
    if (length > 0 && source != nullptr) {
        std::memcpy(bytes.get(), source, static_cast<std::size_t>(length));
    } else if (length > 0) {
        std::memset(bytes.get(), 0, static_cast<std::size_t>(length));
    }
    bytes[static_cast<std::size_t>(length)] = 0;
    if (length % 2 != 0) {
        ++length;
    }
}

void SharedBuffer::release(SharedBuffer* buffer) {
    if (buffer == nullptr) {
        return;
    }
    if (--buffer->referenceCount <= 0) {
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

void SharedBufferRef::assign(const void* bytes, int count) {
    SharedBuffer* made = new SharedBuffer(bytes, count);
    SharedBuffer::release(buffer);
    buffer = made;
}

MemoryValue::MemoryValue(const void* bytes, int count) { buffer.assign(bytes, count); }

void MemoryValue::clear() { buffer = SharedBufferRef(); }

int MemoryValue::size() const { return buffer.getLength(); }

int MemoryValue::getPart(void* target, int offset, int count) const {
    const int length = buffer.getLength();
    if (offset < 0 || offset >= length || count <= 0) {
        return 0;
    }
    const int copied = std::min(count, length - offset);
    std::memcpy(target, buffer.getBytes() + offset, static_cast<std::size_t>(copied));
    return copied;
}

const std::uint8_t* MemoryValue::data() const { return buffer.getBytes(); }

bool MemoryValue::isInMemory() const { return true; }

std::unique_ptr<ValueStorage> MemoryValue::clone() const {
    return std::make_unique<MemoryValue>(*this);
}

void MemoryValue::assign(const void* bytes, int count) { buffer.assign(bytes, count); }

std::unique_ptr<MemoryValue> MemoryValue::copyOf(const ValueStorage& storage) {
    const int count = storage.size();
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(count > 0 ? count : 0), 0);
    if (count > 0) {
        storage.getPart(bytes.data(), 0, count);
    }
    return std::make_unique<MemoryValue>(bytes.data(), count);
}

}  // namespace kalep
