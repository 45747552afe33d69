#pragma once
// A value that stays in its file: only where its bytes lie (offset, length)
// is kept, and each getPart reads exactly the requested range from the file.
// The value shares the file's FileOrigin (path and identity), so every copy
// stays valid for as long as it exists, whatever happens to the data set
// that read it; no file handle is held between reads, and a read goes ahead
// only while the path still names the file as it was read. A file that has
// since been shortened, rewritten, removed or replaced delivers nothing.
//
// A value of a big-endian file is stored with its numbers in that order;
// the value knows the size of its numbers (the swap unit, from its VR) and
// delivers them in little-endian order, for any offset and count.
//
// A value whose length in the file is odd reports the next even length, as
// the same value loaded into memory does: the extra last byte is the 0x00
// pad, delivered only after every byte of the file before it.

#include "kalep/io/FileOrigin.h"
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
    // A value of length bytes at offset in the file that file names, as that
    // file was at its last open (as it is now, if it was never opened). A
    // negative offset makes a value that reads nothing.
    FileBackedValue(const DicomFile* file, int offset, int length);
    // A value of length bytes at offset in the file at path, as it is now.
    FileBackedValue(std::shared_ptr<const std::string> path, std::uint64_t offset,
                    std::uint32_t length);
    // A value of length bytes at offset in the file as origin recorded it,
    // made of numbers of swapUnit bytes stored big endian (1: nothing to swap).
    FileBackedValue(std::shared_ptr<const FileOrigin> origin, std::uint64_t offset, std::uint32_t length,
                    unsigned swapUnit = 1);

    // Forgets the file: length 0, no path.
    void clear() override;
    std::uint32_t valueLength() const override;
    std::size_t readValue(void* buffer, std::uint64_t offset, std::size_t count) const override;
    const std::uint8_t* data() const override;
    bool isInMemory() const override;
    const std::string* backingFilePath() const override;
    bool isReadable() const override;
    std::unique_ptr<ValueStorage> clone() const override;

    // Whether the value refers to a file at all.
    bool hasFile() const { return static_cast<bool>(origin); }
    // Where the value starts in the file; getOffset() is clamped to INT_MAX.
    int getOffset() const;
    std::int64_t getOffset64() const { return offset; }
    // The length as the file has it, before any pad byte.
    std::uint32_t getFileLength() const { return length; }
    // The path of the file the value lies in; empty when there is none.
    std::string getPath() const;
    // The size of the big-endian numbers the file holds the value in; 1
    // when the file's bytes are the value's bytes.
    unsigned getSwapUnit() const { return swapUnit; }
    // The file with the identity it had when the value was recorded.
    const std::shared_ptr<const FileOrigin>& getOrigin() const { return origin; }

private:
    // Up to count bytes of the value from position, all within the file's
    // part of it, with the numbers in little-endian order.
    std::size_t readFromFile(const FileOrigin::Reader& reader, void* buffer, std::uint64_t position,
                             std::size_t count) const;

    std::shared_ptr<const FileOrigin> origin;
    std::uint32_t length;
    // Negative only for a value that must read nothing.
    std::int64_t offset;
    unsigned swapUnit;
};

}  // namespace kalep
