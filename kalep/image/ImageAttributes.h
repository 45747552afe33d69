#pragma once
// The attributes that describe the pixels of an image (size, samples, bits,
// photometric interpretation, frames), read once from a data set and checked
// for consistency, with the byte size of one decoded frame.

#include <cstdint>
#include <string>

namespace kalep {

class DataSet;

// How the samples of a decoded colour frame are ordered: by pixel
// (R1 G1 B1 R2 ...) or by plane (R1 R2 ... G1 G2 ... B1 B2 ...).
enum class SampleLayout { Interleaved, Planar };

class ImageAttributes {
public:
    // The raw values as a caller gives them, before any check.
    struct Values {
        std::uint32_t rows = 0;                 // (0028,0010)
        std::uint32_t columns = 0;              // (0028,0011)
        std::uint32_t samplesPerPixel = 1;      // (0028,0002)
        std::uint32_t bitsAllocated = 0;        // (0028,0100)
        std::uint32_t bitsStored = 0;           // (0028,0101)
        std::uint32_t highBit = 0;              // (0028,0102)
        std::uint32_t pixelRepresentation = 0;  // (0028,0103): 0 unsigned, 1 two's complement
        std::uint32_t planarConfiguration = 0;  // (0028,0006): 0 by pixel, 1 by plane
        std::string photometricInterpretation;  // (0028,0004), e.g. "MONOCHROME2", "RGB"
        std::uint32_t numberOfFrames = 1;       // (0028,0008)
    };

    // Checks values; throws kalep::Exception naming the attribute that is
    // out of range or contradicts another one.
    explicit ImageAttributes(const Values& values);

    // Reads the attributes of group 0028 from a data set (or an item: a
    // classic DicomData or Sequence is one) and checks them as above. Rows, Columns, Bits Allocated, Bits Stored, High
    // Bit, Pixel Representation and Photometric Interpretation are required;
    // Samples per Pixel defaults to 1, Number of Frames to 1, Planar
    // Configuration to 0 (interleaved, as files that leave it out mean).
    static ImageAttributes fromData(const DataSet& data);

    // The checked values.
    std::uint32_t rows() const { return values.rows; }
    std::uint32_t columns() const { return values.columns; }
    std::uint32_t samplesPerPixel() const { return values.samplesPerPixel; }
    std::uint32_t bitsAllocated() const { return values.bitsAllocated; }
    std::uint32_t bitsStored() const { return values.bitsStored; }
    std::uint32_t highBit() const { return values.highBit; }
    std::uint32_t pixelRepresentation() const { return values.pixelRepresentation; }
    std::uint32_t planarConfiguration() const { return values.planarConfiguration; }
    const std::string& photometricInterpretation() const { return values.photometricInterpretation; }
    std::uint32_t numberOfFrames() const { return values.numberOfFrames; }
    bool isSigned() const { return values.pixelRepresentation == 1; }

    // Pixels of one frame (rows x columns).
    std::uint64_t pixelCount() const;
    // Bytes of one sample (Bits Allocated / 8); 0 for 1-bit images.
    std::uint32_t bytesPerSample() const;
    // Bytes of one frame in native form: rows x columns x samples x bytes per
    // sample, or the packed bits rounded up to whole bytes for 1-bit images.
    std::uint64_t frameSize() const;

private:
    Values values;
};

}  // namespace kalep
