// kalep conv.

#include "ConvCommand.h"

#include "FileType.h"
#include "OutputEncodings.h"
#include "Replacement.h"
#include "Text.h"
#include "Values.h"

#include "kalep/io/Write.h"
#include "kalep/kalep.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include <unistd.h>

namespace kalep_tool {

namespace {

const char* const implicitLittleEndian = "1.2.840.10008.1.2";
const char* const explicitLittleEndian = "1.2.840.10008.1.2.1";
const char* const explicitBigEndian = "1.2.840.10008.1.2.2";
const char* const deflatedExplicit = "1.2.840.10008.1.2.1.99";
// The transfer syntax the output is written with; throws when the data set
// cannot be written faithfully in the asked encoding.
std::string targetSyntax(const kalep::DataSet& data, bool implicitVR) {
    const std::string& source = data.meta().transferSyntaxUid;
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
void writeInto(Replacement& replacement, const kalep::DataSet& data, kalep::FileWriter& writer) {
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
        writer.write(data, file);
    } catch (...) {
        std::fclose(file);
        throw;
    }
    if (std::fclose(file) != 0) {
        throw std::runtime_error("cannot write the temporary file beside the output: " +
                                 std::string(std::strerror(errno)));
    }
}

// The whole decimal number of text, or false.
bool parseWhole(const std::string& text, long& value) {
    if (text.empty() || text.size() > 9 ||
        !std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c) != 0; })) {
        return false;
    }
    value = std::strtol(text.c_str(), nullptr, 10);
    return true;
}

// A decimal number such as 10 or 12.5, or false.
bool parseRatio(const std::string& text, double& value) {
    if (text.empty() || !std::isdigit(static_cast<unsigned char>(text[0]))) {
        return false;
    }
    char* end = nullptr;
    errno = 0;
    value = std::strtod(text.c_str(), &end);
    return errno == 0 && end != nullptr && *end == '\0';
}

// The short names of the targets transcode writes, for messages.
std::string targetNames() {
    return "implicit, explicit, encapsulated, rle, jpeg-baseline[=QUALITY], jpeg-lossless, jpeg-lossless-p14, "
           "jpeg-ls, jpeg-ls-near[=N], j2k, j2k-lossy[=RATIO], htj2k, htj2k-rpcl, htj2k-lossy[=RATIO], "
           "jpegxl-lossless, deflate-frames, or a UID";
}

}  // namespace

std::string parseTransferSyntax(const std::string& text, kalep::TranscodeOptions& options) {
    const std::size_t equals = text.find('=');
    const std::string name = text.substr(0, equals);
    const kalep::TransferSyntax* syntax =
        !name.empty() && std::isdigit(static_cast<unsigned char>(name[0])) != 0 ? kalep::TransferSyntax::find(name)
                                                                                : kalep::TransferSyntax::findByName(name);
    if (syntax == nullptr || (std::isdigit(static_cast<unsigned char>(name[0])) != 0 && equals != std::string::npos)) {
        throw std::invalid_argument("--transfer-syntax: unknown transfer syntax \"" + text + "\" (names: " +
                                    targetNames() + ")");
    }
    if (equals == std::string::npos) {
        return std::string(syntax->uid());
    }
    const std::string parameter = text.substr(equals + 1);
    const std::string sentence = "--transfer-syntax " + text + ": ";
    long whole = 0;
    double ratio = 0;
    if (*syntax == kalep::TransferSyntax::JPEGLSNearLossless) {
        if (!parseWhole(parameter, whole) || whole > 255) {
            throw std::invalid_argument(sentence + "the near-lossless bound must be a whole number from 0 to 255");
        }
        options.jpegLsNear = static_cast<int>(whole);
    } else if (*syntax == kalep::TransferSyntax::JPEG2000 || *syntax == kalep::TransferSyntax::HTJ2K) {
        if (!parseRatio(parameter, ratio) || !(ratio > 1.0 && ratio <= 10000.0)) {
            throw std::invalid_argument(sentence + "the compression ratio must be a number above 1 and at most 10000");
        }
        options.compressionRatio = ratio;
    } else if (*syntax == kalep::TransferSyntax::JPEGBaseline8Bit) {
        if (!parseWhole(parameter, whole) || whole < 1 || whole > 100) {
            throw std::invalid_argument(sentence + "the quality must be a whole number from 1 to 100");
        }
        options.jpegQuality = static_cast<int>(whole);
    } else {
        throw std::invalid_argument(sentence + std::string(syntax->shortName()) + " takes no parameter");
    }
    return std::string(syntax->uid());
}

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
        kalep::FileWriter writer;
        std::optional<kalep::DataSet> transcoded;
        bool deflate = false;
        bool bigEndian = false;
        if (!options.transferSyntaxUid.empty()) {
            // Frames are decoded (and encoded) from the file part by part;
            // only the new Pixel Data is held in memory.
            transcoded = kalep::transcode(read.data, options.transferSyntaxUid, options.transcode);
            writer.setImplicitVR(options.transferSyntaxUid == implicitLittleEndian ? 1 : 0);
            deflate = options.transferSyntaxUid == deflatedExplicit;
            bigEndian = options.transferSyntaxUid == explicitBigEndian;
            // The writer writes little endian, uninflated: these two are
            // its explicit VR file re-encoded.
            writer.setTransferSyntaxUid(deflate || bigEndian ? explicitLittleEndian
                                                             : options.transferSyntaxUid.c_str());
            writer.setImplementationClassUid(kalep::kalepImplementationClassUid);
            writer.setImplementationVersionName(kalep::kalepImplementationVersionName().c_str());
        } else {
            writer.setImplicitVR(options.implicitVR ? 1 : 0);
            writer.setTransferSyntaxUid(targetSyntax(read.data, options.implicitVR).c_str());
        }
        const kalep::DataSet& data = transcoded ? *transcoded : read.data;

        // The output (for a link, the file it names) is replaced keeping its
        // owner, group and mode, or not at all. The writer refuses what it
        // cannot encode before it writes a byte, and the output only takes
        // the place of the old file once it is complete on the disk.
        Replacement replacement(output);
        if (deflate || bigEndian) {
            // Written whole into memory first, then re-encoded, with the
            // meta group naming the new syntax.
            std::vector<std::uint8_t> bytes;
            writer.write(data, bytes);
            const std::vector<std::uint8_t> encoded = deflate ? deflatedFile(bytes) : bigEndianFile(bytes);
            bytes.clear();
            bytes.shrink_to_fit();
            replacement.write(encoded.data(), encoded.size());
        } else {
            writeInto(replacement, data, writer);
        }
        replacement.commit();
        return 0;
    } catch (...) {
        err << "kalep conv: " << escapeControls(options.input) << ": "
            << escapeControls(messageOf(std::current_exception())) << '\n';
        return 1;
    }
}

}  // namespace kalep_tool
