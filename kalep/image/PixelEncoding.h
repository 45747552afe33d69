#pragma once
// How a transfer syntax stores Pixel Data: native samples, or encapsulated
// fragments and the codec that made them. Also the UIDs of the syntaxes the
// image layer encodes.

#include <string>

namespace kalep {

// The kinds of Pixel Data the image layer tells apart.
enum class PixelEncoding {
    Native,                   // samples as they are (implicit, explicit, big endian, deflated)
    EncapsulatedUncompressed, // fragments holding native frames
    Rle,                      // RLE Lossless
    JpegLossless,             // JPEG lossless, process 14 (any predictor) and its selection value 1 form
    Jpeg,                     // JPEG DCT: baseline, extended, spectral selection, progressive
    JpegLs,                   // JPEG-LS lossless and near-lossless
    Jpeg2000,                 // JPEG 2000, lossless only or lossy
    Htj2k,                    // High-Throughput JPEG 2000: lossless, lossless RPCL, lossy
    JpegXl,                   // JPEG XL: lossless, JPEG recompression, lossy
    DeflatedFrames,           // deflated image frames: each native frame one raw deflate stream
    Unsupported,              // an encapsulated codec this layer does not decode (yet)
};

// Transfer syntax UIDs of the codecs this layer decodes and encodes.
constexpr const char* rleLosslessUid = "1.2.840.10008.1.2.5";
constexpr const char* jpegLosslessUid = "1.2.840.10008.1.2.4.57";
constexpr const char* jpegLosslessSV1Uid = "1.2.840.10008.1.2.4.70";
constexpr const char* jpegBaselineUid = "1.2.840.10008.1.2.4.50";
constexpr const char* jpegExtendedUid = "1.2.840.10008.1.2.4.51";
constexpr const char* jpegLsLosslessUid = "1.2.840.10008.1.2.4.80";
constexpr const char* jpegLsNearLosslessUid = "1.2.840.10008.1.2.4.81";
constexpr const char* jpeg2000LosslessUid = "1.2.840.10008.1.2.4.90";
constexpr const char* jpeg2000Uid = "1.2.840.10008.1.2.4.91";
constexpr const char* htj2kLosslessUid = "1.2.840.10008.1.2.4.201";
constexpr const char* htj2kLosslessRpclUid = "1.2.840.10008.1.2.4.202";
constexpr const char* htj2kUid = "1.2.840.10008.1.2.4.203";
constexpr const char* jpegXlLosslessUid = "1.2.840.10008.1.2.4.110";
constexpr const char* jpegXlRecompressionUid = "1.2.840.10008.1.2.4.111";
constexpr const char* jpegXlUid = "1.2.840.10008.1.2.4.112";
constexpr const char* encapsulatedUncompressedUid = "1.2.840.10008.1.2.1.98";
constexpr const char* deflatedImageFramesUid = "1.2.840.10008.1.2.8.1";

// The encoding a transfer syntax UID names (trailing spaces and NULs
// ignored). An empty UID (a data set built in memory) is Native; a UID
// that is no known native syntax is Unsupported.
PixelEncoding pixelEncodingOf(const std::string& transferSyntaxUid);

// A short name for messages: "native", "RLE", "JPEG lossless", ...
const char* pixelEncodingName(PixelEncoding encoding);

}  // namespace kalep
