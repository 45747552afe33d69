#pragma once
// Compresses the frames of an image data set into encapsulated Pixel Data:
// every frame decoded from its own transfer syntax, encoded by the codec of
// the target syntax, one fragment per frame, with a Basic Offset Table.

#include <memory>
#include <string>

namespace kalep {

class DicomData;

class ImageEncoder {
public:
    // A copy of source whose Pixel Data holds the frames encoded for
    // transferSyntaxUid (RLE Lossless, or JPEG lossless process 14 / its
    // selection value 1 form, both written with predictor 1), whose
    // transfer syntax UID is that syntax, and whose Planar Configuration is
    // the source's for RLE and 0 for JPEG (when Samples per Pixel > 1); an
    // Extended Offset Table of the source is dropped. Write
    // it in explicit VR with FileWriter::setTransferSyntaxUid set to the
    // same UID. Throws kalep::Exception for another syntax, or when a
    // frame cannot be decoded or encoded (the message names the frame).
    static std::unique_ptr<DicomData> encode(const DicomData& source, const std::string& transferSyntaxUid);
};

}  // namespace kalep
