#pragma once
// De-identification of a data set in place by the confidentiality profile
// and its options, with new UIDs, date offsets and pseudonyms derived from
// the caller's secret key, and a report of what was done to which tag.

#include "kalep/deid/ConfidentialityProfile.h"
#include "kalep/deid/SafePrivate.h"

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace kalep {

class DataSet;
class DicomData;

// A new Patient's Name and Patient ID for one patient, from a mapping the
// caller keeps (kalep anon --map).
struct PatientIdentity {
    std::string name;  // the new Patient's Name
    std::string id;    // the new Patient ID
};

// What deidentify does: the key, the options, the safe private attributes.
struct DeidentifyOptions {
    // The secret key (bytes) of every derived value; never empty. The same
    // key gives the same new UIDs, date offsets and pseudonyms in every run.
    std::string key;
    // The options of the profile; none for the basic profile alone.
    ProfileOptions profile;
    // What Retain Safe Private keeps (knownSafePrivateAttributes() for the
    // repository's list); every other private attribute goes.
    std::vector<SafePrivateAttribute> safePrivate;
    // New identities by original Patient ID (without padding); a patient
    // not listed gets the pseudonym derived from the key.
    std::map<std::string, PatientIdentity> patients;
};

// What was done to one attribute.
enum class DeidAction : std::uint8_t { Dummy, Zeroed, Removed, Kept, Cleaned, UidReplaced, DateShifted };
constexpr std::size_t kDeidActionCount = 7;  // the number of DeidAction values
// A short name of the action ("dummy", "uid-replaced", ...).
const char* deidActionName(DeidAction action);

// One attribute the table has a row for (or free text a sequence's
// cleaning replaced), where it was and what was done.
struct DeidentifyRecord {
    std::uint16_t group;    // the tag's group
    std::uint16_t element;  // the tag's element
    // 0 for the data set's own attributes, n inside n levels of items.
    int depth;
    // The table's action for the tag under the options, and what was done.
    ProfileAction rule;
    DeidAction taken;
};

// What deidentify did: a record per attribute, in the order of the walk,
// and how many attributes each action took.
struct DeidentifyReport {
    std::vector<DeidentifyRecord> records;       // in the order of the walk
    std::array<int, kDeidActionCount> counts{};  // by DeidAction
    // The count of one action.
    int count(DeidAction action) const { return counts[static_cast<std::size_t>(action)]; }
};

// De-identifies data in place (any data set: one from readFile, or a
// classic DicomData), at every depth of its sequences:
// - D: a dummy value valid for the VR (Patient's Name and Patient ID, under
//   D or Z, the caller's mapping for the original Patient ID, else a
//   pseudonym derived from the key and the original Patient ID);
//   Z: zero length (a sequence loses its items); X: removed; K: kept;
//   U (and D on a UID): each UID replaced by "2.25." and the decimal number
//   of a 128-bit value from HMAC-SHA256 of the UID under the key;
// - C (clean): with Modified Dates, DA and DT values moved back by the
//   patient's offset in days (DT keeps its time and UTC offset; TM stays);
//   free text (LO, SH, ST, LT, UT, UC) kept only when isKnownSafeText
//   passes, else replaced by a dummy; a person name replaced; a sequence
//   keeps its items, cleaned (below); binary data (overlay and curve data)
//   becomes zeros of the same length; private attributes kept only when
//   listed in safePrivate, their value fitting the listed VR, with their
//   creator;
// - the combined codes take the form that keeps the IOD valid: X/Z as Z,
//   Z/D, X/D and X/Z/D as D, X/Z/U* as U (a sequence: its items
//   de-identified), and a plain X on an attribute the instance's IOD
//   requires (such as a presentation state's creation date) as D;
// - K on a sequence keeps its items, each de-identified in turn; D and C
//   (and the combined D forms) on a sequence do the same and also treat
//   the free text the table has no row for, at any depth below: under D
//   it is replaced by a dummy, under C cleaned as above. Code values,
//   coding schemes and UIDs stay; a code meaning stays when its coding
//   scheme is a published one (isPublishedCodingScheme), else it is
//   treated as free text.
// Then (0012,0062) "YES", (0012,0063), (0012,0064) with the codes of the
// profile and the options, and (0028,0303) are set, and the file meta
// values are rebuilt: the SOP class and (new) instance UIDs, no
// implementation or source values of the original writer.
// Throws kalep::Exception, with data unchanged, when the key is empty or
// the options exclude each other. A later failure (a value that cannot be
// read from its file) leaves data partly changed: discard it then.
DeidentifyReport deidentify(DataSet& data, const DeidentifyOptions& options);
// The same on the classic face (data's own file meta values are the ones
// rebuilt).
DeidentifyReport deidentify(DicomData& data, const DeidentifyOptions& options);

// The new UID for uid under key, as deidentify makes it.
std::string deidentifiedUid(const std::string& key, const std::string& uid);

// The number of days dates move back under Modified Dates for the patient
// with that (original) Patient ID: 1 to 3650.
int dateOffsetDays(const std::string& key, const std::string& patientId);

}  // namespace kalep
