#pragma once
// A value that stays in its file: only where its bytes lie (offset, length)
// is kept, and each getPart reads exactly the requested range from the file.
// The value shares ownership of the file's path, so every copy stays valid
// for as long as it exists, whatever happens to the data set that read it;
// no file handle is held between reads.

#include "kalep/ValueStorage.h"

#include <memory>
#include <string>

namespace kalep {

class DicomFile;

class FileBackedValue : public ValueStorage {
public:
    // The empty value every new element and item starts with: no file,
    // length 0, offset 0.
    FileBackedValue();
    // A value of length bytes at offset in the file that file names.
    FileBackedValue(const DicomFile* file, int offset, int length);

    void clear() override;
    int size() const override;
    int getPart(void* buffer, int position, int count) const override;
    const std::uint8_t* data() const override;
    bool isInMemory() const override;
    std::unique_ptr<ValueStorage> clone() const override;

    bool hasFile() const { return static_cast<bool>(path); }
    int getOffset() const { return offset; }
    // The path of the file the value lies in; empty when there is none.
    std::string getPath() const;

private:
    std::shared_ptr<const std::string> path;
    int length;
    int offset;
};

}  // namespace kalep
