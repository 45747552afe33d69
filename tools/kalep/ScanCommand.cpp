// kalep scan.

#include "ScanCommand.h"

#include "JsonWriter.h"
#include "Text.h"
#include "Values.h"

#include "kalep/kalep.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <memory>
#include <stdexcept>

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

// The record of a file that could not be read; a reader error also names
// the tag it was reading and the byte position.
ScanRecord errorRecord(const std::string& path, const std::string& message,
                       const kalep::Exception* exception = nullptr) {
    Json record = Json::object();
    record["path"] = path;
    std::error_code error;
    const std::uintmax_t size = fs::file_size(path, error);
    if (!error) {
        record["size"] = size;
    }
    if (exception != nullptr && exception->hasTag()) {
        record["error_tag"] = tagKey(exception->getGroup(), exception->getElement());
        record["error_position"] = exception->getPosition();
    }
    record["error"] = message;
    return {record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), true};
}

// The error a lenient read ended with, as a strict read would have thrown it.
kalep::Exception issueException(const kalep::ReadIssue& issue) {
    kalep::Exception error(issue.message);
    error.setPosition(issue.position);
    if (issue.hasTag) {
        error.setTag(issue.group, issue.element);
    }
    return error;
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

class Progress {
public:
    Progress(std::ostream& err, bool enabled, std::size_t total) : err(err), enabled(enabled), total(total) {}

    void update(std::size_t done, std::size_t errors, bool last = false) {
        if (!enabled) {
            return;
        }
        const auto now = std::chrono::steady_clock::now();
        if (!last && now - shown < std::chrono::milliseconds(200)) {
            return;
        }
        shown = now;
        const double seconds = std::chrono::duration<double>(now - start).count();
        const double rate = seconds > 0 ? static_cast<double>(done) / seconds : 0.0;
        char line[160];
        if (rate > 0 && done < total) {
            const auto left = static_cast<long long>(static_cast<double>(total - done) / rate);
            std::snprintf(line, sizeof line, "\r%zu/%zu files, %.0f files/s, %zu errors, ETA %lld:%02lld\x1b[K", done,
                          total, rate, errors, left / 60, left % 60);
        } else {
            std::snprintf(line, sizeof line, "\r%zu/%zu files, %.0f files/s, %zu errors\x1b[K", done, total, rate,
                          errors);
        }
        err << line;
        if (last) {
            err << '\n';
        }
        err.flush();
    }

private:
    std::ostream& err;
    bool enabled;
    std::size_t total;
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point shown{};
};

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

// Adds the regular files below directory, entries sorted by name, walking
// into subdirectories (not into symbolic links to directories, which could
// loop). A directory that cannot be read is added itself, so that its
// record reports it instead of its files silently missing.
void walk(const fs::path& directory, std::vector<std::string>& files) {
    std::error_code error;
    std::vector<fs::directory_entry> entries;
    fs::directory_iterator entry(directory, error);
    for (; !error && entry != fs::directory_iterator(); entry.increment(error)) {
        entries.push_back(*entry);
    }
    if (error) {
        files.push_back(directory.string());
        return;
    }
    std::sort(entries.begin(), entries.end(),
              [](const fs::directory_entry& a, const fs::directory_entry& b) { return a.path() < b.path(); });
    for (const fs::directory_entry& found : entries) {
        std::error_code typeError;
        if (found.is_directory(typeError) && !found.is_symlink(typeError)) {
            walk(found.path(), files);
        } else if (found.is_regular_file(typeError)) {
            files.push_back(found.path().string());
        }
    }
}

}  // namespace

std::vector<std::string> listFiles(const std::vector<std::string>& paths) {
    std::vector<std::string> files;
    for (const std::string& path : paths) {
        std::error_code error;
        if (fs::is_directory(path, error)) {
            walk(path, files);
        } else {
            files.push_back(path);  // a file, or an error to report
        }
    }
    return files;
}

ScanRecord scanRecord(const std::string& path, const std::vector<FieldTag>& fields) {
    try {
        std::error_code error;
        if (fs::is_directory(path, error)) {
            return errorRecord(path, "the directory cannot be read");
        }
        const std::uintmax_t size = fs::file_size(path, error);
        if (error) {
            return errorRecord(path, error.message());
        }
        // Read leniently: a damaged file's record has the fields read before
        // the damage, with the error; one that gave nothing is an error record.
        const ReadDataSet read = readDataSet(path, true, true);
        const kalep::DicomData* const data = read.data.get();
        const kalep::ReadIssue* const failure =
            !read.issues.empty() && read.issues.back().isError() ? &read.issues.back() : nullptr;
        if (failure != nullptr && data->getElementCount() == 0 && data->getTransferSyntaxUid().empty()) {
            throw issueException(*failure);
        }
        Json record = Json::object();
        record["path"] = path;
        record["size"] = size;
        const std::string syntax = data->getTransferSyntaxUid();
        record["transfer_syntax"] = syntax.empty() ? Json(nullptr) : Json(syntax);
        if (!fields.empty()) {
            const TextDecoder text = TextDecoder::of(*data, TextDecoder());
            JsonOptions options;
            options.sourcePath = path;
            Json attributes = Json::object();
            for (const FieldTag& field : fields) {
                if (const kalep::ElementBase* element = data->search(field.group, field.element)) {
                    const std::string key = tagKey(field.group, field.element);
                    attributes[key] = attributeToJson(*element, text, options, key);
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
        return {record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), failure != nullptr};
    } catch (const kalep::Exception& exception) {
        return errorRecord(path, exception.getMessage(), &exception);
    } catch (...) {
        return errorRecord(path, messageOf(std::current_exception()));
    }
}

int runScan(const ScanOptions& options, std::ostream& out, std::ostream& err) {
    std::vector<std::string> files;
    for (std::string& file : listFiles(options.paths)) {
        if (pathHash(file) % options.shardCount == options.shardIndex) {
            files.push_back(std::move(file));
        }
    }
    Progress progress(err, options.progress, files.size());
    std::size_t errors = 0;
    const auto emit = [&](const ScanRecord& record, std::size_t done) {
        out << record.json << '\n';
        if (record.failed) {
            ++errors;
        }
        progress.update(done, errors);
    };

    const unsigned workers = static_cast<unsigned>(std::min<std::size_t>(std::max(options.jobs, 1u), files.size()));
    if (workers <= 1) {
        for (std::size_t i = 0; i < files.size(); ++i) {
            emit(scanRecord(files[i], options.fields), i + 1);
        }
    } else {
        // Worker k reads files k, k + workers, ...; the records are merged
        // back in list order by reading the workers' pipes in turn. Each
        // line on a pipe is '0' (read) or '1' (error), then the record.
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
                    const ScanRecord result = scanRecord(files[i], options.fields);
                    const std::string record = (result.failed ? "1" : "0") + result.json + '\n';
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
            if (stream != nullptr && readLine(stream, line) && line.size() > 1) {
                emit({line.substr(1), line[0] == '1'}, i + 1);
            } else {
                emit(errorRecord(files[i], "the worker process reading this file ended unexpectedly"), i + 1);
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
    progress.update(files.size(), errors, true);
    out.flush();
    return errors == 0 ? 0 : 1;
}

}  // namespace kalep_tool
