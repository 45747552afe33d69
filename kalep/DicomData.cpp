// DicomData: a data set with its six file meta values.

#include "kalep/DicomData.h"

namespace kalep {

DicomData::DicomData() = default;

DicomData::DicomData(const DicomData& other)
    : Sequence(other),
      mediaStorageSopClassUid(other.mediaStorageSopClassUid),
      mediaStorageSopInstanceUid(other.mediaStorageSopInstanceUid),
      transferSyntaxUid(other.transferSyntaxUid),
      implementationClassUid(other.implementationClassUid),
      implementationVersionName(other.implementationVersionName),
      sourceApplicationEntityTitle(other.sourceApplicationEntityTitle) {}

DicomData::~DicomData() = default;

void DicomData::clear() {
    Sequence::clear();
    mediaStorageSopClassUid.clear();
    mediaStorageSopInstanceUid.clear();
    transferSyntaxUid.clear();
    implementationClassUid.clear();
    implementationVersionName.clear();
    sourceApplicationEntityTitle.clear();
}

std::unique_ptr<DicomData> DicomData::cloneData() const { return std::make_unique<DicomData>(*this); }

}  // namespace kalep
