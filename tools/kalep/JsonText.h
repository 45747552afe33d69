#pragma once
// JSON text that keeps every byte and that a terminal shows as it is: the
// C1 controls and DEL are written as \u escapes, and, in the lossless form,
// each byte of a string that is not part of valid UTF-8 as a lone low
// surrogate \udcXX (XX the byte), as Python's "surrogateescape" does, so
// a file name that is not UTF-8 comes back byte for byte.

#include <nlohmann/json.hpp>

#include <string>

namespace kalep_tool {

// The value as one line of JSON, as nlohmann's compact dump() writes it,
// except that strings are written by jsonString.
std::string losslessJson(const nlohmann::ordered_json& value);

// A string as a quoted JSON string: valid UTF-8 as it is, control
// characters, DEL and U+0080..U+009F escaped, and each byte outside valid
// UTF-8 as \udcXX.
std::string jsonString(const std::string& bytes);

// JSON text (valid UTF-8, as nlohmann writes it) with DEL and the C1
// controls U+0080..U+009F, which it leaves raw, written as \u escapes.
std::string escapeJsonControls(const std::string& json);

// Whether the bytes are valid UTF-8 throughout.
bool isValidUtf8(const std::string& bytes);

}  // namespace kalep_tool
