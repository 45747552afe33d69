// kalep_charset: the kalep side of the character set interop checks.
//
//   kalep_charset dump FILE
//     reads FILE and prints every text value decoded to UTF-8, one JSON
//     object a line: {"path": "0040A730/1/0040A160", "vr": "UT",
//     "values": [...], "complete": true}. A path is tags and item indexes.
//   kalep_charset write FILE CHARSET PATH=TEXT...
//     builds a data set whose Specific Character Set is CHARSET, sets each
//     PATH from UTF-8 TEXT with setText (an item's own set first when a PATH
//     ends in 00080005, which is stored as given) and writes it in explicit
//     VR. Exits with 1 and the message when a text cannot be encoded.

#include "JsonString.h"
#include "kalep/DicomData.h"
#include "kalep/Element.h"
#include "kalep/Exception.h"
#include "kalep/FileReader.h"
#include "kalep/FileWriter.h"
#include "kalep/Sequence.h"
#include "kalep/text/TextValue.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using kalep::CharacterSet;
using kalep::ElementBase;
using kalep::SequenceBase;

const char* const textVRs[] = {"AE", "AS", "CS", "DA", "DS", "DT", "IS", "LO",
                               "LT", "PN", "SH", "ST", "TM", "UC", "UR", "UT"};

using kalep_test::jsonString;

std::string tagText(const ElementBase& element) {
    char text[16];
    std::snprintf(text, sizeof text, "%04X%04X", element.groupID(), element.elementID());
    return text;
}

void dumpItem(const SequenceBase& item, const CharacterSet& enclosing, const std::string& prefix) {
    const CharacterSet set = CharacterSet::of(item, enclosing);
    for (const auto& element : *item.getElements()) {
        const std::string path = prefix + tagText(*element);
        for (int index = 0; index < element->getSequenceCount(); ++index) {
            dumpItem(*element->getSequence(static_cast<unsigned>(index)), set,
                     path + "/" + std::to_string(index) + "/");
        }
        const std::string vr = element->getVR();
        bool text = false;
        for (const char* code : textVRs) {
            text = text || vr == code;
        }
        if (!text) {
            continue;
        }
        const kalep::DecodedText decoded = kalep::getText(*element, set);
        std::string values;
        for (const std::string& value : decoded.values) {
            values += (values.empty() ? "" : ", ") + jsonString(value);
        }
        std::printf("{\"path\": \"%s\", \"vr\": \"%s\", \"values\": [%s], \"complete\": %s}\n", path.c_str(),
                    vr.c_str(), values.c_str(), decoded.complete ? "true" : "false");
    }
}

struct Path {
    std::vector<kalep::ItemStep> steps;
    std::uint16_t group = 0;
    std::uint16_t element = 0;
};

// "0040A730/1/0040A160": tags and item indexes.
Path parsePath(const std::string& text) {
    Path path;
    std::size_t start = 0;
    while (true) {
        const std::size_t slash = text.find('/', start);
        const unsigned long tag = std::stoul(text.substr(start, slash - start), nullptr, 16);
        const auto group = static_cast<std::uint16_t>(tag >> 16);
        const auto element = static_cast<std::uint16_t>(tag & 0xFFFF);
        if (slash == std::string::npos) {
            path.group = group;
            path.element = element;
            return path;
        }
        const std::size_t next = text.find('/', slash + 1);
        path.steps.push_back({group, element, static_cast<unsigned>(std::stoul(text.substr(slash + 1, next - slash - 1)))});
        start = next + 1;
    }
}

// The item the path's steps lead to, created when absent.
SequenceBase& makeItem(SequenceBase& dataSet, const Path& path) {
    SequenceBase* item = &dataSet;
    for (const kalep::ItemStep& step : path.steps) {
        if (item->search(step.group, step.element) == nullptr) {
            item->addElement(kalep::Element(step.group, step.element));
        }
        ElementBase* sequence = item->search(step.group, step.element);
        while (sequence->getSequenceCount() <= static_cast<int>(step.index)) {
            sequence->addSequence(kalep::Sequence());
        }
        item = sequence->getSequence(step.index);
    }
    return *item;
}

void addRaw(SequenceBase& item, std::uint16_t group, std::uint16_t element, std::string value) {
    if (value.size() % 2 != 0) value.push_back(' ');
    item.addElement(kalep::Element(group, element, value.data(), static_cast<int>(value.size())));
}

int write(int argc, char** argv) {
    kalep::DicomData data;
    data.setMediaStorageSopClassUid("1.2.840.10008.5.1.4.1.1.7");
    data.setMediaStorageSopInstanceUid("1.2.826.0.1.3680043.10.1138.1");
    if (argv[3][0] != '\0') {
        addRaw(data, 0x0008, 0x0005, argv[3]);
    }
    addRaw(data, 0x0008, 0x0016, "1.2.840.10008.5.1.4.1.1.7");
    // Item sets first, so that the texts below them are encoded into them.
    for (const bool itemSets : {true, false}) {
        for (int index = 4; index < argc; ++index) {
            const std::string argument = argv[index];
            const std::size_t equals = argument.find('=');
            const Path path = parsePath(argument.substr(0, equals));
            const std::string text = argument.substr(equals + 1);
            const bool itemSet = path.group == 0x0008 && path.element == 0x0005;
            if (itemSet != itemSets) {
                continue;
            }
            SequenceBase& item = makeItem(data, path);
            if (itemSet) {
                addRaw(item, path.group, path.element, text);
                continue;
            }
            CharacterSet inEffect;
            kalep::findItem(data, path.steps, &inEffect);
            if (item.search(path.group, path.element) == nullptr) {
                item.addElement(kalep::Element(path.group, path.element));
            }
            kalep::setText(*item.search(path.group, path.element), text, inEffect);
        }
    }
    kalep::FileWriter writer;
    writer.setImplicitVR(0);
    writer.setTransferSyntaxUid("1.2.840.10008.1.2.1");
    writer.write(&data, argv[2]);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        if (argc == 3 && std::string(argv[1]) == "dump") {
            kalep::DicomData data;
            kalep::FileReader reader;
            reader.open(&data, argv[2]);
            dumpItem(data, CharacterSet(), "");
            return 0;
        }
        if (argc >= 4 && std::string(argv[1]) == "write") {
            return write(argc, argv);
        }
    } catch (const kalep::Exception& error) {
        std::printf("error %s\n", error.getMessage().c_str());
        return 1;
    }
    std::fprintf(stderr, "usage: kalep_charset dump FILE | write FILE CHARSET PATH=TEXT...\n");
    return 2;
}
