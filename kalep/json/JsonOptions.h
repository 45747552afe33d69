#pragma once
// The choices of the DICOM JSON writer and reader: which binary values are
// written as a BulkDataURI and how that URI is made, compact or indented
// text, and where the bytes of a BulkDataURI come from when read back.

#include "kalep/core/Tag.h"
#include "kalep/core/VR.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kalep {

class DataElement;

// A binary value that the writer refers to by a BulkDataURI instead of
// writing it inline.
struct BulkData {
    // The element; for encapsulated Pixel Data the URI stands for the whole
    // item stream of its fragments.
    const DataElement& element;
    // Its place in the data set: tags and 1-based item numbers,
    // "00540016/1/00181072".
    std::string_view path;
    // The file whose bytes [offset, offset + length) are the value as it is
    // (the item stream, for fragments); empty when the value is in memory,
    // or its bytes in the file are not the value (big-endian files).
    std::string_view file;
    // The byte range in that file.
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
};

// A path as a file: URI, made absolute and percent-encoded:
// "file:///data/ct%201.dcm".
std::string fileUri(std::string_view path);
// The file: URI of the value's byte range, "file:///data/ct.dcm?offset=1024&length=524288";
// empty when the value has no range in a file.
std::string fileRangeUri(const BulkData& bulk);

class JsonOptions {
public:
    // Makes the BulkDataURI of a value; nullopt writes the value inline.
    using UriMaker = std::function<std::optional<std::string>(const BulkData&)>;
    // Gives the bytes a BulkDataURI stands for, when a document is read
    // back; throws (any exception) when it cannot.
    using Resolver = std::function<std::vector<std::uint8_t>(std::string_view uri, Tag tag, VR vr)>;

    // Binary values (and fragments) longer than bytes are written as a
    // BulkDataURI; by default every value is written inline.
    JsonOptions& bulkDataAbove(std::uint64_t bytes) {
        threshold_ = bytes;
        return *this;
    }
    // How the URI is made; by default fileRangeUri(), and inline where the
    // value has no range in a file.
    JsonOptions& bulkDataUri(UriMaker maker) {
        maker_ = std::move(maker);
        return *this;
    }
    // 0 (the default) writes one line; n, every member on a line of its
    // own, indented n spaces a level.
    JsonOptions& indent(int spaces) {
        indent_ = spaces > 0 ? spaces : 0;
        return *this;
    }
    // Where fromJson gets the bytes of a BulkDataURI; without one a
    // BulkDataURI is refused.
    JsonOptions& bulkDataResolver(Resolver resolver) {
        resolver_ = std::move(resolver);
        return *this;
    }

    // The values set above.
    const std::optional<std::uint64_t>& bulkDataThreshold() const { return threshold_; }
    const UriMaker& uriMaker() const { return maker_; }
    int indentation() const { return indent_; }
    const Resolver& resolver() const { return resolver_; }

private:
    std::optional<std::uint64_t> threshold_;
    UriMaker maker_;
    int indent_ = 0;
    Resolver resolver_;
};

}  // namespace kalep
