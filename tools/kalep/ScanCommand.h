#pragma once
// kalep scan: walks directories and files and writes one JSON object a line
// per file found: its path, size, transfer syntax and the attributes asked
// for, or the error that stopped its reading.
//
// Work is shared among worker processes (-j N): the library keeps
// process-wide state (the tag dictionary, the shared empty value) that is
// not meant for threads, and a process of its own per worker also keeps one
// pathological file from taking the whole run down. Records come out in the
// order of the file list whatever the number of workers.
//
// --shard I/N keeps the files whose path hashes to I modulo N (0 <= I < N),
// the hash being 64-bit FNV-1a over the bytes of the path as printed. The
// share of a file depends on its path alone, so N machines given the same
// arguments split an archive without overlap or gap.

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace kalep_tool {

struct FieldTag {
    std::uint16_t group;
    std::uint16_t element;
};

struct ScanOptions {
    std::vector<std::string> paths;
    std::vector<FieldTag> fields;
    unsigned jobs = 1;
    std::uint64_t shardIndex = 0;
    std::uint64_t shardCount = 1;
    bool progress = false;  // a progress line on the error stream
};

// Parses a --fields list: "0010,0010,0020,000D", "(0010,0010)", "00100010"
// or keywords, separated by commas. Throws std::invalid_argument naming the
// entry it does not understand.
std::vector<FieldTag> parseFields(const std::string& text);

// "I/N" with 0 <= I < N (shares count from 0); throws std::invalid_argument
// otherwise, saying so for I >= N.
void parseShard(const std::string& text, std::uint64_t& index, std::uint64_t& count);

std::uint64_t pathHash(const std::string& path);

// Every regular file below the paths, directories walked recursively (not
// through symbolic links to directories) and their entries sorted by name;
// a path that is neither, or a directory that cannot be read, gives an
// entry that the scan reports as an error.
std::vector<std::string> listFiles(const std::vector<std::string>& paths);

// The JSON record of one file (without the line end); failed when it
// reports an error.
struct ScanRecord {
    std::string json;
    bool failed;
};
ScanRecord scanRecord(const std::string& path, const std::vector<FieldTag>& fields);

// Writes the records of every file of the shard to out. Returns 0 when
// every file was read, 1 when some record is an error.
int runScan(const ScanOptions& options, std::ostream& out, std::ostream& err);

}  // namespace kalep_tool
