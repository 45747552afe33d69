#pragma once
// The file meta values of a data set read from or written to a file: what
// group 0002 says about it. Items carry none.

#include <string>

namespace kalep {

struct FileMeta {
    // (0002,0002), (0002,0003), (0002,0010), (0002,0012), (0002,0013) and
    // (0002,0016), without their padding.
    std::string mediaStorageSopClassUid;
    std::string mediaStorageSopInstanceUid;
    std::string transferSyntaxUid;
    std::string implementationClassUid;
    std::string implementationVersionName;
    std::string sourceApplicationEntityTitle;

    // Whether no value is set.
    bool empty() const {
        return mediaStorageSopClassUid.empty() && mediaStorageSopInstanceUid.empty() && transferSyntaxUid.empty() &&
               implementationClassUid.empty() && implementationVersionName.empty() &&
               sourceApplicationEntityTitle.empty();
    }
    // Whether every value is the same.
    friend bool operator==(const FileMeta& a, const FileMeta& b) {
        return a.mediaStorageSopClassUid == b.mediaStorageSopClassUid &&
               a.mediaStorageSopInstanceUid == b.mediaStorageSopInstanceUid &&
               a.transferSyntaxUid == b.transferSyntaxUid && a.implementationClassUid == b.implementationClassUid &&
               a.implementationVersionName == b.implementationVersionName &&
               a.sourceApplicationEntityTitle == b.sourceApplicationEntityTitle;
    }
};

}  // namespace kalep
