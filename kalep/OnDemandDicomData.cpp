// OnDemandDicomData: a DicomData that also owns the file object it is read
// through.

#include "kalep/OnDemandDicomData.h"

#include "kalep/Exception.h"

#include <cerrno>

namespace kalep {

OnDemandDicomData::OnDemandDicomData() : DicomData(), file() {}

OnDemandDicomData::OnDemandDicomData(const OnDemandDicomData& other)
    : DicomData(other), file(other.file) {}

OnDemandDicomData::~OnDemandDicomData() {
    file.close();
}

std::unique_ptr<DicomData> OnDemandDicomData::cloneData() const {
    return std::make_unique<OnDemandDicomData>(*this);
}

void OnDemandDicomData::open() {
    if (!file.open()) {
        const int error = file.readError();
        throw Exception("OnDemandDicomData.open(): ファイルを開けません")
            .setFile(file.getPath())
            .setCode(error == ENOENT || error == ENOTDIR ? Errc::NotFound : Errc::Io, "cannot open the file")
            .setErrno(error);
    }
}

void OnDemandDicomData::setFilePath(const char* path) {
    file.setPath(path);
}

void OnDemandDicomData::closeFile() {
    file.close();
}

}  // namespace kalep
