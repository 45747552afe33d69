#pragma once
// kalep::Exception is the one exception type of the toolkit: a plain value
// holding a message. formatString builds such messages printf-style.

#include <string>

namespace kalep {

class Exception {
public:
    explicit Exception(const char* message);
    explicit Exception(const std::string& message);
    Exception(const Exception& other) = default;
    Exception& operator=(const Exception& other) = default;

    std::string getMessage() const;

private:
    std::string message;
};

// printf-style expansion into a std::string of any length.
std::string formatString(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

}  // namespace kalep
