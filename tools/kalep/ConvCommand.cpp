// kalep conv.

#include "ConvCommand.h"

#include "FileType.h"
#include "Replacement.h"
#include "Text.h"
#include "Values.h"

#include "kalep/kalep.h"

#include <exception>
#include <filesystem>
#include <stdexcept>
#include <vector>

namespace kalep_tool {

namespace {

const char* const implicitLittleEndian = "1.2.840.10008.1.2";
const char* const explicitLittleEndian = "1.2.840.10008.1.2.1";
const char* const explicitBigEndian = "1.2.840.10008.1.2.2";
const char* const deflatedExplicit = "1.2.840.10008.1.2.1.99";

bool holdsEncapsulatedPixelData(const kalep::DicomData& data) {
    const kalep::ElementBase* pixelData = data.search(0x7FE0, 0x0010);
    return pixelData != nullptr && holdsFragments(*pixelData);
}

// The transfer syntax the output is written with; throws when the data set
// cannot be written faithfully in the asked encoding.
std::string targetSyntax(const kalep::DicomData& data, bool implicitVR) {
    const std::string source = data.getTransferSyntaxUid();
    const bool nativeSource = source.empty() || source == implicitLittleEndian || source == explicitLittleEndian ||
                              source == explicitBigEndian || source == deflatedExplicit;
    const bool encapsulated = holdsEncapsulatedPixelData(data);
    if (implicitVR) {
        if (encapsulated || !nativeSource) {
            throw std::runtime_error("the pixel data is encapsulated (transfer syntax " +
                                     (source.empty() ? std::string("none") : source) +
                                     "), which implicit VR cannot carry; convert with --explicit to keep it");
        }
        return implicitLittleEndian;
    }
    if (encapsulated && nativeSource) {
        throw std::runtime_error("the pixel data is encapsulated but the transfer syntax " +
                                 (source.empty() ? std::string("(none)") : source) +
                                 " is not an encapsulated one; no output transfer syntax describes it");
    }
    // Encapsulated data keeps its own syntax (its data set is explicit VR
    // little endian); everything else becomes plain explicit VR.
    return nativeSource ? explicitLittleEndian : source;
}

}  // namespace

int runConv(const ConvOptions& options, std::ostream& err) {
    const std::string output = options.inPlace ? options.input : options.output;
    try {
        if (!options.inPlace) {
            std::error_code error;
            if (std::filesystem::equivalent(options.input, output, error)) {
                throw std::runtime_error("the output is the input file; use --in-place to replace it");
            }
        }
        // A FIFO would block the read and a directory is no file.
        requireRegularFile(options.input);
        kalep::DicomData data;
        kalep::FileReader reader;
        reader.open(&data, options.input.c_str());

        kalep::FileWriter writer;
        writer.setImplicitVR(options.implicitVR ? 1 : 0);
        writer.setTransferSyntaxUid(targetSyntax(data, options.implicitVR).c_str());

        // The whole file is encoded in memory first: whatever the writer
        // refuses, it refuses before anything is created on the disk.
        std::vector<std::uint8_t> bytes;
        writer.write(&data, bytes);
        // The output (for a link, the file it names) is replaced keeping its
        // owner, group and mode, or not at all.
        Replacement replacement(output);
        replacement.write(bytes.data(), bytes.size());
        replacement.commit();
        return 0;
    } catch (...) {
        err << "kalep conv: " << escapeControls(options.input) << ": "
            << escapeControls(messageOf(std::current_exception())) << '\n';
        return 1;
    }
}

}  // namespace kalep_tool
