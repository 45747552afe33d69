// Key files: owner-only checks, and creation that never replaces a file.

#include "KeyFile.h"

#include "kalep/deid/RandomKey.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kalep_tool {

// Reads a secret key from a private file, or creates that file with a fresh random key.
// directoryKey tries an exclusive create first and turns to readKeyFile only when the name is
// taken, so an existing key is reused under the same checks as a named one. Descriptor closes the
// file on the paths that throw.
const char* const generatedKeyFileName = "kalep-anon.key";

namespace {

// Closes the descriptor when it goes out of scope.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd(fd) {}
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd; }
    // Hands the descriptor over to the caller; the destructor then sees -1 and does not close it
    // again.
    int release() {
        const int kept = fd;
        fd = -1;
        return kept;
    }

private:
    int fd;
};

}  // namespace

std::string readKeyFile(const std::string& path, bool noLinks) {
    // O_NONBLOCK keeps open from waiting for a writer when the path is a FIFO; the file type is
    // checked only afterwards.
    const Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | (noLinks ? O_NOFOLLOW : 0)));
    if (file.get() < 0) {
        if (noLinks && errno == ELOOP) {
            throw std::runtime_error("the key file " + path + " is a symbolic link; refused");
        }
        throw std::runtime_error("the key file " + path + " is no readable regular file");
    }
    struct stat status {};
    // fstat asks about the open descriptor, not the path, so the checks hold for the very file
    // that is read even if the path is replaced meanwhile.
    if (::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
        throw std::runtime_error("the key file " + path + " is no readable regular file");
    }
    // Mode 0640 leaves 0040 after the mask and is refused; 0600 and 0400 leave 0.
    if ((status.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        throw std::runtime_error("the key file " + path +
                                 " may be read by others than its owner; make it private (chmod 600)");
    }
    if (status.st_size > 1 << 20) {
        throw std::runtime_error("the key file " + path + " is larger than 1 MiB");
    }
    std::string key;
    char buffer[4096];
    for (;;) {
        const ssize_t count = ::read(file.get(), buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) throw std::runtime_error("the key file " + path + " cannot be read");
        if (count == 0) break;
        key.append(buffer, static_cast<std::size_t>(count));
    }
    if (key.empty()) {
        throw std::runtime_error("the key file " + path + " is empty");
    }
    return key;
}

std::string directoryKey(const std::string& directory, std::string& path, bool& made) {
    path = (std::filesystem::path(directory) / generatedKeyFileName).string();
    // O_EXCL makes the test for an existing file and its creation one step, so two runs cannot
    // both create the key.
    Descriptor file(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (file.get() < 0) {
        if (errno != EEXIST) {
            throw std::runtime_error("cannot create the key file " + path + ": " + std::strerror(errno));
        }
        made = false;
        return readKeyFile(path, true);
    }
    made = true;
    const std::string key = kalep::randomKey(32);
    // The umask can take bits away from the mode given to open; fchmod sets exactly 0600.
    bool written = ::fchmod(file.get(), 0600) == 0;
    std::size_t done = 0;
    while (written && done < key.size()) {
        const ssize_t count = ::write(file.get(), key.data() + done, key.size() - done);
        if (count < 0 && errno == EINTR) continue;
        // write may take only part of the key, so the loop goes on from done; a count of 0 or an
        // error ends it as a failure.
        written = count > 0;
        done += written ? static_cast<std::size_t>(count) : 0;
    }
    written = written && ::fsync(file.get()) == 0;
    // close stands first so that it runs even after a failed write; its own error counts as a
    // failure too.
    written = ::close(file.release()) == 0 && written;
    // The file has to go, since a later call would find the name taken and accept a partial key as
    // the real one.
    if (!written) {
        ::unlink(path.c_str());
        throw std::runtime_error("cannot write the key file " + path);
    }
    return key;
}

}  // namespace kalep_tool
