// FileBackedValue: a value left in its file, read range by range.

#include "kalep/FileBackedValue.h"

#include "kalep/DicomFile.h"

#include <algorithm>
#include <climits>

namespace kalep {

FileBackedValue::FileBackedValue() : path(), length(0), offset(0) {}

FileBackedValue::FileBackedValue(const DicomFile* file, int offset, int length)
    : path(file ? file->getSharedPath() : nullptr),
      length(length > 0 ? length : 0),
      offset(offset) {}

void FileBackedValue::clear() {
    path.reset();
    length = 0;
    offset = 0;
}

int FileBackedValue::size() const { return length; }

int FileBackedValue::getPart(void* buffer, int position, int count) const {
    if (position < 0 || position >= length || count <= 0) {
        return 0;
    }
    const int wanted = std::min(length - position, count);
    // A part whose file position is negative or does not fit the 32-bit
    // offsets of the file access lies outside any readable byte.
    if (!path || offset < 0 || position > INT_MAX - offset) {
        return 0;
    }
    return DicomFile::readAt(*path, buffer, offset + position, wanted);
}

const std::uint8_t* FileBackedValue::data() const { return nullptr; }

bool FileBackedValue::isInMemory() const { return false; }

std::unique_ptr<ValueStorage> FileBackedValue::clone() const {
    return std::make_unique<FileBackedValue>(*this);
}

std::string FileBackedValue::getPath() const { return path ? *path : std::string(); }

}  // namespace kalep
