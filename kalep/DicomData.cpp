// DicomData: a data set with its six file meta values.

#include "kalep/DicomData.h"

namespace kalep {

DicomData::DicomData() = default;

DicomData::DicomData(const DicomData& other) : Sequence(other) {}

DicomData::~DicomData() = default;

void DicomData::clear() {
    Sequence::clear();
    meta() = FileMeta();
}

std::unique_ptr<DicomData> DicomData::cloneData() const { return std::make_unique<DicomData>(*this); }

}  // namespace kalep
