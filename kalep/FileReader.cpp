// FileReader: opening a file, its structure (preamble, "DICM", meta group,
// data set), the transfer syntax, the diagnostics and the byte access
// underneath. Element headers, items and fragments are in
// FileReaderElements.cpp.

#include "kalep/FileReader.h"

#include "kalep/DicomData.h"
#include "kalep/DicomFile.h"
#include "kalep/Element.h"
#include "kalep/Exception.h"
#include "kalep/LittleEndian.h"
#include "kalep/Sequence.h"

#include <cstring>
#include <memory>

namespace kalep {

namespace {

constexpr int markerOffset = 128;
constexpr int dataOffset = 132;
constexpr const char* implicitLittleEndian = "1.2.840.10008.1.2";

// Transfer syntaxes whose data set is not little endian or not plain bytes:
// read as explicit VR little endian they would give nonsense, so the file is
// rejected instead.
bool isUndecodableSyntax(std::string uid) {
    while (!uid.empty() && (uid.back() == ' ' || uid.back() == '\0')) {
        uid.pop_back();
    }
    return uid == "1.2.840.10008.1.2.2"        // explicit VR big endian
           || uid == "1.2.840.10008.1.2.1.99"  // deflated explicit VR little endian
           || uid == "1.2.840.10008.1.2.4.95"; // JPIP referenced deflate
}

}  // namespace

FileReader::FileReader()
    : mode(ExplicitVR),
      fileSize(0),
      fileName(),
      source(nullptr),
      currentGroup(0),
      currentElement(0),
      nestingDepth(0),
      undecodableSyntax() {}

void FileReader::open(DicomData* data, const char* path) {
    fileName = path != nullptr ? path : "";
    data->clear();

    DicomFile file(fileName.c_str());
    if (!file.open()) {
        throw Exception(formatString("FileReader.open(): ファイルを開けませんでした \"%s\"", fileName.c_str()));
    }
    fileSize = getFileSize(fileName.c_str());
    source = &file;

    // The source points at the local file; forget it however open ends, so
    // nothing can reach the file object once it is gone.
    struct ForgetSource {
        FileSource*& source;
        ~ForgetSource() { source = nullptr; }
    } forgetSource{source};

    try {
        readDataSet(data);
    } catch (const Exception& error) {
        Exception copy(error);
        source = nullptr;
        file.close();
        throw copy;
    }
}

void FileReader::readDataSet(DicomData* data) {
    nestingDepth = 0;
    undecodableSyntax.clear();
    if (checkPreamble()) {
        source->seek(dataOffset);
    }
    Element element(0x0000, 0x0000);
    while (readElement(element)) {
        if (element.groupID() == 0x0002) {
            storeMetaElement(data, element);
        } else {
            data->addElement(element);
        }
    }
    // A file that ends within or right after the meta group.
    checkDataSetDecodable();
}

bool FileReader::checkPreamble() {
    // Without a source (readDataSet called outside open) readFile reports
    // the short read.
    std::uint8_t marker[4];
    if (source != nullptr) source->seek(markerOffset);
    readFile(marker, 4);
    source->seek(0);
    if (std::memcmp(marker, "DICM", 4) == 0) {
        mode = ExplicitVR;
        return true;
    }
    mode = ImplicitNoPreamble;
    return false;
}

void FileReader::storeMetaElement(DicomData* data, Element& element) {
    if (element.groupID() != 0x0002) {
        return;
    }
    switch (element.elementID()) {
    case 0x0002:
        data->setMediaStorageSopClassUid(element.getString().c_str());
        break;
    case 0x0003:
        data->setMediaStorageSopInstanceUid(element.getString().c_str());
        break;
    case 0x0010:
        data->setTransferSyntaxUid(element.getString().c_str());
        break;
    case 0x0012:
        data->setImplementationClassUid(element.getString().c_str());
        break;
    case 0x0013:
        data->setImplementationVersionName(element.getString().c_str());
        break;
    case 0x0016:
        data->setSourceApplicationEntityTitle(element.getString().c_str());
        break;
    default:
        break;  // group length, version and the rest of the group are not kept
    }
}

void FileReader::applyTransferSyntax(Element& element) {
    if (mode == ImplicitNoPreamble) {
        return;  // a bare data set is implicit VR little endian throughout
    }
    const std::string uid = element.getString();
    if (uid == implicitLittleEndian) {
        mode = ImplicitAfterMeta;
    }
    // Only the meta group's own transfer syntax decides whether the data set
    // can be decoded; a later one overrides an earlier one.
    if (nestingDepth == 0) {
        undecodableSyntax = isUndecodableSyntax(uid) ? uid : std::string();
    }
}

void FileReader::checkDataSetDecodable() {
    if (undecodableSyntax.empty()) {
        return;
    }
    throwError(formatString("FileReader.readDataSet(): 対応していない転送構文です \"%s\"",
                            undecodableSyntax.c_str())
                   .c_str());
}

void FileReader::throwError(const char* message) {
    const int position = source != nullptr ? source->tell() : 0;
    const std::string tagText = formatString("(%04x,%04x)", static_cast<unsigned>(currentGroup),
                                             static_cast<unsigned>(currentElement));
    throw Exception(formatString("%s ( \"%s\" タグ%s付近、ファイル位置 %dByte目(0x%xByte目)付近)", message,
                                 fileName.c_str(), tagText.c_str(), position,
                                 static_cast<unsigned>(position)));
}

// ---- byte access ----------------------------------------------------------

void FileReader::readFile(void* data, int length) {
    const int count = source != nullptr && length > 0 ? source->read(data, length) : 0;
    if (static_cast<unsigned>(count) < static_cast<unsigned>(length)) {
        throwError("FileReader.readFile(): ファイルからのデータ読み込みに失敗しました");
    }
}

int FileReader::readLength32() {
    std::uint8_t bytes[4];
    readFile(bytes, 4);
    return static_cast<int>(le::readUInt32(bytes));
}

int FileReader::readLength16() {
    std::uint8_t bytes[2];
    readFile(bytes, 2);
    const std::uint16_t length = le::readUInt16(bytes);
    return length == 0xFFFF ? -1 : static_cast<int>(length);
}

void FileReader::requireAvailable(int length) {
    const long long position = source != nullptr ? source->tell() : 0;
    const long long remaining = static_cast<long long>(fileSize) - position;
    if (length >= 0 && length <= remaining) {
        return;
    }
    // Report it exactly as reading the value would: the bytes that exist
    // are passed over and the read comes up short at the end of the file.
    if (remaining > 0 && source != nullptr) {
        source->skip(static_cast<int>(remaining));
    }
    throwError("FileReader.readFile(): ファイルからのデータ読み込みに失敗しました");
}

void FileReader::readFragmentValue(Sequence& item, int& consumed, int length) {
    requireAvailable(length);
    const std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[length > 0 ? length : 1]);
    readFile(buffer.get(), length);
    consumed += length;
    item.setData(buffer.get(), length);
}

void FileReader::readElementValue(Element& element, int& consumed, int length) {
    requireAvailable(length);
    const std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[length > 0 ? length : 1]);
    readFile(buffer.get(), length);
    consumed += length;
    element.setData(buffer.get(), length);
}

}  // namespace kalep
