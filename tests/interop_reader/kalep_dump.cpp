// kalep_dump: reads a DICOM file with kalep's FileReader and prints the
// canonical dump that pydicom_dump.py prints for the same file, so that the
// two readers can be compared line by line:
//
//   meta <name> <value>              the six file meta values
//   (gggg,eeee) L=<n> C=<crc> V=<hex> N=<items>
//     item <i> L=<n> C=<crc> V=<hex> E=<elements>
//       (gggg,eeee) ...              the item's elements, one level deeper
//
// L is the value length, C the CRC-32 of the value bytes, V their first 16
// bytes in hex, N the number of items (sequence items or encapsulated
// fragments). Elements stand in tag order. On a read failure it prints
// "error <message>" and exits with 1.

#include "kalep/DicomData.h"
#include "kalep/Element.h"
#include "kalep/Exception.h"
#include "kalep/FileReader.h"
#include "kalep/Sequence.h"

#include <cstdint>
#include <cstdio>
#include <string>

namespace {

std::uint32_t crc32(const std::uint8_t* bytes, int length) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (int i = 0; i < length; ++i) {
        crc ^= bytes[i];
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return crc ^ 0xFFFFFFFFu;
}

std::string describeValue(const std::uint8_t* bytes, int length) {
    std::string hex;
    for (int i = 0; i < length && i < 16; ++i) {
        char digits[3];
        std::snprintf(digits, sizeof digits, "%02x", bytes[i]);
        hex += digits;
    }
    char text[64];
    std::snprintf(text, sizeof text, "L=%d C=%08x V=", length, crc32(bytes, length));
    return text + (hex.empty() ? std::string("-") : hex);
}

// Trailing spaces and NULs are padding; pydicom drops them, kalep keeps a
// trailing space.
std::string unpadded(std::string text) {
    while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.pop_back();
    return text;
}

void dumpItem(kalep::SequenceBase& item, const std::string& indent);

void dumpElement(kalep::ElementBase& element, const std::string& indent) {
    std::printf("%s(%04x,%04x) %s N=%d\n", indent.c_str(), static_cast<unsigned>(element.groupID()),
                static_cast<unsigned>(element.elementID()),
                describeValue(element.data(), element.length()).c_str(), element.getSequenceCount());
    int index = 0;
    for (auto& item : *element.getSequences()) {
        std::printf("%s  item %d %s E=%d\n", indent.c_str(), index++,
                    describeValue(item->data(), item->length()).c_str(), item->getElementCount());
        dumpItem(*item, indent + "    ");
    }
}

void dumpItem(kalep::SequenceBase& item, const std::string& indent) {
    for (auto& element : *item.getElements()) dumpElement(*element, indent);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: kalep_dump <file>\n");
        return 2;
    }
    kalep::DicomData data;
    kalep::FileReader reader;
    try {
        reader.open(&data, argv[1]);
    } catch (const kalep::Exception& e) {
        std::printf("error %s\n", e.getMessage().c_str());
        return 1;
    }
    std::printf("meta MediaStorageSOPClassUID %s\n", unpadded(data.getMediaStorageSopClassUid()).c_str());
    std::printf("meta MediaStorageSOPInstanceUID %s\n", unpadded(data.getMediaStorageSopInstanceUid()).c_str());
    std::printf("meta TransferSyntaxUID %s\n", unpadded(data.getTransferSyntaxUid()).c_str());
    std::printf("meta ImplementationClassUID %s\n", unpadded(data.getImplementationClassUid()).c_str());
    std::printf("meta ImplementationVersionName %s\n", unpadded(data.getImplementationVersionName()).c_str());
    std::printf("meta SourceApplicationEntityTitle %s\n", unpadded(data.getSourceApplicationEntityTitle()).c_str());
    dumpItem(data, "");
    return 0;
}
