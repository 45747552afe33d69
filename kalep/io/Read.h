#pragma once
// Reading DICOM data from a path, a memory buffer or a std::istream through
// the toolkit's one reader, with the options of a read, into a DataSet (or
// the classic DicomData); failures are kalep::Error, or a Result.

#include "kalep/FileReader.h"
#include "kalep/io/ReadIssue.h"
#include "kalep/model/DataSet.h"
#include "kalep/core/Result.h"
#include "kalep/core/Tag.h"

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kalep {

class DicomData;

// What a read does beyond reading everything into memory. Each setter
// returns the options, for chaining: ReadOptions().lenient().stopBefore(t).
class ReadOptions {
public:
    // Values longer than bytes stay in the file and are read when asked for
    // (group 0002 excepted); only a read from a path can leave values.
    ReadOptions& leaveInFileAbove(std::uint64_t bytes);
    const std::optional<std::uint64_t>& leaveInFileAbove() const { return leaveAbove_; }
    // The values of tag, at any depth, stay in the file whatever their
    // length; for Pixel Data that includes its fragments.
    ReadOptions& leaveInFile(Tag tag);
    const std::vector<Tag>& leaveInFile() const { return leftInFile_; }
    // The read ends at the first top-level data set element whose tag is
    // tag or later; the file meta group is read whole.
    ReadOptions& stopBefore(Tag tag);
    const std::optional<Tag>& stopBefore() const { return stopBefore_; }
    // A lenient read keeps what it read before damage and reports the
    // damage (and the corrections it made) as read issues instead of
    // throwing; a file that cannot be opened still throws.
    ReadOptions& lenient(bool on = true);
    bool isLenient() const { return lenient_; }
    // The most a deflated data set may inflate to (TooLarge beyond).
    ReadOptions& inflateLimit(std::uint64_t bytes);
    std::uint64_t inflateLimit() const { return inflateLimit_; }
    // How deep sequences may nest (TooDeep beyond); at most
    // FileReader::largestNestingLimit (256), a larger number is taken as that.
    ReadOptions& nestingLimit(int levels);
    int nestingLimit() const { return nestingLimit_; }

    // Whether any value may stay in the file.
    bool leavesValuesInFile() const { return leaveAbove_.has_value() || !leftInFile_.empty(); }

private:
    std::optional<std::uint64_t> leaveAbove_;
    std::vector<Tag> leftInFile_;
    std::optional<Tag> stopBefore_;
    bool lenient_ = false;
    std::uint64_t inflateLimit_ = FileReader::defaultInflateLimit;
    int nestingLimit_ = FileReader::maxNestingDepth;
};

// The data set a read gave (an OnDemandDicomData when values stay in the
// file), and what a lenient read found, in order; the last issue is the
// error that stopped it, if one did.
struct DicomDataRead {
    // The data set read; never null.
    std::unique_ptr<DicomData> data;
    // The read issues, empty after a strict read.
    std::vector<ReadIssue> issues;
    // How the data set's elements were encoded as the reader found it (in a
    // lenient read, after any correction): explicit VR or implicit, big
    // endian or little, and whether the data began with the preamble and
    // "DICM" (else it is a bare data set, without file meta information).
    bool explicitVR = true;
    bool bigEndian = false;
    bool preamble = true;
};

// How a read found the data set's elements encoded (in a lenient read,
// after any correction). A tool that shows how a file was written needs
// this; the data set itself does not keep it.
struct ReadEncoding {
    // Explicit VR, else implicit.
    bool explicitVR = true;
    // Big endian, else little.
    bool bigEndian = false;
    // The data began with the preamble and "DICM", else it is a bare data
    // set, without file meta information.
    bool preamble = true;
};

// Reads the file at path. Throws kalep::Error: NotFound (no such file), Io
// (a directory, a read the system refused), NotDicom, Truncated, Malformed,
// UnsupportedTransferSyntax, TooDeep or TooLarge, with the path, tag, byte
// offset and errno where known. Values left in the file (see ReadOptions)
// are read from it when asked for, as long as it is unchanged. The file
// meta values are the data set's meta().
DataSet readFile(const std::string& path, const ReadOptions& options = ReadOptions());
// The same, with the read issues of a lenient read given to issues.
DataSet readFile(const std::string& path, const ReadOptions& options, std::vector<ReadIssue>& issues);
// The same, with how the elements were encoded given to encoding.
DataSet readFile(const std::string& path, const ReadOptions& options, std::vector<ReadIssue>& issues,
                 ReadEncoding& encoding);
// The same as readFile, but failures are the Error of the Result: for
// loops over many files.
Result<DataSet> tryReadFile(const std::string& path, const ReadOptions& options = ReadOptions());
// Reads size bytes at bytes (not kept: the data set holds copies).
DataSet readMemory(const void* bytes, std::size_t size, const ReadOptions& options = ReadOptions());
DataSet readMemory(const std::vector<std::uint8_t>& bytes, const ReadOptions& options = ReadOptions());
DataSet readMemory(const void* bytes, std::size_t size, const ReadOptions& options, std::vector<ReadIssue>& issues);
// Reads the rest of stream (taken into memory first, so any stream, a pipe
// too, can be read); a stream that fails is Io.
DataSet readStream(std::istream& stream, const ReadOptions& options = ReadOptions());
DataSet readStream(std::istream& stream, const ReadOptions& options, std::vector<ReadIssue>& issues);

// The same reads giving the classic DicomData (an OnDemandDicomData when
// values stay in the file) with the read issues.
DicomDataRead readDicomData(const std::string& path, const ReadOptions& options = ReadOptions());
DicomDataRead readDicomData(const void* bytes, std::size_t size, const ReadOptions& options = ReadOptions());
DicomDataRead readDicomData(std::istream& stream, const ReadOptions& options = ReadOptions());

}  // namespace kalep
