#pragma once
// kalep's own decoder of DCT JPEG with Huffman coding (baseline, extended
// and progressive, 8- and 12-bit precision): the 12-bit streams that the
// system's JPEG library cannot decode go through it.

#include "kalep/image/ImageAttributes.h"

#include <cstddef>
#include <cstdint>

namespace kalep {

class JpegDctDecoder {
public:
    // Decodes one frame (SOI to EOI) into output of attributes.frameSize()
    // bytes, as little-endian samples at Bits Allocated (8 or 16, at least
    // the stream's precision) in the layout asked for. One or three
    // components, any sampling factors, interleaved or one scan per
    // component, restart intervals. Three components come out as RGB when
    // stored as YCbCr: an Adobe marker says whether they are, else ybr (the
    // data set's photometric interpretation) does; subsampled chroma is
    // interpolated. Progressive frames: spectral selection and successive
    // approximation, each scan checked against the ones before. The
    // stream's size and component count must match the attributes;
    // lossless, hierarchical and arithmetic-coded streams, damaged,
    // inconsistent or truncated ones throw kalep::Exception ("JPEG: "), and
    // nothing is written outside output.
    static void decode(const std::uint8_t* data, std::size_t size, const ImageAttributes& attributes, bool ybr,
                       std::uint8_t* output, std::size_t outputSize, SampleLayout layout);
};

}  // namespace kalep
