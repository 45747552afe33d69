// The write entry points check the transfer syntax and the form of Pixel
// Data, configure the classic FileWriter (which refuses what it cannot
// encode before it writes a byte) and turn its kalep::Exception into the
// core kalep::Error.

#include "kalep/io/Write.h"

#include "kalep/Element.h"
#include "kalep/Exception.h"
#include "kalep/FileWriter.h"
#include "kalep/Sequence.h"
#include "kalep/io/AtomicFile.h"
#include "kalep/model/DataSet.h"
#include "kalep/core/ErrorFrom.h"
#include "kalep/core/Tags.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>

#include <unistd.h>

#ifndef KALEP_PROJECT_VERSION
#error "KALEP_PROJECT_VERSION is set by kalep/CMakeLists.txt"
#endif

namespace kalep {

// From the UUID bd892606-def1-4c46-832d-a96945c19b03, as the 2.25 root has it.
const char* const kalepImplementationClassUid = "2.25.251936207148899668716433259550138800899";

const std::string& kalepImplementationVersionName() {
    static const std::string name = std::string("KALEP_") + KALEP_PROJECT_VERSION;
    return name;
}

WriteOptions& WriteOptions::transferSyntax(const TransferSyntax& syntax) {
    // The registry's entry, which outlives any copy the caller passed.
    const TransferSyntax* known = TransferSyntax::find(syntax.uid());
    syntax_ = known != nullptr ? known : &TransferSyntax::ExplicitVRLittleEndian;
    return *this;
}

WriteOptions& WriteOptions::implementationClassUid(std::string uid) {
    classUid_ = std::move(uid);
    return *this;
}

WriteOptions& WriteOptions::implementationVersionName(std::string name) {
    versionName_ = std::move(name);
    return *this;
}

namespace {

bool writable(const TransferSyntax& syntax) { return !syntax.isBigEndian() && !syntax.isDeflated(); }

// The syntax the options name, or the data set's own where the writer can
// write it, or explicit VR little endian.
const TransferSyntax& chosenSyntax(const DataSet& data, const WriteOptions& options) {
    if (const TransferSyntax* asked = options.transferSyntax()) {
        if (!writable(*asked)) {
            throw Error(Errc::UnsupportedTransferSyntax,
                        std::string(asked->name()) + ": the writer writes little-endian data sets, not deflated");
        }
        return *asked;
    }
    const TransferSyntax* own = TransferSyntax::find(data.meta().transferSyntaxUid);
    return own != nullptr && writable(*own) ? *own : TransferSyntax::ExplicitVRLittleEndian;
}

// Pixel Data at the top level in the form the syntax says: fragments under
// an encapsulated syntax, a value under a native one.
void checkPixelData(const DataSet& data, const TransferSyntax& syntax) {
    const DataElement* found = data.find(tags::PixelData);
    if (found == nullptr) return;
    // Every stored element is a classic one; its items tell fragments from a sequence as the writer does.
    const auto* pixels = static_cast<const ElementBase*>(found);
    const auto& items = *pixels->getSequences();
    const bool fragments = !items.empty() && std::none_of(items.begin(), items.end(), [](const auto& item) {
        return item->getElementCount() > 0;
    });
    if (fragments && !syntax.isEncapsulated()) {
        throw Error(Errc::CannotEncode, "encapsulated Pixel Data cannot be written under the native transfer syntax " +
                                            std::string(syntax.name()))
            .withTag(tags::PixelData);
    }
    if (!fragments && pixels->valueLength() > 0 && syntax.isEncapsulated()) {
        throw Error(Errc::CannotEncode, "native Pixel Data cannot be written under the encapsulated transfer syntax " +
                                            std::string(syntax.name()))
            .withTag(tags::PixelData);
    }
}

// A writer for the data set under the options, once the syntax and Pixel
// Data are checked.
FileWriter configuredWriter(const DataSet& data, const WriteOptions& options) {
    const TransferSyntax& syntax = chosenSyntax(data, options);
    checkPixelData(data, syntax);
    FileWriter writer;
    writer.setImplicitVR(syntax.isExplicitVR() ? 0 : 1);
    writer.setTransferSyntaxUid(std::string(syntax.uid()).c_str());
    writer.setImplementationClassUid(options.implementationClassUid().c_str());
    writer.setImplementationVersionName(options.implementationVersionName().c_str());
    return writer;
}

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

}  // namespace

void writeFile(const DataSet& data, const std::string& path, const WriteOptions& options) {
    FileWriter writer = configuredWriter(data, options);
    try {
        AtomicFile file(path);
        // The writer hands blocks of its own to a stream on a copy of the
        // descriptor; the atomic file still flushes, closes and renames.
        const int copy = ::dup(file.descriptor());
        std::unique_ptr<std::FILE, FileCloser> stream(copy >= 0 ? ::fdopen(copy, "wb") : nullptr);
        if (!stream) {
            const int error = errno;
            if (copy >= 0) ::close(copy);
            throw Error(Errc::Io, "cannot write the temporary file beside the output").withPath(path).withErrno(error);
        }
        std::setvbuf(stream.get(), nullptr, _IONBF, 0);
        writer.write(data, stream.get());
        if (std::fclose(stream.release()) != 0) {
            const int error = errno;
            throw Error(Errc::Io, "cannot write the temporary file beside the output").withPath(path).withErrno(error);
        }
        file.commit();
    } catch (const Exception& error) {
        Error failure = toError(error);
        if (failure.path().empty()) failure.withPath(path);
        throw failure;
    }
}

std::vector<std::uint8_t> writeMemory(const DataSet& data, const WriteOptions& options) {
    FileWriter writer = configuredWriter(data, options);
    std::vector<std::uint8_t> bytes;
    try {
        writer.write(data, bytes);
    } catch (const Exception& error) {
        throw toError(error);
    }
    return bytes;
}

void writeStream(const DataSet& data, std::ostream& stream, const WriteOptions& options) {
    FileWriter writer = configuredWriter(data, options);
    try {
        writer.write(data, stream);
    } catch (const Exception& error) {
        throw toError(error);
    }
}

}  // namespace kalep
