// GDCM: gdcm::Reader reads the whole data set into memory; ReadUpToTag
// stops before the pixel data for the metadata.
#include "Library.h"

#include <gdcmDataSet.h>
#include <gdcmReader.h>
#include <gdcmSequenceOfFragments.h>
#include <gdcmTag.h>
#include <gdcmTransferSyntax.h>
#include <gdcmWriter.h>

#include <set>

#include <stdexcept>

namespace kalep_bench {
namespace {

void read(gdcm::Reader& reader, const std::string& path) {
    reader.SetFileName(path.c_str());
    if (!reader.Read()) throw std::runtime_error("GDCM: cannot read " + path);
}

std::uint64_t touchPixels(const gdcm::DataSet& dataset) {
    const gdcm::Tag pixelTag(0x7FE0, 0x0010);
    if (!dataset.FindDataElement(pixelTag)) return 0;
    const gdcm::DataElement& pixel = dataset.GetDataElement(pixelTag);
    if (const gdcm::SequenceOfFragments* fragments = pixel.GetSequenceOfFragments()) {
        std::uint64_t sum = 0;
        for (unsigned k = 0; k < fragments->GetNumberOfFragments(); ++k) {
            if (const gdcm::ByteValue* value = fragments->GetFragment(k).GetByteValue()) {
                sum += touchBytes(reinterpret_cast<const std::uint8_t*>(value->GetPointer()), value->GetLength());
            }
        }
        return sum;
    }
    if (const gdcm::ByteValue* value = pixel.GetByteValue()) {
        return touchBytes(reinterpret_cast<const std::uint8_t*>(value->GetPointer()), value->GetLength());
    }
    return 0;
}

std::uint64_t load(const std::string& path) {
    gdcm::Reader reader;
    read(reader, path);
    const gdcm::DataSet& dataset = reader.GetFile().GetDataSet();
    return touchPixels(dataset) + dataset.Size();
}

void roundTrip(const std::string& path, const std::string& implicitPath, const std::string& explicitPath) {
    gdcm::Reader reader;
    read(reader, path);
    gdcm::File& file = reader.GetFile();
    for (const auto& [target, syntax] : {std::pair{&implicitPath, gdcm::TransferSyntax::ImplicitVRLittleEndian},
                                         std::pair{&explicitPath, gdcm::TransferSyntax::ExplicitVRLittleEndian}}) {
        file.GetHeader().SetDataSetTransferSyntax(syntax);
        gdcm::Writer writer;
        writer.SetFile(file);
        writer.SetFileName(target->c_str());
        if (!writer.Write()) throw std::runtime_error("GDCM: cannot write " + *target);
    }
}

// Everything before the pixel data (and so not the fragments' places: no
// fragments to count).
std::uint64_t openMetadata(const std::string& path) {
    gdcm::Reader reader;
    reader.SetFileName(path.c_str());
    const gdcm::Tag pixelTag(0x7FE0, 0x0010);
    if (!reader.ReadUpToTag(pixelTag, {pixelTag})) throw std::runtime_error("GDCM: cannot read " + path);
    return reader.GetFile().GetDataSet().Size();
}

}  // namespace

Library gdcmLibrary() { return {"gdcm", load, roundTrip, openMetadata, false}; }

}  // namespace kalep_bench
