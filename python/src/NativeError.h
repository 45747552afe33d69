#pragma once
// NativeError: what the module reports to Python for any failure of the
// library (kalep::Error, kalep::Exception) or of the module itself: an error
// code with the message, path, tag, byte offset and errno, raised in Python
// as kalep.Error or its subclass for the code.

#include "kalep/core/Errc.h"

#include <pybind11/pybind11.h>

#include <cstdint>
#include <exception>
#include <optional>
#include <string>

namespace kalep::python {

struct NativeError : std::exception {
    // A failure of the given code; message is what the caller reads.
    NativeError(Errc code, std::string message) : code(code), message(std::move(message)) {}
    const char* what() const noexcept override { return message.c_str(); }

    Errc code;
    std::string message;
    std::string path;
    std::optional<std::uint32_t> tag;
    std::optional<std::uint64_t> offset;
    int errorNumber = 0;
};

// The NativeError of whatever exception is in flight (call inside a catch
// block); path is the file the call worked on, used when the exception names
// none.
NativeError currentError(const std::string& path = std::string());

// The Python exception object of error (kalep.errors), not raised.
pybind11::object exceptionObject(const NativeError& error);

// Registers the translation of NativeError, kalep::Error and
// kalep::Exception into the Python exceptions of kalep.errors.
void registerErrorTranslation();

}  // namespace kalep::python
