#pragma once
// A data set in the DICOM JSON model (PS3.18 Annex F): one object per data
// set or item, keyed by the tag as eight upper-case hex digits, each
// attribute an object with "vr" and its "Value" array, "InlineBinary"
// (base64) or "BulkDataURI". Group length elements are left out, as are the
// file meta values (they are not part of the data set).

#include "Text.h"

#include "kalep/kalep.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>

namespace kalep_tool {

struct JsonOptions {
    // Binary values longer than this many bytes are written as a
    // BulkDataURI instead of inline; negative: always inline.
    long long bulkDataThreshold = -1;
    // The file the data set was read from, for BulkDataURI references.
    std::string sourcePath;
};

nlohmann::ordered_json dataSetToJson(const kalep::SequenceBase& dataSet, const JsonOptions& options);

// One attribute, with the character set in effect where it lies. path is
// the attribute's place for BulkDataURI references ("00081140/1/00081155").
nlohmann::ordered_json attributeToJson(const kalep::ElementBase& element, const TextDecoder& text,
                                       const JsonOptions& options, const std::string& path);

// RFC 4648 base64 with padding.
std::string base64Encode(const std::uint8_t* bytes, std::size_t count);

// A file: URI for a path (made absolute, percent-encoded).
std::string fileUri(const std::string& path);

}  // namespace kalep_tool
