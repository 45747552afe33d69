// The type of a path that is not a regular file.

#include "FileType.h"

#include <stdexcept>

namespace kalep_tool {

// Turns the type bits of st_mode into a word for the error message; the empty string stands for a
// regular file, and requireRegularFile throws on a non-empty one.
std::string fileTypeName(mode_t mode) {
    if (S_ISREG(mode)) return "";
    if (S_ISDIR(mode)) return "directory";
    if (S_ISFIFO(mode)) return "FIFO";
    if (S_ISSOCK(mode)) return "socket";
    if (S_ISBLK(mode)) return "block device";
    if (S_ISCHR(mode)) return "character device";
    if (S_ISLNK(mode)) return "symbolic link";
    return "special file";
}

void requireRegularFile(const std::string& path) {
    struct stat status {};
    // stat reports what a link points to, so the "symbolic link" answer cannot come up in this
    // call.
    if (::stat(path.c_str(), &status) != 0) {
        return;
    }
    const std::string type = fileTypeName(status.st_mode);
    if (!type.empty()) {
        throw std::runtime_error("not a regular file (a " + type + "); only regular files are read");
    }
}

}  // namespace kalep_tool
