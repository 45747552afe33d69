// kalep anon: the files in worker processes, the names and the report in
// the parent, in the order of the inputs.

#include "AnonCommand.h"

#include "FileType.h"
#include "JsonText.h"
#include "KeyFile.h"
#include "PatientMap.h"
#include "Replacement.h"
#include "Text.h"
#include "Values.h"

#include "kalep/io/Write.h"
#include "kalep/kalep.h"
#include "kalep/deid/SafePrivate.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>
#include <set>
#include <utility>
#include <stdexcept>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kalep_tool {

namespace {

// De-identifies a list of DICOM files into an output directory. runAnon checks the options and
// loads the key, the map and the report before any input is touched; runWorkers then spreads the
// inputs over forked processes, or handles them in this one. Each input becomes a finished
// temporary file plus a FileResult, which a worker sends to the parent through a pipe. In the
// parent, the Collector takes the results in input order, flushes a batch to disk, renames its
// files and only then reports them. A failing input becomes a result with an error text, so the
// other inputs still run.
const char* const explicitLittleEndian = "1.2.840.10008.1.2.1";
// What a worker did with one input. A written file waits under its
// temporary name until the parent gives it the output name.
struct FileResult {
    std::string output;     // the output's name; empty on error
    std::string temporary;  // the complete file, not yet named
    std::string error;      // empty unless the input failed
    std::string actions;    // the report's "actions" array, as JSON
    std::string counts;     // the report's "counts" object, as JSON
};

struct Context {
    // Held by reference, so the options must outlive the context. Everything here is filled in
    // before the workers are forked, and each worker reads its own copy of it.
    const AnonOptions& options;
    kalep::DeidentifyOptions deidentify;
};

// The element's value as the de-identification reads it (the classic display
// text: a text value up to its first 0x00), without trailing padding; ""
// when absent.
std::string trimmedValue(const kalep::DataSet& data, std::uint16_t group, std::uint16_t element) {
    const kalep::DataElement* found = data.find(kalep::Tag(group, element));
    if (found == nullptr) {
        return std::string();
    }
    // The core gives a text value decoded and a binary one typed; the
    // classic display text is what deidentify itself compares.
    std::string text = static_cast<const kalep::ElementBase&>(*found).getString();
    // DICOM pads values to an even length, text with a space and a UID with a zero byte, so both
    // are removed before values are compared or used in a name.
    while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) {
        text.pop_back();
    }
    return text;
}

// The mode an ordinary new file would get: a mask of 022 gives 0644. The mask can only be read by
// setting it, so it is put back at once.
mode_t newFileMode() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

// Writes bytes to a new hidden temporary file in directory; returns its
// path. Nothing is left behind on failure. The parent flushes the files of
// a batch to disk at once (syncfs) before it names them.
std::string writeTemporary(const std::string& directory, const std::vector<std::uint8_t>& bytes) {
    // The temporary file lies in the output directory itself, so the later rename stays within one
    // file system and replaces the name in one step. mkstemp writes the name it chose into this
    // string.
    std::string pattern = (std::filesystem::path(directory) / ".kalep-anon-XXXXXX").string();
    const int fd = ::mkstemp(&pattern[0]);
    if (fd < 0) {
        throw std::runtime_error(std::string("cannot create a file in the output directory: ") + std::strerror(errno));
    }
    // mkstemp creates the file readable by its owner only, so the usual mode has to be set
    // explicitly.
    bool written = ::fchmod(fd, newFileMode()) == 0;
    std::size_t done = 0;
    while (written && done < bytes.size()) {
        // A write may take only part of the bytes, so the loop goes on from the count reached so
        // far. An interrupted call is repeated.
        const ssize_t count = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (count < 0 && errno == EINTR) continue;
        // A count of zero is treated as a failure too, otherwise the loop could run forever
        // without progress.
        written = count > 0;
        done += written ? static_cast<std::size_t>(count) : 0;
    }
    // Saved here because close and unlink may change errno before the message is made.
    const int error = errno;
    // close stands first in the condition so that the descriptor is closed even when writing has
    // already failed.
    written = ::close(fd) == 0 && written;
    if (!written) {
        ::unlink(pattern.c_str());
        throw std::runtime_error(std::string("cannot write the output: ") + std::strerror(error));
    }
    return pattern;
}

