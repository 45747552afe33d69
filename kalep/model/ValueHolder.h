#pragma once
// ValueHolder owns the value of an element or an item and is the one place
// that decides how a value is replaced: by copied bytes, by a fresh buffer
// for a reader to fill, or by a stretch of a file. Element and Sequence each
// hold one and forward their value operations to it. An in-memory value is
// stored in the holder itself, so an element costs no separate allocation
// for it; the rarer value left in a file is kept apart, so that it does not
// make every holder larger.

#include "kalep/FileBackedValue.h"
#include "kalep/ValueStorage.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <variant>

namespace kalep {

class ValueHolder {
public:
    // The empty value, not in memory.
    ValueHolder();
    // An in-memory copy of count bytes (odd counts gain a 0x00 byte).
    ValueHolder(const void* bytes, int count);
    // Refers to the same value bytes as other.
    ValueHolder(const ValueHolder& other);
    ValueHolder& operator=(const ValueHolder&) = delete;
    ~ValueHolder();

    // The value.
    const ValueStorage& get() const;

    // Its length (int and 32-bit) and parts of it, as the element or item
    // gives them.
    int length() const { return get().size(); }
    std::uint32_t valueLength() const { return get().valueLength(); }
    int getPart(void* buffer, int offset, int count) const {
        return get().getPart(buffer, offset, count);
    }
    std::size_t readValue(void* buffer, std::uint64_t offset, std::size_t count) const {
        return get().readValue(buffer, offset, count);
    }
    // The bytes; a value not in memory is loaded once first. Null when it
    // cannot be loaded in full (its file is no longer as it was read).
    const std::uint8_t* data();

    // Empties the value, or replaces it with an in-memory copy of count bytes.
    void clear();
    void setData(const void* bytes, int count);
    // A fresh in-memory value of length bytes (an odd length gets its 0x00
    // pad byte); returns the bytes for the caller to fill before the value
    // is copied anywhere. Throws kalep::Exception for 0xFFFFFFFF or when the
    // memory cannot be had.
    std::uint8_t* allocate(std::uint32_t length);
    // An in-memory value that shares length bytes of block at offset (an
    // even length within its filled bytes) instead of copying them.
    void shareSlice(const ByteBlock& block, std::size_t offset, std::uint32_t length);
    void setFileValue(const DicomFile* file, int offset, int length);
    void setFileValue(std::shared_ptr<const std::string> path, std::uint64_t offset,
                      std::uint32_t length);
    void setFileValue(const FileBackedValue& fileValue);

private:
    // Empty and not in memory (what every element starts with), in memory,
    // or in a file.
    std::variant<std::monostate, MemoryValue, std::unique_ptr<FileBackedValue>> value;
};

}  // namespace kalep
