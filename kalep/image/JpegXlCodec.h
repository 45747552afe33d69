#pragma once
// The JPEG XL codec of encapsulated pixel data (through libjxl): decodes a
// codestream or container, lossless, recompressed JPEG or lossy, to the
// samples at the stream's bit depth; encodes losslessly.

#include "kalep/image/ImageAttributes.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kalep {

class JpegXlCodec {
public:
    // Decodes one frame (its fragments' bytes joined) into output, which
    // must hold attributes.frameSize() bytes, as little-endian samples at
    // Bits Allocated in the layout asked for. The stream's size and colour
    // channel count must equal the attributes' (1 or 3 samples, no extra
    // channels) and its bit depth must not exceed Bits Allocated (8 or 16);
    // samples of a signed image are sign-extended from Bits Stored. Anything
    // else, or a damaged or truncated stream, throws kalep::Exception;
    // nothing is written outside output.
    static void decode(const std::uint8_t* data, std::size_t size, const ImageAttributes& attributes,
                       std::uint8_t* output, std::size_t outputSize, SampleLayout layout);

    // Encodes one frame of frameSize() bytes given in layout losslessly, at
    // the bit depth of Bits Stored (signed samples as their two's
    // complement bits), or of Bits Allocated when a sample has bits set
    // above Bits Stored (other than a sign extension). 1 or 3 samples, Bits
    // Allocated 8 or 16; anything else throws kalep::Exception.
    static std::vector<std::uint8_t> encode(const std::uint8_t* frame, std::size_t size,
                                            const ImageAttributes& attributes, SampleLayout layout);
};

}  // namespace kalep
