#pragma once
// The frames of an image data set, decoded one at a time: native Pixel Data
// is cut into frames, encapsulated Pixel Data is mapped to its fragments
// (Extended Offset Table, else the Basic Offset Table, else a scan of the
// fragments for frame starts) and decoded by the transfer syntax's codec.
// Only the fragments of the frame asked for are read, so a data set read
// on demand keeps everything else in its file.

#include "kalep/image/ImageAttributes.h"
#include "kalep/image/PixelEncoding.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kalep {

class DataSet;
class DataElement;

class ImageFrames {
public:
    // Reads and checks the image attributes and finds every frame's bytes,
    // from any data set: one from readFile (values left in the file stay
    // there) or a classic DicomData. The transfer syntax is the data set's
    // meta(). The data set must outlive this object and stay unchanged. Throws
    // kalep::Exception when an attribute is missing or inconsistent, when
    // there is no Pixel Data, or when the offset tables or fragments do not
    // give Number of Frames frames.
    explicit ImageFrames(const DataSet& data);

    // The checked attributes, the kind of Pixel Data, and Number of Frames.
    const ImageAttributes& attributes() const { return imageAttributes; }
    PixelEncoding encoding() const { return pixelEncoding; }
    std::uint32_t frameCount() const { return imageAttributes.numberOfFrames(); }
    // Bytes of one decoded frame (ImageAttributes::frameSize).
    std::uint64_t frameSize() const { return imageAttributes.frameSize(); }
    // Whether Pixel Data is encapsulated (fragments) rather than native.
    bool isEncapsulated() const { return !spans.empty(); }

    // The photometric interpretation of the decoded frames: RGB where the
    // codec turns YCbCr into RGB (DCT JPEG) or undoes its colour transform
    // (JPEG 2000 and HTJ2K YBR_RCT / YBR_ICT), else the data set's own.
    std::string decodedPhotometric() const;

    // Frame index decoded: little-endian samples at Bits Allocated, in the
    // layout asked for (1-bit images: the frame's bits packed from its first
    // byte, least significant bit first). Throws kalep::Exception naming the
    // frame when the index is out of range or the frame cannot be decoded.
    std::vector<std::uint8_t> frame(std::uint32_t index, SampleLayout layout = SampleLayout::Interleaved) const;
    // The same into a caller's buffer of at least frameSize() bytes.
    void decodeFrame(std::uint32_t index, std::uint8_t* buffer, std::size_t size,
                     SampleLayout layout = SampleLayout::Interleaved) const;
    // The codec bytes of an encapsulated frame, its fragments joined (cut to
    // the Extended Offset Table's length where it gives one).
    std::vector<std::uint8_t> encodedFrame(std::uint32_t index) const;

private:
    // The fragments (0-based, Basic Offset Table not counted) of one frame.
    struct FrameSpan {
        std::size_t firstFragment;
        std::size_t fragmentCount;
        // Bytes of the frame; the fragments' total when no table gives it.
        std::uint64_t length;
    };

    void mapFragments(const DataSet& data);
    void checkIndex(std::uint32_t index) const;
    void decodeNative(std::uint32_t index, std::uint8_t* buffer, SampleLayout layout) const;

    const DataElement* pixelData = nullptr;
    ImageAttributes imageAttributes;
    PixelEncoding pixelEncoding;
    bool bigEndian = false;
    std::vector<FrameSpan> spans;
};

}  // namespace kalep
