#pragma once
// The round trip the tests in this folder check on every file they are
// given: read it with both readers (FileReader, OnDemandFileReader), write
// each result in implicit and in explicit VR, read every output back with
// both readers, and compare each tree with the one first read (tags, VRs
// where the output carries them, value bytes, items, fragments). It returns
// every difference as text, so one test can run it over many files and
// report them all.

#include "TreeCompare.h"

#include "kalep/DicomData.h"
#include "kalep/Exception.h"
#include "kalep/FileReader.h"
#include "kalep/FileWriter.h"
#include "kalep/OnDemandDicomData.h"
#include "kalep/OnDemandFileReader.h"

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace kalep_test {

constexpr const char* kImplicitLittleUid = "1.2.840.10008.1.2";
constexpr const char* kExplicitLittleUid = "1.2.840.10008.1.2.1";

enum class ReadMode { Full, OnDemand };

inline const char* modeName(ReadMode mode) { return mode == ReadMode::Full ? "full" : "on-demand"; }

// Reads path with the reader of that mode; throws kalep::Exception.
inline std::unique_ptr<kalep::DicomData> readDicom(const std::string& path, ReadMode mode) {
    if (mode == ReadMode::Full) {
        auto data = std::make_unique<kalep::DicomData>();
        kalep::FileReader reader;
        reader.open(data.get(), path.c_str());
        return data;
    }
    auto data = std::make_unique<kalep::OnDemandDicomData>();
    kalep::OnDemandFileReader reader;
    reader.open(*data, path.c_str());
    return data;
}

inline bool hasFragments(const kalep::SequenceBase& sequence) {
    for (const auto& element : *sequence.getElements()) {
        for (const auto& item : *element->getSequences()) {
            if (item->getElementCount() == 0 && item->length() > 0) return true;
        }
    }
    return false;
}

// The transfer syntax an explicit-VR output declares: the source's own when
// its pixel data is encapsulated (the fragments keep their compression),
// explicit VR little endian otherwise. Syntaxes that name a byte order or a
// deflated stream are never kept: the tree is written plain little endian.
inline std::string explicitSyntaxFor(const kalep::DicomData& data) {
    const std::string source = data.getTransferSyntaxUid();
    const bool plainEncoding = source.empty() || source == kImplicitLittleUid || source == kExplicitLittleUid ||
                               source == "1.2.840.10008.1.2.2" || source == "1.2.840.10008.1.2.1.99";
    if (hasFragments(data) && !plainEncoding) return source;
    return kExplicitLittleUid;
}

inline void setUpWriter(kalep::FileWriter& writer, const kalep::DicomData& data, bool implicitVR) {
    writer.setImplicitVR(implicitVR ? 1 : 0);
    writer.setTransferSyntaxUid(implicitVR ? kImplicitLittleUid : explicitSyntaxFor(data).c_str());
}

inline void writeDicom(const kalep::DicomData& data, bool implicitVR, const std::string& path) {
    kalep::FileWriter writer;
    setUpWriter(writer, data, implicitVR);
    writer.write(&data, path.c_str());
}

inline std::vector<std::uint8_t> writeDicomToMemory(const kalep::DicomData& data, bool implicitVR) {
    kalep::FileWriter writer;
    setUpWriter(writer, data, implicitVR);
    std::vector<std::uint8_t> bytes;
    writer.write(&data, bytes);
    return bytes;
}

// The same bytes written into a file opened beforehand (as conv writes the
// temporary file it renames into place).
inline std::vector<std::uint8_t> writeDicomToOpenFile(const kalep::DicomData& data, bool implicitVR) {
    kalep::FileWriter writer;
    setUpWriter(writer, data, implicitVR);
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::tmpfile(), std::fclose);
    if (!file) throw std::runtime_error("no temporary file");
    writer.write(&data, file.get());
    std::rewind(file.get());
    std::vector<std::uint8_t> bytes;
    std::uint8_t buffer[65536];
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, file.get())) > 0) bytes.insert(bytes.end(), buffer, buffer + got);
    return bytes;
}

inline std::vector<std::uint8_t> fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The SOP class or instance a written file must carry: the data set's
// (0008,number) when it has one, else the value its own meta group held.
inline std::string expectedMetaCopy(const kalep::DicomData& source, std::uint16_t number) {
    if (source.search(0x0008, number) != nullptr) return source.getString(0x0008, number);
    return number == 0x0016 ? source.getMediaStorageSopClassUid() : source.getMediaStorageSopInstanceUid();
}

