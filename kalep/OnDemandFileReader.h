#pragma once
// OnDemandFileReader reads a file into an OnDemandDicomData. It parses
// exactly as FileReader does, except that the value of Pixel Data
// (7FE0,0010) of defined length, at any depth, and every encapsulated
// fragment are not read: each becomes a FileBackedValue recording where its
// bytes lie, and the reader skips over them. FileReader checks every value's
// extent against the file size before a value loader is called, so a value
// running past the end of the file fails the same way in both readers.
// Where the bytes in the file are not the values (a big-endian or deflated
// data set) and when reading from memory, every value is loaded.

#include "kalep/FileReader.h"

namespace kalep {

class DicomFile;
class OnDemandDicomData;

class OnDemandFileReader : public FileReader {
public:
    // Records the fragment's place in the file and skips it.
    void readFragmentValue(Sequence& item, std::uint64_t& consumed, std::uint32_t length) override;
    // Records the place of a Pixel Data value and skips it; every other
    // value is loaded as FileReader loads it.
    void readElementValue(Element& element, std::uint64_t& consumed, std::uint32_t length) override;

    OnDemandFileReader();

    // Fills data from the file at path. The data set keeps the path and its
    // file is closed again when open returns or throws. Throws
    // kalep::Exception on any failure.
    void open(OnDemandDicomData& data, const char* path);
    // Fills data from the size bytes at bytes, named name in messages. The
    // values are all held in memory; the data set has no file.
    void read(OnDemandDicomData& data, const void* bytes, std::size_t size, const char* name);

private:
    // Records the current position as the value's place in the file and
    // skips over its length.
    std::uint64_t leaveInFile(std::uint64_t& consumed, std::uint32_t length);
    bool leavesValuesInFile() const;

    // The data set's file while open runs, null otherwise; values left in the
    // file are recorded at its position.
    DicomFile* valueFile;
};

}  // namespace kalep
