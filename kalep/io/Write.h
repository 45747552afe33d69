#pragma once
// Writing DICOM data to a path (atomically), into memory or to a
// std::ostream through the toolkit's one writer, with the options of a
// write; failures are kalep::Error. Unlike the classic FileWriter face, this
// writer names kalep's own implementation, refuses a transfer syntax it
// cannot write instead of writing another, and refuses Pixel Data whose
// form the transfer syntax contradicts.

#include "kalep/core/TransferSyntax.h"

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace kalep {

class DataSet;

// kalep's Implementation Class UID (0002,0012), derived once from a UUID,
// and its Implementation Version Name (0002,0013), "KALEP_" and the version.
extern const char* const kalepImplementationClassUid;
const std::string& kalepImplementationVersionName();

// What a write does. Each setter returns the options, for chaining.
class WriteOptions {
public:
    // The transfer syntax of the output: a little-endian syntax that is not
    // deflated (implicit or explicit VR, or an encapsulated one, whose data
    // set is explicit VR little endian). By default the syntax the data set
    // names in its file meta when it is one of those, else explicit VR
    // little endian.
    WriteOptions& transferSyntax(const TransferSyntax& syntax);
    const TransferSyntax* transferSyntax() const { return syntax_; }
    // The implementation named in the file meta; kalep's own by default.
    WriteOptions& implementationClassUid(std::string uid);
    const std::string& implementationClassUid() const { return classUid_; }
    WriteOptions& implementationVersionName(std::string name);
    const std::string& implementationVersionName() const { return versionName_; }

private:
    const TransferSyntax* syntax_ = nullptr;
    std::string classUid_ = kalepImplementationClassUid;
    std::string versionName_ = kalepImplementationVersionName();
};

// Replaces the file at path (a link is followed) through a temporary file
// beside it, flushed to the disk and renamed into place: on any failure the
// file at path is as it was and no temporary file is left. The new file
// keeps the replaced one's owner, group and mode. Throws kalep::Error:
// UnsupportedTransferSyntax (big endian, deflated), CannotEncode (a value
// the encoding cannot hold, encapsulated Pixel Data under a native syntax
// or native Pixel Data under an encapsulated one), Io (with the errno). A
// data set whose values stay in the file it replaces is written whole, but
// cannot read those values afterwards.
// The file meta group is the writer's own, from data.meta() and the options.
void writeFile(const DataSet& data, const std::string& path, const WriteOptions& options = WriteOptions());
// The bytes of the file.
std::vector<std::uint8_t> writeMemory(const DataSet& data, const WriteOptions& options = WriteOptions());
// The bytes of the file into stream, which is flushed; nothing is written
// when the data set is refused, and a stream that fails is Io.
void writeStream(const DataSet& data, std::ostream& stream, const WriteOptions& options = WriteOptions());

}  // namespace kalep
