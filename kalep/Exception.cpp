// kalep::Exception and formatString.

#include "kalep/Exception.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

namespace kalep {

Exception::Exception(const char* message) : message(message ? message : "") {}

Exception::Exception(const std::string& message) : message(message) {}

std::string Exception::getMessage() const { return message; }

const char* Exception::what() const noexcept { return message.c_str(); }

Exception& Exception::setFile(const std::string& name) {
    fileName = name;
    return *this;
}

Exception& Exception::setTag(std::uint16_t tagGroup, std::uint16_t tagElement) {
    group = tagGroup;
    element = tagElement;
    tagKnown = true;
    return *this;
}

Exception& Exception::setPosition(std::uint64_t bytePosition) {
    position = bytePosition;
    positionKnown = true;
    return *this;
}

Exception& Exception::setCode(Errc kind, const std::string& englishDescription) {
    code = kind;
    description = englishDescription;
    return *this;
}

Exception& Exception::setErrno(int number) {
    errorNumber = number;
    return *this;
}

std::string formatString(const char* format, ...) {
    // A first attempt of 100 bytes serves most messages; a text that does not
    // fit is formatted again into a buffer of the reported size (or, on
    // platforms that only report failure, of twice the size). A failure that
    // persists up to the largest buffer is one no size cures (a wide text the
    // locale cannot encode): the result is then empty.
    constexpr int largestCapacity = 1 << 20;
    int capacity = 100;
    for (;;) {
        std::vector<char> buffer(static_cast<std::size_t>(capacity));
        va_list arguments;
        va_start(arguments, format);
        const int needed = std::vsnprintf(buffer.data(), buffer.size(), format, arguments);
        va_end(arguments);
        if (needed >= 0 && needed < capacity) {
            return std::string(buffer.data());
        }
        if (needed < 0 && capacity >= largestCapacity) {
            return std::string();
        }
        capacity = needed < 0 ? capacity * 2 : needed + 1;
    }
}

}  // namespace kalep
