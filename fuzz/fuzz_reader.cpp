// libFuzzer target for the read-write-read round trip. The input is read as
// a whole file, from memory, through FileReader's memory entry point;
// any outcome other than a data set or a kalep::Exception (a crash, a
// sanitizer report, a hang, an allocation far beyond the input) is a
// finding. A data set that reads is rendered as a caller would, then written
// in implicit and in explicit VR and read back; kalep failing to read its
// own output, or a tree that comes back different (tags, VRs in explicit VR,
// value bytes, items, fragments, the meta values), is a finding too and
// aborts with the difference. A write refusal is an Exception, not a finding.

#include "roundtrip/RoundTrip.h"
#include "TreeCompare.h"

#include "kalep/DicomData.h"
#include "kalep/DicomFile.h"
#include "kalep/Element.h"
#include "kalep/Exception.h"
#include "kalep/FileReader.h"
#include "kalep/FileWriter.h"
#include "kalep/Sequence.h"

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Reads through FileReader's memory entry point; throws kalep::Exception as
// open does.
class MemoryReader {
public:
    void read(kalep::DicomData& data, const std::uint8_t* bytes, int size, const char* name) {
        reader.read(&data, bytes, static_cast<std::size_t>(size), name);
    }

private:
    kalep::FileReader reader;
};

void walk(kalep::SequenceBase& item, std::size_t& rendered) {
    for (auto& element : *item.getElements()) {
        rendered += element->getString().size();
        for (auto& child : *element->getSequences()) {
            rendered += static_cast<std::size_t>(child->length());
            walk(*child, rendered);
        }
    }
}

[[noreturn]] void finding(const char* encoding, const std::string& what) {
    std::fprintf(stderr, "round-trip finding (%s write): %s\n", encoding, what.c_str());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The dictionary lives while any element does; one element kept for the
    // whole run spares loading it for every input.
    static const kalep::Element dictionaryKeeper(0x0008, 0x0005);
    (void)dictionaryKeeper;
    if (size > static_cast<std::size_t>(INT_MAX)) return 0;
    kalep::DicomData dataSet;
    try {
        MemoryReader reader;
        reader.read(dataSet, data, static_cast<int>(size), "fuzz-input");
    } catch (const kalep::Exception&) {
        return 0;  // a rejected file: the expected outcome for most inputs
    }
    std::size_t rendered = 0;
    walk(dataSet, rendered);
    rendered += dataSet.getTransferSyntaxUid().size();

    kalep_test::TreeCompareOptions options;
    options.skipExpectedGroupLengths = true;
    options.skipExpectedTopLevelMeta = true;
    for (const bool implicitVR : {true, false}) {
        const char* encoding = implicitVR ? "implicit" : "explicit";
        std::vector<std::uint8_t> written;
        try {
            written = kalep_test::writeDicomToMemory(dataSet, implicitVR);
        } catch (const kalep::Exception&) {
            continue;  // a data set the writer refuses, e.g. a value too long for its length field
        }
        if (written.size() > static_cast<std::size_t>(INT_MAX)) finding(encoding, "output too large");
        kalep::DicomData back;
        try {
            MemoryReader reader;
            reader.read(back, written.data(), static_cast<int>(written.size()), "written");
        } catch (const kalep::Exception& e) {
            finding(encoding, "kalep cannot read its own output: " + e.getMessage());
        }
        options.compareVRs = !implicitVR;
        const kalep_test::TreeDifferences differences = kalep_test::compareTrees(dataSet, back, options);
        if (!differences.empty()) finding(encoding, "the tree changed:\n" + differences.report());
        std::vector<std::string> meta;
        kalep_test::compareMeta("meta", dataSet, back,
                                implicitVR ? kalep_test::kImplicitLittleUid : kalep_test::explicitSyntaxFor(dataSet),
                                meta);
        if (!meta.empty()) finding(encoding, meta.front());
    }
    return rendered == static_cast<std::size_t>(-1) ? 1 : 0;
}
