// FileOrigin: the identity check before every read of a value left in its
// file, and the positioned reads themselves.

#include "kalep/io/FileOrigin.h"

#include <cerrno>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#include <utility>

namespace kalep {

namespace {

FileIdentity identityOf(const struct stat& status) {
    FileIdentity identity;
    identity.known = true;
    identity.device = static_cast<std::uint64_t>(status.st_dev);
    identity.inode = static_cast<std::uint64_t>(status.st_ino);
    identity.size = status.st_size < 0 ? 0 : static_cast<std::uint64_t>(status.st_size);
    identity.modifiedSeconds = static_cast<std::int64_t>(status.st_mtim.tv_sec);
    identity.modifiedNanoseconds = static_cast<std::int64_t>(status.st_mtim.tv_nsec);
    return identity;
}

}  // namespace

// A negative descriptor or a failed fstat() gives the default identity, whose known is false, so a
// later comparison fails instead of throwing here.
FileIdentity FileIdentity::ofDescriptor(int descriptor) {
    struct stat status {};
    if (descriptor < 0 || ::fstat(descriptor, &status) != 0) {
        return FileIdentity();
    }
    return identityOf(status);
}

// stat() follows symbolic links, as the open() in openUnchanged() does, so both examine the link's
// target.
FileIdentity FileIdentity::ofPath(const std::string& path) {
    struct stat status {};
    if (path.empty() || ::stat(path.c_str(), &status) != 0) {
        return FileIdentity();
    }
    return identityOf(status);
}

// Without the known tests, two failed lookups would match, as their fields are all 0.
bool FileIdentity::sameAs(const FileIdentity& other) const {
    return known && other.known && device == other.device && inode == other.inode && size == other.size &&
           modifiedSeconds == other.modifiedSeconds && modifiedNanoseconds == other.modifiedNanoseconds;
}

FileOrigin::FileOrigin(std::string path, FileIdentity identity)
    : path(std::move(path)), identity(identity) {}

std::shared_ptr<const FileOrigin> FileOrigin::ofPath(std::string path) {
    // Taken before the next statement moves path away.
    FileIdentity identity = FileIdentity::ofPath(path);
    return std::make_shared<const FileOrigin>(std::move(path), identity);
}

FileOrigin::Reader::~Reader() {
    if (descriptor >= 0) {
        ::close(descriptor);
    }
}

// pread() takes its offset as an argument and leaves the descriptor's own position alone, so reads
// do not depend on one another. Offsets that off_t cannot hold give 0 bytes.
std::size_t FileOrigin::Reader::readAt(void* data, std::uint64_t offset, std::size_t length) const {
    constexpr std::uint64_t largestOffset = static_cast<std::uint64_t>(std::numeric_limits<off_t>::max());
    if (descriptor < 0 || offset > largestOffset) {
        return 0;
    }
    std::size_t done = 0;
    // One pread() may deliver less than asked: for 100 bytes it may give 60, and the next round
    // asks for 40 at offset + 60.
    while (done < length && offset + done <= largestOffset) {
        const ssize_t got = ::pread(descriptor, static_cast<char*>(data) + done, length - done,
                                    static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        // 0 is the end of the file and a negative value an error; both end the loop, and the
        // caller sees just a short count.
        if (got <= 0) {
            break;
        }
        done += static_cast<std::size_t>(got);
    }
    return done;
}

FileOrigin::Reader FileOrigin::openUnchanged() const {
    // An unknown identity matches nothing, so opening the file would be pointless.
    if (!identity.known || path.empty()) {
        return Reader(-1);
    }
    Reader reader(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    // The identity of what was opened, not of what the path names a moment
    // later: a rename between the two cannot slip another file in.
    if (!reader || !FileIdentity::ofDescriptor(reader.descriptor).sameAs(identity)) {
        // On a mismatch the local reader's destructor closes the descriptor just opened.
        return Reader(-1);
    }
    return reader;
}

}  // namespace kalep
