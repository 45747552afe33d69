#pragma once
// Byte access to files. FileSource is the small interface the reader pulls
// bytes from; DicomFile implements it over a buffered stdio stream and counts
// the bytes it consumed itself, which is the position the reader reports in
// its diagnostics and at which on-demand values are recorded.

#include <cstdio>
#include <memory>
#include <string>

namespace kalep {

class FileSource {
public:
    virtual ~FileSource() = default;
    // Reads up to length bytes; returns how many were read.
    virtual int read(void* data, int length) = 0;
    // Moves to an absolute offset from the start.
    virtual void seek(int offset) = 0;
    // Moves relative to the current place (back for a negative count).
    virtual void skip(int count) = 0;
    virtual int tell() const = 0;
};

class DicomFile : public FileSource {
public:
    DicomFile();
    explicit DicomFile(const char* path);
    // A copy has the same path and is closed, at position 0.
    DicomFile(const DicomFile& other);
    DicomFile& operator=(const DicomFile&) = delete;
    ~DicomFile() override;

    // Closes, then opens the path with "rb"; false for an empty path or when
    // the file cannot be opened.
    bool open();
    void close();
    void setPath(const char* path);
    bool isOpen() const { return static_cast<bool>(stream); }

    int read(void* data, int length) override;
    void seek(int offset) override;
    void skip(int count) override;
    int tell() const override;

    // One-shot read on a stream of its own; the member stream and the
    // position are untouched. 0 when the path is empty or cannot be opened.
    int readAt(void* data, int offset, int length) const;
    static int readAt(const std::string& path, void* data, int offset, int length);

    // Bytes delivered by read() since the last open(), for measuring what
    // a reader really pulls from the file.
    long long getBytesRead() const { return bytesRead; }

    const std::string& getPath() const { return *path; }
    // The path as an immutable shared object, for values that outlive this file.
    std::shared_ptr<const std::string> getSharedPath() const { return path; }

private:
    struct StreamCloser {
        void operator()(std::FILE* file) const { std::fclose(file); }
    };

    std::unique_ptr<std::FILE, StreamCloser> stream;
    std::shared_ptr<const std::string> path;
    int position;
    long long bytesRead;
};

// Size of the file in bytes; 0 when it cannot be opened.
int getFileSize(const char* path);

}  // namespace kalep
