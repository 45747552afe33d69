#pragma once
// Converting a data set from its transfer syntax to another: native to
// native leaves the values as they are (the writer encodes them), anything
// else decodes every frame and writes it native or encodes it for the
// target's codec.

#include "kalep/model/DataSet.h"
#include "kalep/image/ImageEncoder.h"

#include <memory>
#include <string>

namespace kalep {

class DicomData;

// Thread count and lossy settings: JPEG baseline quality, JPEG-LS
// near-lossless bound, JPEG 2000 / HTJ2K ratio (see ImageEncoder).
using TranscodeOptions = ImageEncoder::Options;

// A copy of source (any data set: one from readFile, whose values left in
// the file are read frame by frame, or a classic DicomData; its transfer
// syntax is meta().transferSyntaxUid, empty meaning native explicit VR
// little endian) whose transfer syntax UID is transferSyntaxUid (a UID of
// the TransferSyntax registry, trailing padding ignored) and whose Pixel
// Data is in that syntax's form:
// - the same syntax, or native to native (implicit, explicit little and big
//   endian, deflated): the values as they are;
// - encapsulated to native: every frame decoded into one native Pixel Data
//   value (OB for up to 8 bits allocated, else OW), Planar Configuration 0,
//   Photometric Interpretation what the decoder gives (RGB from YCbCr
//   JPEG and from JPEG 2000's colour transforms), no Extended Offset Table;
// - to an encapsulated syntax: ImageEncoder::encode (one fragment a frame,
//   a Basic Offset Table, lossy attributes for lossy targets).
// A data set without Pixel Data only changes its transfer syntax. Frames
// are decoded and encoded on options.threads threads; the result does not
// depend on the count. Throws kalep::Exception naming the target syntax
// when it is unknown, has no encoder, cannot hold the image (JPEG baseline
// of more than 8 bits, say) or a frame cannot be decoded.
DataSet transcode(const DataSet& source, const std::string& transferSyntaxUid,
                  const TranscodeOptions& options = TranscodeOptions());
// The same for the classic face: the copy is source.cloneData(), so an
// OnDemandDicomData gives one.
std::unique_ptr<DicomData> transcode(const DicomData& source, const std::string& transferSyntaxUid,
                                     const TranscodeOptions& options = TranscodeOptions());

}  // namespace kalep
