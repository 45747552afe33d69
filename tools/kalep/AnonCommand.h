#pragma once
// kalep anon: de-identifies files by the confidentiality profile into an
// output directory, each output named from its new SOP Instance UID, under
// the key read from a key file. Inputs are never changed; an output is
// written through a temporary file, so a failure never leaves a half
// written or partly de-identified file.

#include "kalep/deid/ConfidentialityProfile.h"

#include <ostream>
#include <string>
#include <vector>

namespace kalep_tool {

struct AnonOptions {
    std::vector<std::string> inputs;
    std::string outputDirectory;
    std::string keyFile;
    kalep::ProfileOptions profile;
    bool allowBurnedIn = false;
};

// One line "input<TAB>output" on out per file written, a message on err per
// file that failed (the others go on). 0 when every file was written, 1
// when any failed, 2 when the key file or the output directory is unusable
// (nothing is written then).
int runAnon(const AnonOptions& options, std::ostream& out, std::ostream& err);

}  // namespace kalep_tool
