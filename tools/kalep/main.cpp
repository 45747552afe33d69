// The kalep command: dump, conv, scan and render DICOM files. Exit status 0 when
// everything was read (and written), 1 when some file failed, 2 for a usage
// error.

#include "AnonCommand.h"
#include "ConvCommand.h"
#include "DumpCommand.h"
#include "RenderCommand.h"
#include "ScanCommand.h"
#include "Text.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

#include <unistd.h>

namespace {

constexpr int usageError = 2;

// Colour only for a terminal, and never when NO_COLOR is set.
bool useColour() {
    // Only the presence of NO_COLOR is tested, so setting it to an empty value turns colour off
    // too.
    return ::isatty(STDOUT_FILENO) == 1 && std::getenv("NO_COLOR") == nullptr;
}

// The value of a numeric option: a whole decimal number from minimum to
// what T holds. Parsed here rather than by CLI11, whose range messages print
// a 309-digit bound. Throws std::invalid_argument with one plain sentence.
template <typename T>
T wholeNumber(const std::string& option, const std::string& text, T minimum) {
    // The comparisons below are made in unsigned long long, which holds the maximum of signed and
    // unsigned types alike. minimum is converted to it as well, so it must not be negative.
    const unsigned long long maximum = std::numeric_limits<T>::max();
    // The sentence serves text that is no number and values that are too small; the upper bound is
    // added only when the value was too large.
    std::string sentence = option + ": must be a whole number of " + std::to_string(minimum) + " or more";
    // strtoull by itself would accept leading spaces, a sign and trailing letters, and would turn
    // "-1" into a huge number, so the text must consist of digits alone. Taking each character as
    // unsigned char keeps the argument of isdigit in its allowed range.
    const bool digits = !text.empty() && std::all_of(text.begin(), text.end(), [](unsigned char c) {
        return std::isdigit(c) != 0;
    });
    if (digits) {
        // strtoull sets errno on overflow but does not clear it on success, so a value left from
        // an earlier call would look like a failure.
        errno = 0;
        const unsigned long long value = std::strtoull(text.c_str(), nullptr, 10);
        // On overflow strtoull returns the largest unsigned long long, which passes the maximum
        // test when T is that wide, so ERANGE has to be tested as well.
        if (errno != ERANGE && value <= maximum) {
            if (value >= static_cast<unsigned long long>(minimum)) {
                return static_cast<T>(value);
            }
        } else {
            // For a 32-bit unsigned, 4294967296 parses but exceeds the maximum, and the message
            // ends in "and at most 4294967295". A 0 with a minimum of 1 does not come here and
            // gets the shorter sentence.
            sentence += " and at most " + std::to_string(maximum);
        }
    }
    throw std::invalid_argument(sentence);
}

}  // namespace

