#pragma once
// The --map file of kalep anon: which new Patient's Name and Patient ID
// each original Patient ID gets. A CSV file (RFC 4180: commas, fields in
// double quotes may hold commas and doubled quotes, LF or CRLF line ends)
// whose first line is exactly
//     original_patient_id,new_patient_name,new_patient_id
// then one line per patient. Empty lines are skipped.

#include "kalep/deid/Deidentify.h"

#include <map>
#include <string>

namespace kalep_tool {

// Reads and checks the whole file. Throws std::runtime_error naming the
// file and line when it cannot be read, the header differs, a line has
// other than three fields or an unclosed quote, an original ID is empty or
// listed twice, or a new name or ID is empty, longer than 64 characters,
// or holds a backslash or a control character (values the attributes
// cannot carry).
std::map<std::string, kalep::PatientIdentity> readPatientMap(const std::string& path);

}  // namespace kalep_tool
