// Prints the DICOM JSON model of each file named, one object a line, as
// kalep::toJson writes it: the peer check reads it with pydicom.

#include "kalep/kalep.h"

#include <iostream>

int main(int argc, char** argv) {
    for (int index = 1; index < argc; ++index) {
        try {
            kalep::DicomData data;
            kalep::FileReader reader;
            reader.open(&data, argv[index]);
            std::cout << kalep::toJson(data) << '\n';
        } catch (const std::exception& error) {
            std::cerr << argv[index] << ": " << error.what() << '\n';
            return 1;
        }
    }
    return 0;
}
