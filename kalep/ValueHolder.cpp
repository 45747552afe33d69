// ValueHolder: the value of an element or an item, however it is stored.

#include "kalep/ValueHolder.h"

#include "kalep/Exception.h"

#include <new>
#include <utility>

namespace kalep {

ValueHolder::ValueHolder() : value(std::in_place_type<FileBackedValue>) {}

ValueHolder::ValueHolder(const void* bytes, int count)
    : value(std::in_place_type<MemoryValue>, bytes, count) {}

ValueHolder::ValueHolder(const ValueHolder& other) : value(other.value) {}

ValueHolder::~ValueHolder() = default;

const ValueStorage& ValueHolder::get() const {
    if (const MemoryValue* inMemory = std::get_if<MemoryValue>(&value)) {
        return *inMemory;
    }
    return std::get<FileBackedValue>(value);
}

const std::uint8_t* ValueHolder::data() {
    if (const FileBackedValue* inFile = std::get_if<FileBackedValue>(&value)) {
        MemoryValue loaded = std::move(*MemoryValue::copyOf(*inFile));
        value = std::move(loaded);
    }
    return std::get<MemoryValue>(value).data();
}

void ValueHolder::clear() {
    if (MemoryValue* inMemory = std::get_if<MemoryValue>(&value)) {
        inMemory->clear();
    } else {
        std::get<FileBackedValue>(value).clear();
    }
}

void ValueHolder::setData(const void* bytes, int count) {
    // The new buffer is made before the old value goes, so a failure leaves
    // the value as it was.
    MemoryValue fresh(bytes, count);
    value = std::move(fresh);
}

std::uint8_t* ValueHolder::allocate(std::uint32_t length) {
    if (length == 0xFFFFFFFFu) {
        throw Exception("ValueHolder.allocate(): 値の長さが大きすぎます");
    }
    try {
        MemoryValue fresh;
        // The bytes belong to the shared buffer, not to the MemoryValue, so
        // they stay where they are when the value moves into place.
        std::uint8_t* bytes = fresh.allocate(length);
        value = std::move(fresh);
        return bytes;
    } catch (const std::bad_alloc&) {
        throw Exception(formatString("ValueHolder.allocate(): %u バイトの値を置くメモリがありません",
                                     static_cast<unsigned>(length)));
    }
}

void ValueHolder::setFileValue(const DicomFile* file, int offset, int length) {
    value = FileBackedValue(file, offset, length);
}

void ValueHolder::setFileValue(std::shared_ptr<const std::string> path, std::uint64_t offset,
                               std::uint32_t length) {
    value = FileBackedValue(std::move(path), offset, length);
}

}  // namespace kalep
