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
    std::string getMediaStorageSopClassUid() const { return meta().mediaStorageSopClassUid; }
    std::string getMediaStorageSopInstanceUid() const { return meta().mediaStorageSopInstanceUid; }
    std::string getTransferSyntaxUid() const { return meta().transferSyntaxUid; }
    std::string getImplementationClassUid() const { return meta().implementationClassUid; }
    std::string getImplementationVersionName() const { return meta().implementationVersionName; }
    std::string getSourceApplicationEntityTitle() const { return meta().sourceApplicationEntityTitle; }

    // Set a meta value; a null text stores the empty string.
    void setMediaStorageSopClassUid(const char* text) { meta().mediaStorageSopClassUid = text ? text : ""; }
    void setMediaStorageSopInstanceUid(const char* text) { meta().mediaStorageSopInstanceUid = text ? text : ""; }
    void setTransferSyntaxUid(const char* text) { meta().transferSyntaxUid = text ? text : ""; }
    void setImplementationClassUid(const char* text) { meta().implementationClassUid = text ? text : ""; }
    void setImplementationVersionName(const char* text) { meta().implementationVersionName = text ? text : ""; }
    void setSourceApplicationEntityTitle(const char* text) { meta().sourceApplicationEntityTitle = text ? text : ""; }

};

}  // namespace kalep
