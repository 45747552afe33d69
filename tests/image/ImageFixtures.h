#pragma once
// Image data sets built in memory for the image tests: the group 0028
// attributes of a shape, native or encapsulated Pixel Data, and sample
// patterns that mix runs, ramps, noise and the extreme values of the depth.

#include "kalep/kalep.h"

#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace kalep_image_test {

using Bytes = std::vector<std::uint8_t>;

struct Shape {
    std::uint16_t rows = 4;
    std::uint16_t columns = 5;
    std::uint16_t samples = 1;
    std::uint16_t bitsAllocated = 8;
    std::uint16_t bitsStored = 8;
    std::uint16_t pixelRepresentation = 0;
    std::uint16_t planar = 0;
    std::uint32_t frames = 1;
    std::string photometric;  // MONOCHROME2 or RGB when empty

    kalep::ImageAttributes attributes() const {
        kalep::ImageAttributes::Values values;
        values.rows = rows;
        values.columns = columns;
        values.samplesPerPixel = samples;
        values.bitsAllocated = bitsAllocated;
        values.bitsStored = bitsStored;
        values.highBit = bitsStored - 1u;
        values.pixelRepresentation = pixelRepresentation;
        values.planarConfiguration = planar;
        values.photometricInterpretation = photometricName();
        values.numberOfFrames = frames;
        return kalep::ImageAttributes(values);
    }
    std::string photometricName() const {
        return !photometric.empty() ? photometric : samples == 1 ? "MONOCHROME2" : "RGB";
    }
    std::size_t frameSize() const { return static_cast<std::size_t>(attributes().frameSize()); }
};

inline void putUS(kalep::SequenceBase& data, std::uint16_t group, std::uint16_t element, std::uint16_t value) {
    const std::uint8_t bytes[2] = {static_cast<std::uint8_t>(value & 0xFF), static_cast<std::uint8_t>(value >> 8)};
    data.addElement(kalep::Element(group, element, bytes, 2));
}

inline void putText(kalep::SequenceBase& data, std::uint16_t group, std::uint16_t element, const std::string& text) {
    kalep::Element value(group, element);
    value.setString(text.c_str());
    data.addElement(value);
}

// The attributes of shape, no Pixel Data.
inline std::unique_ptr<kalep::DicomData> imageHeader(const Shape& shape, const char* transferSyntax) {
    auto data = std::make_unique<kalep::DicomData>();
    data->setTransferSyntaxUid(transferSyntax);
    putUS(*data, 0x0028, 0x0002, shape.samples);
    putText(*data, 0x0028, 0x0004, shape.photometricName());
    if (shape.samples > 1) {
        putUS(*data, 0x0028, 0x0006, shape.planar);
    }
    putText(*data, 0x0028, 0x0008, std::to_string(shape.frames));
    putUS(*data, 0x0028, 0x0010, shape.rows);
    putUS(*data, 0x0028, 0x0011, shape.columns);
    putUS(*data, 0x0028, 0x0100, shape.bitsAllocated);
    putUS(*data, 0x0028, 0x0101, shape.bitsStored);
    putUS(*data, 0x0028, 0x0102, static_cast<std::uint16_t>(shape.bitsStored - 1));
    putUS(*data, 0x0028, 0x0103, shape.pixelRepresentation);
    return data;
}

// Native Pixel Data: all frames' bytes as given.
inline std::unique_ptr<kalep::DicomData> nativeImage(const Shape& shape, const Bytes& pixels,
                                                     const char* transferSyntax = "1.2.840.10008.1.2.1") {
    auto data = imageHeader(shape, transferSyntax);
    data->addElement(kalep::Element(0x7FE0, 0x0010, pixels.data(), static_cast<int>(pixels.size())));
    return data;
}

// Encapsulated Pixel Data: the Basic Offset Table, then the fragments.
inline std::unique_ptr<kalep::DicomData> encapsulatedImage(const Shape& shape, const std::vector<Bytes>& fragments,
                                                           const Bytes& offsetTable, const char* transferSyntax) {
    auto data = imageHeader(shape, transferSyntax);
    kalep::Element pixelData(0x7FE0, 0x0010);
    pixelData.addSequence(
        std::make_unique<kalep::Sequence>(offsetTable.data(), static_cast<int>(offsetTable.size())));
    for (const Bytes& fragment : fragments) {
        pixelData.addSequence(std::make_unique<kalep::Sequence>(fragment.data(), static_cast<int>(fragment.size())));
    }
    data->addElement(pixelData);
    return data;
}

