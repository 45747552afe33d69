// kalep as a program that reads many files would use it: a DicomData and a
// FileReader per file, nothing kept alive in between; and the same work
// through the core API (readFile into a DataSet, writeFile).
#include "Library.h"

#include "kalep/DicomData.h"
#include "kalep/Element.h"
#include "kalep/Exception.h"
#include "kalep/FileReader.h"
#include "kalep/FileWriter.h"
#include "kalep/OnDemandDicomData.h"
#include "kalep/OnDemandFileReader.h"
#include "kalep/Sequence.h"
#include "kalep/core/Error.h"
#include "kalep/core/Tags.h"
#include "kalep/core/TransferSyntax.h"
#include "kalep/io/Read.h"
#include "kalep/io/Write.h"
#include "kalep/model/DataSet.h"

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

// ---- the core API ----------------------------------------------------------

std::uint64_t coreTouchPixels(const kalep::DataSet& data) {
    const kalep::DataElement* pixel = data.find(kalep::tags::PixelData);
    if (pixel == nullptr) return 0;
    if (pixel->kind() != kalep::DataElement::Kind::Fragments) {
        return touchBytes(pixel->memoryBytes(), static_cast<std::size_t>(pixel->length()));
    }
    std::uint64_t sum = 0;
    for (std::size_t k = 0; k < pixel->fragmentCount(); ++k) {
        const std::vector<std::uint8_t> fragment = pixel->fragment(k);
        sum += touchBytes(fragment.data(), fragment.size());
    }
    return sum;
}

kalep::DataSet coreRead(const std::string& path, const kalep::ReadOptions& options = kalep::ReadOptions()) {
    try {
        return kalep::readFile(path, options);
    } catch (const kalep::Error& error) {
        throw std::runtime_error(error.what());
    }
}

std::uint64_t coreLoad(const std::string& path) {
    const kalep::DataSet data = coreRead(path);
    return coreTouchPixels(data) + static_cast<std::uint64_t>(data.size());
}

void coreRoundTrip(const std::string& path, const std::string& implicitPath, const std::string& explicitPath) {
    const kalep::DataSet data = coreRead(path);
    try {
        kalep::writeFile(data, implicitPath,
                         kalep::WriteOptions().transferSyntax(kalep::TransferSyntax::ImplicitVRLittleEndian));
        kalep::writeFile(data, explicitPath,
                         kalep::WriteOptions().transferSyntax(kalep::TransferSyntax::ExplicitVRLittleEndian));
    } catch (const kalep::Error& error) {
        throw std::runtime_error(error.what());
    }
}

std::uint64_t coreOpenMetadata(const std::string& path) {
    // What the on-demand reader leaves in the file: values over 64 KiB and
    // Pixel Data.
    const kalep::DataSet data =
        coreRead(path, kalep::ReadOptions().leaveInFileAbove(64 * 1024).leaveInFile(kalep::tags::PixelData));
    const kalep::DataElement* pixel = data.find(kalep::tags::PixelData);
    const std::size_t fragments =
        pixel != nullptr && pixel->kind() == kalep::DataElement::Kind::Fragments ? pixel->fragmentCount() : 0;
    return static_cast<std::uint64_t>(data.size()) + static_cast<std::uint64_t>(fragments);
}

}  // namespace

Library kalepLibrary() { return {"kalep", load, roundTrip, openMetadata, true, false}; }

Library kalepCoreLibrary() { return {"kalep-core", coreLoad, coreRoundTrip, coreOpenMetadata, true, false}; }

}  // namespace kalep_bench
