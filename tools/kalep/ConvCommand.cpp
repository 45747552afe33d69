// kalep conv.

#include "ConvCommand.h"

#include "FileType.h"
#include "Replacement.h"
#include "Text.h"
#include "Values.h"

#include "kalep/kalep.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <stdexcept>
#include <vector>

#include <unistd.h>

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

// Writes the data set straight into the replacement's temporary file, so
// the output is never held in memory whole. The stream works on its own copy
// of the descriptor; the replacement still flushes, closes and renames.
void writeInto(Replacement& replacement, const kalep::DicomData& data, kalep::FileWriter& writer) {
    const int copy = ::dup(replacement.descriptor());
    std::FILE* file = copy >= 0 ? ::fdopen(copy, "wb") : nullptr;
    if (file == nullptr) {
        const int error = errno;
        if (copy >= 0) {
            ::close(copy);
        }
        throw std::runtime_error("cannot write the temporary file beside the output: " +
                                 std::string(std::strerror(error)));
    }
    // The writer hands over blocks of its own.
    std::setvbuf(file, nullptr, _IONBF, 0);
    try {
        writer.write(&data, file);
    } catch (...) {
        std::fclose(file);
        throw;
    }
    if (std::fclose(file) != 0) {
        throw std::runtime_error("cannot write the temporary file beside the output: " +
                                 std::string(std::strerror(errno)));
    }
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
        // On demand: pixel data and fragments stay in the input and are
        // copied from file to file part by part, so the output is never
        // held in memory whole.
        const ReadDataSet read = readDataSet(options.input, true);
        const kalep::DicomData& data = *read.data;

        kalep::FileWriter writer;
        writer.setImplicitVR(options.implicitVR ? 1 : 0);
        writer.setTransferSyntaxUid(targetSyntax(data, options.implicitVR).c_str());

        // The output (for a link, the file it names) is replaced keeping its
        // owner, group and mode, or not at all. The writer refuses what it
        // cannot encode before it writes a byte, and the output only takes
        // the place of the old file once it is complete on the disk.
        Replacement replacement(output);
        writeInto(replacement, data, writer);
        replacement.commit();
        return 0;
    } catch (...) {
        err << "kalep conv: " << escapeControls(options.input) << ": "
            << escapeControls(messageOf(std::current_exception())) << '\n';
        return 1;
    }
}

}  // namespace kalep_tool
