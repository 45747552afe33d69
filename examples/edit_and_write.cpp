// Builds and edits a data set in memory: replaces and removes elements,
// adds a sequence with an item, writes it in explicit VR to memory and to a
// file, and reads the file back to check it.
//
//   edit_and_write IN OUT
#include "kalep/kalep.h"

#include <cstdint>
#include <cstdio>
#include <exception>
#include <memory>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s IN OUT\n", argv[0]);
        return 2;
    }
    try {
        kalep::DicomData data;
        kalep::FileReader reader;
        reader.open(&data, argv[1]);

        kalep::Element studyDescription(0x0008, 0x1030);
        studyDescription.setString("Edited by kalep");
        data.addElement(studyDescription);
        data.removeElement(0x0010, 0x0030);  // Patient's Birth Date

        // A Referenced Study Sequence (0008,1110) with one item.
        auto sequence = std::make_unique<kalep::Element>(0x0008, 0x1110);
        auto item = std::make_unique<kalep::Sequence>();
        kalep::Element classUid(0x0008, 0x1150);
        classUid.setUid("1.2.840.10008.3.1.2.3.1");
        item->addElement(classUid);
        sequence->addSequence(std::move(item));
        data.addElement(std::move(sequence));

        kalep::FileWriter writer;
        writer.setImplicitVR(0);
        writer.setTransferSyntaxUid("1.2.840.10008.1.2.1");
        std::vector<std::uint8_t> bytes;
        writer.write(&data, bytes);
        writer.write(&data, argv[2]);
        std::printf("%zu bytes in memory\n", bytes.size());

        kalep::DicomData back;
        reader.open(&back, argv[2]);
        const kalep::ElementBase* referenced = back.search(0x0008, 0x1110);
        std::printf("description: %s\n", back.getString(0x0008, 0x1030).c_str());
        std::printf("birth date present: %s\n", back.search(0x0010, 0x0030) ? "yes" : "no");
        std::printf("referenced study items: %d, class %s\n", referenced ? referenced->getSequenceCount() : 0,
                    referenced ? referenced->getSequence(0)->getString(0x0008, 0x1150).c_str() : "-");
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    return 0;
}
