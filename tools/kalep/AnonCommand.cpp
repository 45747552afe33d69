// kalep anon.

#include "AnonCommand.h"

#include "FileType.h"
#include "Replacement.h"
#include "Text.h"
#include "Values.h"

#include "kalep/kalep.h"

#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <vector>

#include <sys/stat.h>

namespace kalep_tool {

namespace {

const char* const explicitLittleEndian = "1.2.840.10008.1.2.1";

// The key: the bytes of the key file, which must be a regular file that
// only its owner may read, and not empty.
std::string readKey(const std::string& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) {
        throw std::runtime_error("the key file " + path + " is no readable regular file");
    }
    if ((status.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        throw std::runtime_error("the key file " + path +
                                 " may be read by others than its owner; make it private (chmod 600)");
    }
    std::ifstream stream(path, std::ios::binary);
    std::string key((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
    if (!stream.good() && !stream.eof()) {
        throw std::runtime_error("the key file " + path + " cannot be read");
    }
    if (key.empty()) {
        throw std::runtime_error("the key file " + path + " is empty");
    }
    return key;
}

std::string trimmedValue(const kalep::DicomData& data, std::uint16_t group, std::uint16_t element) {
    std::string text = data.getString(group, element);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) {
        text.pop_back();
    }
    return text;
}

bool holdsEncapsulatedPixelData(const kalep::DicomData& data) {
    const kalep::ElementBase* pixelData = data.search(0x7FE0, 0x0010);
    return pixelData != nullptr && holdsFragments(*pixelData);
}

// De-identifies one input into the directory; returns the output path.
std::string anonymizeOne(const std::string& input, const AnonOptions& options, const std::string& key) {
    requireRegularFile(input);
    // A full read: every value is in memory, none is read from the input
    // while the output is written.
    const ReadDataSet read = readDataSet(input, false);
    kalep::DicomData& data = *read.data;
    if (trimmedValue(data, 0x0008, 0x0018).empty()) {
        throw std::runtime_error("the file has no SOP Instance UID");
    }
    if (!options.allowBurnedIn && trimmedValue(data, 0x0028, 0x0301) == "YES") {
        throw std::runtime_error("Burned In Annotation is YES: the pixel data may show identifying text "
                                 "(cleaning pixel data is not done); refused without --allow-burned-in");
    }
    kalep::DeidentifyOptions deidentifyOptions;
    deidentifyOptions.key = key;
    deidentifyOptions.profile = options.profile;
    kalep::deidentify(data, deidentifyOptions);

    // The name comes from the new UID only: digits and dots.
    const std::string uid = trimmedValue(data, 0x0008, 0x0018);
    if (uid.empty() || uid.find_first_not_of("0123456789.") != std::string::npos) {
        throw std::runtime_error("the new SOP Instance UID is no plain UID");
    }
    const std::string output = (std::filesystem::path(options.outputDirectory) / (uid + ".dcm")).string();
    std::error_code error;
    if (std::filesystem::equivalent(input, output, error)) {
        throw std::runtime_error("the output would replace the input");
    }

    kalep::FileWriter writer;
    writer.setImplicitVR(0);
    // Encapsulated pixel data keeps its syntax; everything else becomes
    // explicit VR little endian.
    const std::string source = data.getTransferSyntaxUid();
    writer.setTransferSyntaxUid(holdsEncapsulatedPixelData(data) ? source.c_str() : explicitLittleEndian);
    std::vector<std::uint8_t> bytes;
    writer.write(&data, bytes);
    Replacement replacement(output);
    replacement.write(bytes.data(), bytes.size());
    replacement.commit();
    return output;
}

}  // namespace

int runAnon(const AnonOptions& options, std::ostream& out, std::ostream& err) {
    std::string key;
    try {
        kalep::checkProfileOptions(options.profile);
        key = readKey(options.keyFile);
        std::error_code error;
        if (!std::filesystem::is_directory(options.outputDirectory, error)) {
            throw std::runtime_error("the output directory " + options.outputDirectory + " does not exist");
        }
    } catch (...) {
        err << "kalep anon: " << escapeControls(messageOf(std::current_exception())) << '\n';
        return 2;
    }
    int status = 0;
    for (const std::string& input : options.inputs) {
        try {
            const std::string output = anonymizeOne(input, options, key);
            out << escapeControls(input) << '\t' << escapeControls(output) << '\n';
        } catch (...) {
            err << "kalep anon: " << escapeControls(input) << ": "
                << escapeControls(messageOf(std::current_exception())) << '\n';
            status = 1;
        }
    }
    return status;
}

}  // namespace kalep_tool
