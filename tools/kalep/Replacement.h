#pragma once
// The command's face of kalep::AtomicFile: a file replaced without ever
// being left half written (temporary file beside it, owner, group and mode
// kept, a link followed), whose failures are std::runtime_error with the
// words the command prints.

#include "kalep/io/AtomicFile.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace kalep_tool {

class Replacement {
public:
    // Creates the temporary file for path. Throws std::runtime_error, with
    // nothing created, when path names no regular file that can be
    // replaced (a broken link, a directory) or when the owner and group it
    // has cannot be given to the new file (not permitted to this user).
    explicit Replacement(const std::string& path);
    Replacement(const Replacement&) = delete;
    Replacement& operator=(const Replacement&) = delete;

    // The temporary file, open for writing.
    int descriptor() const { return file.descriptor(); }
    // The file that commit() replaces: path, or the file a link names.
    const std::string& target() const { return file.target(); }

    // Writes all of bytes at the end of the temporary file; throws on
    // failure.
    void write(const std::uint8_t* bytes, std::size_t count);
    // Flushes and closes the temporary file and renames it over the
    // target; throws on failure (the target is then as it was).
    void commit();

private:
    kalep::AtomicFile file;
};

}  // namespace kalep_tool
