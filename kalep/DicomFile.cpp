// DicomFile: a FileSource over a stdio stream that counts its own position
// and reads through a buffer of its own with positioned reads, and
// getFileSize. Positions beyond 2 GiB are plain numbers.

#include "kalep/DicomFile.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <cstdint>
#include <limits>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace kalep {

namespace {

// A null path is stored as an empty one, which open() and readRange() treat as no file. The
// identity stays a default one until open() takes it from a descriptor.
std::shared_ptr<const FileOrigin> makeOrigin(const char* path) {
    return std::make_shared<const FileOrigin>(path ? path : "", FileIdentity());
}

constexpr std::uint64_t largestOffset = static_cast<std::uint64_t>(std::numeric_limits<off_t>::max());

// Seeks to an absolute offset; false when the offset cannot be represented
// or the stream refuses.
bool seekTo(std::FILE* file, std::uint64_t offset) {
    // Tested before the cast, because a larger value has no off_t counterpart and would turn into
    // some other offset.
    if (offset > largestOffset) return false;
    return ::fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0;
}

}  // namespace

DicomFile::DicomFile()
    : stream(), origin(makeOrigin("")), position(0), bytesRead(0), buffer(), bufferStart(0), bufferLength(0),
      streamOffset(0) {}

DicomFile::DicomFile(const char* path)
    : stream(), origin(makeOrigin(path)), position(0), bytesRead(0), buffer(), bufferStart(0), bufferLength(0),
      streamOffset(0) {}

// The copy shares the origin object, and with it the identity from the other's last open, but
// takes over neither the stream nor the buffered bytes.
DicomFile::DicomFile(const DicomFile& other)
    : stream(), origin(other.origin), position(0), bytesRead(0), buffer(), bufferStart(0), bufferLength(0),
      streamOffset(0) {}

DicomFile::~DicomFile() { close(); }

bool DicomFile::open() {
    close();
    bytesRead = 0;
    lastError = 0;
    const std::string& path = origin->getPath();
    if (path.empty()) {
        lastError = ENOENT;
        return false;
    }
    stream.reset(std::fopen(path.c_str(), "rb"));
    if (!stream) {
        lastError = errno;
        return false;
    }
    // The new origin is built before the assignment drops the old one, so path, a reference into
    // the old origin, is still valid while it is passed on.
    origin = std::make_shared<const FileOrigin>(path, FileIdentity::ofDescriptor(::fileno(stream.get())));
    return true;
}

// bytesRead and lastError survive, so they can still be asked for after closing. The buffer's
// memory is kept for the next open; a bufferLength of 0 is what makes read() see it as empty.
void DicomFile::close() {
    stream.reset();
    position = 0;
    bufferStart = 0;
    bufferLength = 0;
    streamOffset = 0;
}

void DicomFile::setPath(const char* newPath) {
    close();
    origin = makeOrigin(newPath);
}

// Loops because one system call may deliver less than asked; stops at length bytes, at the end of
// the data or at an error. It leaves position alone: read() advances that by what it hands out.
std::size_t DicomFile::readFromFile(void* data, std::size_t length, std::uint64_t at) {
    const int descriptor = ::fileno(stream.get());
    std::size_t done = 0;
    while (done < length) {
        const std::uint64_t from = at + done;
        if (from > largestOffset) {
            break;
        }
        // pread does not move the descriptor's own offset, so the place to read is kept in this
        // object alone and seek() needs no system call.
        ssize_t got = ::pread(descriptor, static_cast<char*>(data) + done, length - done, static_cast<off_t>(from));
        if (got < 0 && errno == ESPIPE) {
            // A pipe reads in order only: what stands before the position
            // has gone by, so only a read at the stream's place delivers.
            if (from != streamOffset) {
                break;
            }
            got = ::read(descriptor, static_cast<char*>(data) + done, length - done);
            if (got > 0) {
                streamOffset += static_cast<std::uint64_t>(got);
            }
        }
        // An interrupted call delivered nothing, so the same place is tried again with done
        // unchanged.
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            lastError = errno;
        }
        if (got <= 0) {
            break;
        }
        done += static_cast<std::size_t>(got);
    }
    return done;
}

