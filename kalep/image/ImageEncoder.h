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
    // Choices of the lossy codecs.
    struct Options {
        // JPEG 2000 (1.2.840.10008.1.2.4.91) and HTJ2K (.4.203): the
        // compression ratio aimed at (uncompressed to compressed bytes),
        // above 1.
        double compressionRatio = 10.0;
    };

    // A copy of source whose Pixel Data holds the frames encoded for
    // transferSyntaxUid (RLE Lossless, JPEG lossless process 14 / its
    // selection value 1 form, both written with predictor 1, JPEG 2000 or
    // HTJ2K: reversible for their lossless syntaxes, irreversible at
    // options.compressionRatio for the lossy ones, or JPEG XL lossless), whose
    // transfer syntax UID is that syntax, and whose Planar Configuration is
    // the source's for RLE and 0 for the others (when Samples per
    // Pixel > 1); an Extended Offset Table of the source is dropped. RGB
    // frames in JPEG 2000 and HTJ2K go through its colour transform: Photometric
    // Interpretation becomes YBR_RCT (lossless) or YBR_ICT (lossy); frames
    // from such a source are RGB in any other codec. A lossy
    // encode sets Lossy Image Compression (0028,2110) to "01" and adds the
    // ratio reached and the method to (0028,2112) and (0028,2114), after
    // any values the source has. Write
    // it in explicit VR with FileWriter::setTransferSyntaxUid set to the
    // same UID. Throws kalep::Exception for another syntax, or when a
    // frame cannot be decoded or encoded (the message names the frame).
    static std::unique_ptr<DicomData> encode(const DicomData& source, const std::string& transferSyntaxUid);
    static std::unique_ptr<DicomData> encode(const DicomData& source, const std::string& transferSyntaxUid,
                                             const Options& options);
};

}  // namespace kalep
