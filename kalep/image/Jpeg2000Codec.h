#pragma once
// The JPEG 2000 codec of encapsulated pixel data (through OpenJPEG): decodes
// a codestream or a JP2 file, reversible or irreversible, with the colour
// transform of its header undone; encodes reversibly (5/3 wavelet) or
// irreversibly at a requested compression ratio.

#include "kalep/image/ImageAttributes.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kalep {

class Jpeg2000Codec {
public:
    // Decodes one frame (its fragments' bytes joined) into output, which
    // must hold attributes.frameSize() bytes, as little-endian samples at
    // Bits Allocated in the layout asked for. The stream's size and
    // component count must equal the attributes' and its precision must not
    // exceed Bits Allocated; unsigned components of a signed image are
    // sign-extended from Bits Stored. Anything else, or a damaged stream,
    // throws kalep::Exception; nothing is written outside output. The
    // headers are walked first, and a stream with HT code blocks (in any
    // COD or COC) or announcing them (CAP) is refused: the library aborts
    // the process on damaged HT code blocks.
    static void decode(const std::uint8_t* data, std::size_t size, const ImageAttributes& attributes,
                       std::uint8_t* output, std::size_t outputSize, SampleLayout layout);

    // Encodes one frame of frameSize() bytes given in layout as a
    // codestream, one component per sample; three samples of an RGB,
    // YBR_RCT or YBR_ICT image (RGB samples either way) go through the
    // colour transform (reversible or irreversible with the wavelet, so the
    // image is then YBR_RCT or YBR_ICT), any other image through none. A ratio of
    // 0 is lossless (the frame decodes back byte for byte); a ratio above 1
    // is irreversible, aiming at that many times fewer bytes; a lossless colour
    // frame is decoded once to check it, and encoded with fewer resolution
    // levels where the library's result is not exact. The precision
    // is Bits Stored, or Bits Allocated when a sample has bits set above
    // Bits Stored (other than a sign extension). Bits Allocated 8 or 16
    // only; anything else throws kalep::Exception.
    static std::vector<std::uint8_t> encode(const std::uint8_t* frame, std::size_t size,
                                            const ImageAttributes& attributes, SampleLayout layout,
                                            double ratio = 0.0);

    // Whether encode applies the colour transform to an image.
    static bool usesColourTransform(const ImageAttributes& attributes);

private:
    // The codestream of the samples (plane by plane) with that many
    // resolution levels.
    static std::vector<std::uint8_t> encodeSamples(const std::vector<std::int32_t>& values,
                                                   const ImageAttributes& attributes, std::uint32_t precision,
                                                   double ratio, int resolutions);
};

}  // namespace kalep
