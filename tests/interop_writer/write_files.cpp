// Writes the files that the interop check (check_written_files.py) hands to
// independent readers: data sets built here in memory, four sample files that
// must be there, and every other file of the sample data set that kalep
// reads, and every file of an optional directory of further sources (a
// DICOMDIR that DCMTK made, say), each in implicit and in explicit VR; an
// implicit-VR source also in explicit VR with no transfer syntax set, which
// the writer then chooses. Next to every file it writes a manifest (JSON) of
// what kalep wrote: the writer settings, the transfer syntax, SOP class and
// instance values of the meta group, and the element tree with tags, value
// lengths, value bytes, items and fragments.
//
// Usage: kalep_interop_writer <sample data dir> <output dir> [<more sources dir>]

#include "JsonString.h"
#include "kalep/DicomData.h"
#include "kalep/Element.h"
#include "kalep/Exception.h"
#include "kalep/FileReader.h"
#include "kalep/FileWriter.h"
#include "kalep/Sequence.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using kalep::DicomData;
using kalep::Element;
using kalep::ElementBase;
using kalep::Sequence;
using kalep::SequenceBase;

const char* const implicitLittle = "1.2.840.10008.1.2";
const char* const explicitLittle = "1.2.840.10008.1.2.1";
const char* const jpegLossless = "1.2.840.10008.1.2.4.70";

template <class Holder>
std::string hexValue(const Holder& holder) {
    std::vector<unsigned char> bytes(static_cast<std::size_t>(holder.length()));
    if (!bytes.empty()) holder.getPart(bytes.data(), 0, holder.length());
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(bytes.size() * 2);
    for (unsigned char byte : bytes) {
        hex.push_back(digits[byte >> 4]);
        hex.push_back(digits[byte & 0x0F]);
    }
    return hex;
}

using kalep_test::jsonString;

std::string tagText(const ElementBase& element) {
    char text[16];
    std::snprintf(text, sizeof text, "%04x%04x", element.groupID(), element.elementID());
    return text;
}

void writeElements(std::ostream& out, const SequenceBase& sequence);

// One element as the writer emits it: group lengths are not written, so the
// manifest leaves them out too.
void writeElement(std::ostream& out, const ElementBase& element) {
    out << "{\"tag\":\"" << tagText(element) << "\",\"vr\":" << jsonString(element.getVR())
        << ",\"length\":" << element.length() << ",\"value\":\"" << hexValue(element) << "\"";
    // Only Pixel Data holds fragments; any other element with items is a sequence.
    bool nested = false;
    for (const auto& item : *element.getSequences()) nested = nested || item->getElementCount() > 0;
    const bool pixelData = element.groupID() == 0x7FE0 && element.elementID() == 0x0010;
    const bool fragments = pixelData && !nested && element.getSequenceCount() > 0;
    if (element.isSequenceVR() || (element.getSequenceCount() > 0 && !fragments)) {
        out << ",\"kind\":\"sequence\",\"items\":[";
        bool first = true;
        for (const auto& item : *element.getSequences()) {
            out << (first ? "" : ",") << "{\"elements\":";
            writeElements(out, *item);
            out << "}";
            first = false;
        }
        out << "]";
    } else if (element.getSequenceCount() > 0) {
        out << ",\"kind\":\"fragments\",\"fragments\":[";
        bool first = true;
        for (const auto& item : *element.getSequences()) {
            out << (first ? "" : ",") << "{\"length\":" << item->length() << ",\"value\":\""
                << hexValue(*item) << "\"}";
            first = false;
        }
        out << "]";
    } else {
        out << ",\"kind\":\"value\"";
    }
    out << "}";
}

void writeElements(std::ostream& out, const SequenceBase& sequence) {
    out << "[";
    bool first = true;
    for (const auto& element : *sequence.getElements()) {
        if (element->elementID() == 0x0000) continue;
        out << (first ? "" : ",");
        writeElement(out, *element);
        first = false;
    }
    out << "]";
}

struct Settings {
    bool explicitVR;
    // Empty: none is set, and the writer names the syntax of its VR form.
    std::string transferSyntax;
    std::string implementationClassUid = "999.999.999.1234567890";
    std::string versionName = "KALEP2005";
};

