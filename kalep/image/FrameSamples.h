#pragma once
// Samples of one frame as the codecs take them: where a sample lies in
// either layout, a frame copied from one layout into the other, and every
// sample as a number, plane by plane, with the precision the encoder should
// declare. Shared by the frame decoder and the codecs.

#include "kalep/io/LittleEndian.h"
#include "kalep/image/ImageAttributes.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace kalep {

// The byte offset of sample `sample` of pixel `pixel` in a frame of
// `pixels` pixels of `samples` samples of `bytes` bytes each.
inline std::size_t sampleOffset(std::size_t pixel, std::size_t sample, std::size_t samples, std::size_t pixels,
                                std::size_t bytes, SampleLayout layout) {
    return layout == SampleLayout::Interleaved ? (pixel * samples + sample) * bytes : (sample * pixels + pixel) * bytes;
}

// Copies a frame from one sample layout into the other.
inline void relayout(const std::uint8_t* in, std::uint8_t* out, const ImageAttributes& attributes, SampleLayout from) {
    const std::size_t pixels = static_cast<std::size_t>(attributes.pixelCount());
    const std::size_t samples = attributes.samplesPerPixel();
    const std::size_t bytes = attributes.bytesPerSample();
    for (std::size_t s = 0; s < samples; ++s) {
        for (std::size_t p = 0; p < pixels; ++p) {
            const std::size_t interleaved = (p * samples + s) * bytes;
            const std::size_t planar = (s * pixels + p) * bytes;
            if (from == SampleLayout::Planar) {
                std::memcpy(out + interleaved, in + planar, bytes);
            } else {
                std::memcpy(out + planar, in + interleaved, bytes);
            }
        }
    }
}

// Every sample of a frame (8 or 16 bits allocated) as a number, by plane;
// signed samples as two's complement at Bits Allocated. The precision is
// Bits Stored when every sample fits it, else Bits Allocated.
struct PlaneSamples {
    std::vector<std::int32_t> values;
    std::uint32_t precision;
};

inline PlaneSamples planeSamples(const std::uint8_t* frame, const ImageAttributes& attributes, SampleLayout layout) {
    const std::uint32_t samples = attributes.samplesPerPixel();
    const std::size_t pixels = static_cast<std::size_t>(attributes.pixelCount());
    const std::size_t bytes = attributes.bytesPerSample();
    const std::uint32_t stored = attributes.bitsStored();
    const bool isSigned = attributes.isSigned();
    PlaneSamples result{std::vector<std::int32_t>(pixels * samples), stored};
    bool fitsStored = true;
    const std::int32_t storedMin = isSigned ? -(std::int32_t{1} << (stored - 1)) : 0;
    const std::int32_t storedMax = isSigned ? (std::int32_t{1} << (stored - 1)) - 1 : (std::int32_t{1} << stored) - 1;
    for (std::uint32_t c = 0; c < samples; ++c) {
        for (std::size_t p = 0; p < pixels; ++p) {
            const std::uint8_t* in = frame + sampleOffset(p, c, samples, pixels, bytes, layout);
            std::int32_t value;
            if (bytes == 1) {
                value = isSigned ? static_cast<std::int8_t>(in[0]) : in[0];
            } else {
                const std::uint16_t word = le::readUInt16(in);
                value = isSigned ? static_cast<std::int16_t>(word) : word;
            }
            fitsStored = fitsStored && value >= storedMin && value <= storedMax;
            result.values[c * pixels + p] = value;
        }
    }
    if (!fitsStored) {
        result.precision = attributes.bitsAllocated();
    }
    return result;
}

}  // namespace kalep