std::string tagText(std::uint16_t group, std::uint16_t element) {
    // The text is eleven characters and a terminator, as in (0010,0010), so it fits.
    char text[16];
    std::snprintf(text, sizeof text, "(%04X,%04X)", group, element);
    return text;
}

// One object per record, in the report's order. The tag, the rule code and the action name are put
// in without escaping, unlike the paths and messages that emit passes through jsonString.
std::string actionsJson(const kalep::DeidentifyReport& report) {
    std::string json = "[";
    for (std::size_t i = 0; i < report.records.size(); ++i) {
        const kalep::DeidentifyRecord& record = report.records[i];
        // An empty code means the record has no rule to name, and the report then shows null
        // instead of an empty string.
        const char* rule = kalep::profileActionCode(record.rule);
        json += i > 0 ? "," : "";
        json += "{\"tag\":\"" + tagText(record.group, record.element) + "\",\"depth\":" + std::to_string(record.depth) +
                ",\"rule\":" + (*rule ? "\"" + std::string(rule) + "\"" : std::string("null")) + ",\"action\":\"" +
                kalep::deidActionName(record.taken) + "\"}";
    }
    return json + "]";
}

// Lists every action, those with a count of 0 included, so each report line has the same keys. The
// enum's value is the index into the counts, so the values must run from 0 without gaps.
std::string countsJson(const kalep::DeidentifyReport& report) {
    std::string json = "{";
    for (std::size_t i = 0; i < kalep::kDeidActionCount; ++i) {
        json += i > 0 ? "," : "";
        json += "\"" + std::string(kalep::deidActionName(static_cast<kalep::DeidAction>(i))) +
                "\":" + std::to_string(report.counts[i]);
    }
    return json + "}";
}

// De-identifies one input into a temporary file in the output directory.
FileResult anonymizeOne(const std::string& input, const Context& context) {
    const AnonOptions& options = context.options;
    requireRegularFile(input);
    // A full read: every value is in memory, none is read from the input
    // while the output is written.
    ReadDataSet read = readDataSet(input, false);
    kalep::DataSet& data = read.data;
    // Checked before any work is done, because the output's name is made from the UID that
    // replaces this one.
    if (trimmedValue(data, 0x0008, 0x0018).empty()) {
        throw std::runtime_error("the file has no SOP Instance UID");
    }
    if (!options.allowBurnedIn) {
        // The data set's own SOP Class UID is preferred, and the file header's is used only when
        // the element is absent.
        const std::string sopClass = data.contains(kalep::Tag(0x0008, 0x0016)) ? trimmedValue(data, 0x0008, 0x0016)
                                                                               : data.meta().mediaStorageSopClassUid;
        // Must run before deidentify, so that it judges the values the input came with. Whether
        // the element is present is passed separately, because an empty value and an absent one
        // both give an empty text.
        const std::string refusal = burnedInRefusal(trimmedValue(data, 0x0028, 0x0301),
                                                    data.contains(kalep::Tag(0x0028, 0x0301)), sopClass);
        if (!refusal.empty()) {
            throw std::runtime_error(refusal);
        }
    }
    const kalep::DeidentifyReport report = kalep::deidentify(data, context.deidentify);

    // The name comes from the new UID only: digits and dots.
    const std::string uid = trimmedValue(data, 0x0008, 0x0018);
    // Only digits and dots may enter the path, so no separator can lead out of the output
    // directory. 64 characters is the longest UID that DICOM allows.
    if (uid.empty() || uid.size() > 64 || uid.find_first_not_of("0123456789.") != std::string::npos) {
        throw std::runtime_error("the new SOP Instance UID is no plain UID");
    }
    FileResult result;
    result.output = (std::filesystem::path(options.outputDirectory) / (uid + ".dcm")).string();
    std::error_code error;
    // Compares the files themselves and not the spelling of the paths, so links are noticed. If
    // the output does not exist yet, this overload gives false and does not throw.
    if (std::filesystem::equivalent(input, result.output, error)) {
        throw std::runtime_error("the output would replace the input");
    }

    kalep::FileWriter writer;
    writer.setImplementationClassUid(kalep::kalepImplementationClassUid);
    writer.setImplementationVersionName(kalep::kalepImplementationVersionName().c_str());
    writer.setImplicitVR(0);
    // Encapsulated pixel data keeps its syntax; everything else becomes
    // explicit VR little endian.
    const std::string& source = data.meta().transferSyntaxUid;
    // Compressed fragments are copied as they are, so the file must go on naming the syntax they
    // were compressed with. This writer only changes how the elements are encoded.
    writer.setTransferSyntaxUid(holdsEncapsulatedPixelData(data) ? source.c_str() : explicitLittleEndian);
    std::vector<std::uint8_t> bytes;
    writer.write(data, bytes);
    result.actions = actionsJson(report);
    result.counts = countsJson(report);
    // The last step that can fail: any error before it leaves no temporary file, and
    // writeTemporary removes its own.
    result.temporary = writeTemporary(options.outputDirectory, bytes);
    return result;
}