// The value the writer copies into (0002,0002) or (0002,0003): the data
// set's (0008,0016) or (0008,0018), else the value its own meta held.
std::string metaCopy(const DicomData& data, std::uint16_t element) {
    if (const ElementBase* found = data.search(0x0008, element)) return hexValue(*found);
    Element kept(0x0002, element);
    const std::string value =
        element == 0x0016 ? data.getMediaStorageSopClassUid() : data.getMediaStorageSopInstanceUid();
    if (!value.empty()) kept.setUid(value.c_str());
    return hexValue(kept);
}

// Writes data to <out>/<name>.dcm with the settings, and its manifest.
void writeCase(const DicomData& data, const fs::path& out, const std::string& name, const Settings& settings,
               const std::string& source) {
    kalep::FileWriter writer;
    writer.setImplicitVR(settings.explicitVR ? 0 : 1);
    if (!settings.transferSyntax.empty()) writer.setTransferSyntaxUid(settings.transferSyntax.c_str());
    const std::string syntax = !settings.transferSyntax.empty() ? settings.transferSyntax
                               : settings.explicitVR          ? explicitLittle
                                                              : implicitLittle;
    writer.setImplementationClassUid(settings.implementationClassUid.c_str());
    writer.setImplementationVersionName(settings.versionName.c_str());
    const fs::path file = out / (name + ".dcm");
    writer.write(&data, file.string().c_str());
    // A directory's record offsets are rewritten to where the records now
    // lie: its manifest is the tree kalep reads back (the checker verifies
    // that the offsets name the records).
    const bool directory = data.search(0x0004, 0x1220) != nullptr;
    DicomData writtenDirectory;
    if (directory) kalep::FileReader().open(&writtenDirectory, file.string().c_str());
    const DicomData& tree = directory ? writtenDirectory : data;

    std::ofstream manifest(out / (name + ".json"));
    manifest << "{\"file\":" << jsonString(file.filename().string()) << ",\"source\":" << jsonString(source)
             << ",\"explicit\":" << (settings.explicitVR ? "true" : "false")
             << ",\"transferSyntax\":" << jsonString(syntax)

             << ",\"implementationClassUid\":" << jsonString(settings.implementationClassUid)
             << ",\"versionName\":" << jsonString(settings.versionName) << ",\"sopClass\":\""
             << metaCopy(data, 0x0016) << "\",\"sopInstance\":\"" << metaCopy(data, 0x0018)
             << "\",\"directory\":" << (directory ? "true" : "false") << ",\"elements\":";
    writeElements(manifest, tree);
    manifest << "}\n";
    if (!manifest) throw kalep::Exception("manifest not written: " + name);
}

Element textElement(std::uint16_t group, std::uint16_t element, const std::string& value) {
    return Element(group, element, value.data(), static_cast<int>(value.size()));
}

Element uidElement(std::uint16_t group, std::uint16_t element, const char* uid) {
    Element e(group, element);
    e.setUid(uid);
    return e;
}

