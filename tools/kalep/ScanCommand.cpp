// kalep scan.

#include "ScanCommand.h"

#include "FileType.h"
#include "JsonText.h"
#include "JsonWriter.h"
#include "Progress.h"
#include "Text.h"
#include "Values.h"

#include "kalep/kalep.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kalep_tool {

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

bool isHex(const std::string& text, std::size_t digits) {
    return text.size() == digits &&
           std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isxdigit(c) != 0; });
}

std::string strip(const std::string& text) {
    std::size_t start = 0;
    std::size_t end = text.size();
    while (start < end && (text[start] == ' ' || text[start] == '(')) ++start;
    while (end > start && (text[end - 1] == ' ' || text[end - 1] == ')')) --end;
    return text.substr(start, end - start);
}

// A record's first fields: the path, and its bytes when it is not UTF-8
// (the path itself is then written with \udcXX escapes).
Json recordOf(const std::string& path) {
    Json record = Json::object();
    record["path"] = path;
    if (!isValidUtf8(path)) {
        record["path_base64"] = base64Encode(reinterpret_cast<const std::uint8_t*>(path.data()), path.size());
    }
    return record;
}

// Where a reader error happened: the tag it was reading and the byte position.
struct ErrorPlace {
    std::uint16_t group;
    std::uint16_t element;
    std::uint64_t position;
};

std::optional<ErrorPlace> placeOf(const kalep::Error& error) {
    if (!error.tag()) {
        return std::nullopt;
    }
    return ErrorPlace{error.tag()->group(), error.tag()->element(), error.offset().value_or(0)};
}

// The record of a file that could not be read; a reader error also names
// the tag it was reading and the byte position.
ScanRecord errorRecord(const std::string& path, const std::string& message,
                       const std::optional<ErrorPlace>& place = std::nullopt) {
    Json record = recordOf(path);
    std::error_code error;
    const std::uintmax_t size = fs::file_size(path, error);
    if (!error) {
        record["size"] = size;
    }
    if (place) {
        record["error_tag"] = tagKey(place->group, place->element);
        record["error_position"] = place->position;
    }
    record["error"] = message;
    return {losslessJson(record), true};
}

// The record of an entry that is not read: what it is, and why.
ScanRecord skipRecord(const std::string& path, const std::string& kind, const std::string& message, Skip skip,
                      const std::uintmax_t* size = nullptr) {
    Json record = recordOf(path);
    if (size != nullptr) {
        record["size"] = *size;
    }
    record["kind"] = kind;
    record["message"] = message;
    return {losslessJson(record), false, skip};
}

std::string notReadMessage(const std::string& kind) {
    if (kind == "directory link") return "a symbolic link to a directory: not followed";
    if (kind == "broken link") return "a symbolic link to nothing: its target does not exist";
    return "a " + kind + ", not a regular file: not read";
}

// What a file is and how it starts: its type (empty for a regular file),
// its size and whether its first bytes look like DICOM; opened is false
// where it cannot be opened (the reader then reports why).
struct FileStart {
    bool opened = false;
    std::string type;
    std::uint64_t size = 0;
    bool dicom = true;
};

FileStart sniff(const std::string& path) {
    FileStart start;
    // Non-blocking, so that a FIFO put in the file's place cannot hold the
    // worker.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        return start;
    }
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        ::close(fd);
        return start;
    }
    start.opened = true;
    start.size = status.st_size < 0 ? 0 : static_cast<std::uint64_t>(status.st_size);
    if (!S_ISREG(status.st_mode)) {
        start.type = fileTypeName(status.st_mode);
    } else {
        unsigned char bytes[132];
        std::size_t count = 0;
        while (count < sizeof bytes) {
            const ssize_t got = ::read(fd, bytes + count, sizeof bytes - count);
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got <= 0) {
                break;
            }
            count += static_cast<std::size_t>(got);
        }
        start.dicom = startsLikeDicom(bytes, count, start.size);
    }
    ::close(fd);
    return start;
}

// Reads one line (without its end) from stream; false at the end of it.
bool readLine(std::FILE* stream, std::string& line) {
    line.clear();
    int c;
    while ((c = std::fgetc(stream)) != EOF) {
        if (c == '\n') {
            return true;
        }
        line += static_cast<char>(c);
    }
    return !line.empty();
}

}  // namespace

