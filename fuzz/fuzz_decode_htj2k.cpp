// libFuzzer target for the HTJ2K codec: four bytes choose the frame's
// shape (see FuzzImageInput.h), the rest is an HT codestream. Decoding
// writes into a buffer of exactly the frame's size (the sanitizers catch
// any write past it) and a failed decode leaves it untouched; the same
// bytes as samples must encode losslessly and decode back to themselves,
// and the JPEG 2000 decoder must refuse that HT stream.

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
    } catch (const kalep::Exception&) {
        if (std::any_of(frame.begin(), frame.end(), [](std::uint8_t b) { return b != 0xA5; })) {
            std::abort();  // a failed decode wrote into the frame
        }
    }
    // The input's bytes as samples, within Bits Stored (sign-extended when
    // signed), so that a lossless encode must give them back.
    std::copy_n(data + kalep_fuzz::shapeBytes, std::min(frame.size(), size - kalep_fuzz::shapeBytes), frame.begin());
    const std::uint32_t stored = attributes.bitsStored();
    const std::size_t bytes = attributes.bytesPerSample();
    for (std::size_t i = 0; i + bytes <= frame.size(); i += bytes) {
        std::uint32_t value = frame[i] | (bytes == 2 ? frame[i + 1] << 8 : 0);
        value &= (1u << stored) - 1;
        frame[i] = static_cast<std::uint8_t>(value);
        if (bytes == 2) {
            frame[i + 1] = static_cast<std::uint8_t>(value >> 8);
        }
    }
    std::vector<std::uint8_t> encoded;
    try {
        encoded = kalep::Htj2kCodec::encode(frame.data(), frame.size(), attributes, layout);
    } catch (const kalep::Exception&) {
        return 0;  // a shape the encoder refuses
    }
    std::vector<std::uint8_t> back(frame.size());
    kalep::Htj2kCodec::decode(encoded.data(), encoded.size(), attributes, back.data(), back.size(), layout);
    if (back != frame) {
        std::abort();  // a lossless encode that did not decode back
    }
    std::vector<std::uint8_t> out(frame.size());
    try {
        kalep::Jpeg2000Codec::decode(encoded.data(), encoded.size(), attributes, out.data(), out.size(), layout);
        std::abort();  // an HT stream the JPEG 2000 decoder did not refuse
    } catch (const kalep::Exception&) {
    }
    return 0;
}
