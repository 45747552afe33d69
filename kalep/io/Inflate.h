#pragma once
// Raw deflate (RFC 1951), the form of a deflated data set, inflated from a
// FileSource into memory with zlib. The output grows only as far as the
// stream really delivers, without zero fill or copies, and never holds more
// than the limit, so a small input cannot make it take memory without bound.

#include <cstdint>

namespace kalep {

class ByteBlock;
class FileSource;

enum class InflateOutcome {
    Complete,     // the stream ended; output holds all of it
    Truncated,    // the input ended before the stream did
    Corrupt,      // the bytes are not a deflate stream
    TooLarge,     // it inflates to more than the limit
    OutOfMemory,  // the output could not be allocated
};

// Inflates the stream that starts at source's position into output, from
// its first byte on (output.size() is what it holds). Bytes after the end of
// the stream are not part of it. The output never holds more than limit
// bytes: a stream that goes on is TooLarge as soon as one byte more comes.
InflateOutcome inflateRaw(FileSource& source, std::uint64_t limit, ByteBlock& output);

}  // namespace kalep
