#pragma once
// OnDemandFileReader reads a file into an OnDemandDicomData. It parses
// exactly as FileReader does, except that the value of Pixel Data
// (7FE0,0010) of defined length, at any depth, every encapsulated fragment,
// and every other value longer than getLeaveInFileAbove() bytes are not
// read: each becomes a FileBackedValue recording where its bytes lie, and
// the reader skips over them. FileReader checks every value's extent against
// the file size before a value loader is called, so a value running past the
// end of the file fails the same way in both readers. The values of a
// big-endian data set stay in the file too and are swapped when read. Where
// the file's bytes are not there to read back (a deflated data set) and when
// reading from memory, every value is loaded.

#include "kalep/FileReader.h"
#include "kalep/core/Tag.h"

#include <vector>

namespace kalep {

class DicomFile;
class OnDemandDicomData;

class OnDemandFileReader : public FileReader {
public:
    // Records the fragment's place in the file and skips it.
    void readFragmentValue(Sequence& item, std::uint64_t& consumed, std::uint32_t length) override;
    // Records the place of a Pixel Data value, or of any value longer than
    // the threshold, and skips it; every other value is loaded as
    // FileReader loads it.
    void readElementValue(Element& element, std::uint64_t& consumed, std::uint32_t length) override;

    OnDemandFileReader();

    // Fills data from the file at path. The data set keeps the path and the
    // file's identity, and its file is closed again when open returns or
    // throws. Throws kalep::Exception on any failure.
    void open(OnDemandDicomData& data, const char* path);
    // Fills data from the size bytes at bytes, named name in messages. The
    // values are all held in memory; the data set has no file.
    void read(OnDemandDicomData& data, const void* bytes, std::size_t size, const char* name);

    // Values other than pixel data longer than this many bytes stay in the
    // file (group 0002 excepted); the rest are loaded.
    void setLeaveInFileAbove(std::uint32_t bytes) { leaveInFileAbove = bytes; }
    std::uint32_t getLeaveInFileAbove() const { return leaveInFileAbove; }
    static constexpr std::uint32_t defaultLeaveInFileAbove = 64 * 1024;

    // Whether the Pixel Data value and every fragment stay in the file
    // whatever their length (the default); when off, they stay only as the
    // threshold and the tags below decide, like any other value.
    void setLeavePixelDataInFile(bool on) { pixelDataInFile = on; }
    bool getLeavePixelDataInFile() const { return pixelDataInFile; }
    // The values of these tags, at any depth, stay in the file whatever
    // their length (group 0002 excepted); Pixel Data among them keeps its
    // fragments there too.
    void setLeaveInFileTags(std::vector<Tag> tags) { leftInFile = std::move(tags); }
    const std::vector<Tag>& getLeaveInFileTags() const { return leftInFile; }

private:
    // Records the current position as the value's place in the file and
    // skips over its length.
    std::uint64_t leaveInFile(std::uint64_t& consumed, std::uint32_t length);
    bool leavesValuesInFile() const;

    // The data set's file while open runs, null otherwise; values left in the
    // file are recorded at its position.
    // Whether the tags named to stay in the file hold this one.
    bool namedToLeave(std::uint16_t group, std::uint16_t element) const;

    DicomFile* valueFile;
    std::uint32_t leaveInFileAbove;
    bool pixelDataInFile;
    std::vector<Tag> leftInFile;
};

}  // namespace kalep
