#pragma once
// kalep anon: de-identifies files by the confidentiality profile into an
// output directory, each output named from its new SOP Instance UID, under
// a secret key (a key file, or one made and kept in the output directory).
// Inputs are never changed; an output is written to a temporary file and
// gets its name only when complete, so a failure never leaves a half
// written or partly de-identified file. Workers (-j) give the same files,
// lines and report as one.

#include "kalep/deid/ConfidentialityProfile.h"

#include <ostream>
#include <string>
#include <vector>

namespace kalep_tool {

struct AnonOptions {
    std::vector<std::string> inputs;
    std::string outputDirectory;
    std::string keyFile;     // empty: the key kept in outputDirectory (made when absent)
    std::string mapFile;     // empty: pseudonyms derived from the key
    std::string reportFile;  // empty: no report
    kalep::ProfileOptions profile;
    bool allowBurnedIn = false;
    unsigned jobs = 1;      // worker processes
    bool progress = false;  // a progress line on err (a terminal)
};

// One line "input<TAB>output" on out per file written, a message on err per
// file that failed (the others go on), in the order of the inputs. With a
// report file, one JSON record per input (input, output or null, error or
// null, the action on each tag, counts), written whole at the end. 0 when
// every file was written, 1 when any failed, 2 when the options, the key,
// the map, the report or the output directory are unusable (nothing is
// written then).
int runAnon(const AnonOptions& options, std::ostream& out, std::ostream& err);

// Why a data set is refused unless --allow-burned-in: Burned In Annotation
// is YES, or it is absent and the SOP class is one whose images usually
// carry burned-in text (secondary capture, ultrasound, X-ray angiography
// and radiofluoroscopy); empty when it is not refused.
std::string burnedInRefusal(const std::string& burnedInAnnotation, bool present, const std::string& sopClassUid);

}  // namespace kalep_tool
