#pragma once
// Raw deflate (RFC 1951), the form of a deflated data set, inflated from a
// FileSource into memory with zlib. The output only grows as far as the
// stream really delivers, and never beyond a limit, so a small input cannot
// make it allocate without bound.

#include <cstdint>
#include <vector>

namespace kalep {

class FileSource;

enum class InflateOutcome {
    Complete,     // the stream ended; output holds all of it
    Truncated,    // the input ended before the stream did
    Corrupt,      // the bytes are not a deflate stream
    TooLarge,     // it inflates to more than the limit
    OutOfMemory,  // the output could not be allocated
};

// Inflates the stream that starts at source's position into output
// (replaced). Bytes after the end of the stream are not part of it.
InflateOutcome inflateRaw(FileSource& source, std::uint64_t limit, std::vector<std::uint8_t>& output);

}  // namespace kalep
