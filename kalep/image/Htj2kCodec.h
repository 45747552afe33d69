#pragma once
// The High-Throughput JPEG 2000 codec of encapsulated pixel data: encodes
// (through OpenJPH) reversibly, or irreversibly aiming at a compression
// ratio, in the RPCL progression order; decoding is refused.

#include "kalep/image/ImageAttributes.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kalep {

class Htj2kCodec {
public:
    // Refuses to decode: always throws kalep::Exception and writes nothing,
    // since the decoders available abort the process on damaged HT code
    // blocks (bad input must never end the process).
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