// A data set with every shape the writer emits apart from fragments: short
// and long form values (UT, OF, OW, a private UN value), nested sequences, an
// empty sequence, an empty item, a private sequence, an unknown sequence of
// empty items, group 0002 elements inside an item, and group lengths.
DicomData memoryDataSet() {
    DicomData data;
    const std::uint8_t zero[4] = {0, 0, 0, 0};
    data.addElement(Element(0x0008, 0x0000, zero, 4));
    data.addElement(uidElement(0x0008, 0x0016, "1.2.840.10008.5.1.4.1.1.7"));
    data.addElement(uidElement(0x0008, 0x0018, "1.2.826.0.1.3680043.2.1143.4711.1"));
    data.addElement(textElement(0x0008, 0x0020, "20050627"));
    data.addElement(textElement(0x0008, 0x0060, "OT"));

    Element series(0x0008, 0x1115);
    Sequence item;
    item.addElement(Element(0x0008, 0x0000, zero, 4));
    Element images(0x0008, 0x1140);
    Sequence image;
    image.addElement(uidElement(0x0008, 0x1150, "1.2.840.10008.5.1.4.1.1.7"));
    image.addElement(uidElement(0x0008, 0x1155, "1.2.826.0.1.3680043.2.1143.4711.2"));
    images.addSequence(image);
    images.addSequence(image);
    item.addElement(images);
    item.addElement(uidElement(0x0020, 0x000E, "1.2.826.0.1.3680043.2.1143.4711.3"));
    // Group 0002 inside an item is data, written in the data set's encoding.
    item.addElement(uidElement(0x0002, 0x0010, "1.2.840.10008.1.2"));
    item.addElement(uidElement(0x0002, 0x0002, "1.2.840.10008.5.1.4.1.1.7"));
    series.addSequence(item);
    series.addSequence(Sequence());  // an empty item
    data.addElement(series);

    Element privateCreator(0x0009, 0x0010);
    privateCreator.setString("KALEP TEST");
    data.addElement(privateCreator);
    data.addElement(textElement(0x0009, 0x1001, std::string("\x01\x02\x03\x04", 4)));
    Element privateSequence(0x0009, 0x1010);
    Sequence privateItem;
    privateItem.addElement(textElement(0x0010, 0x0020, "PRIVATE1"));
    privateSequence.addSequence(privateItem);
    data.addElement(privateSequence);

    Element name(0x0010, 0x0010);
    name.setString("Sample^Person");
    data.addElement(name);
    data.addElement(textElement(0x0010, 0x0020, "0001"));
    data.addElement(Element(0x0040, 0xA730));  // a sequence without items
    Element emptyItems(0x0018, 0xFFF0);  // a tag no dictionary knows, only empty items
    emptyItems.addSequence(Sequence());
    emptyItems.addSequence(Sequence());
    data.addElement(emptyItems);
    Element longText(0x0040, 0xA160);
    longText.setString(std::string(70000, 'T').c_str());  // UT: needs the 32-bit length
    data.addElement(longText);
    std::vector<std::uint8_t> floats(4 * 16);
    for (std::size_t i = 0; i < floats.size(); ++i) floats[i] = static_cast<std::uint8_t>(i * 3);
    data.addElement(Element(0x5600, 0x0020, floats.data(), static_cast<int>(floats.size())));  // OF
    std::vector<std::uint8_t> words(512);
    for (std::size_t i = 0; i < words.size(); ++i) words[i] = static_cast<std::uint8_t>(i);
    data.addElement(Element(0x5400, 0x1010, words.data(), static_cast<int>(words.size())));  // OW
    return data;
}

// Encapsulated pixel data: an empty offset table and three fragments of
// counting bytes (the last one odd, so padded); only the framing matters.
DicomData memoryFragments() {
    DicomData data;
    data.addElement(uidElement(0x0008, 0x0016, "1.2.840.10008.5.1.4.1.1.7"));
    data.addElement(uidElement(0x0008, 0x0018, "1.2.826.0.1.3680043.2.1143.4711.9"));
    Element pixels(0x7FE0, 0x0010);
    pixels.addSequence(Sequence());  // empty offset table
    std::string bytes;
    for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<char>(i));
    pixels.addSequence(Sequence(bytes.data(), 32));
    pixels.addSequence(Sequence(bytes.data(), 16));
    pixels.addSequence(Sequence(bytes.data(), 23));  // padded to 24
    data.addElement(pixels);
    return data;
}

}  // namespace

