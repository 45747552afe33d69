// libFuzzer target for kalep's own DCT decoder (the 12-bit JPEG path): four
// bytes choose the frame's shape (see FuzzImageInput.h; Bits Allocated 16
// or 8; bit 6 of the last byte says YBR colour), the rest is the JPEG
// stream. Decoding writes into a buffer of exactly the frame's size (the
// sanitizers catch any write past it), and a failed decode leaves it as it
// was.

#include "FuzzImageInput.h"

#include "kalep/Exception.h"
#include "kalep/image/JpegDctDecoder.h"

#include <algorithm>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < kalep_fuzz::shapeBytes) {
        return 0;
    }
    bool planar = false;
    const kalep::ImageAttributes attributes = kalep_fuzz::shapeOf(data, {16, 8}, 2, planar);
    const kalep::SampleLayout layout = planar ? kalep::SampleLayout::Planar : kalep::SampleLayout::Interleaved;
    const bool ybr = (data[3] & 0x40u) != 0;
    std::vector<std::uint8_t> frame(static_cast<std::size_t>(attributes.frameSize()), 0xA5);
    try {
        kalep::JpegDctDecoder::decode(data + kalep_fuzz::shapeBytes, size - kalep_fuzz::shapeBytes, attributes, ybr,
                                      frame.data(), frame.size(), layout);
    } catch (const kalep::Exception&) {
        if (std::any_of(frame.begin(), frame.end(), [](std::uint8_t b) { return b != 0xA5; })) {
            std::abort();  // a failed decode wrote into the frame
        }
    }
    return 0;
}
