#pragma once
// The core API's kalep::Error for a kalep::Exception of the classic classes:
// the same failure with its code, English description and location.

#include "kalep/core/Error.h"

namespace kalep {

class Exception;

// The error code, English description, file, tag, byte offset and errno the
// exception carries; its message is kept apart as the classicMessage(), what()
// is the English text.
Error toError(const Exception& exception);

}  // namespace kalep
