// NativeError: one description of every failure, and its translation into
// the Python exceptions of kalep.errors.
#include "NativeError.h"

#include "kalep/Exception.h"
#include "kalep/core/Error.h"

#include <pybind11/pybind11.h>

#include <new>
#include <utility>

namespace py = pybind11;

namespace kalep::python {

namespace {

// Brings the library's two exception types, and running out of memory, into one NativeError and
// hands that to Python. currentError sorts the exception in flight and copies its details;
// exceptionObject passes them to kalep.errors, which builds the Python object; the registered
// translator uses both and sets the Python error. The path given by a caller is a fallback for
// errors that name no file.
NativeError fromClassic(const Exception& error, const std::string& path) {
    NativeError native(error.getCode(), error.getMessage());
    native.path = error.getFileName().empty() ? path : error.getFileName();
    if (error.hasTag()) {
        native.tag = std::uint32_t{error.getGroup()} << 16 | error.getElement();
    }
    if (error.hasPosition()) native.offset = error.getPosition();
    native.errorNumber = error.getErrno();
    return native;
}

NativeError fromCore(const Error& error, const std::string& path) {
    NativeError native(error.errc(), error.what());
    native.path = error.path().empty() ? path : error.path();
    if (error.tag()) native.tag = error.tag()->number();
    native.offset = error.offset();
    native.errorNumber = error.systemErrno();
    return native;
}

}  // namespace

py::object exceptionObject(const NativeError& error) {
    // Needs the interpreter lock. The order of the arguments below is a contract with _make; an
    // absent path, tag or offset goes as None, an absent errno as 0.
    py::object make = py::module_::import("kalep.errors").attr("_make");
    py::object tag = error.tag ? py::object(py::int_(*error.tag)) : py::object(py::none());
    py::object offset = error.offset ? py::object(py::int_(*error.offset)) : py::object(py::none());
    py::object path = error.path.empty() ? py::object(py::none()) : py::object(py::str(error.path));
    return make(static_cast<int>(error.code), py::str(error.message), path, tag, offset, error.errorNumber);
}

namespace {

void raise(const NativeError& error) {
    const py::object exception = exceptionObject(error);
    // The type is taken from the object itself, so _make decides which subclass is raised.
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(exception.ptr())), exception.ptr());
}

}  // namespace

NativeError currentError(const std::string& path) {
    try {
        // Rethrows to sort by type, so a call outside a catch block would end the program. A type
        // not listed below escapes to the caller.
        throw;
    } catch (const NativeError& error) {
        NativeError copy = error;
        if (copy.path.empty()) copy.path = path;
        return copy;
    } catch (const Error& error) {
        return fromCore(error, path);
    } catch (const Exception& error) {
        return fromClassic(error, path);
    } catch (const std::bad_alloc&) {
        NativeError native(Errc::TooLarge, "not enough memory");
        native.path = path;
        return native;
    }
}

void registerErrorTranslation() {
    py::register_exception_translator([](std::exception_ptr pending) {
        if (!pending) return;
        try {
            // An exception not caught here leaves the translator, and pybind11 tries the next one.
            std::rethrow_exception(pending);
        } catch (const NativeError& error) {
            raise(error);
        } catch (const Error&) {
            raise(currentError());
        } catch (const Exception&) {
            raise(currentError());
        }
    });
}

}  // namespace kalep::python
