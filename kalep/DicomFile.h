#pragma once
// Byte access to files. FileSource is the small interface the reader pulls
// bytes from; DicomFile implements it over a stdio stream with a read buffer
// of its own and counts the bytes it consumed itself, which is the position
// the reader reports in its diagnostics and at which on-demand values are
// recorded. Seeks and skips only move that position: a jump back into the
// buffered bytes reads nothing again, and a value skipped over is never
// read. Positions and sizes are 64-bit, so files of any size can be read.

#include "kalep/io/FileOrigin.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

namespace kalep {

// The byte source the reader pulls from: a file (DicomFile) or memory (MemorySource).
class FileSource {
public:
    virtual ~FileSource() = default;
    // Reads up to length bytes; returns how many were read.
    virtual std::size_t read(void* data, std::size_t length) = 0;
    // Moves to an absolute offset from the start.
    virtual void seek(std::uint64_t offset) = 0;
    // Moves relative to the current place (back for a negative count); a
    // move back past the start stops at 0.
    virtual void skip(std::int64_t count) = 0;
    virtual std::uint64_t tell() const = 0;
    // The errno of the last read or open the system refused (a directory,
    // a device error), 0 when there was none: a short read with an error
    // is no end of the data.
    virtual int readError() const { return 0; }
};

class DicomFile : public FileSource {
public:
    DicomFile();
    // A closed file for the path.
    explicit DicomFile(const char* path);
    // A copy has the same path and is closed, at position 0.
    DicomFile(const DicomFile& other);
    DicomFile& operator=(const DicomFile&) = delete;
    ~DicomFile() override;

    // Closes, then opens the path with "rb"; false for an empty path or when
    // the file cannot be opened. The file's identity is taken from the open
    // stream, for the values that stay in it (getOrigin).
    bool open();
    void close();
    void setPath(const char* path);
    bool isOpen() const { return static_cast<bool>(stream); }

    std::size_t read(void* data, std::size_t length) override;
    void seek(std::uint64_t offset) override;
    void skip(std::int64_t count) override;
    std::uint64_t tell() const override;
    int readError() const override { return lastError; }

    // One-shot read on a stream of its own; the member stream and the
    // position are untouched. 0 when the path is empty or cannot be opened.
    int readAt(void* data, int offset, int length) const;
    static int readAt(const std::string& path, void* data, int offset, int length);
    // The same at any offset: up to length bytes from offset, as many as the
    // file holds there.
    static std::size_t readRange(const std::string& path, void* data, std::uint64_t offset,
                                 std::size_t length);

    // Bytes delivered by read() since the last open(), for measuring what
    // a reader really pulls from the file.
    long long getBytesRead() const { return bytesRead; }

    // The path, empty when none was set.
    const std::string& getPath() const { return origin->getPath(); }
    // The path as an immutable shared object, for values that outlive this file.
    std::shared_ptr<const std::string> getSharedPath() const {
        return std::shared_ptr<const std::string>(origin, &origin->getPath());
    }
    // The path with the identity the file had at the last open (unknown
    // before the first), shared by the values left in the file.
    std::shared_ptr<const FileOrigin> getOrigin() const { return origin; }

private:
    struct StreamCloser {
        void operator()(std::FILE* file) const { std::fclose(file); }
    };

    // Reads at the position into the buffer, or straight into data when at
    // least a buffer's worth is asked for.
    std::size_t readFromFile(void* data, std::size_t length, std::uint64_t at);

    static constexpr std::size_t bufferSize = 4096;

    std::unique_ptr<std::FILE, StreamCloser> stream;
    std::shared_ptr<const FileOrigin> origin;
    std::uint64_t position;
    long long bytesRead;
    // The file's bytes from bufferStart, bufferLength of them.
    std::unique_ptr<std::uint8_t[]> buffer;
    std::uint64_t bufferStart;
    std::size_t bufferLength;
    // Where a stream that cannot seek (a pipe) stands.
    std::uint64_t streamOffset;
    // The errno of the last failed open or read since open().
    int lastError = 0;
};

// Size of the file in bytes; 0 when it cannot be opened. getFileSize gives
// INT_MAX for a file larger than that; getFileSize64 the true size.
int getFileSize(const char* path);
std::uint64_t getFileSize64(const char* path);

}  // namespace kalep