std::vector<FieldTag> parseFields(const std::string& text) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find(',', start);
        parts.push_back(strip(text.substr(start, end == std::string::npos ? std::string::npos : end - start)));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    std::vector<FieldTag> fields;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const std::string& part = parts[i];
        if (part.empty()) {
            continue;
        }
        if (isHex(part, 4) && i + 1 < parts.size() && isHex(parts[i + 1], 4)) {
            fields.push_back({static_cast<std::uint16_t>(std::stoul(part, nullptr, 16)),
                              static_cast<std::uint16_t>(std::stoul(parts[i + 1], nullptr, 16))});
            ++i;
        } else if (isHex(part, 8)) {
            const unsigned long tag = std::stoul(part, nullptr, 16);
            fields.push_back({static_cast<std::uint16_t>(tag >> 16), static_cast<std::uint16_t>(tag & 0xFFFF)});
        } else {
            std::uint16_t group = 0;
            std::uint16_t element = 0;
            if (!kalep::tagOfKeyword(part, group, element)) {
                throw std::invalid_argument("not a tag or keyword: \"" + escapeControls(part) + "\"");
            }
            fields.push_back({group, element});
        }
    }
    return fields;
}

void parseShard(const std::string& text, std::uint64_t& index, std::uint64_t& count) {
    const std::size_t slash = text.find('/');
    const auto digits = [](const std::string& part) {
        return !part.empty() && part.size() <= 18 &&
               std::all_of(part.begin(), part.end(), [](unsigned char c) { return std::isdigit(c) != 0; });
    };
    if (slash != std::string::npos && digits(text.substr(0, slash)) && digits(text.substr(slash + 1))) {
        index = std::stoull(text.substr(0, slash));
        count = std::stoull(text.substr(slash + 1));
        if (count > 0 && index < count) {
            return;
        }
        if (count > 0) {
            throw std::invalid_argument("--shard " + text + ": shares count from 0, so I must be less than N (" +
                                        std::to_string(count) + ")");
        }
    }
    throw std::invalid_argument("--shard wants I/N with 0 <= I < N, not \"" + escapeControls(text) + "\"");
}

std::uint64_t pathHash(const std::string& path) {
    std::uint64_t hash = 14695981039346656037ULL;
    for (const char c : path) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ULL;
    }
    return hash;
}

namespace {

// What a walked entry is: "" for a file to read (a regular file, or a link
// to one), else the kind of entry that is not read.
std::string entryKind(const fs::directory_entry& found, bool& directory) {
    directory = false;
    // The type the directory listing gave, where it did (no system call).
    std::error_code error;
    if (!found.is_symlink(error) && !error) {
        if (found.is_regular_file(error)) {
            return "";
        }
        if (found.is_directory(error)) {
            directory = true;
            return "";
        }
    }
    const fs::path& path = found.path();
    struct stat link {};
    if (::lstat(path.c_str(), &link) != 0) {
        return "";  // gone meanwhile: reading it reports that
    }
    struct stat target = link;
    if (S_ISLNK(link.st_mode) && ::stat(path.c_str(), &target) != 0) {
        return "broken link";
    }
    if (S_ISDIR(target.st_mode)) {
        directory = !S_ISLNK(link.st_mode);
        return directory ? "" : "directory link";
    }
    return fileTypeName(target.st_mode);
}

// Adds the entries below directory, sorted by name, walking into
// subdirectories (not into symbolic links to directories, which could
// loop). A directory that cannot be read is added itself, so that its
// record reports it instead of its files silently missing.
void walk(const fs::path& directory, std::vector<ScanEntry>& entries) {
    std::error_code error;
    std::vector<fs::directory_entry> names;
    fs::directory_iterator entry(directory, error);
    for (; !error && entry != fs::directory_iterator(); entry.increment(error)) {
        names.push_back(*entry);
    }
    if (error) {
        entries.push_back({directory.string(), ""});
        return;
    }
    std::sort(names.begin(), names.end(),
              [](const fs::directory_entry& a, const fs::directory_entry& b) { return a.path() < b.path(); });
    for (const fs::directory_entry& name : names) {
        bool isDirectory = false;
        std::string kind = entryKind(name, isDirectory);
        if (isDirectory) {
            walk(name.path(), entries);
        } else {
            entries.push_back({name.path().string(), std::move(kind)});
        }
    }
}

}  // namespace

