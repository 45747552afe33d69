// libFuzzer target for the deflated image frame decoder: four bytes choose
// the frame's shape (see FuzzImageInput.h), the rest is the frame's deflate
// stream. Decoding writes into a buffer of exactly the frame's size (the
// sanitizers catch any write past it); a frame that decodes must encode and
// decode back to itself.

#include "FuzzImageInput.h"

#include "kalep/Exception.h"
#include "kalep/image/DeflateFrameCodec.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < kalep_fuzz::shapeBytes) {
        return 0;
    }
    bool planar = false;
    const kalep::ImageAttributes attributes = kalep_fuzz::shapeOf(data, {8, 16, 32}, 1, planar);
    const kalep::SampleLayout layout = planar ? kalep::SampleLayout::Planar : kalep::SampleLayout::Interleaved;
    std::vector<std::uint8_t> frame(static_cast<std::size_t>(attributes.frameSize()));
    try {
        kalep::DeflateFrameCodec::decode(data + kalep_fuzz::shapeBytes, size - kalep_fuzz::shapeBytes, attributes,
                                         frame.data(), frame.size(), layout);
    } catch (const kalep::Exception&) {
        return 0;
    }
    const std::vector<std::uint8_t> encoded =
        kalep::DeflateFrameCodec::encode(frame.data(), frame.size(), attributes, layout);
    std::vector<std::uint8_t> again(frame.size());
    kalep::DeflateFrameCodec::decode(encoded.data(), encoded.size(), attributes, again.data(), again.size(), layout);
    if (again != frame) {
        std::abort();
    }
    return 0;
}
