// kalep as a program that reads many files would use it: a DicomData and a
// FileReader per file, nothing kept alive in between.
#include "Library.h"

#include "kalep/DicomData.h"
#include "kalep/Element.h"
#include "kalep/Exception.h"
#include "kalep/FileReader.h"
#include "kalep/FileWriter.h"
#include "kalep/OnDemandDicomData.h"
#include "kalep/OnDemandFileReader.h"
#include "kalep/Sequence.h"

#include <stdexcept>

namespace kalep_bench {
namespace {

void read(kalep::DicomData& data, const std::string& path) {
    try {
        kalep::FileReader().open(&data, path.c_str());
    } catch (const kalep::Exception& error) {
        throw std::runtime_error(error.getMessage());
    }
}

std::uint64_t touchPixels(kalep::DicomData& data) {
    kalep::ElementBase* pixel = data.search(0x7FE0, 0x0010);
    if (pixel == nullptr) return 0;
    if (pixel->getSequenceCount() == 0) {
        return touchBytes(pixel->data(), static_cast<std::size_t>(pixel->length()));
    }
    std::uint64_t sum = 0;
    for (int k = 0; k < pixel->getSequenceCount(); ++k) {
        kalep::SequenceBase* fragment = pixel->getSequence(static_cast<unsigned>(k));
        sum += touchBytes(fragment->data(), static_cast<std::size_t>(fragment->length()));
    }
    return sum;
}

std::uint64_t load(const std::string& path) {
    kalep::DicomData data;
    read(data, path);
    return touchPixels(data) + static_cast<std::uint64_t>(data.getElementCount());
}

void roundTrip(const std::string& path, const std::string& implicitPath, const std::string& explicitPath) {
    kalep::DicomData data;
    read(data, path);
    try {
        kalep::FileWriter implicitWriter;
        implicitWriter.write(&data, implicitPath.c_str());
        kalep::FileWriter explicitWriter;
        explicitWriter.setImplicitVR(0);
        explicitWriter.setTransferSyntaxUid("1.2.840.10008.1.2.1");
        explicitWriter.write(&data, explicitPath.c_str());
    } catch (const kalep::Exception& error) {
        throw std::runtime_error(error.getMessage());
    }
}

std::uint64_t openMetadata(const std::string& path) {
    kalep::OnDemandDicomData data;
    try {
        kalep::OnDemandFileReader().open(data, path.c_str());
    } catch (const kalep::Exception& error) {
        throw std::runtime_error(error.getMessage());
    }
    const kalep::ElementBase* pixel = data.search(0x7FE0, 0x0010);
    const int fragments = pixel != nullptr ? pixel->getSequenceCount() : 0;
    return static_cast<std::uint64_t>(data.getElementCount()) + static_cast<std::uint64_t>(fragments);
}

}  // namespace

Library kalepLibrary() { return {"kalep", load, roundTrip, openMetadata, true}; }

}  // namespace kalep_bench