std::vector<ScanEntry> listFiles(const std::vector<std::string>& paths) {
    std::vector<ScanEntry> entries;
    for (const std::string& path : paths) {
        struct stat status {};
        if (::stat(path.c_str(), &status) != 0) {
            entries.push_back({path, ""});  // missing: an error to report
        } else if (S_ISDIR(status.st_mode)) {
            walk(path, entries);
        } else {
            entries.push_back({path, fileTypeName(status.st_mode)});
        }
    }
    return entries;
}

bool startsLikeDicom(const unsigned char* bytes, std::size_t count, std::uint64_t size) {
    if (count >= 132 && std::memcmp(bytes + 128, "DICM", 4) == 0) {
        return true;
    }
    if (count < 8) {
        return false;
    }
    const auto plausibleGroup = [](unsigned group) { return group >= 0x0001 && group <= 0x7FFF; };
    const unsigned little = bytes[0] | bytes[1] << 8;
    const unsigned big = bytes[0] << 8 | bytes[1];
    // Explicit VR: two upper-case letters of a VR code after the tag.
    if (kalep::parseVR(static_cast<char>(bytes[4]), static_cast<char>(bytes[5]))) {
        return plausibleGroup(little) || plausibleGroup(big);
    }
    // Implicit VR (little endian only): an undefined length, or one that
    // fits in what follows the header.
    const std::uint32_t length = static_cast<std::uint32_t>(bytes[4]) | static_cast<std::uint32_t>(bytes[5]) << 8 |
                                 static_cast<std::uint32_t>(bytes[6]) << 16 |
                                 static_cast<std::uint32_t>(bytes[7]) << 24;
    return plausibleGroup(little) && (length == 0xFFFFFFFFu || (size >= 8 && length <= size - 8));
}

ScanRecord scanRecord(const ScanEntry& entry, const std::vector<FieldTag>& fields, std::uint64_t inflateLimit) {
    if (entry.kind.empty()) {
        return scanRecord(entry.path, fields, inflateLimit);
    }
    return skipRecord(entry.path, entry.kind, notReadMessage(entry.kind), Skip::NotRegular);
}

ScanRecord scanRecord(const std::string& path, const std::vector<FieldTag>& fields, std::uint64_t inflateLimit) {
    try {
        // One open tells the type, the size and how the file starts.
        const FileStart start = sniff(path);
        std::uintmax_t size = start.size;
        std::error_code error;
        if (start.opened ? start.type == "directory" : fs::is_directory(path, error)) {
            return errorRecord(path, "the directory cannot be read");
        }
        if (!start.type.empty()) {
            return skipRecord(path, start.type, notReadMessage(start.type), Skip::NotRegular);
        }
        if (!start.opened) {
            size = fs::file_size(path, error);
            if (error) {
                return errorRecord(path, error.message());
            }
        }
        if (!start.dicom) {
            return skipRecord(path, "not DICOM",
                              "neither a preamble with \"DICM\" nor a data set element at its start: not read",
                              Skip::NotDicom, &size);
        }
        // Read leniently: a damaged file's record has the fields read before
        // the damage, with the error; one that gave nothing is an error record.
        ReadDataSet read;
        try {
            read = readDataSet(path, true, true, inflateLimit);
        } catch (const kalep::Error& readError) {
            return errorRecord(path, messageOf(std::current_exception()), placeOf(readError));
        }
        const kalep::DataSet& data = read.data;
        const kalep::ReadIssue* const failure =
            !read.issues.empty() && read.issues.back().isError() ? &read.issues.back() : nullptr;
        if (failure != nullptr && data.empty() && data.meta().transferSyntaxUid.empty()) {
            std::optional<ErrorPlace> place;
            if (failure->hasTag) {
                place = ErrorPlace{failure->group, failure->element, failure->position};
            }
            return errorRecord(path, failure->message, place);
        }
        Json record = recordOf(path);
        record["size"] = size;
        const std::string& syntax = data.meta().transferSyntaxUid;
        record["transfer_syntax"] = syntax.empty() ? Json(nullptr) : Json(syntax);
        if (!fields.empty()) {
            JsonOptions options;
            options.sourcePath = path;
            Json attributes = Json::object();
            for (const FieldTag& field : fields) {
                if (const kalep::DataElement* element = data.find(kalep::Tag(field.group, field.element))) {
                    const std::string key = tagKey(field.group, field.element);
                    attributes[key] = attributeToJson(*element, options);
                }
            }
            record["attributes"] = std::move(attributes);
        }
        if (failure != nullptr) {
            if (failure->hasTag) {
                record["error_tag"] = tagKey(failure->group, failure->element);
                record["error_position"] = failure->position;
            }
            record["error"] = failure->message;
        }
        return {losslessJson(record), failure != nullptr};
    } catch (...) {
        return errorRecord(path, messageOf(std::current_exception()));
    }
}

