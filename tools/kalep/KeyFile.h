#pragma once
// The secret key of kalep anon: read from a file only its owner may read,
// or made at random and kept beside the outputs in a file created for it
// alone (mode 0600, never over an existing file).

#include <string>

namespace kalep_tool {

// The name of the key file kalep anon keeps in its output directory when
// no --key-file is given.
extern const char* const generatedKeyFileName;

// The bytes of the key file at path: a regular file (a symbolic link to
// one is followed unless noLinks), not empty, with no permission bits for
// group or others. Throws std::runtime_error naming the file and what is
// wrong; the key never appears in a message.
std::string readKeyFile(const std::string& path, bool noLinks = false);

// The key kept in directory: a new random key written to a file created
// there (O_EXCL, mode 0600) when none exists, else the existing file's key
// if it passes readKeyFile (a link is refused). made tells which happened.
// Throws std::runtime_error, leaving no partial file, when neither works.
std::string directoryKey(const std::string& directory, std::string& path, bool& made);

}  // namespace kalep_tool