// Little-endian offsets, 32 or 64 bits each.
inline Bytes offsets32(const std::vector<std::uint32_t>& values) {
    Bytes bytes;
    for (std::uint32_t v : values) {
        for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }
    return bytes;
}
inline Bytes offsets64(const std::vector<std::uint64_t>& values) {
    Bytes bytes;
    for (std::uint64_t v : values) {
        for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }
    return bytes;
}

// frames x frameSize bytes of samples within Bits Stored (sign-extended to
// Bits Allocated when signed): runs, a ramp, pseudo-random noise and the
// smallest and largest values, different in every frame and sample.
inline Bytes samplePattern(const Shape& shape, std::uint32_t seed = 1) {
    const std::size_t bytes = shape.bitsAllocated / 8;
    const std::size_t perFrame = std::size_t(shape.rows) * shape.columns * shape.samples;
    Bytes out;
    out.reserve(perFrame * bytes * shape.frames);
    std::uint32_t state = seed * 2654435761u + 12345u;
    const std::uint64_t range = std::uint64_t(1) << shape.bitsStored;
    for (std::uint32_t f = 0; f < shape.frames; ++f) {
        for (std::size_t i = 0; i < perFrame; ++i) {
            state = state * 1103515245u + 12345u;
            std::uint64_t value;
            switch ((i / 7 + f) % 5) {
            case 0: value = (f * 31 + 5) % range; break;            // a run
            case 1: value = (i * 3 + f) % range; break;             // a ramp
            case 2: value = (state >> 8) % range; break;            // noise
            case 3: value = (i % 2 == 0) ? 0 : range - 1; break;    // extremes, alternating
            default: value = (i % 3 == 0) ? range - 1 : (state >> 4) % range; break;
            }
            if (shape.pixelRepresentation == 1 && (value & (range >> 1)) != 0) {
                value |= ~(range - 1);  // sign-extended
            }
            for (std::size_t b = 0; b < bytes; ++b) out.push_back(static_cast<std::uint8_t>(value >> (8 * b)));
        }
    }
    return out;
}

// One frame of a whole-image byte array.
inline Bytes frameOf(const Bytes& all, const Shape& shape, std::uint32_t index) {
    const std::size_t size = shape.frameSize();
    return Bytes(all.begin() + static_cast<std::ptrdiff_t>(size * index),
                 all.begin() + static_cast<std::ptrdiff_t>(size * (index + 1)));
}

// An interleaved frame reordered by plane.
inline Bytes toPlanar(const Bytes& frame, const Shape& shape) {
    const std::size_t bytes = shape.bitsAllocated / 8;
    const std::size_t pixels = std::size_t(shape.rows) * shape.columns;
    Bytes out(frame.size());
    for (std::size_t p = 0; p < pixels; ++p) {
        for (std::size_t s = 0; s < shape.samples; ++s) {
            for (std::size_t b = 0; b < bytes; ++b) {
                out[(s * pixels + p) * bytes + b] = frame[(p * shape.samples + s) * bytes + b];
            }
        }
    }
    return out;
}

// A shape by its sample layout and size (one frame).
inline Shape shapeOf(std::uint16_t samples, std::uint16_t allocated, std::uint16_t stored, std::uint16_t signedness,
              std::uint16_t rows, std::uint16_t columns) {
    Shape shape;
    shape.samples = samples;
    shape.bitsAllocated = allocated;
    shape.bitsStored = stored;
    shape.pixelRepresentation = signedness;
    shape.rows = rows;
    shape.columns = columns;
    return shape;
}

// Bytes this process has read from files so far (Linux: /proc/self/io), to
// show what a lazily read data set takes from its file.
inline std::uint64_t bytesReadSoFar() {
    std::ifstream io("/proc/self/io");
    std::string key;
    std::uint64_t value = 0;
    while (io >> key >> value) {
        if (key == "rchar:") return value;
    }
    return 0;
}

// Three frames of 320 x 320 16-bit noise (about 200 KB of RLE each): frames
// large enough that reading one more would show in bytesReadSoFar().
inline Shape noiseShape() {
    Shape shape;
    shape.rows = 320;
    shape.columns = 320;
    shape.bitsAllocated = 16;
    shape.bitsStored = 16;
    shape.frames = 3;
    return shape;
}

inline Bytes noiseFrames(const Shape& shape, std::uint32_t seed) {
    Bytes pixels(shape.frameSize() * shape.frames);
    std::uint32_t state = seed;
    for (auto& byte : pixels) {
        state = state * 1103515245u + 12345u;
        byte = static_cast<std::uint8_t>(state >> 16);
    }
    return pixels;
}

}  // namespace kalep_image_test