// Turns every exception into a result, so one bad input ends neither the worker nor the run. The
// empty array and object are needed because the report inserts these two texts as JSON without
// quoting them.
FileResult processOne(const std::string& input, const Context& context) {
    try {
        return anonymizeOne(input, context);
    } catch (...) {
        FileResult failed;
        failed.error = messageOf(std::current_exception());
        failed.actions = "[]";
        failed.counts = "{}";
        return failed;
    }
}

// A result on a worker's pipe: each field as its length, ':', its bytes.
std::string encodeResult(const FileResult& result) {
    std::string text;
    // The order of the fields is the format: decodeResult must read them in exactly this order. A
    // field "a.dcm" travels as 5:a.dcm and an empty one as 0:, so a field may hold any bytes,
    // colons and line breaks included.
    for (const std::string* field : {&result.output, &result.temporary, &result.error, &result.actions, &result.counts}) {
        text += std::to_string(field->size()) + ":" + *field;
    }
    return text;
}

// Reads one field as encodeResult writes it. Returns false when the stream ends early or does not
// start with digits and a colon.
bool readField(std::FILE* stream, std::string& field) {
    std::size_t length = 0;
    int c;
    int digits = 0;
    // At most twelve digits are accepted, which keeps the length from overflowing. The character
    // that ends the loop is already consumed and has to be the colon.
    while ((c = std::fgetc(stream)) != EOF && c >= '0' && c <= '9' && digits < 12) {
        length = length * 10 + static_cast<std::size_t>(c - '0');
        ++digits;
    }
    if (c != ':' || digits == 0) {
        return false;
    }
    field.resize(length);
    // An empty field needs no read; otherwise a short read means that the worker stopped in the
    // middle of the record.
    return length == 0 || std::fread(&field[0], 1, length, stream) == length;
}

bool decodeResult(std::FILE* stream, FileResult& result) {
    // The stream is null when fdopen failed. The conditions stop at the first field that fails, so
    // on false the result may be half filled and must not be used.
    return stream != nullptr && readField(stream, result.output) && readField(stream, result.temporary) &&
           readField(stream, result.error) && readField(stream, result.actions) && readField(stream, result.counts);
}

