// OnDemandFileReader: FileReader with the two value loaders replaced, so that
// image bytes stay in the file.

#include "kalep/OnDemandFileReader.h"

#include "kalep/DicomFile.h"
#include "kalep/Element.h"
#include "kalep/OnDemandDicomData.h"
#include "kalep/Sequence.h"

namespace kalep {

namespace {

constexpr std::uint16_t pixelDataGroup = 0x7FE0;
constexpr std::uint16_t pixelDataElement = 0x0010;

}  // namespace

OnDemandFileReader::OnDemandFileReader() : FileReader(), valueFile(nullptr) {}

void OnDemandFileReader::readFragmentValue(Sequence& item, int& consumed, int length) {
    if (valueFile == nullptr) {
        // Used through FileReader::open: there is no data set file to refer to.
        FileReader::readFragmentValue(item, consumed, length);
        return;
    }
    const int offset = leaveInFile(consumed, length);
    item.setFileValue(valueFile, offset, length);
}

void OnDemandFileReader::readElementValue(Element& element, int& consumed, int length) {
    if (valueFile == nullptr || element.groupID() != pixelDataGroup ||
        element.elementID() != pixelDataElement) {
        FileReader::readElementValue(element, consumed, length);
        return;
    }
    const int offset = leaveInFile(consumed, length);
    element.setFileValue(valueFile, offset, length);
}

int OnDemandFileReader::leaveInFile(int& consumed, int length) {
    const int offset = valueFile->tell();
    valueFile->skip(length);
    consumed += length;
    return offset;
}

void OnDemandFileReader::open(OnDemandDicomData& data, const char* path) {
    fileName = path != nullptr ? path : "";
    data.clear();
    data.setFilePath(fileName.c_str());
    data.open();

    // Whatever way reading ends, the data set's file is closed and the
    // reader forgets it, so no later call can reach a file object that is
    // gone.
    struct CloseOnExit {
        OnDemandFileReader& reader;
        OnDemandDicomData& data;
        ~CloseOnExit() {
            data.closeFile();
            reader.source = nullptr;
            reader.valueFile = nullptr;
        }
    } closeOnExit{*this, data};

    fileSize = getFileSize(fileName.c_str());
    source = data.getFile();
    valueFile = data.getFile();
    readDataSet(&data);
}

}  // namespace kalep
