#pragma once
// The data set of one DICOM file: its top-level elements (as any item holds
// them) and the six file meta values that the reader takes out of group 0002.

#include "kalep/Sequence.h"

#include <memory>
#include <string>

namespace kalep {

class DicomData : public Sequence {
public:
    DicomData();
    // A copy of the elements and the meta values.
    DicomData(const DicomData& other);
    DicomData& operator=(const DicomData&) = delete;
    ~DicomData() override;
    // Elements deleted, own value emptied, the six meta values emptied.
    void clear() override;
    // A copy of the whole data set, meta values included.
    virtual std::unique_ptr<DicomData> cloneData() const;

    // The six file meta values (group 0002): as read, or as the writer puts them in the meta group.
    std::string getMediaStorageSopClassUid() const { return mediaStorageSopClassUid; }
    std::string getMediaStorageSopInstanceUid() const { return mediaStorageSopInstanceUid; }
    std::string getTransferSyntaxUid() const { return transferSyntaxUid; }
    std::string getImplementationClassUid() const { return implementationClassUid; }
    std::string getImplementationVersionName() const { return implementationVersionName; }
    std::string getSourceApplicationEntityTitle() const { return sourceApplicationEntityTitle; }

    // Set a meta value; a null text stores the empty string.
    void setMediaStorageSopClassUid(const char* text) { mediaStorageSopClassUid = text ? text : ""; }
    void setMediaStorageSopInstanceUid(const char* text) { mediaStorageSopInstanceUid = text ? text : ""; }
    void setTransferSyntaxUid(const char* text) { transferSyntaxUid = text ? text : ""; }
    void setImplementationClassUid(const char* text) { implementationClassUid = text ? text : ""; }
    void setImplementationVersionName(const char* text) { implementationVersionName = text ? text : ""; }
    void setSourceApplicationEntityTitle(const char* text) { sourceApplicationEntityTitle = text ? text : ""; }

private:
    std::string mediaStorageSopClassUid;
    std::string mediaStorageSopInstanceUid;
    std::string transferSyntaxUid;
    std::string implementationClassUid;
    std::string implementationVersionName;
    std::string sourceApplicationEntityTitle;
};

}  // namespace kalep