// A counter line redrawn in place, at most about five times a second. When disabled, neither
// method writes anything.
class Progress {
public:
    Progress(std::ostream& err, bool enabled, std::size_t total) : err(err), enabled(enabled), total(total) {}

    void update(std::size_t done, std::size_t errors, bool last = false) {
        if (!enabled) return;
        const auto now = std::chrono::steady_clock::now();
        // The last update skips the time limit, so the final numbers are shown and the line is
        // ended.
        if (!last && now - shown < std::chrono::milliseconds(200)) return;
        shown = now;
        char line[96];
        // The carriage return goes back to the start of the line, and ESC [K clears what a longer
        // earlier line left behind.
        std::snprintf(line, sizeof line, "\r%zu/%zu files, %zu errors\x1b[K", done, total, errors);
        err << line << (last ? "\n" : "");
        err.flush();
    }

    // Clears the progress line before a message.
    void clear() {
        if (enabled) err << "\r\x1b[K";
    }

private:
    std::ostream& err;
    bool enabled;
    std::size_t total;
    std::chrono::steady_clock::time_point shown{};
};

// Names the outputs, prints the lines and writes the report, in input order.
// Results wait in batches: the files of a batch are flushed to disk
// together, then named, so that a name never points at a file that a crash
// could leave incomplete, at the cost of one flush per batch.
class Collector {
public:
    // The streams and the report are borrowed and must outlive the collector; the report is null
    // when none was asked for.
    Collector(std::ostream& out, std::ostream& err, Replacement* report, const std::string& directory,
              std::size_t total, bool progress)
        : out(out), err(err), report(report), directory(directory), progress(err, progress, total) {}

    // Must be called in input order: it decides the order of the output lines, and which of two
    // inputs with the same new UID keeps its name.
    void take(const std::string& input, FileResult result) {
        pending.emplace_back(input, std::move(result));
        if (pending.size() >= batchSize) {
            flush();
        }
    }

    // Counts only the results already flushed, so it is complete only after finish.
    std::size_t failures() const { return errors; }
    void finish() {
        flush();
        progress.update(done, errors, true);
    }

private:
    static constexpr std::size_t batchSize = 256;

    // Handles the waiting batch in a fixed order: sync the contents, rename the files, report
    // them, then sync the directory. Renaming before the sync would allow a name to point at
    // incomplete data after a crash.
    void flush() {
        // A batch that is empty or holds nothing but failures has no file to protect, so the
        // costly sync is left out.
        const bool anyWritten = std::any_of(pending.begin(), pending.end(),
                                            [](const auto& entry) { return entry.second.error.empty(); });
        const int fd = anyWritten ? ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
        // syncfs flushes the whole file system that holds the directory, which covers all the
        // batch's files with one call.
        const bool synced = fd >= 0 && ::syncfs(fd) == 0;
        for (auto& entry : pending) {
            FileResult& result = entry.second;
            // Without a successful sync none of the batch's files may be named, so each is deleted
            // and its input reported as failed.
            if (result.error.empty() && !synced) {
                ::unlink(result.temporary.c_str());
                fail(result, "cannot flush the output to disk");
            }
            if (result.error.empty()) {
                // Naming can itself turn the result into a failure, so it must come before the
                // result is reported.
                name(result);
            }
            emit(entry.first, result);
        }
        if (fd >= 0) {
            ::fsync(fd);  // the new names
            ::close(fd);
        }
        pending.clear();
    }

