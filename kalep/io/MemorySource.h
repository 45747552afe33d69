#pragma once
// MemorySource is a FileSource over bytes in memory, positioned like a
// DicomFile: seeking and skipping past the end are allowed, reads there come
// up short. It does not own the bytes. An origin other than 0 makes its
// positions count from there, for bytes that stand for a part of a file
// (the inflated data set of a deflated file).

#include "kalep/DicomFile.h"

#include <cstddef>
#include <cstdint>

namespace kalep {

class MemorySource : public FileSource {
public:
    // A source over size bytes (not copied: they must outlive it); positions count from origin.
    MemorySource(const void* bytes, std::size_t size, std::uint64_t origin = 0);

    std::size_t read(void* data, std::size_t length) override;
    void seek(std::uint64_t offset) override;
    void skip(std::int64_t count) override;
    std::uint64_t tell() const override;

    // The number of bytes.
    std::size_t size() const { return byteCount; }

private:
    const std::uint8_t* bytes;
    std::size_t byteCount;
    std::uint64_t origin;
    // Offset from the first byte; may lie beyond the end.
    std::uint64_t offset;
};

}  // namespace kalep
