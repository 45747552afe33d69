// kalep render: reads the file on demand (only the frames drawn are
// decoded), renders and replaces each output through a temporary file.

#include "RenderCommand.h"

#include "FileType.h"
#include "Replacement.h"
#include "Text.h"
#include "Values.h"

#include "kalep/image/ImageFrames.h"
#include "kalep/image/PngWriter.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <utility>
#include <vector>

namespace kalep_tool {

namespace {

double decimal(const std::string& text) {
    errno = 0;
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (text.empty() || end != text.c_str() + text.size() || errno != 0 || !std::isfinite(value)) {
        throw std::invalid_argument("--window: give the center and width as two numbers, C,W");
    }
    return value;
}

std::string defaultOutput(const std::string& input) {
    const std::size_t slash = input.find_last_of('/');
    const std::size_t dot = input.find_last_of('.');
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash + 1)) {
        return input.substr(0, dot) + ".png";
    }
    return input + ".png";
}

void writeFrame(const kalep::DicomData& data, std::uint32_t index, const kalep::RenderOptions& options,
                const std::string& path) {
    const kalep::Bitmap bitmap = kalep::render(data, index, options);
    const std::vector<std::uint8_t> png = kalep::encodePng(bitmap);
    Replacement replacement(path);
    replacement.write(png.data(), png.size());
    replacement.commit();
}

}  // namespace

void parseWindow(const std::string& text, double& center, double& width) {
    const std::size_t comma = text.find(',');
    if (comma == std::string::npos) {
        throw std::invalid_argument("--window: give the center and width as two numbers, C,W");
    }
    center = decimal(text.substr(0, comma));
    width = decimal(text.substr(comma + 1));
}

std::string numberedPath(const std::string& output, std::uint32_t frame) {
    std::string base = output;
    std::string extension;
    const std::size_t slash = output.find_last_of('/');
    const std::size_t dot = output.find_last_of('.');
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash + 1)) {
        base = output.substr(0, dot);
        extension = output.substr(dot);
    }
    char number[16];
    std::snprintf(number, sizeof number, "-%04u", frame);
    return base + number + extension;
}

int runRender(const RenderCommandOptions& options, std::ostream& err) {
    const std::string output = options.output.empty() ? defaultOutput(options.input) : options.output;
    try {
        requireRegularFile(options.input);
        const ReadDataSet read = readDataSet(options.input, true);
        const kalep::DicomData& data = *read.data;
        const kalep::ImageFrames frames(data);
        if (!options.all && (options.frame < 1 || options.frame > frames.frameCount())) {
            throw std::runtime_error("--frame " + std::to_string(options.frame) + ": the image has " +
                                     std::to_string(frames.frameCount()) + " frame(s) (Number of Frames)");
        }
        std::vector<std::pair<std::uint32_t, std::string>> outputs;
        if (options.all) {
            for (std::uint32_t i = 0; i < frames.frameCount(); ++i) {
                outputs.emplace_back(i, numberedPath(output, i + 1));
            }
        } else {
            outputs.emplace_back(options.frame - 1, output);
        }
        // A PNG must never take the place of the image it is drawn from;
        // checked for every output before the first is written.
        for (const auto& entry : outputs) {
            std::error_code error;
            if (std::filesystem::equivalent(options.input, entry.second, error)) {
                throw std::runtime_error("the output " + entry.second + " is the input file");
            }
        }
        for (const auto& entry : outputs) {
            writeFrame(data, entry.first, options.render, entry.second);
        }
        return 0;
    } catch (...) {
        err << "kalep render: " << escapeControls(options.input) << ": "
            << escapeControls(messageOf(std::current_exception())) << '\n';
        return 1;
    }
}

}  // namespace kalep_tool
