#pragma once
// The command's DICOM JSON output, written by the library (kalep/json): the
// command chooses the layout, where BulkDataURI references point (a value's
// byte range in its file, else its place in the source file), and how an
// object cut by an error ends its line.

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
// value cannot be read whole; what was written before stays written, and
// ends with a line end when any of it reached out, so that the next object
// starts on a line of its own.
void writeDataSetJson(std::ostream& out, const kalep::DataSet& dataSet, const JsonOptions& options);

// One top-level attribute as a JSON value (for records that hold a few
// attributes).
nlohmann::ordered_json attributeToJson(const kalep::DataElement& element, const JsonOptions& options);

// RFC 4648 base64 with padding.
using kalep::base64Encode;

}  // namespace kalep_tool
