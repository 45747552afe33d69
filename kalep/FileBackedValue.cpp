// FileBackedValue: a value left in its file, read range by range.

#include "kalep/FileBackedValue.h"

#include "kalep/DicomFile.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <limits>
#include <utility>

namespace kalep {

FileBackedValue::FileBackedValue() : path(), length(0), offset(0) {}

FileBackedValue::FileBackedValue(const DicomFile* file, int offset, int length)
    : path(file ? file->getSharedPath() : nullptr),
      length(length > 0 ? static_cast<std::uint32_t>(length) : 0),
      offset(offset < 0 ? -1 : offset) {}

FileBackedValue::FileBackedValue(std::shared_ptr<const std::string> path, std::uint64_t offset,
                                 std::uint32_t length)
    : path(std::move(path)),
      length(length),
      offset(offset > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                 ? -1
                 : static_cast<std::int64_t>(offset)) {}

void FileBackedValue::clear() {
    path.reset();
    length = 0;
    offset = 0;
}

std::uint32_t FileBackedValue::valueLength() const {
    // 0xFFFFFFFF is never a value length, so the even length always fits.
    return length % 2 != 0 && length < 0xFFFFFFFFu ? length + 1 : length;
}

std::size_t FileBackedValue::readValue(void* buffer, std::uint64_t position,
                                       std::size_t count) const {
    const std::uint64_t total = valueLength();
    if (!path || offset < 0 || position >= total || count == 0) {
        return 0;
    }
    const std::uint64_t wanted = std::min<std::uint64_t>(count, total - position);
    // The part that lies in the file, and whether the pad byte is asked for.
    const std::uint64_t inFile =
        position < length ? std::min<std::uint64_t>(wanted, length - position) : 0;
    const std::uint64_t start = static_cast<std::uint64_t>(offset);
    if (start > std::numeric_limits<std::uint64_t>::max() - length) {
        return 0;
    }
    std::size_t delivered = 0;
    if (inFile > 0) {
        delivered = DicomFile::readRange(*path, buffer, start + position,
                                         static_cast<std::size_t>(inFile));
        if (delivered < inFile) {
            return delivered;
        }
    }
    if (wanted > inFile) {
        // The pad byte alone: only while the file still holds the value's
        // last byte, as it would for a read of the whole value.
        std::uint8_t last = 0;
        if (inFile == 0 && DicomFile::readRange(*path, &last, start + length - 1, 1) != 1) {
            return 0;
        }
        static_cast<std::uint8_t*>(buffer)[delivered] = 0;
        ++delivered;
    }
    return delivered;
}

const std::uint8_t* FileBackedValue::data() const { return nullptr; }

bool FileBackedValue::isInMemory() const { return false; }

const std::string* FileBackedValue::backingFilePath() const { return path.get(); }

std::unique_ptr<ValueStorage> FileBackedValue::clone() const {
    return std::make_unique<FileBackedValue>(*this);
}

int FileBackedValue::getOffset() const {
    return offset > INT_MAX ? INT_MAX : static_cast<int>(offset);
}

std::string FileBackedValue::getPath() const { return path ? *path : std::string(); }

}  // namespace kalep
