#pragma once
// Compresses the frames of an image data set into encapsulated Pixel Data:
// every frame decoded from its own transfer syntax, encoded by the codec of
// the target syntax, one fragment per frame, with a Basic Offset Table.

#include "kalep/model/DataSet.h"

#include <memory>
#include <string>

namespace kalep {

class DicomData;

class ImageEncoder {
public:
    // Settings of the lossy codecs.
    struct Options {
        int jpegQuality = 90;  // JPEG baseline, 1 to 100
        int jpegLsNear = 2;    // JPEG-LS near-lossless bound (0 to 255)
        // JPEG 2000 (1.2.840.10008.1.2.4.91) and HTJ2K (.4.203): the
        // compression ratio aimed at (decoded to encoded bytes), above 1.
        double compressionRatio = 10.0;
        // Frames decoded and encoded at once (0: one per core). The result
        // is the same bytes for any count.
        unsigned threads = 1;
    };

    // A copy of source (any data set: one from readFile, whose values left
    // in the file are read frame by frame, or a classic DicomData) whose
    // Pixel Data holds the frames encoded for
    // transferSyntaxUid (RLE Lossless, or JPEG lossless process 14 / its
    // selection value 1 form, both written with predictor 1), whose
    // transfer syntax UID is that syntax, and whose Planar Configuration is
    // the source's for RLE and 0 for JPEG (when Samples per Pixel > 1); an
    // Extended Offset Table of the source is dropped. Write
    // it in explicit VR with FileWriter::setTransferSyntaxUid set to the
    // same UID. Throws kalep::Exception for another syntax, or when a
    // frame cannot be decoded or encoded (the message names the frame).
    // Also JPEG baseline (lossy, at options.jpegQuality; colour written as
    // YBR_FULL_422) and JPEG-LS lossless and near-lossless (at
    // options.jpegLsNear). Frames that a codec gives as RGB (a YCbCr JPEG
    // source) are written as RGB. A lossy encode sets Lossy Image
    // Compression (0028,2110) "01" and adds its ratio (0028,2112) and method
    // (0028,2114) to those of an earlier lossy compression. Also JPEG 2000
    // and HTJ2K (reversible for their lossless syntaxes, irreversible at
    // options.compressionRatio for .4.91 and .4.203; RGB through the colour
    // transform, written as YBR_RCT or YBR_ICT; Planar Configuration 0),
    // JPEG XL lossless (.4.110), deflated image frames (1.2.840.10008.1.2.8.1)
    // and encapsulated uncompressed frames (1.2.840.10008.1.2.1.98), both
    // by pixel with Planar Configuration 0.
    static DataSet encode(const DataSet& source, const std::string& transferSyntaxUid);
    static DataSet encode(const DataSet& source, const std::string& transferSyntaxUid, const Options& options);
    // The same for the classic face: the copy is source.cloneData(), so an
    // OnDemandDicomData gives one.
    static std::unique_ptr<DicomData> encode(const DicomData& source, const std::string& transferSyntaxUid);
    static std::unique_ptr<DicomData> encode(const DicomData& source, const std::string& transferSyntaxUid,
                                             const Options& options);
};

}  // namespace kalep
