// ValueHolder: the value of an element or an item, however it is stored.

#include "kalep/model/ValueHolder.h"

#include "kalep/Exception.h"

#include <cerrno>
#include <cstring>
#include <new>
#include <string>
#include <utility>

namespace kalep {

namespace {

// What an empty holder answers with: no file, length 0, not in memory.
const FileBackedValue& emptyValue() {
    static const FileBackedValue empty;
    return empty;
}

}  // namespace

ValueHolder::ValueHolder() : value() {}

ValueHolder::ValueHolder(const void* bytes, int count)
    : value(std::in_place_type<MemoryValue>, bytes, count) {}

ValueHolder::ValueHolder(const ValueHolder& other) : value() {
    if (const MemoryValue* inMemory = std::get_if<MemoryValue>(&other.value)) {
        value = *inMemory;
    } else if (const auto* inFile = std::get_if<std::unique_ptr<FileBackedValue>>(&other.value)) {
        value = std::make_unique<FileBackedValue>(**inFile);
    }
}

ValueHolder::~ValueHolder() = default;

const ValueStorage& ValueHolder::get() const {
    if (const MemoryValue* inMemory = std::get_if<MemoryValue>(&value)) {
        return *inMemory;
    }
    if (const auto* inFile = std::get_if<std::unique_ptr<FileBackedValue>>(&value)) {
        return **inFile;
    }
    return emptyValue();
}

const std::uint8_t* ValueHolder::data() {
    if (std::holds_alternative<std::monostate>(value)) {
        value = MemoryValue();
    } else if (const auto* inFile = std::get_if<std::unique_ptr<FileBackedValue>>(&value)) {
        // Read straight into the new buffer. A file that no longer holds the
        // value as it was read gives no bytes: the value stays in the file,
        // so every later use sees the same failure instead of made-up bytes.
        const FileBackedValue& source = **inFile;
        const std::uint32_t count = source.valueLength();
        MemoryValue loaded;
        std::uint8_t* bytes = loaded.allocate(count);
        const std::size_t delivered = count > 0 ? source.readValue(bytes, 0, count) : 0;
        if (delivered < count) {
            return nullptr;
        }
        value = std::move(loaded);
    }
    return std::get<MemoryValue>(value).data();
}

void ValueHolder::clear() {
    if (MemoryValue* inMemory = std::get_if<MemoryValue>(&value)) {
        inMemory->clear();
    } else {
        value = std::monostate();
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
        throw Exception("ValueHolder.allocate(): 値の長さが大きすぎます")
            .setCode(Errc::TooLarge, "a value cannot be 4294967295 bytes long");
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
                                     static_cast<unsigned>(length)))
            .setCode(Errc::TooLarge, "no memory for a value of " + std::to_string(length) + " bytes")
            .setErrno(ENOMEM);
    }
}

void ValueHolder::shareSlice(const ByteBlock& block, std::size_t offset, std::uint32_t length) {
    try {
        MemoryValue fresh;
        fresh.assignSlice(block, offset, length);
        value = std::move(fresh);
    } catch (const std::bad_alloc&) {
        throw Exception(formatString("ValueHolder.shareSlice(): %u バイトの値を置くメモリがありません",
                                     static_cast<unsigned>(length)))
            .setCode(Errc::TooLarge, "no memory for a value of " + std::to_string(length) + " bytes")
            .setErrno(ENOMEM);
    }
}

void ValueHolder::setFileValue(const DicomFile* file, int offset, int length) {
    value = std::make_unique<FileBackedValue>(file, offset, length);
}

void ValueHolder::setFileValue(const FileBackedValue& fileValue) {
    value = std::make_unique<FileBackedValue>(fileValue);
}

void ValueHolder::setFileValue(std::shared_ptr<const std::string> path, std::uint64_t offset,
                               std::uint32_t length) {
    value = std::make_unique<FileBackedValue>(std::move(path), offset, length);
}

}  // namespace kalep
