#pragma once
// The RLE Lossless codec of encapsulated pixel data: a 64-byte header of
// segment offsets, then one PackBits segment per byte plane (most significant
// byte of each sample first), for any whole-byte Bits Allocated and 1 to 4
// samples per pixel.

#include "kalep/image/ImageAttributes.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kalep {

class RleCodec {
public:
    // Decodes one frame (its fragments' bytes joined) into output, which
    // must hold attributes.frameSize() bytes, as little-endian samples in
    // the layout asked for. Throws kalep::Exception for a header that does
    // not fit the attributes, a truncated segment, or a segment that decodes
    // to more than rows x columns bytes; nothing is written outside output.
    static void decode(const std::uint8_t* data, std::size_t size, const ImageAttributes& attributes,
                       std::uint8_t* output, std::size_t outputSize, SampleLayout layout);

    // Encodes one frame of frameSize() bytes given in layout; the result has
    // even length. Rows are encoded one by one, runs never cross a row.
    static std::vector<std::uint8_t> encode(const std::uint8_t* frame, std::size_t size,
                                            const ImageAttributes& attributes, SampleLayout layout);
};

}  // namespace kalep
