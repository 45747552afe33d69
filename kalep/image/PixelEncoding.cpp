// PixelEncoding: the transfer syntax UIDs the image layer knows.

#include "kalep/image/PixelEncoding.h"

namespace kalep {

PixelEncoding pixelEncodingOf(const std::string& transferSyntaxUid) {
    std::string uid = transferSyntaxUid;
    while (!uid.empty() && (uid.back() == ' ' || uid.back() == '\0')) {
        uid.pop_back();
    }
    if (uid.empty() || uid == "1.2.840.10008.1.2" || uid == "1.2.840.10008.1.2.1" || uid == "1.2.840.10008.1.2.2" ||
        uid == "1.2.840.10008.1.2.1.99") {
        return PixelEncoding::Native;
    }
    if (uid == encapsulatedUncompressedUid) {
        return PixelEncoding::EncapsulatedUncompressed;
    }
    if (uid == rleLosslessUid) {
        return PixelEncoding::Rle;
    }
    if (uid == jpegLosslessUid || uid == jpegLosslessSV1Uid) {
        return PixelEncoding::JpegLossless;
    }
    if (uid == jpegBaselineUid || uid == jpegExtendedUid || uid == "1.2.840.10008.1.2.4.53" ||
        uid == "1.2.840.10008.1.2.4.55") {
        return PixelEncoding::Jpeg;
    }
    if (uid == jpegLsLosslessUid || uid == jpegLsNearLosslessUid) {
        return PixelEncoding::JpegLs;
    }
    return PixelEncoding::Unsupported;
}

const char* pixelEncodingName(PixelEncoding encoding) {
    switch (encoding) {
    case PixelEncoding::Native: return "native";
    case PixelEncoding::EncapsulatedUncompressed: return "encapsulated uncompressed";
    case PixelEncoding::Rle: return "RLE";
    case PixelEncoding::JpegLossless: return "JPEG lossless";
    case PixelEncoding::Jpeg: return "JPEG";
    case PixelEncoding::JpegLs: return "JPEG-LS";
    case PixelEncoding::Unsupported: break;
    }
    return "unsupported";
}

}  // namespace kalep
