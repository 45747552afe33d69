#pragma once
// The JPEG-LS codec on CharLS: decodes one lossless or near-lossless frame
// (any interleave mode, colour transform undone, samples as the header
// says) and encodes one frame, lossless or with a near-lossless bound.

#include "kalep/image/ImageAttributes.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kalep {

class JpegLsCodec {
public:
    // Decodes one frame into output of attributes.frameSize() bytes, as
    // little-endian samples at Bits Allocated (8 or 16) in the layout asked
    // for. The stream's size, component count and precision (at most Bits
    // Allocated) must agree with the attributes; anything else or a damaged
    // stream throws kalep::Exception, and nothing is written outside output.
    static void decode(const std::uint8_t* data, std::size_t size, const ImageAttributes& attributes,
                       std::uint8_t* output, std::size_t outputSize, SampleLayout layout);

    // Encodes one frame given in layout, interleaved by sample, with the
    // near-lossless bound nearLossless (0: lossless, up to 255). Precision
    // is Bits Stored (at least 2), or the whole sample when a sample has bits
    // set above Bits Stored (sign-extended signed data), so a lossless
    // encode decodes to the same bytes. Bits Allocated must be 8 or 16;
    // near-lossless PALETTE COLOR is refused.
    static std::vector<std::uint8_t> encode(const std::uint8_t* frame, std::size_t size,
                                            const ImageAttributes& attributes, SampleLayout layout,
                                            int nearLossless);
};

}  // namespace kalep
