// Prints, for each tag given as gggg,eeee on the command line, the tag and the
// VR of its current-edition dictionary entry ("-" when there is none), one a
// line, for check_multi_vr_choice.py.
#include "kalep/TagDictionary.h"

#include <cstdint>
#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    for (int index = 1; index < argc; ++index) {
        std::uint16_t group = 0;
        std::uint16_t element = 0;
        if (!kalep::parseTag(argv[index], group, element)) {
            std::fprintf(stderr, "print_current_vrs: not a tag: %s\n", argv[index]);
            return 2;
        }
        const kalep::TagInfo* info = kalep::lookupCurrentEdition(group, element);
        std::printf("%04X,%04X %s\n", group, element, info ? info->vr : "-");
    }
    return 0;
}
