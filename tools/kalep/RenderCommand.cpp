// kalep render: reads each file on demand (only the frames drawn are
// decoded), renders, fits and writes each output through a temporary file.
// Work is shared by frame or by file among threads, each with its own read
// of the file; results are kept by index, so the outputs and the messages
// come in the same order whatever the number of threads.

#include "RenderCommand.h"

#include "FileType.h"
#include "Progress.h"
#include "Replacement.h"
#include "ScanCommand.h"
#include "Text.h"
#include "Values.h"
#include "WorkPool.h"

#include "kalep/image/BitmapFont.h"
#include "kalep/image/ContactSheet.h"
#include "kalep/image/ImageFrames.h"
#include "kalep/image/PngWriter.h"
#include "kalep/image/Resample.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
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

std::string baseName(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Frame index drawn and fitted inside the box of --size.
kalep::Bitmap drawFrame(const kalep::DataSet& data, std::uint32_t index, const RenderCommandOptions& options) {
    kalep::Bitmap bitmap = kalep::render(data, index, options.render);
    if (options.width > 0) {
        const kalep::PictureSize size = kalep::fitInside(bitmap.width, bitmap.height, options.width, options.height);
        if (size.width != bitmap.width || size.height != bitmap.height) {
            bitmap = kalep::resample(bitmap, size.width, size.height);
        }
    }
    return bitmap;
}

void writePng(const kalep::Bitmap& bitmap, const std::string& path) {
    const std::vector<std::uint8_t> png = kalep::encodePng(bitmap);
    Replacement replacement(path);
    replacement.write(png.data(), png.size());
    replacement.commit();
}

// A PNG must never take the place of an image it is drawn from; checked
// for every output before the first is written.
void refuseInputAsOutput(const std::string& input, const std::string& output) {
    std::error_code error;
    if (std::filesystem::equivalent(input, output, error)) {
        throw std::runtime_error("the output " + output + " is the input file");
    }
}

std::string failureText(const std::string& path, const std::exception_ptr& error) {
    return "kalep render: " + escapeControls(path) + ": " + escapeControls(messageOf(error));
}

// What happened to one frame or file: drawn (tile), skipped or failed, with
// the line to report.
struct Outcome {
    enum class Kind { Done, Skipped, Failed } kind = Kind::Done;
    std::string message;
    kalep::Bitmap tile;
    std::string label;
};

struct Counters {
    std::atomic<std::size_t> errors{0};
    std::atomic<std::size_t> skipped{0};
};

// Runs work(index, outcome) for every index on the options' threads, with
// the progress line on a terminal; makeWork() gives each thread its work
// (and whatever state of its own that holds).
template <typename MakeWork>
std::vector<Outcome> runAll(std::size_t count, const RenderCommandOptions& options, const char* unit,
                            std::ostream& err, MakeWork makeWork) {
    std::vector<Outcome> outcomes(count);
    Counters counters;
    Progress progress(err, options.progress && count > 1, count, unit, std::chrono::milliseconds(500));
    forEachIndex(
        count, options.jobs,
        [&] {
            return [&, work = makeWork()](std::size_t index) {
                Outcome& outcome = outcomes[index];
                work(index, outcome);
                if (outcome.kind == Outcome::Kind::Failed) counters.errors.fetch_add(1);
                if (outcome.kind == Outcome::Kind::Skipped) counters.skipped.fetch_add(1);
            };
        },
        [&](std::size_t done) { progress.update(done, counters.errors.load(), counters.skipped.load()); });
    progress.update(count, counters.errors.load(), counters.skipped.load(), true);
    return outcomes;
}

// Each thread reads the file once for itself; the first use opens it.
class PerThreadRead {
public:
    explicit PerThreadRead(const std::string& path) : path(path) {}
    const kalep::DataSet& data() {
        if (!read) {
            read = readDataSet(path, true);
        }
        return read->data;
    }

private:
    std::string path;
    std::optional<ReadDataSet> read;
};

int report(const std::vector<Outcome>& outcomes, std::ostream& err) {
    int status = 0;
    for (const Outcome& outcome : outcomes) {
        if (outcome.kind != Outcome::Kind::Done) {
            err << outcome.message << '\n';
        }
        if (outcome.kind == Outcome::Kind::Failed) {
            status = 1;
        }
    }
    return status;
}

// The frames of one file: one PNG each (the frame asked for, or all).
int renderFrames(const RenderCommandOptions& options, std::ostream& err) {
    const std::string& input = options.inputs.front();
    const std::string output = options.output.empty() ? defaultOutput(input) : options.output;
    requireRegularFile(input);
    const ReadDataSet read = readDataSet(input, true);
    const kalep::ImageFrames frames(read.data);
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
    for (const auto& entry : outputs) {
        refuseInputAsOutput(input, entry.second);
    }
    if (outputs.size() == 1) {
        writePng(drawFrame(read.data, outputs.front().first, options), outputs.front().second);
        return 0;
    }
    const std::vector<Outcome> outcomes = runAll(outputs.size(), options, "frames", err, [&] {
        return [&, own = std::make_shared<PerThreadRead>(input)](std::size_t index, Outcome& outcome) {
            try {
                writePng(drawFrame(own->data(), outputs[index].first, options), outputs[index].second);
            } catch (...) {
                outcome.kind = Outcome::Kind::Failed;
                outcome.message = failureText(input, std::current_exception());
            }
        };
    });
    return report(outcomes, err);
}

kalep::ContactSheetOptions cellFor(const RenderCommandOptions& options, std::uint32_t width, std::uint32_t height,
                                   std::uint32_t defaultBox) {
    kalep::ContactSheetOptions sheet;
    sheet.columns = options.montageColumns;
    kalep::PictureSize cell{width, height};
    if (options.width > 0) {
        cell = kalep::fitInside(width, height, options.width, options.height);
    } else if (width > defaultBox || height > defaultBox) {
        cell = kalep::fitInside(width, height, defaultBox, defaultBox);
    }
    sheet.cellWidth = cell.width;
    sheet.cellHeight = cell.height;
    sheet.labels = true;
    return sheet;
}

// The tiles are moved out of outcomes onto the sheet.
void writeSheet(std::vector<Outcome>& outcomes, const kalep::ContactSheetOptions& sheet, const std::string& output) {
    std::vector<kalep::ContactSheetTile> tiles;
    for (Outcome& outcome : outcomes) {
        if (outcome.kind == Outcome::Kind::Done) {
            tiles.push_back({std::move(outcome.tile), outcome.label});
        }
    }
    if (tiles.empty()) {
        throw std::runtime_error("no picture to put on the sheet");
    }
    writePng(kalep::contactSheet(tiles, sheet), output);
}

// A sheet of every frame of one file, each labelled with its number.
int renderFrameSheet(const RenderCommandOptions& options, std::ostream& err) {
    const std::string& input = options.inputs.front();
    const std::string output = options.output.empty() ? defaultOutput(input) : options.output;
    requireRegularFile(input);
    refuseInputAsOutput(input, output);
    const ReadDataSet read = readDataSet(input, true);
    const kalep::ImageFrames frames(read.data);
    const kalep::ContactSheetOptions sheet =
        cellFor(options, frames.attributes().columns(), frames.attributes().rows(), 256);
    kalep::contactSheetLayout(frames.frameCount(), sheet);  // a sheet too large is refused before any drawing
    RenderCommandOptions plain = options;  // fitted to the cell, not to --size
    plain.width = 0;
    std::vector<Outcome> outcomes = runAll(frames.frameCount(), options, "frames", err, [&] {
        return [&, own = std::make_shared<PerThreadRead>(input)](std::size_t index, Outcome& outcome) {
            try {
                outcome.tile = kalep::fitToCell(drawFrame(own->data(), static_cast<std::uint32_t>(index), plain), sheet);
                outcome.label = std::to_string(index + 1);
            } catch (...) {
                outcome.kind = Outcome::Kind::Failed;
                outcome.message = failureText(input, std::current_exception());
            }
        };
    });
    writeSheet(outcomes, sheet, output);
    return report(outcomes, err);
}

// Whether a file starts like DICOM (as scan decides).
// A file that cannot be opened counts as DICOM, so that the reader reports why.
bool looksLikeDicom(const std::string& path) {
    std::ifstream stream(path, std::ios::binary);
    if (!stream) {
        return true;
    }
    unsigned char bytes[132] = {};
    stream.read(reinterpret_cast<char*>(bytes), sizeof bytes);
    const auto count = static_cast<std::size_t>(std::max<std::streamsize>(0, stream.gcount()));
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    return startsLikeDicom(bytes, count, error ? count : static_cast<std::uint64_t>(size));
}

// A sheet of the middle frame of every image file under the inputs, each
// labelled with its file name.
int renderFileSheet(const RenderCommandOptions& options, std::ostream& err) {
    const std::vector<ScanEntry> entries = listFiles(options.inputs);
    for (const ScanEntry& entry : entries) {
        if (entry.kind.empty()) {
            refuseInputAsOutput(entry.path, options.output);
        }
    }
    // Cells of --size, pictures fitted to them; else pictures shrunk (never
    // grown) into 128 x 128 and cells as large as the largest of them, but
    // wide enough for ten characters of a label.
    kalep::ContactSheetOptions sheet;
    sheet.columns = options.montageColumns;
    sheet.cellWidth = options.width > 0 ? options.width : 128;
    sheet.cellHeight = options.width > 0 ? (options.height > 0 ? options.height : options.width) : 128;
    sheet.labels = true;
    sheet.enlarge = options.width > 0;
    RenderCommandOptions plain = options;  // fitted to the cell, not to --size
    plain.width = 0;
    std::vector<Outcome> outcomes = runAll(entries.size(), options, "files", err, [&] {
        return [&](std::size_t index, Outcome& outcome) {
            const ScanEntry& entry = entries[index];
            auto skip = [&](const std::string& why) {
                outcome.kind = Outcome::Kind::Skipped;
                outcome.message = "kalep render: " + escapeControls(entry.path) + ": skipped: " + why;
            };
            if (!entry.kind.empty()) {
                skip("not a regular file (" + entry.kind + ")");
                return;
            }
            try {
                if (!looksLikeDicom(entry.path)) {
                    skip("not a DICOM file");
                    return;
                }
                const ReadDataSet read = readDataSet(entry.path, true);
                if (!read.data.contains(kalep::tags::PixelData)) {
                    skip("no Pixel Data, not an image");
                    return;
                }
                const kalep::ImageFrames frames(read.data);
                const std::uint32_t middle = (frames.frameCount() - 1) / 2;
                outcome.tile = kalep::fitToCell(drawFrame(read.data, middle, plain), sheet);
                outcome.label = baseName(entry.path);
            } catch (...) {
                outcome.kind = Outcome::Kind::Failed;
                outcome.message = failureText(entry.path, std::current_exception());
            }
        };
    });
    if (!sheet.enlarge) {
        std::uint32_t width = 0;
        std::uint32_t height = 0;
        for (const Outcome& outcome : outcomes) {
            if (outcome.kind == Outcome::Kind::Done) {
                width = std::max(width, outcome.tile.width);
                height = std::max(height, outcome.tile.height);
            }
        }
        sheet.cellWidth = std::max(width, 10 * kalep::glyphAdvance);
        sheet.cellHeight = std::max(height, 1u);
    }
    writeSheet(outcomes, sheet, options.output);
    return report(outcomes, err);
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

void parseSize(const std::string& text, std::uint32_t& width, std::uint32_t& height) {
    auto number = [&](const std::string& part) {
        const bool digits = !part.empty() && part.size() <= 5 &&
                            std::all_of(part.begin(), part.end(), [](unsigned char c) { return c >= '0' && c <= '9'; });
        const unsigned long value = digits ? std::strtoul(part.c_str(), nullptr, 10) : 0;
        if (value < 1 || value > 65535) {
            throw std::invalid_argument("--size: give W or WxH, whole numbers of pixels from 1 to 65535");
        }
        return static_cast<std::uint32_t>(value);
    };
    const std::size_t x = text.find('x');
    width = number(text.substr(0, x));
    height = x == std::string::npos ? 0 : number(text.substr(x + 1));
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

bool isSheetOfFiles(const std::vector<std::string>& inputs) {
    std::error_code error;
    return inputs.size() > 1 || (inputs.size() == 1 && std::filesystem::is_directory(inputs.front(), error));
}

int runRender(const RenderCommandOptions& options, std::ostream& err) {
    const std::string shown = options.inputs.empty() ? std::string() : options.inputs.front();
    try {
        if (options.montageColumns > 0 && isSheetOfFiles(options.inputs)) {
            if (options.output.empty()) {
                throw std::runtime_error("a sheet of several files needs -o OUT.png");
            }
            return renderFileSheet(options, err);
        }
        if (options.inputs.size() != 1) {
            throw std::runtime_error("give one image file (several, or folders, with --montage)");
        }
        return options.montageColumns > 0 ? renderFrameSheet(options, err) : renderFrames(options, err);
    } catch (...) {
        err << failureText(options.montageColumns > 0 && isSheetOfFiles(options.inputs) ? options.output : shown,
                           std::current_exception())
            << '\n';
        return 1;
    }
}

}  // namespace kalep_tool
