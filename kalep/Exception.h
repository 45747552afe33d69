#pragma once
// kalep::Exception is the one exception type of the toolkit: a value holding
// a message, usable as a std::exception (what() gives the message). An error
// of the reader also carries where it happened as fields: the file (or the
// name given for a memory buffer), the tag being read and the byte position.
// Every exception also carries an error code, an English description and
// the errno of a failed system call, for callers that branch on the kind of
// failure (the core API turns them into a kalep::Error). formatString builds
// messages printf-style.

#include "kalep/core/Errc.h"

#include <cstdint>
#include <exception>
#include <string>

namespace kalep {

class Exception : public std::exception {
public:
    // An exception with the message (a null text gives an empty one); copies are plain values.
    explicit Exception(const char* message);
    explicit Exception(const std::string& message);
    Exception(const Exception& other) = default;
    Exception& operator=(const Exception& other) = default;
    ~Exception() override = default;

    // The message, as what() gives it.
    std::string getMessage() const;
    // The message, valid as long as the exception.
    const char* what() const noexcept override;

    // Where a reader error happened. An exception made from a message alone
    // has an empty file name, no tag and position 0.
    const std::string& getFileName() const { return fileName; }
    bool hasTag() const { return tagKnown; }
    std::uint16_t getGroup() const { return group; }
    std::uint16_t getElement() const { return element; }
    std::uint64_t getPosition() const { return position; }

    // Whether setPosition recorded a position.
    bool hasPosition() const { return positionKnown; }

    // Records the file, and the tag and position in it, an error refers to.
    Exception& setFile(const std::string& name);
    Exception& setTag(std::uint16_t group, std::uint16_t element);
    Exception& setPosition(std::uint64_t position);

    // The kind of failure (Malformed unless the thrower said otherwise), what
    // failed in English words (may be empty), and the errno of the failed
    // system call (0 when none). The message stays as it is.
    Errc getCode() const { return code; }
    const std::string& getDescription() const { return description; }
    int getErrno() const { return errorNumber; }
    Exception& setCode(Errc kind, const std::string& englishDescription = std::string());
    Exception& setErrno(int number);

private:
    std::string message;
    std::string fileName;
    std::string description;
    std::uint64_t position = 0;
    std::uint16_t group = 0;
    std::uint16_t element = 0;
    bool tagKnown = false;
    bool positionKnown = false;
    Errc code = Errc::Malformed;
    int errorNumber = 0;
};

// printf-style expansion into a std::string of any length.
std::string formatString(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

}  // namespace kalep
