// libFuzzer target for FileReader: the input is read as a whole file, from
// memory, through the same readDataSet that open runs. Any outcome other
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

#include "kalep/DicomFile.h"

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

// A FileSource over a byte range, positioned like DicomFile: seeking and
// skipping past the end are allowed, reads there come up short.
class MemorySource : public kalep::FileSource {
public:
    MemorySource(const std::uint8_t* bytes, int size) : bytes(bytes), size(size), position(0) {}

    int read(void* data, int length) override {
        if (length <= 0 || position < 0 || position >= size) return 0;
        const int count = std::min(length, size - position);
        std::memcpy(data, bytes + position, static_cast<std::size_t>(count));
        position += count;
        return count;
    }
    void seek(int offset) override { position = offset; }
    void skip(int count) override {
        const long long moved = static_cast<long long>(position) + count;
        position = static_cast<int>(std::max<long long>(INT_MIN, std::min<long long>(INT_MAX, moved)));
    }
    int tell() const override { return position; }

private:
    const std::uint8_t* bytes;
    int size;
    int position;
};

class MemoryReader : public kalep::FileReader {
public:
    void read(kalep::DicomData& data, const std::uint8_t* bytes, int size) {
        MemorySource memory(bytes, size);
        fileName = "fuzz-input";
        fileSize = size;
        source = &memory;
        try {
            readDataSet(&data);
        } catch (const kalep::Exception&) {
            // a rejected file: the expected outcome for most inputs
        }
        source = nullptr;
    }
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The dictionary lives while any element does; one element kept for the
    // whole run spares loading it for every input.
    static const kalep::Element dictionaryKeeper(0x0008, 0x0005);
    (void)dictionaryKeeper;
    if (size > static_cast<std::size_t>(INT_MAX)) return 0;
    kalep::DicomData dataSet;
    MemoryReader reader;
    reader.read(dataSet, data, static_cast<int>(size));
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
