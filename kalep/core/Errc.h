#pragma once
// The error codes of the core API, as a std::error_code category with
// English messages.

#include <system_error>

namespace kalep {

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

const std::error_category& errorCategory();

inline std::error_code make_error_code(Errc code) { return {static_cast<int>(code), errorCategory()}; }

}  // namespace kalep

template <>
struct std::is_error_code_enum<kalep::Errc> : std::true_type {};
