// The README's example: read a file, look up an element, change it and
// write the data set back.
//
//   read_and_print IN OUT
#include "kalep/kalep.h"

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s IN OUT\n", argv[0]);
        return 2;
    }
    try {
        kalep::DicomData data;
        kalep::FileReader reader;
        reader.open(&data, argv[1]);
        std::printf("transfer syntax: %s\n", data.getTransferSyntaxUid().c_str());

        // (0010,0010) Patient's Name; search returns null when it is absent.
        if (const kalep::ElementBase* name = data.search(0x0010, 0x0010)) {
            std::printf("%s [%s]: %s\n", name->getExplanation().c_str(),
                        name->getVR().c_str(), name->getString().c_str());
        }

        kalep::Element patientName(0x0010, 0x0010);
        patientName.setString("Doe^Jane");
        data.addElement(patientName);  // stores a copy; replaces the old one

        kalep::FileWriter writer;  // implicit VR little endian by default
        writer.write(&data, argv[2]);
        std::printf("written: %s\n", argv[2]);
    } catch (const kalep::Exception& error) {
        std::fprintf(stderr, "%s\n", error.getMessage().c_str());
        return 1;
    }
    return 0;
}
