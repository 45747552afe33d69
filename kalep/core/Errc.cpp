// The category's name and messages.

#include "kalep/core/Errc.h"

#include <string>

namespace kalep {

namespace {

// Gives the Errc codes their category name and English texts. make_error_code pairs a code with
// the one instance errorCategory() returns, and the message of that std::error_code comes from the
// switch here.
class ErrorCategory final : public std::error_category {
public:
    const char* name() const noexcept override { return "kalep"; }

    std::string message(int code) const override {
        // There is no default case, so a number outside the enum falls through to the text below,
        // which keeps the number.
        switch (static_cast<Errc>(code)) {
        case Errc::NotFound: return "not found";
        case Errc::NotDicom: return "not a DICOM file";
        case Errc::Truncated: return "data ends early";
        case Errc::Malformed: return "malformed data";
        case Errc::UnsupportedTransferSyntax: return "unsupported transfer syntax";
        case Errc::TooDeep: return "sequences nested too deep";
        case Errc::TooLarge: return "value too large";
        case Errc::CannotEncode: return "cannot encode the value";
        case Errc::Io: return "input/output error";
        }
        return "unknown kalep error " + std::to_string(code);
    }
};

}  // namespace

const std::error_category& errorCategory() {
    // Error categories compare by address, so every caller must get this same object.
    static const ErrorCategory category;
    return category;
}

}  // namespace kalep
