#pragma once
// The lossless JPEG codec (Huffman-coded prediction differences): decodes
// any of the seven predictors with a point transform, 2 to 16 bits, 1 to 4
// components in one interleaved scan or one scan each, and restart
// intervals; encodes with predictor 1 (the "first order" selection value 1
// form) and Huffman tables optimal for the frame.

#include "kalep/image/ImageAttributes.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kalep {

class JpegLosslessCodec {
public:
    // Decodes one frame (a whole JPEG stream, SOI to EOI) into output, which
    // must hold attributes.frameSize() bytes, as little-endian samples at
    // Bits Allocated in the layout asked for. The stream's size, component
    // count and precision must agree with the attributes (precision at most
    // Bits Allocated); anything else, a damaged table or a truncated scan
    // throws kalep::Exception, and nothing is written outside output.
    static void decode(const std::uint8_t* data, std::size_t size, const ImageAttributes& attributes,
                       std::uint8_t* output, std::size_t outputSize, SampleLayout layout);

    // Encodes one frame of frameSize() bytes given in layout: precision Bits
    // Stored (at least 2, at most 16), or the whole sample (8 or 16 bits)
    // when a sample has bits set above Bits Stored (a sign extension), so
    // the bytes decode back exactly; predictor 1, no point transform, one
    // interleaved scan, one Huffman table computed from the frame. A sample
    // with bits set above bit 15 cannot be encoded (kalep::Exception).
    static std::vector<std::uint8_t> encode(const std::uint8_t* frame, std::size_t size,
                                            const ImageAttributes& attributes, SampleLayout layout);
};

}  // namespace kalep