    void emit(const std::string& input, const FileResult& result) {
        if (result.error.empty()) {
            // One line per file, with input and output separated by a tab. Control characters are
            // escaped, so a tab or line break within a name cannot split the line.
            out << escapeControls(input) << '\t' << escapeControls(result.output) << '\n';
        } else {
            progress.clear();
            err << "kalep anon: " << escapeControls(input) << ": " << escapeControls(result.error) << '\n';
            ++errors;
        }
        if (report != nullptr) {
            // One JSON object per line. The actions and counts are JSON already and go in as they
            // are, while names and messages are quoted by jsonString.
            const std::string line = "{\"input\":" + jsonString(input) + ",\"output\":" +
                                     (result.error.empty() ? jsonString(result.output) : "null") + ",\"error\":" +
                                     (result.error.empty() ? "null" : jsonString(result.error)) +
                                     ",\"actions\":" + result.actions + ",\"counts\":" + result.counts + "}\n";
            report->write(reinterpret_cast<const std::uint8_t*>(line.data()), line.size());
        }
        progress.update(++done, errors);
    }

    // Turns a written result into a failed one. The output's name stays in it, but emit shows the
    // name only when there is no error.
    static void fail(FileResult& result, const std::string& error) {
        result.error = error;
        result.actions = "[]";
        result.counts = "{}";
    }

    // Gives the temporary file its name, unless an earlier input of this
    // run already has that name (the same SOP Instance UID twice).
    void name(FileResult& result) {
        // The set holds the names taken during this run only. A file left by an earlier run is not
        // in it, and the rename replaces that file.
        if (!named.insert(result.output).second) {
            ::unlink(result.temporary.c_str());
            fail(result, "an earlier input has the same SOP Instance UID; its output " + result.output + " stays");
        } else if (::rename(result.temporary.c_str(), result.output.c_str()) != 0) {
            // Kept before unlink, which may change errno.
            const int error = errno;
            ::unlink(result.temporary.c_str());
            fail(result, "cannot name the output " + result.output + ": " + std::strerror(error));
        }
    }

    std::ostream& out;
    std::ostream& err;
    Replacement* report;
    std::string directory;
    Progress progress;
    std::vector<std::pair<std::string, FileResult>> pending;
    std::set<std::string> named;
    std::size_t done = 0;
    std::size_t errors = 0;
};

// Hands each input's result to the collector in input order, whichever process made it. Failures
// to start the workers are thrown; a worker that dies later only costs its own remaining inputs.
void runWorkers(const AnonOptions& options, const Context& context, Collector& collector, std::ostream& out) {
    const std::size_t total = options.inputs.size();
    // At least one worker when there is an input, and never more workers than inputs: 8 jobs for 3
    // files give 3, and 0 jobs count as 1. Without inputs the result is 0, and the loop below does
    // nothing.
    const unsigned workers = static_cast<unsigned>(std::min<std::size_t>(std::max(options.jobs, 1u), total));
    if (workers <= 1) {
        for (const std::string& input : options.inputs) {
            collector.take(input, processOne(input, context));
        }
        return;
    }
    // Worker k takes inputs k, k + workers, ...; the parent reads the
    // workers' pipes in turn, so the results come back in input order.
    out.flush();
    // Index k in both lists belongs to worker k, which the reading loop relies on.
    std::vector<std::FILE*> pipes;
    std::vector<pid_t> children;
    for (unsigned k = 0; k < workers; ++k) {
        int ends[2];
        if (::pipe(ends) != 0) {
            throw std::runtime_error("cannot create a pipe for a worker");
        }
        const pid_t child = ::fork();
        if (child < 0) {
            throw std::runtime_error("cannot start a worker process");
        }
        if (child == 0) {
            ::close(ends[0]);
            // The child inherits the parent's read ends of the earlier workers' pipes and has no
            // use for them. Left open, they would keep those pipes readable even after the parent
            // is gone.
            for (std::FILE* stream : pipes) {
                std::fclose(stream);
            }
            std::FILE* stream = ::fdopen(ends[1], "w");
            for (std::size_t i = k; i < total; i += workers) {
                const std::string record = encodeResult(processOne(options.inputs[i], context));
                // Flushed after each record, so the parent gets a result as soon as it is ready
                // and the records completed before a crash are not lost.
                if (stream == nullptr || std::fwrite(record.data(), 1, record.size(), stream) != record.size() ||
                    std::fflush(stream) != 0) {
                    ::_exit(1);
                }
            }
            ::_exit(stream != nullptr && std::fclose(stream) == 0 ? 0 : 1);
        }
        ::close(ends[1]);
        // The parent has closed its copy of the write end by now, so the stream ends when the
        // worker does, and workers forked later do not inherit it.
        pipes.push_back(::fdopen(ends[0], "r"));
        children.push_back(child);
    }
    for (std::size_t i = 0; i < total; ++i) {
        FileResult result;
        // The remainder picks the worker that was given input i: with 3 workers, worker 1 has
        // inputs 1, 4 and 7, and its third record is input 7. A worker that is ahead waits once
        // its pipe is full.
        if (!decodeResult(pipes[i % workers], result)) {
            // A failed decode may have filled some of the fields, so the result starts afresh. The
            // dead worker's other inputs arrive here in turn and fail the same way.
            result = FileResult();
            result.error = "the worker process de-identifying this file ended unexpectedly";
            result.actions = "[]";
            result.counts = "{}";
        }
        collector.take(options.inputs[i], std::move(result));
    }
    for (std::size_t k = 0; k < workers; ++k) {
        // The read end is closed before the wait, so a worker still writing gets an error instead
        // of blocking forever on a full pipe.
        if (pipes[k] != nullptr) {
            std::fclose(pipes[k]);
        }
        int status = 0;
        ::waitpid(children[k], &status, 0);
    }
}

