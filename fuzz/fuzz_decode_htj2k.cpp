// libFuzzer target for the HTJ2K codec: four bytes choose the frame's
// shape (see FuzzImageInput.h), the rest is an HT codestream. Decoding must
// be refused without touching the output; the same bytes as samples must
// encode to a stream that the JPEG 2000 decoder refuses as well.

#include "FuzzImageInput.h"

#include "kalep/Exception.h"
#include "kalep/image/Htj2kCodec.h"
#include "kalep/image/Jpeg2000Codec.h"

#include <algorithm>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < kalep_fuzz::shapeBytes) {
        return 0;
    }
    bool planar = false;
    const kalep::ImageAttributes attributes = kalep_fuzz::shapeOf(data, {8, 16}, 1, planar);
    const kalep::SampleLayout layout = planar ? kalep::SampleLayout::Planar : kalep::SampleLayout::Interleaved;
    std::vector<std::uint8_t> frame(static_cast<std::size_t>(attributes.frameSize()), 0xA5);
    try {
        kalep::Htj2kCodec::decode(data + kalep_fuzz::shapeBytes, size - kalep_fuzz::shapeBytes, attributes,
                                  frame.data(), frame.size(), layout);
        std::abort();  // decoding is never done
    } catch (const kalep::Exception&) {
    }
    if (std::any_of(frame.begin(), frame.end(), [](std::uint8_t b) { return b != 0xA5; })) {
        std::abort();
    }
    std::copy_n(data + kalep_fuzz::shapeBytes, std::min(frame.size(), size - kalep_fuzz::shapeBytes), frame.begin());
    std::vector<std::uint8_t> encoded;
    try {
        encoded = kalep::Htj2kCodec::encode(frame.data(), frame.size(), attributes, layout);
    } catch (const kalep::Exception&) {
        return 0;  // a shape the encoder refuses
    }
    std::vector<std::uint8_t> out(frame.size());
    try {
        kalep::Jpeg2000Codec::decode(encoded.data(), encoded.size(), attributes, out.data(), out.size(), layout);
        std::abort();  // an HT stream the JPEG 2000 decoder did not refuse
    } catch (const kalep::Exception&) {
    }
    return 0;
}
