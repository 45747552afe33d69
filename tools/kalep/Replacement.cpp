// Replacing a file through a temporary file that keeps its owner and mode.

#include "Replacement.h"

#include "FileType.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace kalep_tool {

namespace {

std::string errorText(int error) { return std::strerror(error); }

struct FreeDeleter {
    void operator()(char* text) const { std::free(text); }
};

// The permission bits a newly created file gets.
mode_t newFileMode() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

}  // namespace

Replacement::Replacement(const std::string& path) {
    struct stat entry {};
    struct stat replaced {};
    bool exists = false;
    if (::lstat(path.c_str(), &entry) != 0) {
        if (errno != ENOENT) {
            throw std::runtime_error("cannot examine the output: " + errorText(errno));
        }
        targetPath = path;  // a new file
    } else {
        const std::unique_ptr<char, FreeDeleter> resolved(::realpath(path.c_str(), nullptr));
        if (!resolved) {
            const int error = errno;
            if (S_ISLNK(entry.st_mode) && error == ENOENT) {
                throw std::runtime_error("the output is a symbolic link to a file that does not exist");
            }
            throw std::runtime_error("cannot resolve the output's path: " + errorText(error));
        }
        targetPath = resolved.get();
        if (::stat(targetPath.c_str(), &replaced) != 0) {
            throw std::runtime_error("cannot examine the output: " + errorText(errno));
        }
        const std::string type = fileTypeName(replaced.st_mode);
        if (!type.empty()) {
            throw std::runtime_error("the output is not a regular file (a " + type + ")");
        }
        exists = true;
    }

    std::vector<char> name(targetPath.begin(), targetPath.end());
    const char suffix[] = ".kalep-XXXXXX";
    name.insert(name.end(), suffix, suffix + sizeof suffix);
    fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) {
        throw std::runtime_error("cannot create a temporary file beside the output: " + errorText(errno));
    }
    temporaryPath = name.data();

    // The owner first: changing it may clear the set-user-ID and
    // set-group-ID bits, which the mode then restores.
    std::string failure;
    struct stat created {};
    if (exists && ::fstat(fd, &created) == 0 &&
        (created.st_uid != replaced.st_uid || created.st_gid != replaced.st_gid) &&
        ::fchown(fd, replaced.st_uid, replaced.st_gid) != 0) {
        failure = "cannot keep the file's owner and group (uid " + std::to_string(replaced.st_uid) + ", gid " +
                  std::to_string(replaced.st_gid) + "): " + errorText(errno) + "; the file is left as it was";
    } else if (::fchmod(fd, exists ? replaced.st_mode & 07777 : newFileMode()) != 0) {
        failure = "cannot keep the file's permissions: " + errorText(errno) + "; the file is left as it was";
    }
    if (!failure.empty()) {
        ::close(fd);
        ::unlink(temporaryPath.c_str());
        throw std::runtime_error(failure);
    }
}

Replacement::~Replacement() {
    if (fd >= 0) {
        ::close(fd);
    }
    if (!committed && !temporaryPath.empty()) {
        ::unlink(temporaryPath.c_str());
    }
}

void Replacement::write(const std::uint8_t* bytes, std::size_t count) {
    std::size_t done = 0;
    while (done < count) {
        const ssize_t written = ::write(fd, bytes + done, count - done);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            throw std::runtime_error("cannot write the temporary file beside the output: " +
                                     errorText(written < 0 ? errno : EIO));
        }
        done += static_cast<std::size_t>(written);
    }
}

void Replacement::commit() {
    const bool flushed = ::fsync(fd) == 0;
    const int flushError = errno;
    const bool closed = ::close(fd) == 0;
    const int closeError = errno;
    fd = -1;
    if (!flushed || !closed) {
        throw std::runtime_error("cannot write the temporary file beside the output: " +
                                 errorText(!flushed ? flushError : closeError));
    }
    if (std::rename(temporaryPath.c_str(), targetPath.c_str()) != 0) {
        throw std::runtime_error("cannot move the written file into place: " + errorText(errno));
    }
    committed = true;
}

}  // namespace kalep_tool
