#pragma once
// A data set in the DICOM JSON model and back: one object per data set or
// item, keyed by the tag as eight upper-case hex digits, each attribute an
// object with its "vr" and its "Value" array, "InlineBinary" (base64) or
// "BulkDataURI". The text is written straight from the data set as it is
// walked, never built as a tree first; group lengths and the file meta
// group are left out.

#include "kalep/model/DataElement.h"
#include "kalep/model/DataSet.h"
#include "kalep/json/JsonOptions.h"

#include <istream>
#include <ostream>
#include <string>
#include <string_view>

namespace kalep {

// The data set's object. Text is decoded by the character set in effect
// (through the enclosing items of an item); DS and IS are JSON numbers where
// their text is a number, PN an object of its Alphabetic, Ideographic and
// Phonetic groups, AT "GGGGEEEE". A value that cannot be read whole (its
// file was cut or changed) throws kalep::Error (Io) naming the tag.
std::string toJson(const DataSet& dataSet, const JsonOptions& options = {});
// The same into out, handed over in pieces of about 256 KiB, with binary
// values read and encoded part by part. On an error, what was written before
// it is handed over too (the cut document), unless nothing was yet.
void writeJson(const DataSet& dataSet, std::ostream& out, const JsonOptions& options = {});
// One attribute's object ({"vr": ..., "Value": ...}), for records that hold
// a few attributes; its BulkData path is its tag.
std::string toJson(const DataElement& element, const JsonOptions& options = {});

// A data set from a document of the model. Values are encoded as the
// writer reads them back: binary VRs little endian, DS and IS as text, PN
// groups joined by "=", AT from its hex digits, InlineBinary decoded. Text
// is Unicode: it is written by the Specific Character Set the document
// declares (0008,0005), or, when it declares none and a value is not ASCII,
// as UTF-8 with (0008,0005) "ISO_IR 192" added. Throws kalep::Error:
// Malformed (not JSON, or not the model; naming the JSON path and the tag),
// CannotEncode (text the declared set cannot hold, a number the VR cannot
// hold, a VR the tag cannot have), NotFound (a BulkDataURI without a
// resolver in options).
DataSet fromJson(std::string_view json, const JsonOptions& options = {});
DataSet fromJson(std::istream& in, const JsonOptions& options = {});

}  // namespace kalep
