// The library's errors as the command's messages: the description, then
// the system's words for the errno.

#include "Replacement.h"

#include "kalep/core/Error.h"

#include <cstring>
#include <stdexcept>

namespace kalep_tool {

namespace {

std::runtime_error commandError(const kalep::Error& error) {
    std::string text = error.description();
    if (error.systemErrno() != 0) {
        text += ": ";
        text += std::strerror(error.systemErrno());
    }
    return std::runtime_error(text);
}

}  // namespace

Replacement::Replacement(const std::string& path) try : file(path) {
} catch (const kalep::Error& error) {
    throw commandError(error);
}

void Replacement::write(const std::uint8_t* bytes, std::size_t count) {
    try {
        file.write(bytes, count);
    } catch (const kalep::Error& error) {
        throw commandError(error);
    }
}

void Replacement::commit() {
    try {
        file.commit();
    } catch (const kalep::Error& error) {
        throw commandError(error);
    }
}

}  // namespace kalep_tool
