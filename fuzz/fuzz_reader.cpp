// libFuzzer target for the read-write-read round trip. The input is read as
// a whole file, from memory, by FileReader and by OnDemandFileReader; any
// outcome other than a data set or a kalep::Exception (a crash, a sanitizer
// report, a hang, an allocation far beyond the input) is a finding, and so
// are two readers that disagree (another message, or another tree). A data
// set that reads is rendered as a caller would, then written
// in implicit and in explicit VR and read back; kalep failing to read its
// own output, or a tree that comes back different (tags, VRs in explicit VR,
// value bytes, items, fragments, the meta values), is a finding too and
// aborts with the difference. A write refusal is an Exception, not a finding.

#include "roundtrip/RoundTrip.h"
#include "TreeCompare.h"

#include "kalep/DicomData.h"
#include "kalep/Element.h"
#include "kalep/Exception.h"
#include "kalep/FileReader.h"
#include "kalep/OnDemandDicomData.h"
#include "kalep/OnDemandFileReader.h"
#include "kalep/Sequence.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Reads through the readers' memory entry points; throws kalep::Exception as
// open does.
void readFull(kalep::DicomData& data, const std::uint8_t* bytes, std::size_t size, const char* name) {
    kalep::FileReader reader;
    reader.read(&data, bytes, size, name);
}

void walk(kalep::SequenceBase& item, std::size_t& rendered) {
    for (auto& element : *item.getElements()) {
        rendered += element->getString().size();
        for (auto& child : *element->getSequences()) {
            rendered += static_cast<std::size_t>(child->length());
            walk(*child, rendered);
        }
    }
}

[[noreturn]] void finding(const std::string& stage, const std::string& what) {
    std::fprintf(stderr, "round-trip finding (%s): %s\n", stage.c_str(), what.c_str());
    std::fflush(stderr);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The dictionary lives while any element does; one element kept for the
    // whole run spares loading it for every input.
    static const kalep::Element dictionaryKeeper(0x0008, 0x0005);
    (void)dictionaryKeeper;
    kalep::DicomData dataSet;
    try {
        readFull(dataSet, data, size, "fuzz-input");
    } catch (const kalep::Exception& e) {
        // A rejected file, the expected outcome for most inputs: the
        // on-demand reader must reject it alike.
        kalep::OnDemandDicomData onDemand;
        try {
            kalep::OnDemandFileReader().read(onDemand, data, size, "fuzz-input");
        } catch (const kalep::Exception& other) {
            if (other.getMessage() == e.getMessage()) return 0;
            finding("read", "the readers reject it differently:\n  full: " + e.getMessage() +
                              "\n  on-demand: " + other.getMessage());
        }
        finding("read", "only the full reader rejects it: " + e.getMessage());
    }
    {
        kalep::OnDemandDicomData onDemand;
        try {
            kalep::OnDemandFileReader().read(onDemand, data, size, "fuzz-input");
        } catch (const kalep::Exception& e) {
            finding("read", "only the on-demand reader rejects it: " + e.getMessage());
        }
        const kalep_test::TreeDifferences differences = kalep_test::compareTrees(dataSet, onDemand);
        if (!differences.empty()) finding("read", "the readers disagree:\n" + differences.report());
    }
    std::size_t rendered = 0;
    walk(dataSet, rendered);
    rendered += dataSet.getTransferSyntaxUid().size();

    kalep_test::TreeCompareOptions options;
    options.skipExpectedGroupLengths = true;
    options.skipExpectedTopLevelMeta = true;
    options.directoryOffsetsMove = true;
    for (const bool implicitVR : {true, false}) {
        const std::string encoding = implicitVR ? "implicit write" : "explicit write";
        std::vector<std::uint8_t> written;
        try {
            written = kalep_test::writeDicomToMemory(dataSet, implicitVR);
        } catch (const kalep::Exception&) {
            continue;  // a data set the writer refuses, e.g. a value too long for its length field
        }
        kalep::DicomData back;
        try {
            readFull(back, written.data(), written.size(), "written");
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
