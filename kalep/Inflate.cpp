// inflateRaw: zlib's inflate over a FileSource, in chunks.

#include "kalep/Inflate.h"

#include "kalep/DicomFile.h"

#include <zlib.h>

#include <algorithm>
#include <new>

namespace kalep {

InflateOutcome inflateRaw(FileSource& source, std::uint64_t limit, std::vector<std::uint8_t>& output) {
    output.clear();
    z_stream stream{};
    if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) {
        return InflateOutcome::OutOfMemory;
    }
    struct StreamEnd {
        z_stream& stream;
        ~StreamEnd() { inflateEnd(&stream); }
    } streamEnd{stream};

    constexpr std::size_t chunk = 64 * 1024;
    std::vector<std::uint8_t> input(chunk);
    std::size_t produced = 0;
    bool inputEnded = false;
    int status = Z_OK;
    try {
        while (status != Z_STREAM_END) {
            if (stream.avail_in == 0 && !inputEnded) {
                const std::size_t count = source.read(input.data(), input.size());
                inputEnded = count == 0;
                stream.next_in = input.data();
                stream.avail_in = static_cast<uInt>(count);
            }
            if (produced == output.size()) {
                if (produced > limit) {
                    return InflateOutcome::TooLarge;
                }
                // Grow by what has been delivered so far (at least a chunk),
                // and to one byte past the limit at most.
                const std::uint64_t grown = std::min<std::uint64_t>(
                    produced + std::max<std::uint64_t>(produced, chunk), limit + 1);
                output.resize(static_cast<std::size_t>(std::max<std::uint64_t>(grown, produced + 1)));
            }
            const std::size_t room = std::min<std::size_t>(output.size() - produced, std::size_t{1} << 30);
            stream.next_out = output.data() + produced;
            stream.avail_out = static_cast<uInt>(room);
            status = inflate(&stream, Z_NO_FLUSH);
            produced += room - stream.avail_out;
            if (status == Z_DATA_ERROR || status == Z_NEED_DICT || status == Z_STREAM_ERROR) {
                return InflateOutcome::Corrupt;
            }
            if (status == Z_MEM_ERROR) {
                return InflateOutcome::OutOfMemory;
            }
            if (produced > limit) {
                return InflateOutcome::TooLarge;
            }
            // Room for output, no input left, and the stream has not ended.
            if (status != Z_STREAM_END && inputEnded && stream.avail_out > 0) {
                return InflateOutcome::Truncated;
            }
        }
    } catch (const std::bad_alloc&) {
        return InflateOutcome::OutOfMemory;
    }
    output.resize(produced);
    return InflateOutcome::Complete;
}

}  // namespace kalep
