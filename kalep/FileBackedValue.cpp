// FileBackedValue: a value left in its file, read range by range.

#include "kalep/FileBackedValue.h"

#include "kalep/DicomFile.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>

namespace kalep {

namespace {

// The origin of a value made from a file object: the identity of its last
// open, or the file's present state when it was never opened.
std::shared_ptr<const FileOrigin> originOf(const DicomFile* file) {
    if (file == nullptr) {
        return nullptr;
    }
    std::shared_ptr<const FileOrigin> origin = file->getOrigin();
    if (!origin->getIdentity().known) {
        origin = FileOrigin::ofPath(origin->getPath());
    }
    return origin;
}

unsigned validSwapUnit(unsigned unit) { return unit == 2 || unit == 4 || unit == 8 ? unit : 1; }

void reverse(std::uint8_t* bytes, unsigned size) { std::reverse(bytes, bytes + size); }

}  // namespace

FileBackedValue::FileBackedValue() : origin(), length(0), offset(0), swapUnit(1) {}

FileBackedValue::FileBackedValue(const DicomFile* file, int offset, int length)
    : origin(originOf(file)),
      length(length > 0 ? static_cast<std::uint32_t>(length) : 0),
      offset(offset < 0 ? -1 : offset),
      swapUnit(1) {}

FileBackedValue::FileBackedValue(std::shared_ptr<const std::string> path, std::uint64_t offset,
                                 std::uint32_t length)
    : FileBackedValue(path ? FileOrigin::ofPath(*path) : nullptr, offset, length) {}

FileBackedValue::FileBackedValue(std::shared_ptr<const FileOrigin> origin, std::uint64_t offset,
                                 std::uint32_t length, unsigned swapUnit)
    : origin(std::move(origin)),
      length(length),
      offset(offset > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                 ? -1
                 : static_cast<std::int64_t>(offset)),
      swapUnit(validSwapUnit(swapUnit)) {}

void FileBackedValue::clear() {
    origin.reset();
    length = 0;
    offset = 0;
    swapUnit = 1;
}

std::uint32_t FileBackedValue::valueLength() const {
    // 0xFFFFFFFF is never a value length, so the even length always fits.
    return length % 2 != 0 && length < 0xFFFFFFFFu ? length + 1 : length;
}

std::size_t FileBackedValue::readFromFile(const FileOrigin::Reader& reader, void* buffer,
                                          std::uint64_t position, std::size_t count) const {
    const std::uint64_t start = static_cast<std::uint64_t>(offset);
    auto* out = static_cast<std::uint8_t*>(buffer);
    if (swapUnit == 1) {
        return reader.readAt(out, start + position, count);
    }
    // Only whole numbers are swapped (a trailing part shorter than a number
    // stays as it is), so a request that starts or ends inside a number
    // reads that whole number and delivers its part.
    const std::uint64_t wholeEnd = length - length % swapUnit;
    std::size_t delivered = 0;
    while (delivered < count) {
        const std::uint64_t at = position + delivered;
        const std::size_t left = count - delivered;
        const std::uint64_t within = at % swapUnit;
        if (at >= wholeEnd) {
            // The trailing part: bytes as they are.
            const std::size_t got = reader.readAt(out + delivered, start + at, left);
            return delivered + got;
        }
        if (within == 0 && left >= swapUnit) {
            // Whole numbers straight into the buffer.
            const std::uint64_t numbers = std::min<std::uint64_t>(left / swapUnit, (wholeEnd - at) / swapUnit);
            const std::size_t bytes = static_cast<std::size_t>(numbers * swapUnit);
            const std::size_t got = reader.readAt(out + delivered, start + at, bytes);
            const std::size_t whole = got - got % swapUnit;
            for (std::size_t i = 0; i < whole; i += swapUnit) {
                reverse(out + delivered + i, swapUnit);
            }
            delivered += whole;
            if (got < bytes) {
                return delivered;
            }
            continue;
        }
        // Part of one number.
        std::uint8_t number[8];
        const std::uint64_t numberStart = at - within;
        if (reader.readAt(number, start + numberStart, swapUnit) != swapUnit) {
            return delivered;
        }
        reverse(number, swapUnit);
        const std::size_t part = static_cast<std::size_t>(std::min<std::uint64_t>(left, swapUnit - within));
        std::memcpy(out + delivered, number + within, part);
        delivered += part;
    }
    return delivered;
}

std::size_t FileBackedValue::readValue(void* buffer, std::uint64_t position,
                                       std::size_t count) const {
    const std::uint64_t total = valueLength();
    if (!origin || offset < 0 || position >= total || count == 0) {
        return 0;
    }
    const std::uint64_t start = static_cast<std::uint64_t>(offset);
    if (start > std::numeric_limits<std::uint64_t>::max() - length) {
        return 0;
    }
    // One open per request; nothing unless the file is still as it was read.
    const FileOrigin::Reader reader = origin->openUnchanged();
    if (!reader) {
        return 0;
    }
    const std::uint64_t wanted = std::min<std::uint64_t>(count, total - position);
    // The part that lies in the file, and whether the pad byte is asked for.
    const std::uint64_t inFile =
        position < length ? std::min<std::uint64_t>(wanted, length - position) : 0;
    std::size_t delivered = 0;
    if (inFile > 0) {
        delivered = readFromFile(reader, buffer, position, static_cast<std::size_t>(inFile));
        if (delivered < inFile) {
            return delivered;
        }
    }
    if (wanted > inFile) {
        // The pad byte only follows a value the file holds to its last byte.
        if (start + length > origin->getIdentity().size) {
            return delivered;
        }
        static_cast<std::uint8_t*>(buffer)[delivered] = 0;
        ++delivered;
    }
    return delivered;
}

const std::uint8_t* FileBackedValue::data() const { return nullptr; }

bool FileBackedValue::isInMemory() const { return false; }

const std::string* FileBackedValue::backingFilePath() const {
    return origin ? &origin->getPath() : nullptr;
}

bool FileBackedValue::isReadable() const {
    return !origin || length == 0 || (offset >= 0 && origin->isUnchanged());
}

std::unique_ptr<ValueStorage> FileBackedValue::clone() const {
    return std::make_unique<FileBackedValue>(*this);
}

int FileBackedValue::getOffset() const {
    return offset > INT_MAX ? INT_MAX : static_cast<int>(offset);
}

std::string FileBackedValue::getPath() const { return origin ? origin->getPath() : std::string(); }

}  // namespace kalep
