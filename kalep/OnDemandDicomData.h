#pragma once
// A data set whose image bytes stay in its file: it is parsed like any other
// by OnDemandFileReader, but the Pixel Data value of defined length, every
// encapsulated fragment and every large value are recorded as file stretches
// and read part by part when asked for. The data set remembers the path of
// the file it came from and the file's identity at the open; the file is only
// open while the reader runs, and each later read checks it is unchanged.

#include "kalep/DicomData.h"
#include "kalep/DicomFile.h"

#include <memory>

namespace kalep {

class OnDemandDicomData : public DicomData {
public:
    // An empty data set whose file has an empty path and is not open.
    OnDemandDicomData();
    // The data set copy plus a copy of the file: same path, not open.
    OnDemandDicomData(const OnDemandDicomData& other);
    OnDemandDicomData& operator=(const OnDemandDicomData&) = delete;

    // Closes the file if it is still open.
    ~OnDemandDicomData() override;
    // A new OnDemandDicomData with the same elements, meta values and path,
    // its file closed. File-backed values share the path, so the copy stays
    // readable after this data set is gone.
    std::unique_ptr<DicomData> cloneData() const override;

    // Opens the file by the path it holds (closing it first); throws
    // kalep::Exception when the path is empty or the file cannot be opened.
    void open();
    // Closes the file and stores a new path.
    void setFilePath(const char* path);
    // Closes the file; the path stays.
    void closeFile();
    DicomFile* getFile() { return &file; }
    const DicomFile* getFile() const { return &file; }

private:
    DicomFile file;
};

}  // namespace kalep
