// libFuzzer target for text decoding: the first byte picks a character set,
// the second a VR, the rest is a value. Decoding must never crash and must
// give valid UTF-8; a value decoded completely and without remarks must
// encode back into the same set and decode to the same text.

#include "kalep/text/CharacterSet.h"
#include "kalep/Exception.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

const char* const characterSets[] = {
    "", "ISO_IR 100", "ISO_IR 101", "ISO_IR 109", "ISO_IR 110", "ISO_IR 144", "ISO_IR 127", "ISO_IR 126",
    "ISO_IR 138", "ISO_IR 148", "ISO_IR 203", "ISO_IR 13", "ISO_IR 166", "ISO_IR 192", "GB18030", "GBK",
    "\\ISO 2022 IR 87", "ISO 2022 IR 13\\ISO 2022 IR 87", "\\ISO 2022 IR 87\\ISO 2022 IR 159",
    "\\ISO 2022 IR 149", "\\ISO 2022 IR 58", "ISO 2022 IR 100\\ISO 2022 IR 144\\ISO 2022 IR 126",
    "ISO 2022 IR 6\\ISO 2022 IR 100\\ISO 2022 IR 87\\ISO 2022 IR 149", "ISO_IR 999",
};
const char* const vrs[] = {"PN", "LO", "LT", "SH", "ST", "UT", "CS", "UC"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) {
        return 0;
    }
    const kalep::CharacterSet set(characterSets[data[0] % (sizeof characterSets / sizeof characterSets[0])]);
    const std::string vr = vrs[data[1] % (sizeof vrs / sizeof vrs[0])];
    const kalep::DecodedText decoded = set.decode(data + 2, size - 2, vr);
    if (!kalep::CharacterSet::utf8().decode(decoded.text, "LT").complete) {
        std::abort();  // not valid UTF-8
    }
    if (!decoded.complete || !decoded.problems.empty() || decoded.text.find_first_of(std::string("\x1b\0", 2)) !=
                                                            std::string::npos) {
        return 0;
    }
    try {
        if (set.decode(set.encode(decoded.text, vr), vr).text != decoded.text) {
            std::abort();
        }
    } catch (const kalep::Exception&) {
        std::abort();  // a decoded character that cannot be encoded back
    }
    return 0;
}
