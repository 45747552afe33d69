#pragma once
// A data set in the DICOM JSON model (PS3.18 Annex F): one object per data
// set or item, keyed by the tag as eight upper-case hex digits, each
// attribute an object with "vr" and its "Value" array, "InlineBinary"
// (base64) or "BulkDataURI". Group length elements are left out, as are the
// file meta values (they are not part of the data set).
//
// The model is written straight from the data set to the output, element
// by element; binary values are read and base64-encoded part by part, so a
// value left in its file is never loaded whole.

#include "Text.h"

#include "kalep/kalep.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <ostream>
#include <string>

namespace kalep_tool {

struct JsonOptions {
    // Binary values longer than this many bytes are written as a
    // BulkDataURI instead of inline; negative: always inline.
    long long bulkDataThreshold = -1;
    // The file the data set was read from, for BulkDataURI references.
    std::string sourcePath;
    // 0: the object on one line; n: indented n spaces a level.
    int indent = 0;
};

// Writes the data set's object to out (without a line end). Throws when a
// value cannot be read whole; what was written before stays written.
void writeDataSetJson(std::ostream& out, const kalep::SequenceBase& dataSet, const JsonOptions& options);

// One attribute, with the character set in effect where it lies, as a JSON
// value (for records that hold a few attributes). path is the attribute's
// place for BulkDataURI references ("00081140/1/00081155").
nlohmann::ordered_json attributeToJson(const kalep::ElementBase& element, const TextDecoder& text,
                                       const JsonOptions& options, const std::string& path);

// RFC 4648 base64 with padding.
std::string base64Encode(const std::uint8_t* bytes, std::size_t count);

// A file: URI for a path (made absolute, percent-encoded).
std::string fileUri(const std::string& path);

}  // namespace kalep_tool
