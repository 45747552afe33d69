#pragma once
// What a path names when it is not a regular file (a directory, a FIFO, a
// device, a broken symbolic link, ...), so that the commands refuse or
// list it plainly instead of blocking on it or reading it as a file.

#include <string>

#include <sys/stat.h>

namespace kalep_tool {

// "directory", "FIFO", "socket", "block device", "character device", or
// "" for a regular file (the type bits of st_mode).
std::string fileTypeName(mode_t mode);

// Throws std::runtime_error ("not a regular file: a FIFO") when path names
// something other than a regular file (a symbolic link is followed).
// Nothing happens for a path that does not exist: the reader reports that.
void requireRegularFile(const std::string& path);

}  // namespace kalep_tool
