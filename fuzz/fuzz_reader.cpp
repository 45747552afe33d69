// libFuzzer target for FileReader: the input is read as a whole file, from
// memory, through FileReader's memory entry point. Any outcome other
// than a data set or a kalep::Exception (a crash, a sanitizer report, a
// hang, an allocation far beyond the input) is a finding. The parsed tree is
// then walked and every value rendered, as a caller would, and written back
// in both encodings (to /dev/null), where a refusal is again an Exception.

#include "kalep/DicomData.h"
#include "kalep/Element.h"
#include "kalep/Exception.h"
#include "kalep/FileReader.h"
#include "kalep/FileWriter.h"
#include "kalep/Sequence.h"

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

void walk(kalep::SequenceBase& item, std::size_t& rendered) {
    for (auto& element : *item.getElements()) {
        rendered += element->getString().size();
        for (auto& child : *element->getSequences()) {
            rendered += static_cast<std::size_t>(child->length());
            walk(*child, rendered);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The dictionary lives while any element does; one element kept for the
    // whole run spares loading it for every input.
    static const kalep::Element dictionaryKeeper(0x0008, 0x0005);
    (void)dictionaryKeeper;
    if (size > static_cast<std::size_t>(INT_MAX)) return 0;
    kalep::DicomData dataSet;
    kalep::FileReader reader;
    try {
        reader.read(&dataSet, data, size, "fuzz-input");
    } catch (const kalep::Exception&) {
        // a rejected file: the expected outcome for most inputs
    }
    std::size_t rendered = 0;
    walk(dataSet, rendered);
    rendered += dataSet.getTransferSyntaxUid().size();
    for (const int implicitVR : {1, 0}) {
        kalep::FileWriter writer;
        writer.setImplicitVR(implicitVR);
        try {
            writer.write(&dataSet, "/dev/null");
        } catch (const kalep::Exception&) {
            // a data set the writer refuses, e.g. a value too long for its length field
        }
    }
    return rendered == static_cast<std::size_t>(-1) ? 1 : 0;
}