// The report replaces the file at its path when it is complete: that file
// must not be an input, the key or the map.
void refuseReportOverInputs(const AnonOptions& options) {
    struct stat report {};
    if (::stat(options.reportFile.c_str(), &report) != 0) {
        return;  // a new file
    }
    // Compares device and inode, so another spelling of the path or a link to the same file is
    // recognised. An option that was not given is an empty path and matches nothing.
    auto same = [&report](const std::string& path) {
        struct stat other {};
        return !path.empty() && ::stat(path.c_str(), &other) == 0 && other.st_dev == report.st_dev &&
               other.st_ino == report.st_ino;
    };
    if (same(options.keyFile) || same(options.mapFile)) {
        throw std::runtime_error("the report " + options.reportFile + " would replace the key or the map");
    }
    for (const std::string& input : options.inputs) {
        if (same(input)) {
            throw std::runtime_error("the report " + options.reportFile + " would replace the input " + input);
        }
    }
}

}  // namespace

// Returns the reason for refusing the file, or an empty text when it may be processed. The
// annotation decides if it has a value; only when it is absent or empty does the kind of image
// count. The value is expected without padding, since it is compared exactly.
std::string burnedInRefusal(const std::string& burnedInAnnotation, bool present, const std::string& sopClassUid) {
    static const char* const suffix =
        ": the pixel data may show identifying text, and cleaning pixel data (the Clean Pixel Data option) is not "
        "done; refused without --allow-burned-in";
    if (present && burnedInAnnotation == "YES") {
        return std::string("Burned In Annotation is YES") + suffix;
    }
    // Any other value, such as NO, is taken as the file's own statement, and the SOP class is not
    // looked at.
    if (present && !burnedInAnnotation.empty()) {
        return "";
    }
    struct KnownClass {
        const char* uid;
        const char* name;
    };
    // Compared as whole UIDs, so the entry ending in 1.7 does not cover 1.7.1 to 1.7.4, and each
    // of them is listed itself.
    static const KnownClass classes[] = {
        {"1.2.840.10008.5.1.4.1.1.7", "Secondary Capture Image"},
        {"1.2.840.10008.5.1.4.1.1.7.1", "Multi-frame Single Bit Secondary Capture Image"},
        {"1.2.840.10008.5.1.4.1.1.7.2", "Multi-frame Grayscale Byte Secondary Capture Image"},
        {"1.2.840.10008.5.1.4.1.1.7.3", "Multi-frame Grayscale Word Secondary Capture Image"},
        {"1.2.840.10008.5.1.4.1.1.7.4", "Multi-frame True Color Secondary Capture Image"},
        {"1.2.840.10008.5.1.4.1.1.6", "Ultrasound Image (retired)"},
        {"1.2.840.10008.5.1.4.1.1.6.1", "Ultrasound Image"},
        {"1.2.840.10008.5.1.4.1.1.3", "Ultrasound Multi-frame Image (retired)"},
        {"1.2.840.10008.5.1.4.1.1.3.1", "Ultrasound Multi-frame Image"},
        {"1.2.840.10008.5.1.4.1.1.12.1", "X-Ray Angiographic Image"},
        {"1.2.840.10008.5.1.4.1.1.12.2", "X-Ray Radiofluoroscopic Image"},
    };
    for (const KnownClass& known : classes) {
        if (sopClassUid == known.uid) {
            return std::string("Burned In Annotation is ") + (present ? "empty" : "absent") + " and " + known.name +
                   " instances often have text burned into their pixels" + suffix;
        }
    }
    // Any other class passes even though the file says nothing about burned in text.
    return "";
}

