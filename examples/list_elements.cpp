// Every element of a file with its keyword, VR and value, items indented:
// range-for over a data set and over each item.
//
//   list_elements FILE
#include "kalep/kalep.h"

#include <cstdio>
#include <exception>
#include <string>

namespace {

void list(const kalep::SequenceBase& item, int depth) {
    for (const kalep::ElementBase& element : item) {
        const char* keyword = kalep::keywordOf(element.groupID(), element.elementID());
        std::printf("%*s(%04X,%04X) %s %s", depth * 2, "", element.groupID(), element.elementID(),
                    element.getVR().c_str(), *keyword ? keyword : "?");
        if (element.getSequenceCount() == 0) {
            std::printf(" = %s\n", element.getString().c_str());
            continue;
        }
        std::printf(", %d items\n", element.getSequenceCount());
        for (int index = 0; index < element.getSequenceCount(); ++index) {
            list(*element.getSequence(static_cast<unsigned>(index)), depth + 1);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FILE\n", argv[0]);
        return 2;
    }
    try {
        kalep::DicomData data;
        kalep::FileReader reader;
        reader.open(&data, argv[1]);
        list(data, 0);
    } catch (const std::exception& error) {  // kalep::Exception is one
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    return 0;
}