// Writes a source read from a file in both encodings; an implicit-VR source
// also in explicit VR with the writer's own choice of syntax.
void writeSource(const DicomData& data, const fs::path& out, const std::string& name, const std::string& source) {
    // Encapsulated pixel data keeps the syntax it was compressed with.
    const ElementBase* pixels = data.search(0x7FE0, 0x0010);
    const bool encapsulated = pixels != nullptr && pixels->getSequenceCount() > 0;
    const std::string explicitSyntax = encapsulated ? data.getTransferSyntaxUid() : explicitLittle;
    writeCase(data, out, name + "_implicit", {false, implicitLittle}, source);
    writeCase(data, out, name + "_explicit", {true, explicitSyntax}, source);
    if (data.getTransferSyntaxUid() == implicitLittle && !encapsulated) {
        writeCase(data, out, name + "_explicit_default", {true, ""}, source);
    }
}

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4) {
        std::cerr << "usage: kalep_interop_writer <sample data dir> <output dir> [<more sources dir>]\n";
        return 2;
    }
    const fs::path samples = argv[1];
    const fs::path out = argv[2];
    try {
        fs::create_directories(out);
        // Files of an earlier run would be checked again: start afresh.
        for (const auto& entry : fs::directory_iterator(out)) {
            const auto extension = entry.path().extension();
            if (extension == ".dcm" || extension == ".json") fs::remove(entry.path());
        }
        const DicomData memory = memoryDataSet();
        writeCase(memory, out, "memory_implicit", {false, implicitLittle}, "memory");
        writeCase(memory, out, "memory_explicit", {true, explicitLittle, "987.654.321", "KALEPTEST"}, "memory");
        const DicomData fragments = memoryFragments();
        writeCase(fragments, out, "fragments_implicit", {false, implicitLittle}, "memory");
        writeCase(fragments, out, "fragments_explicit", {true, jpegLossless}, "memory");

        struct Sample {
            const char* path;
            const char* name;
            bool jpeg;
        };
        const Sample sampleFiles[] = {
            {"gspstest.pre", "gspstest", false},
            {"MR.6779.1.dcm", "mr", false},
            {"data/XA000115", "xa", true},
            {"color.dcm", "color", false},
        };
        int missing = 0;
        for (const Sample& sample : sampleFiles) {
            const fs::path path = samples / sample.path;
            if (!fs::exists(path)) {
                std::cerr << "sample missing: " << path << "\n";
                ++missing;
                continue;
            }
            DicomData data;
            kalep::FileReader reader;
            reader.open(&data, path.string().c_str());
            const std::string name = sample.name;
            if (sample.jpeg) {
                // Implicit VR cannot carry a JPEG transfer syntax, which means
                // explicit VR; the file declares implicit VR as the data set is.
                writeCase(data, out, name + "_implicit", {false, implicitLittle}, path.string());
                writeCase(data, out, name + "_explicit", {true, jpegLossless}, path.string());
            } else {
                writeCase(data, out, name + "_implicit", {false, implicitLittle}, path.string());
                writeCase(data, out, name + "_explicit", {true, explicitLittle}, path.string());
            }
        }
        // Every other file of the sample data set that kalep reads.
        int others = 0;
        for (const auto& entry : fs::recursive_directory_iterator(samples)) {
            if (!entry.is_regular_file()) continue;
            const fs::path relative = fs::relative(entry.path(), samples);
            bool listed = false;
            for (const Sample& sample : sampleFiles) listed = listed || relative == fs::path(sample.path);
            // Files the check program writes next to the samples are its own
            // output, there or not depending on earlier runs.
            if (listed || relative.filename().string().find("_save") != std::string::npos) continue;
            DicomData data;
            try {
                kalep::FileReader().open(&data, entry.path().string().c_str());
            } catch (const kalep::Exception&) {
                continue;  // not a DICOM file (manifests, dumps)
            }
            std::string name = "sample_" + relative.string();
            for (char& c : name) {
                if (c == '/' || c == '.') c = '_';
            }
            writeSource(data, out, name, entry.path().string());
            ++others;
        }
        int further = 0;
        if (argc == 4) {
            for (const auto& entry : fs::recursive_directory_iterator(argv[3])) {
                if (!entry.is_regular_file()) continue;
                DicomData data;
                try {
                    kalep::FileReader().open(&data, entry.path().string().c_str());
                } catch (const kalep::Exception&) {
                    continue;
                }
                std::string name = "more_" + fs::relative(entry.path(), argv[3]).string();
                for (char& c : name) {
                    if (c == '/' || c == '.') c = '_';
                }
                writeSource(data, out, name, entry.path().string());
                ++further;
            }
            if (further == 0) {
                std::cerr << "no readable file in " << argv[3] << "\n";
                return 3;
            }
        }
        std::cout << "written to " << out << " (" << others << " further samples, " << further << " more sources)"
                  << (missing ? " (some samples missing)" : "") << "\n";
        return missing ? 3 : 0;
    } catch (const kalep::Exception& e) {
        std::cerr << "kalep: " << e.getMessage() << "\n";
        return 1;
    }
}
