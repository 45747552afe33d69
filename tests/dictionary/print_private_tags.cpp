// Writes the private-tag fixture (tests/PrivateTagFixture.h) to the file
// named on the command line, reads it back and prints every element as
// "path VR name", the path being tags and 0-based item numbers
// ("00081115/0/00291008"), for check_private_tags.py.
#include "PrivateTagFixture.h"

#include "kalep/kalep.h"

#include <cstdio>
#include <string>

namespace {

void print(const kalep::SequenceBase& item, const std::string& prefix) {
    const kalep::PrivateCreators creators(item);
    for (const kalep::ElementBase& element : item) {
        char tag[16];
        std::snprintf(tag, sizeof tag, "%04X%04X", element.groupID(), element.elementID());
        const std::string path = prefix + tag;
        std::printf("%s %s %s\n", path.c_str(), element.vrCode(), kalep::elementName(element, creators).c_str());
        if (element.getVR() == "SQ") {
            for (int index = 0; index < element.getSequenceCount(); ++index) {
                print(*element.getSequence(static_cast<unsigned>(index)), path + "/" + std::to_string(index) + "/");
            }
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: print_private_tags OUT.dcm\n");
        return 2;
    }
    try {
        kalep_test::privateTagFile().writeFile(argv[1]);
        kalep::DicomData data;
        kalep::FileReader().open(&data, argv[1]);
        print(data, "");
    } catch (const std::exception& error) {
        std::fprintf(stderr, "print_private_tags: %s\n", error.what());
        return 1;
    }
    return 0;
}
