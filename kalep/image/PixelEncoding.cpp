// PixelEncoding: the transfer syntax UIDs the image layer knows.

#include "kalep/image/PixelEncoding.h"

namespace kalep {

// Compares a trimmed copy for exact equality, so 1.2.840.10008.1.2.4.50 is not taken for native
// although it begins with the native 1.2.840.10008.1.2.
PixelEncoding pixelEncodingOf(const std::string& transferSyntaxUid) {
    std::string uid = transferSyntaxUid;
    // UIDs are padded to even length: the 17 characters of 1.2.840.10008.1.2 are stored as 18. The
    // empty test must come first, since back() on an empty string is undefined.
    while (!uid.empty() && (uid.back() == ' ' || uid.back() == '\0')) {
        uid.pop_back();
    }
    // Tested after trimming, so a value of padding alone also counts as native. The result does
    // not carry the byte order; big endian data need the UID itself.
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
    // The two literals, spectral selection and progressive, have no named constant in the header.
    if (uid == jpegBaselineUid || uid == jpegExtendedUid || uid == "1.2.840.10008.1.2.4.53" ||
        uid == "1.2.840.10008.1.2.4.55") {
        return PixelEncoding::Jpeg;
    }
    if (uid == jpegLsLosslessUid || uid == jpegLsNearLosslessUid) {
        return PixelEncoding::JpegLs;
    }
    if (uid == jpeg2000LosslessUid || uid == jpeg2000Uid) {
        return PixelEncoding::Jpeg2000;
    }
    if (uid == htj2kLosslessUid || uid == htj2kLosslessRpclUid || uid == htj2kUid) {
        return PixelEncoding::Htj2k;
    }
    if (uid == jpegXlLosslessUid || uid == jpegXlRecompressionUid || uid == jpegXlUid) {
        return PixelEncoding::JpegXl;
    }
    if (uid == deflatedImageFramesUid) {
        return PixelEncoding::DeflatedFrames;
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
    case PixelEncoding::Jpeg2000: return "JPEG 2000";
    case PixelEncoding::Htj2k: return "HTJ2K";
    case PixelEncoding::JpegXl: return "JPEG XL";
    case PixelEncoding::DeflatedFrames: return "deflated frames";
    // Leaves the switch for the shared return, which also catches a value outside the enumerators.
    // Without a default label, compilers can warn about an unhandled enumerator.
    case PixelEncoding::Unsupported: break;
    }
    return "unsupported";
}

}  // namespace kalep
