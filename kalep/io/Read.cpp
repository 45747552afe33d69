// The read entry points configure the classic reader (FileReader, or
// OnDemandFileReader when values stay in the file) from the options, run it
// and turn its kalep::Exception into the core kalep::Error.

#include "kalep/io/Read.h"

#include "kalep/DicomData.h"
#include "kalep/Exception.h"
#include "kalep/FileReader.h"
#include "kalep/OnDemandDicomData.h"
#include "kalep/OnDemandFileReader.h"
#include "kalep/core/ErrorFrom.h"

#include <algorithm>
#include <istream>
#include <limits>

namespace kalep {

ReadOptions& ReadOptions::leaveInFileAbove(std::uint64_t bytes) {
    leaveAbove_ = bytes;
    return *this;
}

ReadOptions& ReadOptions::leaveInFile(Tag tag) {
    if (std::find(leftInFile_.begin(), leftInFile_.end(), tag) == leftInFile_.end()) leftInFile_.push_back(tag);
    return *this;
}

ReadOptions& ReadOptions::stopBefore(Tag tag) {
    stopBefore_ = tag;
    return *this;
}

ReadOptions& ReadOptions::lenient(bool on) {
    lenient_ = on;
    return *this;
}

ReadOptions& ReadOptions::inflateLimit(std::uint64_t bytes) {
    inflateLimit_ = bytes;
    return *this;
}

ReadOptions& ReadOptions::nestingLimit(int levels) {
    nestingLimit_ = std::clamp(levels, 0, FileReader::largestNestingLimit);
    return *this;
}

namespace {

// The options every reader shares.
void configure(FileReader& reader, const ReadOptions& options) {
    reader.setLenient(options.isLenient());
    reader.setInflateLimit(options.inflateLimit());
    reader.setNestingLimit(options.nestingLimit());
    reader.setStopBefore(options.stopBefore());
}

// The encoding the reader found.
ReadEncoding encodingOf(const FileReader& reader) {
    const EncodingMode mode = reader.getMode();
    ReadEncoding encoding;
    encoding.explicitVR = mode == ExplicitVR || mode == ExplicitNoPreamble;
    encoding.bigEndian = reader.isBigEndian();
    encoding.preamble = mode != ImplicitNoPreamble && mode != ExplicitNoPreamble;
    return encoding;
}

// The encoding the reader found, and its read issues.
void takeResults(DicomDataRead& result, const FileReader& reader) {
    const ReadEncoding encoding = encodingOf(reader);
    result.explicitVR = encoding.explicitVR;
    result.bigEndian = encoding.bigEndian;
    result.preamble = encoding.preamble;
    result.issues = reader.getReadIssues();
}

// The data set of a read, moved out of the classic data set it was read
// into (a DicomData is a DataSet), with the issues and encoding handed on.
DataSet adopted(DicomDataRead read, std::vector<ReadIssue>* issues, ReadEncoding* encoding = nullptr) {
    if (issues != nullptr) *issues = std::move(read.issues);
    if (encoding != nullptr) {
        encoding->explicitVR = read.explicitVR;
        encoding->bigEndian = read.bigEndian;
        encoding->preamble = read.preamble;
    }
    return DataSet(std::move(static_cast<DataSet&>(*read.data)));
}

}  // namespace

namespace {

// A full read from a path straight into a data set of the stack, moved out.
DataSet readWhole(const std::string& path, const ReadOptions& options, std::vector<ReadIssue>* issues,
                  ReadEncoding* encoding = nullptr) {
    if (options.leavesValuesInFile()) {
        return adopted(readDicomData(path, options), issues, encoding);
    }
    DicomData data;
    try {
        FileReader reader;
        configure(reader, options);
        reader.open(&data, path.c_str());
        if (issues != nullptr) *issues = reader.getReadIssues();
        if (encoding != nullptr) *encoding = encodingOf(reader);
    } catch (const Exception& error) {
        throw toError(error);
    }
    return DataSet(std::move(static_cast<DataSet&>(data)));
}

}  // namespace

DataSet readFile(const std::string& path, const ReadOptions& options) { return readWhole(path, options, nullptr); }

DataSet readFile(const std::string& path, const ReadOptions& options, std::vector<ReadIssue>& issues) {
    return readWhole(path, options, &issues);
}

DataSet readFile(const std::string& path, const ReadOptions& options, std::vector<ReadIssue>& issues,
                 ReadEncoding& encoding) {
    return readWhole(path, options, &issues, &encoding);
}

Result<DataSet> tryReadFile(const std::string& path, const ReadOptions& options) {
    try {
        return readFile(path, options);
    } catch (const Error& error) {
        return error;
    }
}

DataSet readMemory(const void* bytes, std::size_t size, const ReadOptions& options) {
    return adopted(readDicomData(bytes, size, options), nullptr);
}

DataSet readMemory(const std::vector<std::uint8_t>& bytes, const ReadOptions& options) {
    return adopted(readDicomData(bytes.data(), bytes.size(), options), nullptr);
}

DataSet readMemory(const void* bytes, std::size_t size, const ReadOptions& options, std::vector<ReadIssue>& issues) {
    return adopted(readDicomData(bytes, size, options), &issues);
}

DataSet readStream(std::istream& stream, const ReadOptions& options) {
    return adopted(readDicomData(stream, options), nullptr);
}

DataSet readStream(std::istream& stream, const ReadOptions& options, std::vector<ReadIssue>& issues) {
    return adopted(readDicomData(stream, options), &issues);
}

DicomDataRead readDicomData(const std::string& path, const ReadOptions& options) {
    DicomDataRead result;
    try {
        if (options.leavesValuesInFile()) {
            auto data = std::make_unique<OnDemandDicomData>();
            OnDemandFileReader reader;
            configure(reader, options);
            // Only what the options name stays in the file; Pixel Data too
            // follows the threshold and the tags.
            reader.setLeavePixelDataInFile(false);
            constexpr std::uint64_t largest = std::numeric_limits<std::uint32_t>::max();
            reader.setLeaveInFileAbove(static_cast<std::uint32_t>(std::min(options.leaveInFileAbove().value_or(largest), largest)));
            reader.setLeaveInFileTags(options.leaveInFile());
            reader.open(*data, path.c_str());
            takeResults(result, reader);
            result.data = std::move(data);
        } else {
            auto data = std::make_unique<DicomData>();
            FileReader reader;
            configure(reader, options);
            reader.open(data.get(), path.c_str());
            takeResults(result, reader);
            result.data = std::move(data);
        }
    } catch (const Exception& error) {
        throw toError(error);
    }
    return result;
}

DicomDataRead readDicomData(const void* bytes, std::size_t size, const ReadOptions& options) {
    DicomDataRead result;
    auto data = std::make_unique<DicomData>();
    try {
        FileReader reader;
        configure(reader, options);
        reader.read(data.get(), bytes, size, "");
        takeResults(result, reader);
    } catch (const Exception& error) {
        throw toError(error);
    }
    result.data = std::move(data);
    return result;
}

DicomDataRead readDicomData(std::istream& stream, const ReadOptions& options) {
    std::vector<std::uint8_t> bytes;
    char buffer[64 * 1024];
    while (stream) {
        stream.read(buffer, sizeof buffer);
        bytes.insert(bytes.end(), buffer, buffer + stream.gcount());
    }
    // The end of the stream sets failbit with eofbit; badbit, or failbit
    // alone, is a stream that failed.
    if (stream.bad() || !stream.eof()) {
        throw Error(Errc::Io, "reading the stream failed");
    }
    return readDicomData(bytes.data(), bytes.size(), options);
}

}  // namespace kalep
