// The message is composed again whenever a part is added, so what() only
// hands out a string.

#include "kalep/core/Error.h"

#include <cstring>

namespace kalep {

// Builds the exception's text from its code, description and location. The constructor and the
// with... methods that add a part of what() store it and call compose(), which rewrites the whole
// text, so parts can be added in any order.
Error::Error(Errc code, std::string description)
    : std::system_error(code), detail_(std::move(description)) {
    compose();
}

Error& Error::withPath(std::string path) {
    path_ = std::move(path);
    compose();
    return *this;
}

Error& Error::withTag(Tag tag) {
    tag_ = tag;
    compose();
    return *this;
}

Error& Error::withOffset(std::uint64_t offset) {
    offset_ = offset;
    compose();
    return *this;
}

// The classic message is not part of what(), so nothing is composed again.
Error& Error::withClassicMessage(std::string message) {
    classic_ = std::move(message);
    return *this;
}

Error& Error::withErrno(int number) {
    errno_ = number;
    compose();
    return *this;
}

void Error::compose() {
    std::string text = code().message();
    if (!detail_.empty()) text += ": " + detail_;
    std::string where;
    // Puts a comma before each part but the first, giving for example "(tag (7FE0,0010), byte
    // 1024)".
    auto add = [&where](const std::string& part) { where += (where.empty() ? "" : ", ") + part; };
    if (tag_) add("tag " + tag_->toString());
    if (offset_) add("byte " + std::to_string(*offset_));
    if (!path_.empty()) add("file " + path_);
    if (errno_ != 0) add(std::generic_category().message(errno_));
    if (!where.empty()) text += " (" + where + ")";
    what_ = std::move(text);
}

}  // namespace kalep
