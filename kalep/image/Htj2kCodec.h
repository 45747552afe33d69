#pragma once
// The High-Throughput JPEG 2000 codec of encapsulated pixel data (through
// OpenJPH): decodes HT codestreams, reversible or irreversible, with the
// colour transform of their header undone; encodes reversibly, or
// irreversibly aiming at a compression ratio, in the RPCL progression order.

#include "kalep/image/ImageAttributes.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kalep {

class Htj2kCodec {
public:
    // Decodes one frame (a codestream, SOC to EOC) into output, which must
    // hold attributes.frameSize() bytes, as little-endian samples at Bits
    // Allocated (8 or 16) in the layout asked for. The stream's size and
    // component count must equal the attributes' (no subsampled component)
    // and its precision must not exceed Bits Allocated; unsigned components
    // of a signed image are sign-extended from Bits Stored. Anything else, a
    // damaged or truncated stream (the library's warnings and failed
    // assertions included) throws kalep::Exception, and output is then left
    // as it was.
    static void decode(const std::uint8_t* data, std::size_t size, const ImageAttributes& attributes,
                       std::uint8_t* output, std::size_t outputSize, SampleLayout layout);

    // Encodes one frame of frameSize() bytes given in layout as an HT
    // codestream (RPCL order), one component per sample; three samples of
    // an RGB, YBR_RCT or YBR_ICT image go through the colour transform. A
    // ratio of 0 is lossless; a ratio above 1 is irreversible, with the
    // quantisation step searched for so that the stream is that many times
    // smaller (the step stays at most an eighth of the range, so a noisy
    // frame may stay larger). Precision as for Jpeg2000Codec::encode; Bits
    // Allocated 8 or 16 only, anything else throws kalep::Exception.
    static std::vector<std::uint8_t> encode(const std::uint8_t* frame, std::size_t size,
                                            const ImageAttributes& attributes, SampleLayout layout,
                                            double ratio = 0.0);
};

}  // namespace kalep