int runScan(const ScanOptions& options, std::ostream& out, std::ostream& err) {
    std::vector<ScanEntry> files;
    for (ScanEntry& entry : listFiles(options.paths)) {
        if (pathHash(entry.path) % options.shardCount == options.shardIndex) {
            files.push_back(std::move(entry));
        }
    }
    Progress progress(err, options.progress, files.size());
    std::size_t errors = 0;
    std::size_t skipped = 0;
    const auto emit = [&](const ScanRecord& record, std::size_t done) {
        if (record.skip != Skip::NotDicom || options.all) {
            out << record.json << '\n';
        }
        errors += record.failed ? 1 : 0;
        skipped += record.skip != Skip::None ? 1 : 0;
        progress.update(done, errors, skipped);
    };

    const unsigned workers = static_cast<unsigned>(std::min<std::size_t>(std::max(options.jobs, 1u), files.size()));
    if (workers <= 1) {
        for (std::size_t i = 0; i < files.size(); ++i) {
            emit(scanRecord(files[i], options.fields, options.inflateLimit), i + 1);
        }
    } else {
        // Worker k reads files k, k + workers, ...; the records are merged
        // back in list order by reading the workers' pipes in turn. Each
        // line on a pipe is '0' (read), '1' (error), '2' (not DICOM) or '3'
        // (not a regular file), then the record.
        out.flush();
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
                for (std::FILE* stream : pipes) {
                    std::fclose(stream);
                }
                std::FILE* stream = ::fdopen(ends[1], "w");
                for (std::size_t i = k; i < files.size(); i += workers) {
                    const ScanRecord result = scanRecord(files[i], options.fields, options.inflateLimit);
                    const char outcome = result.failed                     ? '1'
                                         : result.skip == Skip::NotDicom   ? '2'
                                         : result.skip == Skip::NotRegular ? '3'
                                                                           : '0';
                    const std::string record = outcome + result.json + '\n';
                    if (stream == nullptr || std::fwrite(record.data(), 1, record.size(), stream) != record.size()) {
                        ::_exit(1);
                    }
                }
                ::_exit(stream != nullptr && std::fclose(stream) == 0 ? 0 : 1);
            }
            ::close(ends[1]);
            pipes.push_back(::fdopen(ends[0], "r"));
            children.push_back(child);
        }
        std::string line;
        for (std::size_t i = 0; i < files.size(); ++i) {
            std::FILE* stream = pipes[i % workers];
            if (stream != nullptr && readLine(stream, line) && line.size() > 1 && line[0] >= '0' && line[0] <= '3') {
                const Skip skip = line[0] == '2' ? Skip::NotDicom : line[0] == '3' ? Skip::NotRegular : Skip::None;
                emit({line.substr(1), line[0] == '1', skip}, i + 1);
            } else {
                emit(errorRecord(files[i].path, "the worker process reading this file ended unexpectedly"), i + 1);
            }
        }
        for (std::size_t k = 0; k < workers; ++k) {
            if (pipes[k] != nullptr) {
                std::fclose(pipes[k]);
            }
            int status = 0;
            ::waitpid(children[k], &status, 0);
        }
    }
    progress.update(files.size(), errors, skipped, true);
    out.flush();
    return errors == 0 ? 0 : 1;
}

}  // namespace kalep_tool