// Returns 2 when the setup fails and no input was processed, 1 when an input failed or the run
// broke off, and 0 when every input has its output.
int runAnon(const AnonOptions& options, std::ostream& out, std::ostream& err) {
    Context context{options, {}};
    // Declared outside the try block because the collector keeps a plain pointer to it for the
    // whole run.
    std::unique_ptr<Replacement> report;
    try {
        kalep::checkProfileOptions(options.profile);
        std::error_code error;
        if (!std::filesystem::is_directory(options.outputDirectory, error)) {
            throw std::runtime_error("the output directory " + options.outputDirectory + " does not exist");
        }
        context.deidentify.profile = options.profile;
        if (options.profile.has(kalep::ProfileOption::RetainSafePrivate)) {
            context.deidentify.safePrivate = kalep::knownSafePrivateAttributes();
        }
        if (!options.mapFile.empty()) {
            context.deidentify.patients = readPatientMap(options.mapFile);
        }
        if (!options.reportFile.empty()) {
            // Must come before the Replacement is made for that path, so a wrong path is refused
            // while nothing has been started there.
            refuseReportOverInputs(options);
            report = std::make_unique<Replacement>(options.reportFile);
        }
        if (!options.keyFile.empty()) {
            // The key comes last in the setup: a wrong option, map or report path then stops the
            // run before directoryKey can make a new key file in the output directory.
            context.deidentify.key = readKeyFile(options.keyFile);
        } else {
            std::string path;
            bool made = false;
            context.deidentify.key = directoryKey(options.outputDirectory, path, made);
            // The notice goes to the error stream, so the output stream holds nothing but the
            // lines for finished files.
            err << "kalep anon: "
                << escapeControls(made ? "made a new random key in " + path +
                                             " (only you may read it; keep it to de-identify more files the same way)"
                                       : "the key in " + path + " is used")
                << '\n';
        }
    } catch (...) {
        err << "kalep anon: " << escapeControls(messageOf(std::current_exception())) << '\n';
        return 2;
    }
    Collector collector(out, err, report.get(), options.outputDirectory, options.inputs.size(), options.progress);
    try {
        runWorkers(options, context, collector, out);
        // finish flushes the last, partly filled batch, whose lines belong in the report, so it
        // must run before the commit.
        collector.finish();
        if (report) {
            // The report takes its place only when the run got through all inputs; inputs that
            // failed do not prevent it, as their errors are part of the report.
            report->commit();
        }
    } catch (...) {
        err << "kalep anon: " << escapeControls(messageOf(std::current_exception())) << '\n';
        return 1;
    }
    out.flush();
    return collector.failures() == 0 ? 0 : 1;
}

}  // namespace kalep_tool
