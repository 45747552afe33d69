// Names as UTF-8 whatever the file's character set: reads the patient's
// name with the Specific Character Set in effect, writes a Japanese name in
// ISO 2022 IR 87, then switches the whole data set to UTF-8.
//
//   utf8_names IN OUT
#include "kalep/kalep.h"

#include <cstdio>
#include <exception>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s IN OUT\n", argv[0]);
        return 2;
    }
    try {
        kalep::DicomData data;
        kalep::FileReader reader;
        reader.open(&data, argv[1]);
        std::printf("name: %s\n", kalep::getText(data, 0x0010, 0x0010).text.c_str());

        kalep::Element characterSet(0x0008, 0x0005);
        characterSet.setString("\\ISO 2022 IR 87");
        data.addElement(characterSet);
        kalep::setText(data, 0x0010, 0x0010, "Yamada^Tarou=\u5c71\u7530^\u592a\u90ce=\u3084\u307e\u3060^\u305f\u308d\u3046");
        std::printf("stored as ISO 2022: %d bytes\n", data.search(0x0010, 0x0010)->length());

        kalep::convertToUtf8(data);
        std::printf("character set now: %s\n", data.getString(0x0008, 0x0005).c_str());
        kalep::FileWriter writer;
        writer.write(&data, argv[2]);

        kalep::DicomData back;
        reader.open(&back, argv[2]);
        std::printf("read back: %s\n", kalep::getText(back, 0x0010, 0x0010).text.c_str());
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    return 0;
}
