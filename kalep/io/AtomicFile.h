#pragma once
// Replacing a file without ever leaving it half written: the new content
// goes to a temporary file in the same directory, which gets the replaced
// file's owner, group and permission bits, and is renamed over it once
// complete and flushed to the disk. A symbolic link is followed, so the file
// it names is replaced and the link stays; the directory is flushed after
// the rename.

#include <cstddef>
#include <cstdint>
#include <string>

namespace kalep {

class AtomicFile {
public:
    // Creates the temporary file for path. Throws kalep::Error (Io, with the
    // path and the errno where a system call failed), with nothing created,
    // when path names no regular file that can be replaced (a broken link, a
    // directory) or when the owner and group it has cannot be given to the
    // new file (not permitted to this user).
    explicit AtomicFile(const std::string& path);
    // Removes the temporary file unless commit() moved it into place.
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    // The temporary file, open for writing.
    int descriptor() const { return fd; }
    // The file that commit() replaces: path, or the file a link names.
    const std::string& target() const { return targetPath; }

    // Writes all of bytes at the end of the temporary file; throws on
    // failure.
    void write(const std::uint8_t* bytes, std::size_t count);
    // Flushes and closes the temporary file and renames it over the target;
    // throws on failure (the target is then as it was).
    void commit();

private:
    std::string targetPath;
    std::string temporaryPath;
    int fd = -1;
    bool committed = false;
};

}  // namespace kalep
