#pragma once
// Document: a data set the module read or made, shared by every Python
// object that refers into it (the data set, its items, its elements). It
// also holds the read and write functions of the module: the one place
// that knows which library calls read and write files.

#include "NativeError.h"

#include "kalep/DicomData.h"
#include "kalep/io/ReadIssue.h"
#include "kalep/core/Tag.h"
#include "kalep/image/ImageFrames.h"
#include "kalep/image/Transcode.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

namespace kalep::python {

// How a read goes.
struct ReadSettings {
    // Large values (Pixel Data, fragments, values over 64 KiB) stay in the
    // file and are read when asked for; only for a read from a path.
    bool lazy = true;
    // The read ends at the first top-level element of this tag or later.
    std::optional<Tag> stopBefore;
    // Keep what was read before damage instead of failing.
    bool lenient = false;
};

// How a write goes.
struct WriteSettings {
    // The transfer syntax UID to write; empty keeps the data set's own (or
    // explicit VR little endian for a data set that has none).
    std::string transferSyntaxUid;
    // Lossy settings and frame threads, when the pixel data is re-encoded.
    TranscodeOptions encoding;
};

class Document {
public:
    // A document holding data; source names it in errors (a path, or
    // "<bytes>").
    Document(std::unique_ptr<DicomData> data, std::string source);

    DicomData& data() { return *data_; }
    const DicomData& data() const { return *data_; }
    const std::string& source() const { return source_; }
    // What a lenient read found.
    std::vector<ReadIssue> issues;

    // Taken shared by work done without the interpreter lock (decoding,
    // writing), exclusive by every change, so that a change never runs
    // beneath such work.
    std::shared_mutex& lock() const { return lock_; }
    // Changes whenever an element holding items or fragments is replaced or
    // removed: references to items made before are no longer valid.
    std::uint64_t structure() const { return structure_; }
    void itemsMayHaveGone() { ++structure_; }
    // Any change of the data set (the image may differ); edition() counts
    // them.
    void changed() { ++edition_; }
    std::uint64_t edition() const { return edition_; }

    // The frames of the image, made once per edition.
    std::shared_ptr<const ImageFrames> frames();

private:
    std::unique_ptr<DicomData> data_;
    std::string source_;
    mutable std::shared_mutex lock_;
    std::uint64_t structure_ = 0;
    std::uint64_t edition_ = 0;
    std::mutex framesLock_;
    std::shared_ptr<const ImageFrames> frames_;
    std::uint64_t framesEdition_ = 0;
};

// Reads the file at path (throws NativeError: NotFound, Io, NotDicom, ...).
// Call without the interpreter lock.
std::shared_ptr<Document> readPath(const std::string& path, const ReadSettings& settings);
// Reads every path on workers threads (at least one), without the
// interpreter lock: each gets its document or its failure.
void readPaths(const std::vector<std::string>& paths, const ReadSettings& settings, int workers,
               std::vector<std::shared_ptr<Document>>& documents, std::vector<std::optional<NativeError>>& failures);
// Reads the bytes of a whole file or data set held in memory.
std::shared_ptr<Document> readMemory(const std::string& bytes, const std::string& name,
                                     const ReadSettings& settings);
// Writes the document's data set to path atomically (the library's
// writeFile: a new file beside it, renamed over path once complete),
// converting its pixel data to the syntax asked for. Call without the
// interpreter lock, holding the document's lock shared.
void writePath(const Document& document, const std::string& path, const WriteSettings& settings);
// The same bytes in memory.
std::vector<std::uint8_t> writeMemory(const Document& document, const WriteSettings& settings);

}  // namespace kalep::python
