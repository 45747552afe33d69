// OnDemandFileReader: FileReader with the two value loaders replaced, so that
// image bytes and other large values stay in the file.

#include "kalep/OnDemandFileReader.h"

#include "kalep/DicomFile.h"
#include "kalep/Element.h"
#include "kalep/Exception.h"
#include "kalep/FileBackedValue.h"
#include "kalep/OnDemandDicomData.h"
#include "kalep/Sequence.h"

namespace kalep {

namespace {

constexpr std::uint16_t pixelDataGroup = 0x7FE0;
constexpr std::uint16_t pixelDataElement = 0x0010;

}  // namespace

OnDemandFileReader::OnDemandFileReader()
    : FileReader(), valueFile(nullptr), leaveInFileAbove(defaultLeaveInFileAbove), pixelDataInFile(true), leftInFile() {}

bool OnDemandFileReader::namedToLeave(std::uint16_t group, std::uint16_t element) const {
    for (const Tag& tag : leftInFile) {
        if (tag.group() == group && tag.element() == element) {
            return true;
        }
    }
    return false;
}

bool OnDemandFileReader::leavesValuesInFile() const {
    // Used through FileReader::open or read there is no data set file to
    // refer to; an inflated data set is not in the file as it is read.
    return valueFile != nullptr && !valuesStayInMemory();
}

void OnDemandFileReader::readFragmentValue(Sequence& item, std::uint64_t& consumed, std::uint32_t length) {
    // Fragments are those of Pixel Data, the one encapsulated element.
    const bool leave = pixelDataInFile || length > leaveInFileAbove ||
                       (!leftInFile.empty() && namedToLeave(pixelDataGroup, pixelDataElement));
    if (!leavesValuesInFile() || !leave) {
        FileReader::readFragmentValue(item, consumed, length);
        return;
    }
    const unsigned swapUnit = valueSwapUnit();
    const std::uint64_t offset = leaveInFile(consumed, length);
    item.setFileValue(FileBackedValue(valueFile->getOrigin(), offset, length, swapUnit));
}

void OnDemandFileReader::readElementValue(Element& element, std::uint64_t& consumed, std::uint32_t length) {
    const bool pixelData = element.groupID() == pixelDataGroup && element.elementID() == pixelDataElement;
    const bool large = length > leaveInFileAbove && element.groupID() != 0x0002;
    // The named tags are looked at only when there are any.
    if (!leavesValuesInFile() || !((pixelData && pixelDataInFile) || large ||
                                   (!leftInFile.empty() && element.groupID() != 0x0002 &&
                                    namedToLeave(element.groupID(), element.elementID())))) {
        FileReader::readElementValue(element, consumed, length);
        return;
    }
    const unsigned swapUnit = valueSwapUnit();
    const std::uint64_t offset = leaveInFile(consumed, length);
    element.setFileValue(FileBackedValue(valueFile->getOrigin(), offset, length, swapUnit));
}

std::uint64_t OnDemandFileReader::leaveInFile(std::uint64_t& consumed, std::uint32_t length) {
    const std::uint64_t offset = valueFile->tell();
    valueFile->skip(static_cast<std::int64_t>(length));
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

    // The size of the file that was opened, not of what the path names by now.
    const FileIdentity& opened = data.getFile()->getOrigin()->getIdentity();
    fileSize = opened.known ? opened.size : getFileSize64(fileName.c_str());
    source = data.getFile();
    valueFile = data.getFile();
    readDataSet(&data);
}

void OnDemandFileReader::read(OnDemandDicomData& data, const void* bytes, std::size_t size, const char* name) {
    data.clear();
    // The name is only a label: the data set gets no file to open by it.
    data.setFilePath("");
    valueFile = nullptr;
    FileReader::read(&data, bytes, size, name);
}

}  // namespace kalep
