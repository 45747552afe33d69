#pragma once
// The error codes of the core API, as a std::error_code category with
// English messages.

#include <system_error>

namespace kalep {

// What went wrong, as a code a caller can branch on.
enum class Errc {
    NotFound = 1,                 // no file, or no such element
    NotDicom,                     // the bytes are not a DICOM file or data set
    Truncated,                    // the data ends inside an element
    Malformed,                    // a header, length or structure breaks the encoding rules
    UnsupportedTransferSyntax,    // a transfer syntax kalep cannot read or write
    TooDeep,                      // sequences nested past the limit
    TooLarge,                     // a value or an inflated data set past its limit
    CannotEncode,                 // a value the target encoding or character set cannot hold
    Io                            // the system refused a read or a write (see errno)
};

// The category of the Errc codes, named "kalep".
const std::error_category& errorCategory();

// Makes an Errc a std::error_code (found by argument-dependent lookup).
inline std::error_code make_error_code(Errc code) { return {static_cast<int>(code), errorCategory()}; }

}  // namespace kalep

namespace std {
// Errc converts to std::error_code.
template <>
struct is_error_code_enum<kalep::Errc> : true_type {};
}  // namespace std
