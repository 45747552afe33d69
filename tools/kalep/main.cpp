// The kalep command: dump, conv and scan DICOM files. Exit status 0 when
// everything was read (and written), 1 when some file failed, 2 for a usage
// error.

#include "ConvCommand.h"
#include "DumpCommand.h"
#include "ScanCommand.h"
#include "Text.h"

#include <CLI/CLI.hpp>

#include <cstdlib>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <unistd.h>

namespace {

constexpr int usageError = 2;

// Colour only for a terminal, and never when NO_COLOR is set.
bool useColour() {
    return ::isatty(STDOUT_FILENO) == 1 && std::getenv("NO_COLOR") == nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"kalep: look inside, convert and index DICOM files"};
    app.require_subcommand(1);

    kalep_tool::DumpOptions dump;
    std::size_t width = dump.width;
    bool all = false;
    CLI::App* dumpCommand = app.add_subcommand("dump", "print the elements of each file as a tree, or as DICOM JSON");
    dumpCommand->add_option("files", dump.files, "DICOM files")->required();
    dumpCommand->add_flag("--on-demand", dump.onDemand, "leave pixel data in the file and read it part by part (the tree always does)");
    dumpCommand->add_option("-w,--width", width, "characters of a value shown (default 64)")
        ->check(CLI::PositiveNumber);
    dumpCommand->add_flag("-a,--all", all, "show every value in full");
    dumpCommand->add_flag("--json", dump.json, "write the DICOM JSON model (PS3.18 Annex F)");
    dumpCommand->add_option("--bulk-data-threshold", dump.bulkDataThreshold,
                            "with --json: binary values longer than N bytes become BulkDataURI references")
        ->check(CLI::NonNegativeNumber);

    kalep_tool::ConvOptions conv;
    bool implicitVR = false;
    bool explicitVR = false;
    CLI::App* convCommand =
        app.add_subcommand("conv", "write a file again in implicit or explicit VR little endian");
    CLI::Option* implicitFlag = convCommand->add_flag("--implicit", implicitVR, "implicit VR little endian");
    CLI::Option* explicitFlag = convCommand->add_flag("--explicit", explicitVR, "explicit VR little endian");
    implicitFlag->excludes(explicitFlag);
    convCommand->add_flag("--in-place", conv.inPlace, "replace the input (through a temporary file)");
    convCommand->add_option("input", conv.input, "the file to convert")->required();
    convCommand->add_option("output", conv.output, "the file to write (not with --in-place)");

    kalep_tool::ScanOptions scan;
    scan.jobs = std::max(1u, std::thread::hardware_concurrency());
    std::vector<std::string> fieldLists;
    std::string shard;
    CLI::App* scanCommand =
        app.add_subcommand("scan", "one JSON line per file below the directories: path, size, transfer syntax, fields");
    scanCommand->add_option("paths", scan.paths, "directories (walked recursively) and files")->required();
    scanCommand->add_option("--fields", fieldLists, "attributes to report: 0010,0010,0020,000D,... or keywords")
        ->allow_extra_args(false)
        ->take_all();
    scanCommand->add_option("-j,--jobs", scan.jobs, "worker processes (default: the number of cores)")
        ->check(CLI::PositiveNumber);
    scanCommand->add_option("--shard", shard, "take share I of N (0 <= I < N), by a hash of the path");
    scanCommand->add_flag("--all", scan.all, "also list the files that are not DICOM (skipped either way)");

    try {
        app.parse(argc, argv);
        if (*convCommand) {
            if (implicitVR == explicitVR) {
                throw CLI::ValidationError("conv", "give --implicit or --explicit");
            }
            if (conv.inPlace != conv.output.empty()) {
                throw CLI::ValidationError("conv", conv.inPlace ? "no output file with --in-place"
                                                                : "an output file, or --in-place, is needed");
            }
        }
        if (*scanCommand) {
            for (const std::string& list : fieldLists) {
                const auto fields = kalep_tool::parseFields(list);
                scan.fields.insert(scan.fields.end(), fields.begin(), fields.end());
            }
            if (!shard.empty()) {
                kalep_tool::parseShard(shard, scan.shardIndex, scan.shardCount);
            }
        }
    } catch (const CLI::ParseError& error) {
        // Usage errors quote the arguments, which may be file names.
        std::ostringstream out;
        std::ostringstream err;
        const int status = app.exit(error, out, err);
        std::cout << out.str();
        std::cerr << kalep_tool::escapeLines(err.str());
        return status == 0 ? 0 : usageError;
    } catch (const std::invalid_argument& error) {
        std::cerr << "kalep: " << kalep_tool::escapeControls(error.what()) << '\n';
        return usageError;
    }

    try {
        if (*dumpCommand) {
            dump.width = all ? 0 : width;
            dump.colour = !dump.json && useColour();
            return kalep_tool::runDump(dump, std::cout, std::cerr);
        }
        if (*convCommand) {
            conv.implicitVR = implicitVR;
            return kalep_tool::runConv(conv, std::cerr);
        }
        scan.progress = ::isatty(STDERR_FILENO) == 1;
        return kalep_tool::runScan(scan, std::cout, std::cerr);
    } catch (const std::exception& error) {
        std::cerr << "kalep: " << kalep_tool::escapeControls(error.what()) << '\n';
        return 1;
    }
}
