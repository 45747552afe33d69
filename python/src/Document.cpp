// Document: the shared data set behind the Python objects, and the module's
// reading and writing.
#include "Document.h"

#include "NativeError.h"

#include "kalep/io/Read.h"
#include "kalep/core/TransferSyntax.h"
#include "kalep/io/Write.h"
#include "kalep/image/Transcode.h"

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>
#include <utility>

namespace kalep::python {

Document::Document(std::unique_ptr<DicomData> data, std::string source)
    : data_(std::move(data)), source_(std::move(source)) {}

// The lock covers the cached frames and their edition, so two callers do not build them at once.
// It does not cover edition_, which changed() raises without it; changes are kept away by the
// document's lock().
std::shared_ptr<const ImageFrames> Document::frames() {
    std::lock_guard<std::mutex> guard(framesLock_);
    // Frames built at edition 3 are rebuilt on the first call after changed() makes it 4. A caller
    // still holding the older pointer keeps that object alive.
    if (!frames_ || framesEdition_ != edition_) {
        frames_ = std::make_shared<const ImageFrames>(*data_);
        // Recorded only after the frames were built, so when building throws, the next call tries
        // again.
        framesEdition_ = edition_;
    }
    return frames_;
}

namespace {

// The library's read options for the settings.
ReadOptions optionsOf(const ReadSettings& settings, bool fromPath) {
    ReadOptions options;
    // Bytes in memory have no file to go back to, so the lazy setting is ignored for them.
    if (settings.lazy && fromPath) {
        options.leaveInFileAbove(64 * 1024).leaveInFile(Tag(0x7FE0, 0x0010));
    }
    if (settings.stopBefore) options.stopBefore(*settings.stopBefore);
    options.lenient(settings.lenient);
    return options;
}

std::shared_ptr<Document> documentOf(DicomDataRead read, const std::string& source) {
    auto document = std::make_shared<Document>(std::move(read.data), source);
    document->issues = std::move(read.issues);
    return document;
}

}  // namespace

std::shared_ptr<Document> readPath(const std::string& path, const ReadSettings& settings) {
    try {
        return documentOf(readDicomData(path, optionsOf(settings, true)), path);
    } catch (...) {
        // Called inside the handler, while the exception is still current, so that any failure
        // leaves as an error naming the path.
        throw currentError(path);
    }
}

// The caller must size documents and failures to at least paths.size(), as slots are assigned by
// index. One failed path fills its failure slot and does not stop the others.
void readPaths(const std::vector<std::string>& paths, const ReadSettings& settings, int workers,
             std::vector<std::shared_ptr<Document>>& documents, std::vector<std::optional<NativeError>>& failures) {
    std::atomic<std::size_t> next{0};
    const auto work = [&]() {
        // The atomic counter hands an index to one thread only, so the slots are written without a
        // lock.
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
    // The count includes the calling thread. With 3 paths and 8 workers it is 3, so two threads
    // are started; workers of 0 or less counts as 1, and no paths start none.
    const std::size_t count = std::min<std::size_t>(paths.size(), static_cast<std::size_t>(std::max(workers, 1)));
    std::vector<std::thread> threads;
    try {
        for (std::size_t t = 1; t < count; ++t) threads.emplace_back(work);
    } catch (const std::system_error&) {
        // Fewer threads than asked for: those made share the work.
    }
    // The calling thread takes paths too, so the work is finished even if no thread could be
    // started.
    work();
    // The threads use next and the arguments by reference, so they must end before this function
    // returns.
    for (std::thread& thread : threads) thread.join();
}

std::shared_ptr<Document> readMemory(const std::string& bytes, const std::string& name,
                                     const ReadSettings& settings) {
    try {
        return documentOf(readDicomData(bytes.data(), bytes.size(), optionsOf(settings, false)), name);
    } catch (...) {
        throw currentError(name);
    }
}

namespace {

const TransferSyntax& syntaxOf(const std::string& uid) {
    const TransferSyntax* syntax = TransferSyntax::find(uid);
    if (syntax == nullptr) {
        throw NativeError(Errc::UnsupportedTransferSyntax, "unknown transfer syntax: " + uid);
    }
    return *syntax;
}

// Tells compressed from native pixel data by how the value is held, not by the declared syntax.
// False when there is no pixel data.
bool holdsFragments(const DicomData& data) {
    const DataElement* pixels = data.find(Tag(0x7FE0, 0x0010));
    return pixels != nullptr && pixels->kind() == DataElement::Kind::Fragments;
}

// The data set in the target syntax: converted where its pixel data must
// change form (compressed, decompressed or recompressed), else as it is
// (native to native is the writer's). Calls write(data, syntax).
template <class Write>
void convertAndWrite(const DicomData& data, const WriteSettings& settings, Write&& write) {
    const std::string sourceUid = data.meta().transferSyntaxUid;
    // The UID asked for wins, then the data set's own, then explicit VR little endian.
    std::string uid = settings.transferSyntaxUid;
    if (uid.empty()) {
        uid = sourceUid.empty() ? std::string(TransferSyntax::ExplicitVRLittleEndian.uid()) : sourceUid;
    }
    const TransferSyntax& target = syntaxOf(uid);
    // Between two native syntaxes nothing is transcoded. A native source with an encapsulated
    // target is compressed, and fragments with a native target are decompressed. When the UID
    // equals the source's, the data is written as it is and settings.encoding has no effect.
    const bool converts = uid != sourceUid && data.contains(Tag(0x7FE0, 0x0010)) &&
                          (target.isEncapsulated() || holdsFragments(data));
    if (converts) {
        const std::unique_ptr<DicomData> converted = transcode(data, uid, settings.encoding);
        // The converted copy lives only until this block ends, so write must be done with it when
        // it returns.
        write(*converted, target);
        return;
    }
    write(data, target);
}

}  // namespace

void writePath(const Document& document, const std::string& path, const WriteSettings& settings) {
    try {
        convertAndWrite(document.data(), settings, [&](const DicomData& data, const TransferSyntax& syntax) {
            writeFile(data, path, WriteOptions().transferSyntax(syntax));
        });
    } catch (...) {
        throw currentError(path);
    }
}

std::vector<std::uint8_t> writeMemory(const Document& document, const WriteSettings& settings) {
    std::vector<std::uint8_t> bytes;
    try {
        convertAndWrite(document.data(), settings, [&](const DicomData& data, const TransferSyntax& syntax) {
            // The qualification is needed: inside this namespace the plain name finds the function
            // being defined here.
            bytes = kalep::writeMemory(data, WriteOptions().transferSyntax(syntax));
        });
    } catch (...) {
        // There is no target path to name, so errors carry the document's source.
        throw currentError(document.source());
    }
    return bytes;
}

}  // namespace kalep::python
