// Document: the shared data set behind the Python objects, and the module's
// reading and writing.
#include "Document.h"

#include "NativeError.h"

#include "kalep/Exception.h"
#include "kalep/FileReader.h"
#include "kalep/FileWriter.h"
#include "kalep/OnDemandDicomData.h"
#include "kalep/OnDemandFileReader.h"
#include "kalep/core/TransferSyntax.h"
#include "kalep/image/Transcode.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <utility>

namespace kalep::python {

Document::Document(std::unique_ptr<DicomData> data, std::string source)
    : data_(std::move(data)), source_(std::move(source)) {}

std::shared_ptr<const ImageFrames> Document::frames() {
    std::lock_guard<std::mutex> guard(framesLock_);
    if (!frames_ || framesEdition_ != edition_) {
        frames_ = std::make_shared<const ImageFrames>(*data_);
        framesEdition_ = edition_;
    }
    return frames_;
}

namespace {

// Whether bytes 128-131 are "DICM".
bool hasMarker(const std::string& head) { return head.size() >= 132 && head.compare(128, 4, "DICM") == 0; }

// The first bytes of a regular file (a pipe is not opened again).
std::string headOfFile(const std::string& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return std::string();
    std::ifstream in(path, std::ios::binary);
    std::string head(132, '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    head.resize(static_cast<std::size_t>(in.gcount()));
    return head;
}

// A failed read as a NativeError. Until the library gives its own codes, a
// parse failure of bytes without the "DICM" marker counts as not DICOM.
NativeError readFailure(const std::string& name, const std::string& head) {
    NativeError error = currentError(name);
    if (!libraryGivesCodes() && !hasMarker(head) &&
        (error.code == Errc::Malformed || error.code == Errc::Truncated)) {
        error.code = Errc::NotDicom;
    }
    return error;
}

// The top-level elements from the stop tag on are dropped.
void applyStop(DicomData& data, const ReadSettings& settings) {
    if (!settings.stopBefore) return;
    std::vector<Tag> dropped;
    for (const DataElement& element : data) {
        if (element.tag() >= *settings.stopBefore) dropped.push_back(element.tag());
    }
    for (const Tag tag : dropped) data.remove(tag);
}

NativeError systemError(Errc code, const std::string& what, const std::string& path, int number) {
    NativeError error(code, what + ": " + path + " (" + std::strerror(number) + ")");
    error.path = path;
    error.errorNumber = number;
    return error;
}

// A read's data set and what a lenient read found.
struct Read {
    std::unique_ptr<DicomData> data;
    std::vector<ReadIssue> issues;
};

// The tag of the top-level element a read error came in: the outermost
// sequence it cut, else the element itself.
Tag topLevelTag(const ReadIssue& issue) {
    if (!issue.truncated.empty()) return Tag(issue.truncated.front().group, issue.truncated.front().element);
    return Tag(issue.group, issue.element);
}

// read(lenient) as the settings ask. A strict read that stops before a tag
// does not fail for damage at or after that tag: when the strict read
// fails, a lenient one is taken instead if its only issue is an error in a
// top-level element from the stop tag on. failure() gives the error of the
// strict read.
template <class ReadOnce, class Failure>
Read readStopping(const ReadSettings& settings, ReadOnce&& read, Failure&& failure) {
    try {
        return read(settings.lenient);
    } catch (...) {
        NativeError error = failure();
        if (settings.stopBefore && !settings.lenient) {
            try {
                Read lenient = read(true);
                if (lenient.issues.size() == 1 && lenient.issues.front().isError() && lenient.issues.front().hasTag &&
                    topLevelTag(lenient.issues.front()) >= *settings.stopBefore) {
                    lenient.issues.clear();
                    return lenient;
                }
            } catch (...) {
                // The strict read's error stands.
            }
        }
        throw error;
    }
}

}  // namespace

std::shared_ptr<Document> readPath(const std::string& path, const ReadSettings& settings) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
        const int number = errno;
        throw systemError(number == ENOENT || number == ENOTDIR ? Errc::NotFound : Errc::Io, "cannot open the file",
                          path, number);
    }
    if (S_ISDIR(status.st_mode)) {
        throw systemError(Errc::Io, "a directory, not a file", path, EISDIR);
    }
    const auto read = [&](bool lenient) {
        Read result;
        if (settings.lazy) {
            auto onDemand = std::make_unique<OnDemandDicomData>();
            OnDemandFileReader reader;
            reader.setLenient(lenient);
            reader.open(*onDemand, path.c_str());
            result.issues = reader.getReadIssues();
            result.data = std::move(onDemand);
        } else {
            result.data = std::make_unique<DicomData>();
            FileReader reader;
            reader.setLenient(lenient);
            reader.open(result.data.get(), path.c_str());
            result.issues = reader.getReadIssues();
        }
        return result;
    };
    Read result = readStopping(settings, read, [&]() { return readFailure(path, headOfFile(path)); });
    applyStop(*result.data, settings);
    auto document = std::make_shared<Document>(std::move(result.data), path);
    document->issues = std::move(result.issues);
    return document;
}

