// libFuzzer target for the DCT JPEG decoder: four bytes choose the frame's
// shape (see FuzzImageInput.h; bit 6 of the last one says YBR colour), the
// rest is the JPEG stream. Decoding writes into a buffer of exactly the
// frame's size (the sanitizers catch any write past it); a frame that
// decodes must encode as baseline and decode again.

#include "FuzzImageInput.h"

#include "kalep/Exception.h"
#include "kalep/image/JpegCodec.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < kalep_fuzz::shapeBytes) {
        return 0;
    }
    bool planar = false;
    const kalep::ImageAttributes shape = kalep_fuzz::shapeOf(data, {8, 16}, 2, planar);
    kalep::ImageAttributes::Values values;
    values.rows = shape.rows();
    values.columns = shape.columns();
    values.samplesPerPixel = shape.samplesPerPixel();
    values.bitsAllocated = shape.bitsAllocated();
    values.bitsStored = shape.bitsStored();
    values.highBit = shape.highBit();
    values.photometricInterpretation =
        shape.samplesPerPixel() == 3 && (data[3] & 0x40u) != 0 ? "YBR_FULL_422" : shape.photometricInterpretation();
    const kalep::ImageAttributes attributes(values);
    const kalep::SampleLayout layout = planar ? kalep::SampleLayout::Planar : kalep::SampleLayout::Interleaved;
    std::vector<std::uint8_t> frame(static_cast<std::size_t>(attributes.frameSize()));
    try {
        kalep::JpegCodec::decode(data + kalep_fuzz::shapeBytes, size - kalep_fuzz::shapeBytes, attributes,
                                 frame.data(), frame.size(), layout);
    } catch (const kalep::Exception&) {
        return 0;
    }
    if (attributes.bitsStored() != 8) {
        return 0;  // baseline encodes 8 of 8 bits only
    }
    const std::vector<std::uint8_t> encoded = kalep::JpegCodec::encode(frame.data(), frame.size(), attributes, layout, 75);
    values.photometricInterpretation = attributes.samplesPerPixel() == 3 ? "YBR_FULL_422" : "MONOCHROME2";
    std::vector<std::uint8_t> again(frame.size());
    kalep::JpegCodec::decode(encoded.data(), encoded.size(), kalep::ImageAttributes(values), again.data(),
                             again.size(), layout);
    return 0;
}
