// kalep conv.

#include "ConvCommand.h"

#include "Text.h"
#include "Values.h"

#include "kalep/kalep.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <stdexcept>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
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

// Writes the data set to a new file beside path (a unique name, made with
// mkstemp, so nothing that already exists is touched), straight through the
// descriptor mkstemp opened, flushed to the disk and with the given
// permissions; returns its name. The file is removed again when anything
// fails.
std::string writeBeside(const std::string& path, const kalep::DicomData& data, kalep::FileWriter& writer,
                        mode_t mode) {
    std::vector<char> name(path.begin(), path.end());
    const char suffix[] = ".kalep-XXXXXX";
    name.insert(name.end(), suffix, suffix + sizeof suffix);
    const int descriptor = ::mkstemp(name.data());
    if (descriptor < 0) {
        throw std::runtime_error("cannot create a temporary file beside the output: " +
                                 std::string(std::strerror(errno)));
    }
    const std::string written(name.data());
    std::FILE* file = ::fdopen(descriptor, "wb");
    if (file == nullptr) {
        const int error = errno;
        ::close(descriptor);
        std::remove(written.c_str());
        throw std::runtime_error("cannot write the temporary file beside the output: " +
                                 std::string(std::strerror(error)));
    }
    // The writer hands over blocks of its own.
    std::setvbuf(file, nullptr, _IONBF, 0);
    try {
        writer.write(&data, file);
    } catch (...) {
        std::fclose(file);
        std::remove(written.c_str());
        throw;
    }
    bool good = ::fchmod(descriptor, mode) == 0 && ::fsync(descriptor) == 0;
    const int error = good ? 0 : errno;
    good = std::fclose(file) == 0 && good;
    if (!good) {
        const int reported = error != 0 ? error : errno;
        std::remove(written.c_str());
        throw std::runtime_error("cannot write the temporary file beside the output: " +
                                 std::string(std::strerror(reported)));
    }
    return written;
}

// The permission bits the output gets: those of the file it replaces, else
// what a newly created file would have.
mode_t outputMode(const std::string& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) == 0) {
        return status.st_mode & 07777;
    }
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

}  // namespace

int runConv(const ConvOptions& options, std::ostream& err) {
    const std::string output = options.inPlace ? options.input : options.output;
    std::string temporary;
    try {
        if (!options.inPlace) {
            std::error_code error;
            if (std::filesystem::equivalent(options.input, output, error)) {
                throw std::runtime_error("the output is the input file; use --in-place to replace it");
            }
        }
        // On demand: pixel data and fragments stay in the input and are
        // copied from file to file part by part, so the output is never
        // held in memory whole.
        const ReadDataSet read = readDataSet(options.input, true);
        const kalep::DicomData& data = *read.data;

        kalep::FileWriter writer;
        writer.setImplicitVR(options.implicitVR ? 1 : 0);
        writer.setTransferSyntaxUid(targetSyntax(data, options.implicitVR).c_str());

        // The writer refuses what it cannot encode before it writes a byte,
        // and the output only takes the place of the old file once it is
        // complete on the disk.
        temporary = writeBeside(output, data, writer, outputMode(output));
        if (std::rename(temporary.c_str(), output.c_str()) != 0) {
            throw std::runtime_error("cannot move the written file into place: " + std::string(std::strerror(errno)));
        }
        return 0;
    } catch (...) {
        if (!temporary.empty()) {
            std::remove(temporary.c_str());
        }
        err << "kalep conv: " << escapeControls(options.input) << ": " << messageOf(std::current_exception())
            << '\n';
        return 1;
    }
}

}  // namespace kalep_tool
