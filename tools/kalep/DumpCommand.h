#pragma once
// kalep dump: the elements of each file as an indented tree, one element a
// line, or as DICOM JSON.

#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

namespace kalep_tool {

struct DumpOptions {
    std::vector<std::string> files;
    bool onDemand = false;  // for --json; the tree is always read on demand
    bool json = false;
    long long bulkDataThreshold = -1;
    std::size_t width = 64;  // characters of a value shown; 0: all
    bool colour = false;
    // A file that cannot be read in full: nothing printed but the error
    // (else the elements read before the damage, then the error).
    bool strict = false;
};

// Dumps every file in turn; a file that cannot be read is reported on err
// (with its name) after what was read of it, the corrections made on reading
// it as warnings, and the others are still dumped. Returns 0 when every file
// was read, 1 otherwise.
int runDump(const DumpOptions& options, std::ostream& out, std::ostream& err);

}  // namespace kalep_tool