std::size_t DicomFile::read(void* data, std::size_t length) {
    if (!stream || length == 0) {
        return 0;
    }
    // A position the file cannot be read at delivers nothing, rather than
    // bytes from anywhere else.
    if (position > largestOffset) {
        return 0;
    }
    auto* out = static_cast<std::uint8_t*>(data);
    std::size_t done = 0;
    while (done < length) {
        // The first test keeps the unsigned subtraction from wrapping. With bufferStart 4096,
        // bufferLength 4096 and position 5000, at is 904 and up to 3192 bytes can be copied.
        if (position >= bufferStart && position - bufferStart < bufferLength) {
            const std::size_t at = static_cast<std::size_t>(position - bufferStart);
            const std::size_t count = std::min(length - done, bufferLength - at);
            std::memcpy(out + done, buffer.get() + at, count);
            done += count;
            position += count;
            continue;
        }
        const std::size_t left = length - done;
        // Large remainders skip the buffer. With 100 bytes buffered, a request for 5000 copies
        // those and reads 4900 directly, while one for 4100 leaves 4000 and refills the buffer.
        // The old buffer contents still match their bufferStart, so they stay usable.
        if (left >= bufferSize) {
            const std::size_t got = readFromFile(out + done, left, position);
            done += got;
            position += got;
            break;
        }
        if (!buffer) {
            buffer = std::make_unique<std::uint8_t[]>(bufferSize);
        }
        // Even a short fill is used: the next pass copies it and then tries again behind it. Only
        // a fill of 0 bytes ends the loop.
        bufferStart = position;
        bufferLength = readFromFile(buffer.get(), bufferSize, position);
        if (bufferLength == 0) {
            break;
        }
    }
    // Counts what the caller received, not what was read ahead into the buffer.
    bytesRead += static_cast<long long>(done);
    return done;
}

void DicomFile::seek(std::uint64_t offset) {
    if (!stream) {
        return;
    }
    position = offset;
}

void DicomFile::skip(std::int64_t count) {
    if (!stream) {
        return;
    }
    if (count < 0) {
        // Negating the smallest int64 directly would overflow, so 1 is added before and after: -5
        // gives 4 + 1 = 5, and the smallest value gives 9223372036854775807 + 1 in unsigned
        // arithmetic.
        const std::uint64_t back = static_cast<std::uint64_t>(-(count + 1)) + 1;
        position = back > position ? 0 : position - back;
    } else {
        // A sum that would wrap stops at the largest uint64 instead, a position at which read()
        // delivers nothing.
        const std::uint64_t forward = static_cast<std::uint64_t>(count);
        position = forward > std::numeric_limits<std::uint64_t>::max() - position
                       ? std::numeric_limits<std::uint64_t>::max()
                       : position + forward;
    }
}

std::uint64_t DicomFile::tell() const { return position; }

int DicomFile::readAt(void* data, int offset, int length) const {
    return readAt(origin->getPath(), data, offset, length);
}

int DicomFile::readAt(const std::string& path, void* data, int offset, int length) {
    if (offset < 0 || length <= 0) {
        return 0;
    }
    // The result fits an int, since readRange() returns at most length.
    return static_cast<int>(readRange(path, data, static_cast<std::uint64_t>(offset),
                                      static_cast<std::size_t>(length)));
}

std::size_t DicomFile::readRange(const std::string& path, void* data, std::uint64_t offset,
                                 std::size_t length) {
    if (path.empty() || length == 0) {
        return 0;
    }
    std::unique_ptr<std::FILE, StreamCloser> file(std::fopen(path.c_str(), "rb"));
    if (!file) {
        return 0;
    }
    if (!seekTo(file.get(), offset)) {
        return 0;
    }
    return std::fread(data, 1, length, file.get());
}

std::uint64_t getFileSize64(const char* path) {
    if (path == nullptr || *path == '\0') {
        return 0;
    }
    // A regular file's size from its inode: one system call, no stream.
    struct stat status {};
    // Anything that is not a regular file, or that stat refuses, goes on to the stream below,
    // where a failed seek to the end counts as size 0.
    if (::stat(path, &status) == 0 && S_ISREG(status.st_mode)) {
        return status.st_size < 0 ? 0 : static_cast<std::uint64_t>(status.st_size);
    }
    struct Closer {
        void operator()(std::FILE* file) const { std::fclose(file); }
    };
    std::unique_ptr<std::FILE, Closer> file(std::fopen(path, "rb"));
    if (!file) {
        return 0;
    }
    if (::fseeko(file.get(), 0, SEEK_END) != 0) {
        return 0;
    }
    const off_t size = ::ftello(file.get());
    return size < 0 ? 0 : static_cast<std::uint64_t>(size);
}

int getFileSize(const char* path) {
    const std::uint64_t size = getFileSize64(path);
    // Clamped before the cast: a file of 3221225472 bytes is reported as 2147483647.
    return size > static_cast<std::uint64_t>(INT_MAX) ? INT_MAX : static_cast<int>(size);
}

}  // namespace kalep