void readPaths(const std::vector<std::string>& paths, const ReadSettings& settings, int workers,
             std::vector<std::shared_ptr<Document>>& documents, std::vector<std::optional<NativeError>>& failures) {
    std::atomic<std::size_t> next{0};
    const auto work = [&]() {
        for (std::size_t i = next++; i < paths.size(); i = next++) {
            try {
                documents[i] = readPath(paths[i], settings);
            } catch (const NativeError& error) {
                failures[i] = error;
            } catch (const std::exception& error) {
                failures[i] = NativeError(Errc::Malformed, error.what());
                failures[i]->path = paths[i];
            } catch (...) {
                failures[i] = NativeError(Errc::Malformed, "an unknown failure");
                failures[i]->path = paths[i];
            }
        }
    };
    const std::size_t count = std::min<std::size_t>(paths.size(), static_cast<std::size_t>(std::max(workers, 1)));
    std::vector<std::thread> threads;
    try {
        for (std::size_t t = 1; t < count; ++t) threads.emplace_back(work);
    } catch (const std::system_error&) {
        // Fewer threads than asked for: those made share the work.
    }
    work();
    for (std::thread& thread : threads) thread.join();
}

std::shared_ptr<Document> readMemory(const std::string& bytes, const std::string& name,
                                     const ReadSettings& settings) {
    const auto read = [&](bool lenient) {
        Read result;
        result.data = std::make_unique<DicomData>();
        FileReader reader;
        reader.setLenient(lenient);
        reader.read(result.data.get(), bytes.data(), bytes.size(), name.c_str());
        result.issues = reader.getReadIssues();
        return result;
    };
    Read result = readStopping(settings, read, [&]() { return readFailure(name, bytes.substr(0, 132)); });
    applyStop(*result.data, settings);
    auto document = std::make_shared<Document>(std::move(result.data), name);
    document->issues = std::move(result.issues);
    return document;
}

namespace {

const TransferSyntax& syntaxOf(const std::string& uid) {
    const TransferSyntax* syntax = TransferSyntax::find(uid);
    if (syntax == nullptr) {
        throw NativeError(Errc::UnsupportedTransferSyntax, "unknown transfer syntax: " + uid);
    }
    return *syntax;
}

bool holdsFragments(const DicomData& data) {
    const DataElement* pixels = data.find(Tag(0x7FE0, 0x0010));
    return pixels != nullptr && pixels->kind() == DataElement::Kind::Fragments;
}

// Converts the data set to the target syntax where its pixel data must
// change form (compressed, decompressed or recompressed) and hands it to
// write; native to native is left to the writer.
template <class Write>
void encodeAndWrite(const DicomData& data, const WriteSettings& settings, Write&& write) {
    const std::string sourceUid = data.meta().transferSyntaxUid;
    std::string uid = settings.transferSyntaxUid;
    if (uid.empty()) {
        uid = sourceUid.empty() ? std::string(TransferSyntax::ExplicitVRLittleEndian.uid()) : sourceUid;
    }
    const TransferSyntax& target = syntaxOf(uid);
    FileWriter writer;
    writer.setImplicitVR(target.isExplicitVR() ? 0 : 1);
    writer.setTransferSyntaxUid(uid.c_str());
    const bool converts = uid != sourceUid && data.contains(Tag(0x7FE0, 0x0010)) &&
                          (target.isEncapsulated() || holdsFragments(data));
    if (converts) {
        const std::unique_ptr<DicomData> converted = transcode(data, uid);
        write(writer, *converted);
        return;
    }
    write(writer, data);
}

// The permissions a new file gets: 0666 less the process's umask.
mode_t newFileMode() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Umask:", 0) == 0) {
            return static_cast<mode_t>(0666 & ~std::stoul(line.substr(6), nullptr, 8));
        }
    }
    return 0644;
}

}  // namespace

void writePath(const Document& document, const std::string& path, const WriteSettings& settings) {
    const std::size_t slash = path.rfind('/');
    const std::string directory = slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    std::string temporary = directory + "/." + base + ".kalep-XXXXXX";
    const int descriptor = ::mkstemp(temporary.data());
    if (descriptor < 0) {
        throw systemError(Errc::Io, "cannot create a file beside", path, errno);
    }
    // An existing file keeps its permissions; a new one gets the usual ones.
    struct stat existing {};
    const mode_t mode = ::stat(path.c_str(), &existing) == 0 ? (existing.st_mode & 07777) : newFileMode();
    std::FILE* file = ::fdopen(descriptor, "wb");
    if (file == nullptr) {
        const int number = errno;
        ::close(descriptor);
        ::unlink(temporary.c_str());
        throw systemError(Errc::Io, "cannot write", temporary, number);
    }
    try {
        encodeAndWrite(document.data(), settings,
                       [&](FileWriter& writer, const DicomData& data) { writer.write(&data, file); });
        if (std::fflush(file) != 0 || ::fsync(descriptor) != 0 || ::fchmod(descriptor, mode) != 0) {
            throw systemError(Errc::Io, "cannot write", path, errno);
        }
    } catch (...) {
        NativeError error = currentError(path);
        std::fclose(file);
        ::unlink(temporary.c_str());
        throw error;
    }
    if (std::fclose(file) != 0) {
        const int number = errno;
        ::unlink(temporary.c_str());
        throw systemError(Errc::Io, "cannot write", path, number);
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        const int number = errno;
        ::unlink(temporary.c_str());
        throw systemError(Errc::Io, "cannot replace", path, number);
    }
}

std::vector<std::uint8_t> writeMemory(const Document& document, const WriteSettings& settings) {
    std::vector<std::uint8_t> bytes;
    try {
        encodeAndWrite(document.data(), settings,
                       [&](FileWriter& writer, const DicomData& data) { writer.write(&data, bytes); });
    } catch (...) {
        throw currentError(document.source());
    }
    return bytes;
}

}  // namespace kalep::python
