// NativeError: one description of every failure, and its translation into
// the Python exceptions of kalep.errors.
#include "NativeError.h"

#include "kalep/Exception.h"
#include "kalep/core/Error.h"

#include <pybind11/pybind11.h>

#include <new>
#include <type_traits>
#include <utility>

namespace py = pybind11;

namespace kalep::python {

namespace {

// Whether the library's kalep::Exception carries an error code of its own
// (getCode(), getDescription(), getErrno()); where it does, those decide.
template <class E, class = void>
struct CarriesCode : std::false_type {};
template <class E>
struct CarriesCode<E, std::void_t<decltype(std::declval<const E&>().getCode()),
                                  decltype(std::declval<const E&>().getErrno())>> : std::true_type {};

bool says(const std::string& message, const char* words) { return message.find(words) != std::string::npos; }

// The code of a classic exception: its own where it has one, else told from
// the message of the reader that threw it.
template <class E>
Errc codeOf(const E& error) {
    if constexpr (CarriesCode<E>::value) {
        return error.getCode();
    } else {
        const std::string message = error.getMessage();
        if (says(message, "途中で終わっています") || says(message, "データ読み込みに失敗しました") ||
            says(message, "ファイルサイズを超えています") || says(message, "残りサイズを超えています")) {
            return Errc::Truncated;
        }
        if (says(message, "対応していない転送構文")) return Errc::UnsupportedTransferSyntax;
        if (says(message, "深すぎます")) return Errc::TooDeep;
        if (says(message, "上限") || says(message, "メモリが足りません")) return Errc::TooLarge;
        if (says(message, "ファイルを開けませんでした")) return Errc::Io;
        if (says(message, "書き込めません") || says(message, "符号化できません")) return Errc::CannotEncode;
        return Errc::Malformed;
    }
}

template <class E>
int errnoOf(const E& error) {
    if constexpr (CarriesCode<E>::value) {
        return error.getErrno();
    } else {
        (void)error;
        return 0;
    }
}

NativeError fromClassic(const Exception& error, const std::string& path) {
    NativeError native(codeOf(error), error.getMessage());
    native.path = error.getFileName().empty() ? path : error.getFileName();
    if (error.hasTag()) {
        native.tag = std::uint32_t{error.getGroup()} << 16 | error.getElement();
    }
    if (error.getPosition() != 0 || error.hasTag()) {
        native.offset = error.getPosition();
    }
    native.errorNumber = errnoOf(error);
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
    py::object make = py::module_::import("kalep.errors").attr("_make");
    py::object tag = error.tag ? py::object(py::int_(*error.tag)) : py::object(py::none());
    py::object offset = error.offset ? py::object(py::int_(*error.offset)) : py::object(py::none());
    py::object path = error.path.empty() ? py::object(py::none()) : py::object(py::str(error.path));
    return make(static_cast<int>(error.code), py::str(error.message), path, tag, offset, error.errorNumber);
}

namespace {

void raise(const NativeError& error) {
    const py::object exception = exceptionObject(error);
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(exception.ptr())), exception.ptr());
}

}  // namespace

bool libraryGivesCodes() { return CarriesCode<Exception>::value; }

NativeError currentError(const std::string& path) {
    try {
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
