#pragma once
// A file as it was when a data set was read from it: its path and identity
// (device, inode, size, modification time). Values left in the file share
// one FileOrigin and open the file anew for every read; a read goes ahead
// only while the path still names that same, unchanged file, so a file that
// was shortened, rewritten, removed or replaced is an error, never another
// file's bytes.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace kalep {

// What tells one state of one file from any other.
struct FileIdentity {
    // False when the file could not be examined; such an identity matches nothing.
    bool known = false;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    std::int64_t modifiedSeconds = 0;
    std::int64_t modifiedNanoseconds = 0;

    // The identity of an open descriptor, and of the file a path names now.
    static FileIdentity ofDescriptor(int descriptor);
    static FileIdentity ofPath(const std::string& path);
    // Both known, and the same file in the same state.
    bool sameAs(const FileIdentity& other) const;
};

class FileOrigin {
public:
    // The file at path in the state identity describes.
    FileOrigin(std::string path, FileIdentity identity);
    // The file at path as it is now.
    static std::shared_ptr<const FileOrigin> ofPath(std::string path);

    // The path the file is opened by for every read.
    const std::string& getPath() const { return path; }
    // The file's identity when the data set was read.
    const FileIdentity& getIdentity() const { return identity; }

    // A descriptor on the file, open only while the path still names the
    // file as it was; closed when the reader goes.
    class Reader {
    public:
        // Takes over an open descriptor (-1: none).
        explicit Reader(int descriptor) : descriptor(descriptor) {}
        // Takes over other's descriptor.
        Reader(Reader&& other) noexcept : descriptor(other.descriptor) { other.descriptor = -1; }
        Reader(const Reader&) = delete;
        Reader& operator=(const Reader&) = delete;
        Reader& operator=(Reader&&) = delete;
        // Closes the descriptor.
        ~Reader();

        // Whether a descriptor is open.
        explicit operator bool() const { return descriptor >= 0; }
        // Up to length bytes from offset; fewer only at the end of the file
        // or on a read error.
        std::size_t readAt(void* data, std::uint64_t offset, std::size_t length) const;

    private:
        friend class FileOrigin;
        int descriptor;
    };

    // An open Reader, or a closed one when the file cannot be opened or is
    // no longer as it was.
    Reader openUnchanged() const;
    // Whether a read would go ahead now.
    bool isUnchanged() const { return static_cast<bool>(openUnchanged()); }

private:
    std::string path;
    FileIdentity identity;
};

}  // namespace kalep
