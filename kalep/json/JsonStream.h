#pragma once
// JsonStream writes JSON text as it goes, member by member, into a buffer
// that it hands to an output stream in large pieces: no tree of the document
// is built. Its layout, escapes and numbers are those of nlohmann::json's
// dump() (indent 0: one line; n: n spaces a level), so that text written
// here and text nlohmann writes read alike. Internal to the library.

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace kalep {
namespace json {

class JsonStream {
public:
    // indent 0 writes everything on one line; above 0, every member and
    // array element on a line of its own, indented that many spaces a level.
    JsonStream(std::ostream& out, int indent);
    // Text kept in memory, taken whole at the end with take().
    explicit JsonStream(int indent);
    JsonStream(const JsonStream&) = delete;
    JsonStream& operator=(const JsonStream&) = delete;

    void beginObject();
    void endObject();
    void beginArray();
    void endArray();
    // The name of the next member of the open object; its value follows.
    void key(std::string_view name);

    // A string, escaped; bytes that are not UTF-8 become U+FFFD.
    void string(std::string_view utf8);
    void null();
    void number(std::int64_t value);
    void number(std::uint64_t value);
    // Shortest text that reads back as value; null when it is not finite.
    void number(double value);

    // A string written in pieces that need no escaping (base64, URIs):
    // rawPiece(n) gives n bytes to fill before the next call.
    void beginRawString();
    char* rawPiece(std::size_t count);
    void endRawString();

    // Hands the buffered text to the output stream (none: nothing).
    void flush();
    // The text written, for a stream made without an output stream.
    std::string take() { return std::move(buffer); }
    // Whether any text has reached the output stream yet.
    bool hasFlushed() const { return flushed; }

private:
    // The separator and indentation before a value (none after a key).
    void beforeValue();
    void newLine(std::size_t depth);
    void flushIfFull();
    void escape(std::string_view utf8);

    std::ostream* out;
    const std::size_t indent;
    std::string buffer;
    // One entry per open object or array: whether it has a member yet.
    std::vector<bool> open;
    bool afterKey = false;
    bool flushed = false;
};

}  // namespace json
}  // namespace kalep
