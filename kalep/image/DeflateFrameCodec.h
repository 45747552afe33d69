#pragma once
// Deflated image frames: each frame's native bytes (little-endian samples,
// planes as Planar Configuration says, 1-bit frames packed from their first
// byte) compressed as one raw deflate stream, one fragment a frame.

#include "kalep/image/ImageAttributes.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kalep {

class DeflateFrameCodec {
public:
    // Inflates one frame (its fragment's bytes) into output, which must hold
    // attributes.frameSize() bytes, in the layout asked for; the stream holds
    // the frame in the layout of the attributes' Planar Configuration. Bytes
    // after the end of the stream (the fragment's pad byte) are ignored.
    // Throws kalep::Exception for bytes that are no deflate stream, a stream
    // that ends early, or one that inflates to another size than the frame;
    // nothing is written outside output, and no more than one frame is
    // inflated whatever the stream claims.
    static void decode(const std::uint8_t* data, std::size_t size, const ImageAttributes& attributes,
                       std::uint8_t* output, std::size_t outputSize, SampleLayout layout);

    // Deflates one frame of frameSize() bytes given in layout; the stream
    // holds it in the layout of the attributes' Planar Configuration.
    static std::vector<std::uint8_t> encode(const std::uint8_t* frame, std::size_t size,
                                            const ImageAttributes& attributes, SampleLayout layout);
};

}  // namespace kalep
