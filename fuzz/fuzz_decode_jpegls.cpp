// libFuzzer target for the JPEG-LS decoder: four bytes choose the frame's
// shape (see FuzzImageInput.h), the rest is the JPEG-LS stream. Decoding
// writes into a buffer of exactly the frame's size (the sanitizers catch
// any write past it); a frame that decodes must encode losslessly and
// decode back to itself.

#include "FuzzImageInput.h"

#include "kalep/Exception.h"
#include "kalep/image/JpegLsCodec.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < kalep_fuzz::shapeBytes) {
        return 0;
    }
    bool planar = false;
    const kalep::ImageAttributes attributes = kalep_fuzz::shapeOf(data, {8, 16}, 2, planar);
    const kalep::SampleLayout layout = planar ? kalep::SampleLayout::Planar : kalep::SampleLayout::Interleaved;
    std::vector<std::uint8_t> frame(static_cast<std::size_t>(attributes.frameSize()));
    try {
        kalep::JpegLsCodec::decode(data + kalep_fuzz::shapeBytes, size - kalep_fuzz::shapeBytes, attributes,
                                   frame.data(), frame.size(), layout);
    } catch (const kalep::Exception&) {
        return 0;
    }
    const std::vector<std::uint8_t> encoded = kalep::JpegLsCodec::encode(frame.data(), frame.size(), attributes, layout, 0);
    std::vector<std::uint8_t> again(frame.size());
    kalep::JpegLsCodec::decode(encoded.data(), encoded.size(), attributes, again.data(), again.size(), layout);
    if (again != frame) {
        std::abort();
    }
    return 0;
}
