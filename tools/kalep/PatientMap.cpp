// Parsing of the patient mapping file.

#include "PatientMap.h"

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <vector>

namespace kalep_tool {

namespace {

// Turns the CSV text of the map into a lookup from original patient ID to new identity, giving up
// at the first fault. readPatientMap loads the whole text and has nextRecord cut it record by
// record, position carrying the place from call to call. checkedValue vets the three fields of a
// patient, and its std::invalid_argument is rethrown as std::runtime_error with path and line.
const char* const header = "original_patient_id,new_patient_name,new_patient_id";

// The fields of the record that starts at position; position moves past
// its line end. Quoted fields may span lines.
bool nextRecord(const std::string& text, std::size_t& position, std::vector<std::string>& fields, bool& quoteError) {
    // Starts with one empty field, so a blank line yields a single empty field, which
    // readPatientMap takes as its sign to skip.
    fields.assign(1, std::string());
    bool quoted = false;
    bool wasQuoted = false;
    while (position < text.size()) {
        const char c = text[position++];
        if (quoted) {
            if (c == '"') {
                if (position < text.size() && text[position] == '"') {
                    fields.back() += '"';
                    ++position;
                } else {
                    quoted = false;
                }
            } else {
                fields.back() += c;
            }
        } else if (c == '"' && fields.back().empty() && !wasQuoted) {
            // A quote opens a quoted field only as its first character; later in an unquoted field
            // it is plain text, so 5"x stays as written.
            quoted = wasQuoted = true;
        } else if (c == ',') {
            fields.emplace_back();
            wasQuoted = false;
        } else if (c == '\n') {
            if (!fields.back().empty() && fields.back().back() == '\r' && !wasQuoted) fields.back().pop_back();
            return true;
        } else if (c == '\r' && position < text.size() && text[position] == '\n') {
            continue;  // CRLF: the LF ends the record
        } else if (wasQuoted) {
            // Returning here leaves position inside the line, so the caller must stop and not ask
            // for another record.
            quoteError = true;  // text after a closing quote
            return true;
        } else {
            fields.back() += c;
        }
    }
    // The text ran out: accepted for a last line without a line end, an error inside an open
    // quote.
    quoteError = quoted;
    return true;
}

std::string checkedValue(const std::string& value, const char* what) {
    if (value.empty()) {
        throw std::invalid_argument(std::string("the ") + what + " is empty");
    }
    if (value.size() > 64) {
        throw std::invalid_argument(std::string("the ") + what + " is longer than 64 characters");
    }
    for (const char c : value) {
        // Where char is signed, bytes from 0x80 up would be negative and count as control
        // characters; the cast lets UTF-8 names through.
        const unsigned char byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F || c == '\\') {
            throw std::invalid_argument(std::string("the ") + what + " holds a backslash or a control character");
        }
    }
    return value;
}

// Applied to the map's keys only, so "P1 " and "P1" are the same patient and the second is refused
// as a duplicate.
std::string withoutTrailingSpaces(std::string text) {
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

}  // namespace

std::map<std::string, kalep::PatientIdentity> readPatientMap(const std::string& path) {
    std::ifstream stream(path, std::ios::binary);
    if (!stream) {
        throw std::runtime_error("the map " + path + " cannot be read");
    }
    const std::string text((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
    if (stream.bad()) {
        throw std::runtime_error("the map " + path + " cannot be read");
    }
    std::map<std::string, kalep::PatientIdentity> patients;
    std::size_t position = 0;
    std::size_t line = 1;
    std::vector<std::string> fields;
    bool first = true;
    while (position < text.size()) {
        const std::size_t start = position;
        bool quoteError = false;
        nextRecord(text, position, fields, quoteError);
        // Taken before the line ends are counted, so an error names the line where the record
        // starts.
        const std::size_t recordLine = line;
        for (std::size_t i = start; i < position; ++i) line += text[i] == '\n' ? 1 : 0;
        const std::string where = "the map " + path + ", line " + std::to_string(recordLine) + ": ";
        if (quoteError) {
            throw std::runtime_error(where + "a quoted field is not closed properly");
        }
        if (first) {
            // The raw text is compared, not the parsed fields, so a header with quoted names is
            // refused, as is a blank line before it.
            std::string found = text.substr(start, position - start);
            while (!found.empty() && (found.back() == '\n' || found.back() == '\r')) found.pop_back();
            if (found.rfind("\xEF\xBB\xBF", 0) == 0) found = found.substr(3);  // a UTF-8 byte order mark
            if (found != header) {
                throw std::runtime_error(where + "the first line must be " + header);
            }
            first = false;
            continue;
        }
        if (fields.size() == 1 && fields[0].empty()) {
            continue;  // an empty line
        }
        if (fields.size() != 3) {
            throw std::runtime_error(where + std::to_string(fields.size()) + " fields, 3 expected");
        }
        try {
            const std::string original = withoutTrailingSpaces(checkedValue(fields[0], "original patient ID"));
            kalep::PatientIdentity identity{checkedValue(fields[1], "new patient name"),
                                            checkedValue(fields[2], "new patient ID")};
            if (!patients.emplace(original, identity).second) {
                throw std::invalid_argument("the original patient ID is listed twice");
            }
        } catch (const std::invalid_argument& error) {
            throw std::runtime_error(where + error.what());
        }
    }
    // Still true only for a file of no bytes, as the first record either clears it or throws.
    if (first) {
        throw std::runtime_error("the map " + path + " is empty (the first line must be " + header + ")");
    }
    return patients;
}

}  // namespace kalep_tool