// Declares the commands with the variables their options write to, then works in two stages. The
// first try block parses the command line and turns what it refuses into usageError; the second
// runs the chosen command, whose return value becomes the exit status, and turns an exception into
// 1. CLI11 keeps references to the variables, so they have to live in this function until parsing
// is done.
int main(int argc, char** argv) {
    CLI::App app{"kalep: look inside, convert and index DICOM files"};
    // Exactly one command is accepted, which the end of this function relies on when it takes what
    // is left to be scan.
    app.require_subcommand(1);
    app.set_version_flag("--version", "kalep " KALEP_VERSION, "print the version and exit");

    kalep_tool::DumpOptions dump;
    // Numeric options are taken as text and converted by wholeNumber after parsing, so its
    // sentence is what the user sees. Until then the default in the options struct is untouched.
    std::string widthText;
    std::string thresholdText;
    bool all = false;
    CLI::App* dumpCommand = app.add_subcommand("dump", "print the elements of each file as a tree, or as DICOM JSON");
    dumpCommand->add_option("files", dump.files, "DICOM files")->required();
    dumpCommand->add_flag("--on-demand", dump.onDemand, "leave pixel data in the file and read it part by part (the tree always does)");
    // The pointer is kept to ask later, by count(), whether the option was given at all. An empty
    // text alone would not tell a missing option from an empty argument.
    CLI::Option* widthOption =
        dumpCommand->add_option("-w,--width", widthText, "characters of a value shown (default 64)")->type_name("N");
    dumpCommand->add_flag("-a,--all", all, "show every value in full");
    dumpCommand->add_flag("--json", dump.json, "write the DICOM JSON model (PS3.18 Annex F)");
    CLI::Option* thresholdOption =
        dumpCommand
            ->add_option("--bulk-data-threshold", thresholdText,
                         "with --json: binary values longer than N bytes become BulkDataURI references")
            ->type_name("N");
    bool noPicture = false;
    dumpCommand->add_flag("--no-picture", noPicture,
                          "no thumbnail of an image, even on a terminal that shows pictures (kitty, sixel)");
    dumpCommand->add_flag("--strict", dump.strict,
                          "print nothing of a file that cannot be read in full (default: what was read, then the error)");

    kalep_tool::ConvOptions conv;
    bool implicitVR = false;
    bool explicitVR = false;
    std::string transferSyntaxText;
    std::string convJobsText;
    CLI::App* convCommand = app.add_subcommand(
        "conv", "write a file again in implicit or explicit VR little endian, or in another transfer syntax");
    CLI::Option* implicitFlag = convCommand->add_flag("--implicit", implicitVR, "implicit VR little endian");
    CLI::Option* explicitFlag = convCommand->add_flag("--explicit", explicitVR, "explicit VR little endian");
    CLI::Option* transferSyntaxOption =
        convCommand
            ->add_option("--transfer-syntax", transferSyntaxText,
                         "transcode to this syntax: explicit, implicit, rle, jpeg-baseline[=QUALITY], jpeg-lossless, "
                         "jpeg-ls, jpeg-ls-near[=N], j2k, j2k-lossy[=RATIO], htj2k, htj2k-lossy[=RATIO], "
                         "jpegxl-lossless, deflate-frames, encapsulated, or a UID")
            ->type_name("NAME|UID");
    CLI::Option* convJobsOption =
        convCommand->add_option("-j,--jobs", convJobsText, "with --transfer-syntax: frames decoded and encoded at once (default 1)")
            ->type_name("N");
    // CLI11 applies an exclusion in both directions, so naming it on one of the two options is
    // enough.
    implicitFlag->excludes(explicitFlag);
    // excludes returns the option it was called on, so the chain rules out both flags for
    // --transfer-syntax and not one for the other.
    transferSyntaxOption->excludes(implicitFlag)->excludes(explicitFlag);
    convCommand->add_flag("--in-place", conv.inPlace, "replace the input (through a temporary file)");
    // Positional arguments are filled in the order they are added, so input must stay before
    // output.
    convCommand->add_option("input", conv.input, "the file to convert")->required();
    // Not marked as required, because --in-place goes without it; the check after parsing decides.
    convCommand->add_option("output", conv.output, "the file to write (not with --in-place)");

    kalep_tool::ScanOptions scan;
    // hardware_concurrency may return 0 when the number is not known, and at least one worker is
    // needed.
    scan.jobs = std::max(1u, std::thread::hardware_concurrency());
    std::vector<std::string> fieldLists;
    std::string shard;
    std::string jobsText;
    CLI::App* scanCommand =
        app.add_subcommand("scan", "one JSON line per file below the directories: path, size, transfer syntax, fields");
    scanCommand->add_option("paths", scan.paths, "directories (walked recursively) and files")->required();
    // An option bound to a vector would by default go on taking arguments, so "--fields 0010,0010
    // dir" would swallow the directory. One argument per use prevents that, and take_all keeps the
    // lists of repeated uses.
    scanCommand->add_option("--fields", fieldLists, "attributes to report: 0010,0010,0020,000D,... or keywords")
        ->allow_extra_args(false)
        ->take_all();
    CLI::Option* jobsOption =
        scanCommand->add_option("-j,--jobs", jobsText, "worker processes (default: the number of cores)")
            ->type_name("N");
    scanCommand->add_option("--shard", shard,
                            "take share I of N by a hash of the path; I counts from 0 (0 <= I < N)")
        ->type_name("I/N");
    scanCommand->add_flag("--all", scan.all, "also list the files that are not DICOM (skipped either way)");
    std::string inflateLimitText;
    CLI::Option* inflateLimitOption =
        scanCommand
            ->add_option("--inflate-limit", inflateLimitText,
                         "most bytes a deflated data set may inflate to, per worker (default: 268435456, 256 MiB)")
            ->type_name("BYTES");

    kalep_tool::AnonOptions anon;
    CLI::App* anonCommand = app.add_subcommand(
        "anon", "de-identify files by the confidentiality profile into a directory, named from the new UIDs");
    anonCommand->add_option("inputs", anon.inputs, "the files to de-identify (never changed)")->required();
    anonCommand->add_option("-o,--output", anon.outputDirectory, "the directory the outputs go to")
        ->required()
        ->type_name("DIR");
    anonCommand
        ->add_option("--key-file", anon.keyFile,
                     "the secret key: a file only its owner may read (default: DIR/kalep-anon.key, made when absent)")
        ->type_name("FILE");
    anonCommand->add_option("--map", anon.mapFile,
                            "new Patient's Name and ID per original Patient ID (CSV: "
                            "original_patient_id,new_patient_name,new_patient_id)")
        ->type_name("CSV");
    anonCommand->add_option("--report", anon.reportFile, "a JSON Lines record per input: output, error, actions")
        ->type_name("FILE");
    std::string anonJobsText;
    CLI::Option* anonJobsOption =
        anonCommand->add_option("-j,--jobs", anonJobsText, "worker processes (default: 1)")->type_name("N");
    // A row of the table below ties a flag's name to its profile option and help text. The loops
    // over the table do the rest, so a new option needs only a new row.
    struct AnonFlag {
        const char* name;
        kalep::ProfileOption option;
        const char* description;
    };
    static const AnonFlag anonFlags[] = {
        {"--retain-safe-private", kalep::ProfileOption::RetainSafePrivate,
         "keep the private attributes of the list known to be safe (kalep/deid/SafePrivate.tsv)"},
        {"--retain-uids", kalep::ProfileOption::RetainUids, "keep the UIDs"},
        {"--retain-device-identity", kalep::ProfileOption::RetainDeviceIdentity, "keep the device identity"},
        {"--retain-institution-identity", kalep::ProfileOption::RetainInstitutionIdentity,
         "keep the institution identity"},
        {"--retain-patient-characteristics", kalep::ProfileOption::RetainPatientCharacteristics,
         "keep the patient characteristics"},
        {"--retain-full-dates", kalep::ProfileOption::RetainLongFullDates, "keep dates and times as they are"},
        {"--retain-modified-dates", kalep::ProfileOption::RetainLongModifiedDates,
         "move dates back by a per-patient offset from the key"},
        {"--clean-descriptors", kalep::ProfileOption::CleanDescriptors,
         "keep descriptions made of known safe words, replace the others"},
        {"--clean-structured-content", kalep::ProfileOption::CleanStructuredContent,
         "keep structured content: codes, and free text made of known safe words"},
        {"--clean-graphics", kalep::ProfileOption::CleanGraphics,
         "keep graphics: text made of known safe words, blank overlay and curve data"},
    };
    // Entry i belongs to row i of anonFlags. The flags are bound to these elements by reference,
    // so they must not move, which an array sized from the table guarantees.
    bool anonChosen[sizeof anonFlags / sizeof anonFlags[0]] = {};
    CLI::Option* fullDatesFlag = nullptr;
    CLI::Option* modifiedDatesFlag = nullptr;
    for (std::size_t i = 0; i < sizeof anonFlags / sizeof anonFlags[0]; ++i) {
        CLI::Option* flag = anonCommand->add_flag(anonFlags[i].name, anonChosen[i], anonFlags[i].description);
        // Remembers the two date flags while passing, for the exclusion after the loop. Both
        // pointers are used there without a test, so both rows have to stay in the table.
        if (anonFlags[i].option == kalep::ProfileOption::RetainLongFullDates) fullDatesFlag = flag;
        if (anonFlags[i].option == kalep::ProfileOption::RetainLongModifiedDates) modifiedDatesFlag = flag;
    }
    // Dates cannot be both kept as they are and moved, so giving both is a usage error.
    fullDatesFlag->excludes(modifiedDatesFlag);
    anonCommand->add_flag("--allow-burned-in", anon.allowBurnedIn,
                          "also de-identify files that may have text burned into their pixels (Burned In Annotation "
                          "YES, or absent in secondary capture, ultrasound and X-ray angiography or "
                          "radiofluoroscopy; the pixels stay as they are)");

    kalep_tool::RenderCommandOptions render;
    std::string frameText;
    std::string windowText;
    std::string voiText;
    std::string voiLutText;
    bool minMax = false;
    std::string sizeText;
    std::string montageText;
    std::string renderJobsText;
    render.jobs = std::max(1u, std::thread::hardware_concurrency());
    CLI::App* renderCommand =
        app.add_subcommand("render", "draw frames through the display pipeline (modality, VOI, palette) as PNG, "
                                     "or contact sheets of a file's frames or of folders");
    // Takes several inputs even without --montage; that case is turned down after parsing, with a
    // message that names the remedy.
    renderCommand->add_option("files", render.inputs, "the image file (with --montage: files and directories)")
        ->required();
    renderCommand->add_option("-o,--output", render.output, "the PNG (default: the file's name with .png)")
        ->type_name("OUT.png");
    CLI::Option* frameOption =
        renderCommand->add_option("--frame", frameText, "the frame to draw, from 1 (default 1)")->type_name("N");
    CLI::Option* allFlag =
        renderCommand->add_flag("--all", render.all, "every frame, to OUT-0001.png, OUT-0002.png ...");
    // Together with the exclusions on --montage below, this lets at most one of --frame, --all and
    // --montage through.
    frameOption->excludes(allFlag);
    CLI::Option* windowOption =
        renderCommand->add_option("--window", windowText, "this window instead of the file's")->type_name("C,W");
    CLI::Option* voiOption =
        renderCommand->add_option("--voi", voiText, "the file's Nth window (from 1)")->type_name("N");
    CLI::Option* voiLutOption =
        renderCommand->add_option("--voi-lut", voiLutText, "the file's Nth VOI LUT (from 1)")->type_name("N");
    CLI::Option* minMaxFlag =
        renderCommand->add_flag("--minmax", minMax, "the frame's minimum and maximum as the window");
    CLI::Option* sixteenFlag = renderCommand->add_flag(
        "--16-bit", render.render.sixteenBit, "16-bit grey of the modality values, no window; colour at 16 bits a sample");
    renderCommand->add_flag("--overlays", render.render.overlays, "draw the overlay planes (60xx,3000) in white");
    CLI::Option* sizeOption =
        renderCommand->add_option("--size", sizeText, "fit each picture (or sheet cell) inside W x H, aspect kept")
            ->type_name("W[xH]");
    CLI::Option* montageOption =
        renderCommand
            ->add_option("--montage", montageText,
                         "a contact sheet this many cells wide: the file's frames, or the middle frame of every "
                         "image file under the directories")
            ->type_name("COLUMNS");
    montageOption->excludes(frameOption)->excludes(allFlag);
    CLI::Option* renderJobsOption =
        renderCommand->add_option("-j,--jobs", renderJobsText, "threads drawing frames or files (default: the number of cores)")
            ->type_name("N");
    // Each of these four lines names the options that come after it, which covers all ten pairs of
    // the five: 4 + 3 + 2 + 1. A sixth way to choose the grey values has to be added to every
    // line.
    windowOption->excludes(voiOption)->excludes(voiLutOption)->excludes(minMaxFlag)->excludes(sixteenFlag);
    voiOption->excludes(voiLutOption)->excludes(minMaxFlag)->excludes(sixteenFlag);
    voiLutOption->excludes(minMaxFlag)->excludes(sixteenFlag);
    minMaxFlag->excludes(sixteenFlag);

    CLI::App* versionCommand = app.add_subcommand("version", "print the version and exit");

    // A first argument that is no option names a command: one line for a
    // name that is none (CLI11 would say a subcommand is required).
    if (argc >= 2 && argv[1][0] != '-') {
        // This runs before app.parse, so it sees the bare first argument. Anything that starts
        // with '-' is left to CLI11, --help and --version among them.
        try {
            // Called only for the exception it throws on an unknown name; the result is not
            // needed.
            app.get_subcommand(argv[1]);
        } catch (const CLI::OptionNotFound&) {
            std::string commands;
            // The filter that accepts everything is needed: without one, get_subcommands gives the
            // commands already parsed, and there are none yet.
            for (const CLI::App* command : app.get_subcommands([](const CLI::App*) { return true; })) {
                commands += (commands.empty() ? "" : ", ") + command->get_name();
            }
            // The argument is echoed to the terminal, so control characters in it are made visible
            // first.
            std::cerr << "kalep: unknown command \"" << kalep_tool::escapeControls(argv[1]) << "\" (commands: "
                      << commands << "; kalep --help for more)\n";
            return usageError;
        }
    }

    try {
        app.parse(argc, argv);
        // A command tests as true when it was the one given on the command line.
        if (*dumpCommand) {
            if (widthOption->count() > 0) {
                // The count test leaves the default alone when the option is absent. An option
                // given with an empty text still gets here and is refused, as it holds no digits.
                dump.width = wholeNumber<std::size_t>("--width", widthText, 1);
            }
            if (thresholdOption->count() > 0) {
                // 0 is allowed here, unlike for --width.
                dump.bulkDataThreshold = wholeNumber<long long>("--bulk-data-threshold", thresholdText, 0);
            }
        }
        if (*convCommand) {
            if (transferSyntaxOption->count() > 0) {
                conv.transferSyntaxUid = kalep_tool::parseTransferSyntax(transferSyntaxText, conv.transcode);
            } else if (implicitVR == explicitVR) {
                // Both flags at once were already refused by their exclusion, so equal values here
                // mean that neither was given.
                throw CLI::ValidationError("conv", "give --implicit, --explicit or --transfer-syntax");
            }
            if (convJobsOption->count() > 0) {
                // Without a transfer syntax there are no frames to transcode, so -j is refused and
                // not silently ignored.
                if (transferSyntaxOption->count() == 0) {
                    throw CLI::ValidationError("conv", "-j is for --transfer-syntax");
                }
                conv.transcode.threads = wholeNumber<unsigned>("--jobs", convJobsText, 1);
            }
            // The two are equal in both valid cases: in place without an output, or an output
            // without --in-place. They differ when both or neither are given, and inPlace then
            // tells which message fits.
            if (conv.inPlace != conv.output.empty()) {
                throw CLI::ValidationError("conv", conv.inPlace ? "no output file with --in-place"
                                                                : "an output file, or --in-place, is needed");
            }
        }
        if (*scanCommand) {
            if (jobsOption->count() > 0) {
                scan.jobs = wholeNumber<unsigned>("--jobs", jobsText, 1);
            }
            for (const std::string& list : fieldLists) {
                const auto fields = kalep_tool::parseFields(list);
                // The lists of repeated --fields are joined in the order given; a field named
                // twice stays twice.
                scan.fields.insert(scan.fields.end(), fields.begin(), fields.end());
            }
            // Without --shard, the index and count keep the defaults of ScanOptions.
            if (!shard.empty()) {
                kalep_tool::parseShard(shard, scan.shardIndex, scan.shardCount);
            }
            if (inflateLimitOption->count() > 0) {
                scan.inflateLimit = wholeNumber<std::uint64_t>("--inflate-limit", inflateLimitText, 0);
            }
        }
        if (*renderCommand) {
            if (sizeOption->count() > 0) {
                kalep_tool::parseSize(sizeText, render.width, render.height);
            }
            if (montageOption->count() > 0) {
                render.montageColumns = wholeNumber<std::uint32_t>("--montage", montageText, 1);
            }
            if (renderJobsOption->count() > 0) {
                render.jobs = wholeNumber<unsigned>("--jobs", renderJobsText, 1);
            }
            // This waits until after parsing because it depends on the number of inputs and on
            // another option together.
            if (render.inputs.size() > 1 && montageOption->count() == 0) {
                throw CLI::ValidationError("render", "several inputs make a contact sheet: give --montage COLUMNS");
            }
            if (frameOption->count() > 0) {
                // The frame is passed on counted from 1, as the user gave it, unlike the window
                // and LUT indexes below.
                render.frame = wholeNumber<std::uint32_t>("--frame", frameText, 1);
            }
            // The exclusions let at most one of these choices through, so the order of the
            // branches gives none of them precedence. With none given, voi keeps its default.
            if (windowOption->count() > 0) {
                render.render.voi = kalep::VoiChoice::Explicit;
                kalep_tool::parseWindow(windowText, render.render.center, render.render.width);
            } else if (voiOption->count() > 0) {
                render.render.voi = kalep::VoiChoice::Window;
                // The user counts from 1 and the index from 0, so --voi 1 gives 0. The minimum of
                // 1 matters: 0 - 1 would wrap round to the largest unsigned number.
                render.render.windowIndex = wholeNumber<std::uint32_t>("--voi", voiText, 1) - 1;
            } else if (voiLutOption->count() > 0) {
                render.render.voi = kalep::VoiChoice::Lut;
                // Counted from 1 on the command line as well, with the same minimum to keep the
                // subtraction from wrapping.
                render.render.lutIndex = wholeNumber<std::uint32_t>("--voi-lut", voiLutText, 1) - 1;
            } else if (minMax) {
                render.render.voi = kalep::VoiChoice::MinMax;
            }
        }
    } catch (const CLI::ParseError& error) {
        // Usage errors quote the arguments, which may be file names.
        std::ostringstream out;
        // app.exit writes into strings here and not straight to the terminal, so that the error
        // text can be escaped before it is shown.
        std::ostringstream err;
        // --help and --version arrive here as well, since CLI11 reports them as exceptions; their
        // text goes to out and their status is 0.
        const int status = app.exit(error, out, err);
        std::cout << out.str();
        // escapeLines and not escapeControls, because these messages can span several lines and
        // their line ends should stay.
        std::cerr << kalep_tool::escapeLines(err.str());
        // CLI11 has a different code for each kind of error; they all become the one status for
        // usage errors.
        return status == 0 ? 0 : usageError;
    } catch (const std::invalid_argument& error) {
        // wholeNumber's sentences end up here. They do not quote the text given, but the message
        // is escaped all the same, on one line.
        std::cerr << "kalep: " << kalep_tool::escapeControls(error.what()) << '\n';
        return usageError;
    }

    try {
        if (*versionCommand) {
            std::cout << "kalep " KALEP_VERSION "\n";
            return 0;
        }
        if (*dumpCommand) {
            if (all) {
                // --all wins over --width when both are given. The minimum of 1 for --width means
                // that a user cannot ask for 0 directly.
                dump.width = 0;
            }
            // Escape sequences in the output would make the JSON unreadable to a parser, so --json
            // rules out both colour and picture, even on a terminal.
            dump.colour = !dump.json && useColour();
            // NO_COLOR has no say here: it turns off the colour of the tree but not the thumbnail.
            dump.picture = !dump.json && !noPicture && ::isatty(STDOUT_FILENO) == 1;
            return kalep_tool::runDump(dump, std::cout, std::cerr);
        }
        if (*convCommand) {
            // explicitVR need not be passed on: without a transfer syntax, the check after parsing
            // made sure that exactly one of the two flags is set, so false means explicit.
            conv.implicitVR = implicitVR;
            return kalep_tool::runConv(conv, std::cerr);
        }
        if (*anonCommand) {
            for (std::size_t i = 0; i < sizeof anonFlags / sizeof anonFlags[0]; ++i) {
                // Options that were not chosen are set too, to false, so the profile follows the
                // flags for every row of the table.
                anon.profile.set(anonFlags[i].option, anonChosen[i]);
            }
            if (anonJobsOption->count() > 0) {
                anon.jobs = wholeNumber<unsigned>("--jobs", anonJobsText, 1);
            }
            // Decided by standard error and not standard output, so progress stays on when the
            // output is sent to a file or a pipe, and is off when the messages themselves are
            // redirected.
            anon.progress = ::isatty(STDERR_FILENO) == 1;
            return kalep_tool::runAnon(anon, std::cout, std::cerr);
        }
        if (*renderCommand) {
            render.progress = ::isatty(STDERR_FILENO) == 1;
            return kalep_tool::runRender(render, std::cerr);
        }
        // One command is required and the others have returned by now, so this is scan. A new
        // command needs its own branch above, or it would run as scan.
        scan.progress = ::isatty(STDERR_FILENO) == 1;
        return kalep_tool::runScan(scan, std::cout, std::cerr);
    } catch (const std::exception& error) {
        // The message may contain a file name or text from a file, so it is escaped before it
        // reaches the terminal.
        std::cerr << "kalep: " << kalep_tool::escapeControls(error.what()) << '\n';
        return 1;
    }
}
