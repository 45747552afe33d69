// Replacing a file through a temporary file that keeps its owner and mode.
// The descriptions of the errors are the words the command prints.

#include "kalep/io/AtomicFile.h"

#include "kalep/core/Error.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kalep {

namespace {

// Replaces a file in one step by filling a temporary file beside it and renaming that over the
// target. The constructor resolves the path, creates the temporary file and gives it the right
// owner and mode; write then appends, and a single commit after the last write flushes, closes and
// renames. Until commit succeeds the target keeps its old content, and the destructor deletes the
// temporary file. The descriptor is -1 once closed, which together with the committed flag tells
// the destructor what is left to clean up.
struct FreeDeleter {
    void operator()(char* text) const { std::free(text); }
};

// The permission bits a newly created file gets.
mode_t newFileMode() {
    // umask reports the old mask only while setting a new one, so a second call puts it back. A
    // mask of 022 gives 0666 & ~022 = 0644.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

// What a path names that is not a regular file; "" for a regular file.
std::string typeName(mode_t mode) {
    if (S_ISREG(mode)) return "";
    if (S_ISDIR(mode)) return "directory";
    if (S_ISFIFO(mode)) return "FIFO";
    if (S_ISSOCK(mode)) return "socket";
    if (S_ISBLK(mode)) return "block device";
    if (S_ISCHR(mode)) return "character device";
    return "special file";
}

// An error of 0 means that no system call failed, and then no errno is attached.
[[noreturn]] void fail(const std::string& description, const std::string& path, int error) {
    Error failure(Errc::Io, description);
    failure.withPath(path);
    if (error != 0) failure.withErrno(error);
    throw failure;
}

}  // namespace

AtomicFile::AtomicFile(const std::string& path) {
    struct stat entry {};
    struct stat replaced {};
    bool exists = false;
    // lstat looks at the link itself, so a broken link counts as existing and is reported below,
    // instead of being taken for a new file.
    if (::lstat(path.c_str(), &entry) != 0) {
        if (errno != ENOENT) {
            fail("cannot examine the output", path, errno);
        }
        targetPath = path;  // a new file
    } else {
        const std::unique_ptr<char, FreeDeleter> resolved(::realpath(path.c_str(), nullptr));
        if (!resolved) {
            const int error = errno;
            if (S_ISLNK(entry.st_mode) && error == ENOENT) {
                fail("the output is a symbolic link to a file that does not exist", path, 0);
            }
            fail("cannot resolve the output's path", path, error);
        }
        targetPath = resolved.get();
        if (::stat(targetPath.c_str(), &replaced) != 0) {
            fail("cannot examine the output", path, errno);
        }
        const std::string type = typeName(replaced.st_mode);
        if (!type.empty()) {
            fail("the output is not a regular file (a " + type + ")", path, 0);
        }
        exists = true;
    }

    std::vector<char> name(targetPath.begin(), targetPath.end());
    const char suffix[] = ".kalep-XXXXXX";
    // sizeof counts the terminating null, which mkostemp needs. It replaces the six X in place, so
    // the vector then holds the real name. Staying in the target's directory lets rename work
    // within one file system.
    name.insert(name.end(), suffix, suffix + sizeof suffix);
    fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) {
        fail("cannot create a temporary file beside the output", path, errno);
    }
    temporaryPath = name.data();

    // The owner first: changing it may clear the set-user-ID and
    // set-group-ID bits, which the mode then restores.
    std::string failure;
    int error = 0;
    struct stat created {};
    // Ownership is changed only when it differs, so replacing one's own file needs no special
    // rights.
    if (exists && ::fstat(fd, &created) == 0 &&
        (created.st_uid != replaced.st_uid || created.st_gid != replaced.st_gid) &&
        ::fchown(fd, replaced.st_uid, replaced.st_gid) != 0) {
        error = errno;
        failure = "cannot keep the file's owner and group (uid " + std::to_string(replaced.st_uid) + ", gid " +
                  std::to_string(replaced.st_gid) + "); the file is left as it was";
    } else if (::fchmod(fd, exists ? replaced.st_mode & 07777 : newFileMode()) != 0) {
        error = errno;
        failure = "cannot keep the file's permissions; the file is left as it was";
    }
    // The destructor does not run when a constructor throws, so the file is closed and removed
    // here. errno was saved earlier because these calls may change it.
    if (!failure.empty()) {
        ::close(fd);
        fd = -1;
        ::unlink(temporaryPath.c_str());
        temporaryPath.clear();
        fail(failure, path, error);
    }
}

AtomicFile::~AtomicFile() {
    if (fd >= 0) {
        ::close(fd);
    }
    if (!committed && !temporaryPath.empty()) {
        ::unlink(temporaryPath.c_str());
    }
}

void AtomicFile::write(const std::uint8_t* bytes, std::size_t count) {
    std::size_t done = 0;
    while (done < count) {
        // One call may take only part of the bytes, so the loop goes on from where it stopped; a
        // call interrupted by a signal is repeated.
        const ssize_t written = ::write(fd, bytes + done, count - done);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            // A result of 0 sets no errno, so EIO stands in for it.
            fail("cannot write the temporary file beside the output", targetPath, written < 0 ? errno : EIO);
        }
        done += static_cast<std::size_t>(written);
    }
}

void AtomicFile::commit() {
    // The data must reach the disk before the rename, or a crash could leave the new name on
    // incomplete content. Each errno is saved at once, as close may overwrite the one from fsync.
    const bool flushed = ::fsync(fd) == 0;
    const int flushError = errno;
    const bool closed = ::close(fd) == 0;
    const int closeError = errno;
    // Cleared even when close failed, so the destructor does not close a number that may since
    // belong to another file.
    fd = -1;
    if (!flushed || !closed) {
        fail("cannot write the temporary file beside the output", targetPath, !flushed ? flushError : closeError);
    }
    // If this fails, committed is still false and the destructor removes the temporary file.
    if (std::rename(temporaryPath.c_str(), targetPath.c_str()) != 0) {
        fail("cannot move the written file into place", targetPath, errno);
    }
    committed = true;
    // The rename itself reaches the disk with its directory; the file is in
    // place either way, so this is done as well as it can be.
    const std::string::size_type slash = targetPath.rfind('/');
    // "a.dcm" gives ".", "/a.dcm" gives "/" and "/data/a.dcm" gives "/data".
    const std::string directory = slash == std::string::npos ? "." : slash == 0 ? "/" : targetPath.substr(0, slash);
    const int directoryFd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directoryFd >= 0) {
        ::fsync(directoryFd);
        ::close(directoryFd);
    }
}

}  // namespace kalep
