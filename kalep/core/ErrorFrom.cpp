// Only the parts the exception knows are given to the Error: an exception
// made from a message alone has no file, tag or position.

#include "kalep/core/ErrorFrom.h"

#include "kalep/Exception.h"

namespace kalep {

Error toError(const Exception& exception) {
    Error error(exception.getCode(), exception.getDescription());
    if (!exception.getFileName().empty()) error.withPath(exception.getFileName());
    if (exception.hasTag()) error.withTag(Tag(exception.getGroup(), exception.getElement()));
    if (exception.hasPosition()) error.withOffset(exception.getPosition());
    if (exception.getErrno() != 0) error.withErrno(exception.getErrno());
    error.withClassicMessage(exception.getMessage());
    return error;
}

}  // namespace kalep
