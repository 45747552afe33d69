#pragma once
// A value that stays in its file: only where its bytes lie (offset, length)
// is kept, and each getPart reads exactly the requested range from the file.
// The value shares ownership of the file's path, so every copy stays valid
// for as long as it exists, whatever happens to the data set that read it;
// no file handle is held between reads.
//
// A value whose length in the file is odd reports the next even length, as
// the same value loaded into memory does: the extra last byte is the 0x00
// pad, delivered only after every byte of the file before it.

#include "kalep/ValueStorage.h"

#include <cstdint>
#include <memory>
#include <string>

namespace kalep {

class DicomFile;

class FileBackedValue : public ValueStorage {
public:
    // The empty value every new element and item starts with: no file,
    // length 0, offset 0.
    FileBackedValue();
    // A value of length bytes at offset in the file that file names. A
    // negative offset makes a value that reads nothing.
    FileBackedValue(const DicomFile* file, int offset, int length);
    // A value of length bytes at offset in the file at path.
    FileBackedValue(std::shared_ptr<const std::string> path, std::uint64_t offset,
                    std::uint32_t length);

    // Forgets the file: length 0, no path.
    void clear() override;
    std::uint32_t valueLength() const override;
    std::size_t readValue(void* buffer, std::uint64_t offset, std::size_t count) const override;
    const std::uint8_t* data() const override;
    bool isInMemory() const override;
    const std::string* backingFilePath() const override;
    std::unique_ptr<ValueStorage> clone() const override;

    // Whether the value refers to a file at all.
    bool hasFile() const { return static_cast<bool>(path); }
    // Where the value starts in the file; getOffset() is clamped to INT_MAX.
    int getOffset() const;
    std::int64_t getOffset64() const { return offset; }
    // The length as the file has it, before any pad byte.
    std::uint32_t getFileLength() const { return length; }
    // The path of the file the value lies in; empty when there is none.
    std::string getPath() const;

private:
    std::shared_ptr<const std::string> path;
    std::uint32_t length;
    // Negative only for a value that must read nothing.
    std::int64_t offset;
};

}  // namespace kalep