// The meta values a written file must carry: SOP class and instance as the
// writer builds them, and the transfer syntax the writer was given.
inline void compareMeta(const std::string& where, const kalep::DicomData& source, const kalep::DicomData& back,
                        const std::string& syntax, std::vector<std::string>& differences) {
    const struct {
        const char* name;
        std::string actual;
        std::string expected;
    } values[] = {
        {"SOP class", back.getMediaStorageSopClassUid(), expectedMetaCopy(source, 0x0016)},
        {"SOP instance", back.getMediaStorageSopInstanceUid(), expectedMetaCopy(source, 0x0018)},
        {"transfer syntax", back.getTransferSyntaxUid(), syntax},
    };
    for (const auto& value : values) {
        if (value.actual != value.expected) {
            differences.push_back(where + ": " + value.name + " \"" + value.actual + "\", expected \"" +
                                  value.expected + "\"");
        }
    }
}

inline void addTreeDifferences(const std::string& where, const TreeDifferences& found,
                               std::vector<std::string>& differences) {
    for (const std::string& line : found.all()) differences.push_back(where + ": " + line);
}

// Runs the whole round trip on the file at source, writing into the files
// scratch + ".implicit.dcm" / ".explicit.dcm". A source that neither reader
// accepts is no difference (both refusing alike is checked); a write refusal
// is one.
inline std::vector<std::string> roundTripDifferences(const std::string& source, const std::string& scratch) {
    std::vector<std::string> differences;
    std::unique_ptr<kalep::DicomData> trees[2];
    std::string refusals[2];
    for (ReadMode mode : {ReadMode::Full, ReadMode::OnDemand}) {
        try {
            trees[static_cast<int>(mode)] = readDicom(source, mode);
        } catch (const kalep::Exception& e) {
            refusals[static_cast<int>(mode)] = e.getMessage();
        }
    }
    if (refusals[0] != refusals[1]) {
        differences.push_back("the readers disagree: full \"" + refusals[0] + "\", on-demand \"" + refusals[1] +
                              "\"");
        return differences;
    }
    if (!trees[0]) return differences;

    TreeCompareOptions sameRead;
    addTreeDifferences("on-demand read vs full read", compareTrees(*trees[0], *trees[1], sameRead), differences);

    TreeCompareOptions written;
    written.skipExpectedGroupLengths = true;
    written.skipExpectedTopLevelMeta = true;
    written.directoryOffsetsMove = true;
    std::vector<std::uint8_t> fullReadOutput[2];
    for (ReadMode mode : {ReadMode::Full, ReadMode::OnDemand}) {
        const kalep::DicomData& original = *trees[static_cast<int>(mode)];
        for (const bool implicitVR : {true, false}) {
            const std::string encoding = implicitVR ? "implicit" : "explicit";
            const std::string output = scratch + "." + encoding + ".dcm";
            const std::string stage = std::string(modeName(mode)) + " read, " + encoding + " write";
            try {
                writeDicom(original, implicitVR, output);
            } catch (const kalep::Exception& e) {
                differences.push_back(stage + ": refused: " + e.getMessage());
                continue;
            }
            // Both readers hold the same tree, so the writer must put out
            // the same bytes for either.
            std::vector<std::uint8_t>& fullBytes = fullReadOutput[implicitVR ? 1 : 0];
            const std::vector<std::uint8_t> bytes = fileBytes(output);
            if (mode == ReadMode::Full) {
                fullBytes = bytes;
            } else if (!fullBytes.empty() && bytes != fullBytes) {
                differences.push_back(stage + ": output bytes differ from those written from the full read");
            }
            try {
                if (writeDicomToMemory(original, implicitVR) != bytes) {
                    differences.push_back(stage + ": written to memory, the bytes differ from the file's");
                }
            } catch (const kalep::Exception& e) {
                differences.push_back(stage + ": refused in memory only: " + e.getMessage());
            }
            try {
                if (writeDicomToOpenFile(original, implicitVR) != bytes) {
                    differences.push_back(stage + ": written into an open file, the bytes differ from the file's");
                }
            } catch (const kalep::Exception& e) {
                differences.push_back(stage + ": refused into an open file only: " + e.getMessage());
            }
            written.compareVRs = !implicitVR;
            const std::string syntax = implicitVR ? kImplicitLittleUid : explicitSyntaxFor(original);
            for (ReadMode backMode : {ReadMode::Full, ReadMode::OnDemand}) {
                const std::string where = stage + ", " + modeName(backMode) + " read back";
                try {
                    const auto back = readDicom(output, backMode);
                    addTreeDifferences(where, compareTrees(original, *back, written), differences);
                    compareMeta(where, original, *back, syntax, differences);
                } catch (const kalep::Exception& e) {
                    differences.push_back(where + ": cannot read the output: " + e.getMessage());
                }
            }
        }
    }
    return differences;
}

// The differences of roundTripDifferences, one a line; empty when it holds.
inline std::string roundTripReport(const std::string& source, const std::string& scratch) {
    std::string report;
    for (const std::string& difference : roundTripDifferences(source, scratch)) report += difference + "\n";
    return report;
}

}  // namespace kalep_test
