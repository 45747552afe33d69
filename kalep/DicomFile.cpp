// DicomFile: a FileSource over a buffered stdio stream that counts its own
// position, and getFileSize.

#include "kalep/DicomFile.h"

#include <climits>

namespace kalep {

namespace {

std::shared_ptr<const std::string> makePath(const char* path) {
    return std::make_shared<const std::string>(path ? path : "");
}

}  // namespace

DicomFile::DicomFile() : stream(), path(makePath("")), position(0), bytesRead(0) {}

DicomFile::DicomFile(const char* path)
    : stream(), path(makePath(path)), position(0), bytesRead(0) {}

DicomFile::DicomFile(const DicomFile& other)
    : stream(), path(other.path), position(0), bytesRead(0) {}

DicomFile::~DicomFile() { close(); }

bool DicomFile::open() {
    close();
    bytesRead = 0;
    if (path->empty()) {
        return false;
    }
    stream.reset(std::fopen(path->c_str(), "rb"));
    return static_cast<bool>(stream);
}

void DicomFile::close() {
    stream.reset();
    position = 0;
}

void DicomFile::setPath(const char* newPath) {
    close();
    path = makePath(newPath);
}

int DicomFile::read(void* data, int length) {
    if (!stream || length <= 0) {
        return 0;
    }
    const std::size_t count =
        std::fread(data, 1, static_cast<std::size_t>(length), stream.get());
    position += static_cast<int>(count);
    bytesRead += static_cast<long long>(count);
    return static_cast<int>(count);
}

void DicomFile::seek(int offset) {
    if (!stream) {
        return;
    }
    std::fseek(stream.get(), offset, SEEK_SET);
    position = offset;
}

void DicomFile::skip(int count) {
    if (!stream) {
        return;
    }
    std::fseek(stream.get(), count, SEEK_CUR);
    // The position is a 32-bit count; a skip that would overflow it stops at
    // the largest position, which is past the end of any readable file.
    const long long moved = static_cast<long long>(position) + count;
    position = moved > INT_MAX ? INT_MAX : static_cast<int>(moved);
}

int DicomFile::tell() const { return position; }

int DicomFile::readAt(void* data, int offset, int length) const {
    return readAt(*path, data, offset, length);
}

int DicomFile::readAt(const std::string& path, void* data, int offset, int length) {
    if (path.empty() || offset < 0 || length <= 0) {
        return 0;
    }
    std::unique_ptr<std::FILE, StreamCloser> file(std::fopen(path.c_str(), "rb"));
    if (!file) {
        return 0;
    }
    if (std::fseek(file.get(), offset, SEEK_SET) != 0) {
        return 0;
    }
    return static_cast<int>(std::fread(data, 1, static_cast<std::size_t>(length), file.get()));
}

int getFileSize(const char* path) {
    if (path == nullptr || *path == '\0') {
        return 0;
    }
    struct Closer {
        void operator()(std::FILE* file) const { std::fclose(file); }
    };
    std::unique_ptr<std::FILE, Closer> file(std::fopen(path, "rb"));
    if (!file) {
        return 0;
    }
    std::fseek(file.get(), 0, SEEK_END);
    const long size = std::ftell(file.get());
    if (size < 0) {
        return 0;
    }
    return size > INT_MAX ? INT_MAX : static_cast<int>(size);
}

}  // namespace kalep
