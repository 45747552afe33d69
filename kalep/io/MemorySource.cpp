// MemorySource: a FileSource over a byte range.

#include "kalep/io/MemorySource.h"

#include <cstring>
#include <limits>

namespace kalep {

// Null bytes count as size 0, so read() returns before it would touch the pointer.
MemorySource::MemorySource(const void* bytes, std::size_t size, std::uint64_t origin)
    : bytes(static_cast<const std::uint8_t*>(bytes)), byteCount(bytes != nullptr ? size : 0), origin(origin),
      offset(0) {}

std::size_t MemorySource::read(void* data, std::size_t length) {
    if (length == 0 || offset >= byteCount) {
        return 0;
    }
    // The test above keeps offset below byteCount, so neither the cast nor the subtraction can
    // lose anything.
    const std::size_t available = byteCount - static_cast<std::size_t>(offset);
    const std::size_t count = length < available ? length : available;
    std::memcpy(data, bytes + offset, count);
    offset += count;
    return count;
}

void MemorySource::seek(std::uint64_t position) {
    // A position before the origin lies outside these bytes: past the end.
    offset = position >= origin ? position - origin : std::numeric_limits<std::uint64_t>::max() - origin;
}

void MemorySource::skip(std::int64_t count) {
    if (count < 0) {
        // Adding 1 before negating keeps the smallest int64 from overflowing: for -5 this is 4 + 1
        // = 5. Skipping back stops at the first byte.
        const std::uint64_t back = static_cast<std::uint64_t>(-(count + 1)) + 1;
        offset = back > offset ? 0 : offset - back;
        return;
    }
    const std::uint64_t forward = static_cast<std::uint64_t>(count);
    // Stopping at this room keeps origin + offset in tell() from wrapping round.
    const std::uint64_t room = std::numeric_limits<std::uint64_t>::max() - origin - offset;
    offset += forward > room ? room : forward;
}

std::uint64_t MemorySource::tell() const { return origin + offset; }

}  // namespace kalep
