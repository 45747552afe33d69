// DCMTK: DcmFileFormat::loadFile, then loadAllDataIntoMemory, so that values
// left in the file on open are read as well; loadFile alone for the
// metadata.
#include "Library.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcpixel.h>
#include <dcmtk/dcmdata/dcpixseq.h>
#include <dcmtk/dcmdata/dcpxitem.h>

#include <stdexcept>

namespace kalep_bench {
namespace {

void read(DcmFileFormat& file, const std::string& path) {
    OFCondition status = file.loadFile(path.c_str());
    if (status.good()) status = file.loadAllDataIntoMemory();
    if (status.bad()) throw std::runtime_error("DCMTK: " + path + ": " + status.text());
}

DcmPixelSequence* fragmentsOf(DcmDataset& dataset) {
    DcmElement* element = nullptr;
    if (dataset.findAndGetElement(DCM_PixelData, element).bad() || element == nullptr) return nullptr;
    const E_TransferSyntax syntax = dataset.getOriginalXfer();
    DcmPixelSequence* fragments = nullptr;
    if (!DcmXfer(syntax).isEncapsulated() ||
        static_cast<DcmPixelData*>(element)->getEncapsulatedRepresentation(syntax, nullptr, fragments).bad()) {
        return nullptr;
    }
    return fragments;
}

std::uint64_t fragmentCount(DcmDataset& dataset) {
    DcmPixelSequence* fragments = fragmentsOf(dataset);
    return fragments != nullptr ? fragments->card() : 0;
}

std::uint64_t touchPixels(DcmDataset& dataset) {
    if (DcmPixelSequence* fragments = fragmentsOf(dataset)) {
        std::uint64_t sum = 0;
        for (unsigned long k = 0; k < fragments->card(); ++k) {
            DcmPixelItem* item = nullptr;
            Uint8* bytes = nullptr;
            if (fragments->getItem(item, k).good() && item->getUint8Array(bytes).good()) {
                sum += touchBytes(bytes, item->getLength());
            }
        }
        return sum;
    }
    DcmElement* pixel = nullptr;
    Uint8* bytes = nullptr;
    if (dataset.findAndGetElement(DCM_PixelData, pixel).bad() || pixel->getUint8Array(bytes).bad()) return 0;
    return touchBytes(bytes, pixel->getLength());
}

std::uint64_t load(const std::string& path) {
    DcmFileFormat file;
    read(file, path);
    DcmDataset& dataset = *file.getDataset();
    return touchPixels(dataset) + dataset.card();
}

void roundTrip(const std::string& path, const std::string& implicitPath, const std::string& explicitPath) {
    DcmFileFormat file;
    read(file, path);
    for (const auto& [target, syntax] : {std::pair{&implicitPath, EXS_LittleEndianImplicit},
                                         std::pair{&explicitPath, EXS_LittleEndianExplicit}}) {
        const OFCondition status = file.saveFile(target->c_str(), syntax);
        if (status.bad()) throw std::runtime_error("DCMTK: " + *target + ": " + status.text());
    }
}

// loadFile alone leaves values longer than 4 KiB in the file.
std::uint64_t openMetadata(const std::string& path) {
    DcmFileFormat file;
    const OFCondition status = file.loadFile(path.c_str());
    if (status.bad()) throw std::runtime_error("DCMTK: " + path + ": " + status.text());
    DcmDataset& dataset = *file.getDataset();
    return dataset.card() + fragmentCount(dataset);
}

}  // namespace

Library dcmtkLibrary() { return {"dcmtk", load, roundTrip, openMetadata, true}; }

}  // namespace kalep_bench
