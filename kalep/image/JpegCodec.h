#pragma once
// The DCT JPEG codec: decodes one frame, returning YCbCr colour as RGB (8-bit
// baseline, extended, spectral selection and progressive streams on
// libjpeg-turbo; 12-bit ones on JpegDctDecoder), and encodes one
// 8-bit frame lossily at a quality.

#include "kalep/image/ImageAttributes.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kalep {

class JpegCodec {
public:
    // Decodes one frame (SOI to EOI) into output of attributes.frameSize()
    // bytes in the layout asked for. Colour stored as YCbCr (a YBR
    // photometric interpretation, or an Adobe marker saying so) comes out as
    // RGB. The stream's size and component count must match the attributes,
    // its precision must be 8 bits with Bits Allocated 8, or 12 bits (a
    // sequential Huffman stream: baseline or extended) with Bits Allocated
    // 16; anything else, a damaged or truncated stream (libjpeg warnings
    // included) throws kalep::Exception, and nothing is written outside
    // output.
    static void decode(const std::uint8_t* data, std::size_t size, const ImageAttributes& attributes,
                       std::uint8_t* output, std::size_t outputSize, SampleLayout layout);

    // The photometric interpretation of what decode gives: RGB for a colour
    // image stored as YCbCr, else the attributes' own.
    static std::string decodedPhotometric(const ImageAttributes& attributes);

    // Encodes one frame (8 bits allocated and stored, unsigned, 1 or 3
    // samples, not PALETTE COLOR) as baseline JPEG at quality 1 to 100;
    // colour is written as YCbCr with the chroma halved horizontally, which
    // the written file must call YBR_FULL_422. Throws kalep::Exception
    // for another shape or quality.
    static std::vector<std::uint8_t> encode(const std::uint8_t* frame, std::size_t size,
                                            const ImageAttributes& attributes, SampleLayout layout, int quality);

    // The precision (P of the first start-of-frame marker) of a JPEG
    // stream, or 0 when no start-of-frame is found.
    static int streamPrecision(const std::uint8_t* data, std::size_t size);
};

}  // namespace kalep
