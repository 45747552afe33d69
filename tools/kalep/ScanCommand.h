#pragma once
// kalep scan: walks directories and files and writes one JSON object a line
// per file found: its path, size, transfer syntax and the attributes asked
// for, or the error that stopped its reading. Files that do not start like
// DICOM are skipped (listed with --all); entries that are not regular files
// (FIFOs, devices, broken links, links to directories) get a record that
// says what they are, and are not read.
//
// Paths are written as JSON strings; a byte that is not part of valid UTF-8
// is written as the lone surrogate \udcXX (XX the byte, as Python's
// "surrogateescape" decodes it), and such a record also has "path_base64",
// the path's bytes in base64.
//
// Work is shared among worker processes (-j N): the library keeps
// process-wide state (the tag dictionary, the shared empty value) that is
// not meant for threads, and a process of its own per worker also keeps one
// pathological file from taking the whole run down. Records come out in the
// order of the file list whatever the number of workers.
//
// --shard I/N keeps the files whose path hashes to I modulo N (0 <= I < N),
// the hash being 64-bit FNV-1a over the bytes of the path. The
// share of a file depends on its path alone, so N machines given the same
// arguments split an archive without overlap or gap.

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace kalep_tool {

struct FieldTag {
    std::uint16_t group;
    std::uint16_t element;
};

// What a deflated data set may inflate to in a scan, per worker: lower than
// the reader's own default, as several workers run at once.
constexpr std::uint64_t defaultScanInflateLimit = std::uint64_t{256} << 20;

struct ScanOptions {
    std::vector<std::string> paths;
    std::vector<FieldTag> fields;
    unsigned jobs = 1;
    std::uint64_t inflateLimit = defaultScanInflateLimit;
    std::uint64_t shardIndex = 0;
    std::uint64_t shardCount = 1;
    bool progress = false;  // a progress line on the error stream
    bool all = false;       // also list the files that are not DICOM
};

// Parses a --fields list: "0010,0010,0020,000D", "(0010,0010)", "00100010"
// or keywords, separated by commas. Throws std::invalid_argument naming the
// entry it does not understand.
std::vector<FieldTag> parseFields(const std::string& text);

// "I/N" with 0 <= I < N (shares count from 0); throws std::invalid_argument
// otherwise, saying so for I >= N.
void parseShard(const std::string& text, std::uint64_t& index, std::uint64_t& count);

std::uint64_t pathHash(const std::string& path);

// An entry of the scan: a file to read (kind empty), or an entry that is
// not read, kind saying what it is ("FIFO", "socket", "block device",
// "character device", "special file", "directory link", "broken link").
struct ScanEntry {
    std::string path;
    std::string kind;
};

// Every entry below the paths, directories walked recursively (not through
// symbolic links to directories) and their entries sorted by name. A path
// that does not exist, or a directory that cannot be read, is an entry to
// read, which the scan reports as an error.
std::vector<ScanEntry> listFiles(const std::vector<std::string>& paths);

// Whether the first bytes of a file (up to 132, size the whole file's)
// start like DICOM: a preamble and "DICM", or a plausible first data set
// element: a group from 0001 to 7FFF (in either byte order) and either a VR
// code where an explicit VR header has it or, in implicit VR, a length that
// is undefined or fits in the file.
bool startsLikeDicom(const unsigned char* bytes, std::size_t count, std::uint64_t size);

// The JSON record of one entry (without the line end); failed when it
// reports an error, skip when it reports something not read.
enum class Skip {
    None,
    NotDicom,    // listed with --all only
    NotRegular,  // an entry that is not a regular file
};
struct ScanRecord {
    std::string json;
    bool failed;
    Skip skip = Skip::None;
};
ScanRecord scanRecord(const std::string& path, const std::vector<FieldTag>& fields,
                      std::uint64_t inflateLimit = defaultScanInflateLimit);
ScanRecord scanRecord(const ScanEntry& entry, const std::vector<FieldTag>& fields,
                      std::uint64_t inflateLimit = defaultScanInflateLimit);

// Writes the records of every entry of the shard to out. Returns 0 when no
// record is an error (skipped files and entries do not count), else 1.
int runScan(const ScanOptions& options, std::ostream& out, std::ostream& err);

}  // namespace kalep_tool
