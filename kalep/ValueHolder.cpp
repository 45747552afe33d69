// ValueHolder: the value of an element or an item, however it is stored.

#include "kalep/ValueHolder.h"

#include "kalep/Exception.h"
#include "kalep/FileBackedValue.h"

#include <new>
#include <utility>

namespace kalep {

ValueHolder::ValueHolder() : value(std::make_unique<FileBackedValue>()) {}

ValueHolder::ValueHolder(const void* bytes, int count)
    : value(std::make_unique<MemoryValue>(bytes, count)) {}

ValueHolder::ValueHolder(const ValueHolder& other) : value(other.value->clone()) {}

ValueHolder::~ValueHolder() = default;

const std::uint8_t* ValueHolder::data() {
    if (!value->isInMemory()) {
        value = MemoryValue::copyOf(*value);
    }
    return value->data();
}

void ValueHolder::setData(const void* bytes, int count) {
    value = std::make_unique<MemoryValue>(bytes, count);
}

std::uint8_t* ValueHolder::allocate(std::uint32_t length) {
    if (length == 0xFFFFFFFFu) {
        throw Exception("ValueHolder.allocate(): 値の長さが大きすぎます");
    }
    try {
        auto fresh = std::make_unique<MemoryValue>();
        std::uint8_t* bytes = fresh->allocate(length);
        value = std::move(fresh);
        return bytes;
    } catch (const std::bad_alloc&) {
        throw Exception(formatString("ValueHolder.allocate(): %u バイトの値を置くメモリがありません",
                                     static_cast<unsigned>(length)));
    }
}

void ValueHolder::setFileValue(const DicomFile* file, int offset, int length) {
    value = std::make_unique<FileBackedValue>(file, offset, length);
}

void ValueHolder::setFileValue(std::shared_ptr<const std::string> path, std::uint64_t offset,
                               std::uint32_t length) {
    value = std::make_unique<FileBackedValue>(std::move(path), offset, length);
}

}  // namespace kalep
