// inflateRaw: zlib's inflate over a FileSource, in chunks, into a ByteBlock.

#include "kalep/io/Inflate.h"

#include "kalep/model/ByteBlock.h"
#include "kalep/DicomFile.h"

#include <zlib.h>

#include <algorithm>
#include <new>
#include <vector>

namespace kalep {

InflateOutcome inflateRaw(FileSource& source, std::uint64_t limit, ByteBlock& output) {
    output.setSize(0);
    z_stream stream{};
    if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) {
        return InflateOutcome::OutOfMemory;
    }
    struct StreamEnd {
        z_stream& stream;
        ~StreamEnd() { inflateEnd(&stream); }
    } streamEnd{stream};

    constexpr std::size_t chunk = 64 * 1024;
    constexpr std::size_t firstRoom = 256 * 1024;
    // What the output may hold: the limit, or all memory there is.
    const std::size_t most = static_cast<std::size_t>(std::min<std::uint64_t>(limit, SIZE_MAX / 2));
    std::vector<std::uint8_t> input;
    std::size_t produced = 0;
    bool inputEnded = false;
    int status = Z_OK;
    try {
        input.resize(chunk);
        while (status != Z_STREAM_END) {
            if (stream.avail_in == 0 && !inputEnded) {
                const std::size_t count = source.read(input.data(), input.size());
                inputEnded = count == 0;
                stream.next_in = input.data();
                stream.avail_in = static_cast<uInt>(count);
            }
            // Once the output holds the limit, one byte more is inflated
            // aside: if it comes, the stream is too large.
            std::uint8_t beyond = 0;
            std::uint8_t* window = &beyond;
            std::size_t room = 1;
            if (produced < most) {
                if (produced == output.capacity()) {
                    // Double what has been delivered, up to the limit; on
                    // Linux the pages not yet written take no memory.
                    // Where that cannot be had (an address-space limit),
                    // less is asked for, down to one byte more.
                    std::size_t wanted =
                        std::min(most, std::max(produced + std::min(produced, most - produced), firstRoom));
                    while (!output.reserve(wanted)) {
                        if (wanted == produced + 1) {
                            return InflateOutcome::OutOfMemory;
                        }
                        wanted = produced + 1 + (wanted - produced - 1) / 2;
                    }
                }
                window = output.writableBytes() + produced;
                room = std::min({output.capacity() - produced, most - produced, std::size_t{1} << 30});
            }
            stream.next_out = window;
            stream.avail_out = static_cast<uInt>(room);
            status = inflate(&stream, Z_NO_FLUSH);
            const std::size_t delivered = room - stream.avail_out;
            if (status == Z_DATA_ERROR || status == Z_NEED_DICT || status == Z_STREAM_ERROR) {
                return InflateOutcome::Corrupt;
            }
            if (status == Z_MEM_ERROR) {
                return InflateOutcome::OutOfMemory;
            }
            if (window == &beyond) {
                if (delivered > 0) {
                    return InflateOutcome::TooLarge;
                }
            } else {
                produced += delivered;
                output.setSize(produced);
            }
            // Room for output, no input left, and the stream has not ended.
            if (status != Z_STREAM_END && inputEnded && stream.avail_out > 0) {
                return InflateOutcome::Truncated;
            }
        }
    } catch (const std::bad_alloc&) {
        return InflateOutcome::OutOfMemory;
    }
    output.shrinkToSize();
    return InflateOutcome::Complete;
}

}  // namespace kalep
