#pragma once
// The exception of the core API: an error code with an English message and
// where it happened (path, tag, byte offset) and the errno of a failed system
// call. kalep::Exception, thrown by the classic classes, stays as it is.

#include "kalep/core/Errc.h"
#include "kalep/core/Tag.h"

#include <cstdint>
#include <optional>
#include <string>
#include <system_error>

namespace kalep {

class Error : public std::system_error {
public:
    // description says what failed in words ("the value of 100 bytes has 20");
    // it may be empty.
    explicit Error(Errc code, std::string description = {});

    // The code as an Errc (code() gives it as a std::error_code).
    Errc errc() const { return static_cast<Errc>(code().value()); }
    // The words the thrower gave about what failed.
    const std::string& description() const { return detail_; }
    // The file it happened in; empty when there is none.
    const std::string& path() const { return path_; }
    const std::optional<Tag>& tag() const { return tag_; }
    // Bytes from the start of the file or buffer.
    const std::optional<std::uint64_t>& offset() const { return offset_; }
    // The errno of the failed system call; 0 when there is none.
    int systemErrno() const { return errno_; }

    // The message the classic face gives for the same failure (what
    // kalep::Exception::getMessage() says, in the toolkit's own message
    // texts), for programs that print those; empty for an error that did
    // not come from a kalep::Exception.
    const std::string& classicMessage() const { return classic_; }
    Error& withClassicMessage(std::string message);
    // Adds where it happened; each returns the error itself, for chaining.
    Error& withPath(std::string path);
    Error& withTag(Tag tag);
    Error& withOffset(std::uint64_t offset);
    Error& withErrno(int number);

    // "data ends early: <description> (tag (7FE0,0010), byte 1024, file
    // ct.dcm, <errno text>)", with the parts that are known.
    const char* what() const noexcept override { return what_.c_str(); }

private:
    void compose();

    std::string detail_;
    std::string path_;
    std::string classic_;
    std::optional<Tag> tag_;
    std::optional<std::uint64_t> offset_;
    int errno_ = 0;
    std::string what_;
};

}  // namespace kalep
