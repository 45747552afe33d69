// The workloads of scripts/gen_bench_data.py, read by kalep and, where they
// were found at configure time, by DCMTK and GDCM, one after the other in one
// run, so that every library sees the same machine state:
//
//   large/<lib>            full load of one large multi-frame file
//   large_roundtrip/<lib>  the same, then written as implicit and as explicit VR
//   jpeg/<lib>             full load of a JPEG multi-frame file (all fragments)
//   large_open/<lib>, jpeg_open/<lib>  the same files, metadata only: kalep's
//                          on-demand open, DCMTK's loadFile, GDCM's ReadUpToTag
//                          (large only: it stops before the fragments)
//   huge_open/<lib>        the same for a sparse 20 GiB file of 4,096 fragments
//   small/<lib>            full load of every small CT-like file, one after another
//   items/<lib>/N          one undefined-length sequence of N items
//   items_roundtrip/<lib>  the items file of 20,000, read and written twice
//   private/<lib>/N        N top-level private elements
//   ascending/<lib>, descending/<lib>  1,000,000 top-level private elements
//                          in ascending and in descending tag order (DCMTK
//                          is left out of descending: it inserts each element
//                          with a linear walk, about 17 s for 100,000)
//   deflated/<lib>, bigdeflated/<lib>  full load of a deflated multi-frame
//                          image of 26 MB and of 524 MB inflated
//
// Every load touches the pixel bytes. items and private run over the growth
// series and show the fitted complexity. Each benchmark also reports
// peak_rss: the peak resident set of a child process that does the same
// work once (this program again, in driver mode), so that memory is per
// workload and not the maximum of the whole run. After the run, a table
// gives kalep's time and peak RSS against each peer and the best one, and
// kalep's peak RSS against the size of the files read.
//
//   kalep_bench_Workloads [--data=DIR] [--out=OUT] [benchmark options]
//       DIR (or $KALEP_BENCH_DATA) holds a workload set (MANIFEST); the
//       default is the tiny set that the build writes for smoke runs.
//       Round trips write into OUT, by default DIR (--out=/dev/shm takes
//       the disk out of the writer's figures). For medians of runs
//       interleaved across libraries: --benchmark_repetitions=7
//       --benchmark_enable_random_interleaving=true.
//   kalep_bench_Workloads --workload=W --library=L [--n=N] [--count=C] [--repeat=R] [--data=DIR]
//       driver mode: does workload W (of growth size N; for small, the
//       first C files) R times with library L, and prints the seconds per
//       repetition and the peak RSS (VmHWM, reset just before the work)
//       and getrusage's ru_maxrss. W may also be <name>_roundtrip for any
//       workload; --keep-output=1 keeps the files a round trip writes
//       (OUT/roundtrip_<lib>_<pid>_*.dcm).

#include "peers/Library.h"

#include <benchmark/benchmark.h>
#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using kalep_bench::Library;

// ---- workloads ------------------------------------------------------------

struct Workload {
    std::string name;  // large, jpeg, small, items, private
    long count;        // files (small), items or elements (growth), else 1
    std::string path;  // the data directory and the manifest's relative path
};

std::string dataDirectory = KALEP_BENCH_SMOKE_DATA;
// Where round trips write; the data directory unless --out says otherwise.
std::string outputDirectory;

std::vector<Workload> readManifest(const std::string& directory) {
    std::ifstream manifest(directory + "/MANIFEST");
    if (!manifest) {
        throw std::runtime_error("no workload set in " + directory +
                                 " (MANIFEST missing): write one with scripts/gen_bench_data.py");
    }
    std::vector<Workload> workloads;
    std::string line;
    while (std::getline(manifest, line)) {
        std::istringstream fields(line);
        Workload workload;
        std::string relative;
        if (std::getline(fields, workload.name, '\t') && fields >> workload.count && fields.ignore() &&
            std::getline(fields, relative)) {
            workload.path = directory + "/" + relative;
            workloads.push_back(workload);
        }
    }
    return workloads;
}

bool endsWith(const std::string& text, const char* suffix) {
    const std::size_t length = std::strlen(suffix);
    return text.size() > length && text.compare(text.size() - length, length, suffix) == 0;
}

std::vector<std::string> filesIn(const std::string& directory) {
    std::vector<std::string> files;
    if (DIR* listing = opendir(directory.c_str())) {
        while (const dirent* entry = readdir(listing)) {
            const std::string name = entry->d_name;
            if (endsWith(name, ".dcm")) {
                files.push_back(directory + "/" + name);
            }
        }
        closedir(listing);
    }
    std::sort(files.begin(), files.end());
    return files;
}

// What one benchmark iteration does: load every file in turn; for
// *_roundtrip (large_roundtrip; the driver takes any workload), read each
// file and write it twice; for *_open, read the metadata only.
struct Job {
    std::string kind;
    const Library* library;
    std::vector<std::string> files;  // read in order
    std::string outputStem;          // roundtrip only
};

std::uint64_t runJob(const Job& job) {
    std::uint64_t sum = 0;
    if (endsWith(job.kind, "_roundtrip")) {
        for (const std::string& file : job.files) {
            job.library->roundTrip(file, job.outputStem + "_implicit.dcm", job.outputStem + "_explicit.dcm");
        }
        return 0;
    }
    const bool metadataOnly = endsWith(job.kind, "_open");
    for (const std::string& file : job.files) sum += metadataOnly ? job.library->openMetadata(file) : job.library->load(file);
    return sum;
}

void removeOutputs(const Job& job) {
    if (!endsWith(job.kind, "_roundtrip")) return;
    std::remove((job.outputStem + "_implicit.dcm").c_str());
    std::remove((job.outputStem + "_explicit.dcm").c_str());
}

// Whether the library is compared on workload `kind`: a round trip needs a
// writer, a metadata-only open of fragments needs a reader that finds them.
bool takesPart(const Library& library, const std::string& kind) {
    if (endsWith(kind, "_roundtrip")) return library.roundTrip != nullptr;
    if (kind == "jpeg_open" || kind == "huge_open") return library.openFindsFragments;
    if (kind == "descending") return std::strcmp(library.name, "dcmtk") != 0;
    return true;
}

const Library* findLibrary(const std::string& name) {
    for (const Library& library : kalep_bench::libraries()) {
        if (name == library.name) return &library;
    }
    return nullptr;
}

// The job for workload `kind` (a manifest name, or one with a suffix:
// large_roundtrip, large_open) of size n (growth series; 0: any) with the
// first `count` files (small; 0: all).
Job makeJob(const std::vector<Workload>& workloads, const std::string& kind, const Library& library, long n,
            long count) {
    const std::string manifestName = kind.substr(0, kind.find('_'));
    for (const Workload& workload : workloads) {
        if (workload.name != manifestName || (n != 0 && workload.count != n)) continue;
        Job job{kind, &library, {}, {}};
        if (kind == "small") {
            job.files = filesIn(workload.path);
            if (count > 0 && static_cast<std::size_t>(count) < job.files.size()) job.files.resize(count);
            if (job.files.empty()) throw std::runtime_error("no files in " + workload.path);
        } else {
            job.files.push_back(workload.path);
        }
        if (endsWith(kind, "_roundtrip")) {
            job.outputStem = outputDirectory + "/roundtrip_" + library.name + "_" + std::to_string(getpid());
        }
        return job;
    }
    throw std::runtime_error("workload " + kind + (n != 0 ? " of size " + std::to_string(n) : "") +
                             " is not in " + dataDirectory);
}

// ---- driver mode ------------------------------------------------------------

long readStatusKiB(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::size_t length = std::strlen(field);
    while (std::getline(status, line)) {
        if (line.compare(0, length, field) == 0) return std::atol(line.c_str() + length + 1);
    }
    return -1;
}

std::string optionValue(int argc, char** argv, const char* name) {
    const std::string prefix = std::string("--") + name + "=";
    for (int k = 1; k < argc; ++k) {
        if (std::strncmp(argv[k], prefix.c_str(), prefix.size()) == 0) return argv[k] + prefix.size();
    }
    return std::string();
}

int runDriver(int argc, char** argv) {
    const std::string kind = optionValue(argc, argv, "workload");
    const std::string libraryName = optionValue(argc, argv, "library");
    const long n = std::atol(optionValue(argc, argv, "n").c_str());
    const long count = std::atol(optionValue(argc, argv, "count").c_str());
    const long repeat = std::max(1L, std::atol(optionValue(argc, argv, "repeat").c_str()));
    const Library* library = findLibrary(libraryName.empty() ? "kalep" : libraryName);
    if (library == nullptr) {
        std::fprintf(stderr, "kalep_bench_Workloads: library %s is not built in\n", libraryName.c_str());
        return 2;
    }
    if (!takesPart(*library, kind)) {
        std::fprintf(stderr, "kalep_bench_Workloads: %s is not compared on %s\n", library->name, kind.c_str());
        return 2;
    }
    try {
        const Job job = makeJob(readManifest(dataDirectory), kind, *library, n, count);
        // Start the peak resident set afresh, so that it covers the work
        // and what the process holds anyway, not what was there before exec.
        if (std::FILE* clear = std::fopen("/proc/self/clear_refs", "w")) {
            std::fputs("5", clear);
            std::fclose(clear);
        }
        const long baseKiB = readStatusKiB("VmRSS:");
        std::uint64_t sum = 0;
        const auto start = std::chrono::steady_clock::now();
        for (long k = 0; k < repeat; ++k) sum += runJob(job);
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        if (optionValue(argc, argv, "keep-output") != "1") removeOutputs(job);
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        std::printf("workload=%s library=%s files=%zu seconds=%.6f peak_rss=%ld base_rss=%ld ru_maxrss=%ld sum=%llu\n",
                    kind.c_str(), library->name, job.files.size(), elapsed.count() / static_cast<double>(repeat),
                    readStatusKiB("VmHWM:") * 1024, baseKiB * 1024, usage.ru_maxrss * 1024L,
                    static_cast<unsigned long long>(sum));
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "kalep_bench_Workloads: %s\n", error.what());
        return 1;
    }
}

long long fileBytes(const Job& job) {
    long long total = 0;
    for (const std::string& file : job.files) {
        struct stat status {};
        if (stat(file.c_str(), &status) == 0) total += static_cast<long long>(status.st_size);
    }
    return total;
}

// Runs this program in driver mode once for the job and returns its peak
// RSS in bytes, or -1 when the child failed.
double childPeakRss(const std::string& kind, const Library& library, long n) {
    std::vector<std::string> arguments = {"kalep_bench_Workloads", "--workload=" + kind,
                                          std::string("--library=") + library.name, "--n=" + std::to_string(n),
                                          "--data=" + dataDirectory, "--out=" + outputDirectory};
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0) return -1;
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child < 0) {
        close(pipeEnds[0]);
        close(pipeEnds[1]);
        return -1;
    }
    if (child == 0) {
        dup2(pipeEnds[1], STDOUT_FILENO);
        close(pipeEnds[0]);
        close(pipeEnds[1]);
        std::vector<char*> argv;
        for (std::string& argument : arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);
        execv("/proc/self/exe", argv.data());
        _exit(127);
    }
    close(pipeEnds[1]);
    std::string output;
    char buffer[512];
    ssize_t got = 0;
    while ((got = read(pipeEnds[0], buffer, sizeof buffer)) > 0) output.append(buffer, static_cast<std::size_t>(got));
    close(pipeEnds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    const std::size_t at = output.find("peak_rss=");
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || at == std::string::npos) return -1;
    return std::atof(output.c_str() + at + 9);
}

// ---- benchmarks -------------------------------------------------------------

void runBenchmark(benchmark::State& state, const Job& job, long n) {
    static std::map<std::string, double> peakRss;  // one child per benchmark, not per repetition
    try {
        for (auto _ : state) {
            benchmark::DoNotOptimize(runJob(job));
        }
        removeOutputs(job);
    } catch (const std::exception& error) {
        state.SkipWithError(error.what());
        return;
    }
    const std::string key = job.kind + "/" + job.library->name + "/" + std::to_string(n);
    auto found = peakRss.find(key);
    if (found == peakRss.end()) found = peakRss.emplace(key, childPeakRss(job.kind, *job.library, n)).first;
    state.counters["peak_rss"] = benchmark::Counter(found->second, benchmark::Counter::kDefaults,
                                                    benchmark::Counter::kIs1024);
    state.counters["files"] = static_cast<double>(job.files.size());
    state.counters["file_bytes"] = benchmark::Counter(static_cast<double>(fileBytes(job)), benchmark::Counter::kDefaults,
                                                      benchmark::Counter::kIs1024);
    if (n > 0) state.SetComplexityN(n);
}

// The table's rows in the order of registration ("large", ..., "items/5000"),
// whatever order the runs come in (random interleaving shuffles them).
std::vector<std::string> tableOrder;

void registerBenchmarks(const std::vector<Workload>& workloads) {
    const std::vector<std::string> single = {"large",     "large_roundtrip", "jpeg",       "small",
                                             "large_open", "jpeg_open",      "huge_open",  "ascending",
                                             "descending", "deflated",       "bigdeflated"};
    for (const std::string& kind : single) {
        const std::string manifestName = kind.substr(0, kind.find('_'));
        if (std::none_of(workloads.begin(), workloads.end(),
                         [&](const Workload& workload) { return workload.name == manifestName; })) {
            std::fprintf(stderr, "kalep_bench_Workloads: no %s workload in %s (an older set?): %s skipped\n",
                         manifestName.c_str(), dataDirectory.c_str(), kind.c_str());
            continue;
        }
        tableOrder.push_back(kind);
        for (const Library& library : kalep_bench::libraries()) {
            if (!takesPart(library, kind)) continue;
            const Job job = makeJob(workloads, kind, library, 0, 0);
            benchmark::RegisterBenchmark((kind + "/" + library.name).c_str(),
                                         [job](benchmark::State& state) { runBenchmark(state, job, 0); })
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
        }
    }
    for (const std::string kind : {"items", "private"}) {
        std::vector<long> sizes;
        for (const Workload& workload : workloads) {
            if (workload.name == kind) sizes.push_back(workload.count);
        }
        for (long n : sizes) tableOrder.push_back(kind + "/" + std::to_string(n));
        for (const Library& library : kalep_bench::libraries()) {
            std::map<long, Job> jobs;
            for (long n : sizes) jobs.emplace(n, makeJob(workloads, kind, library, n, 0));
            auto* family = benchmark::RegisterBenchmark(
                (kind + "/" + library.name).c_str(), [jobs](benchmark::State& state) {
                    const long n = static_cast<long>(state.range(0));
                    runBenchmark(state, jobs.at(n), n);
                });
            for (long n : sizes) family->Arg(n);
            family->Unit(benchmark::kMillisecond)->UseRealTime()->Complexity(benchmark::oN);
        }
        // The writer over many small elements: the items file of the size
        // below the largest (20,000 in the full set), read and written twice.
        if (kind == "items" && sizes.size() >= 2) {
            const long n = sizes[sizes.size() - 2];
            tableOrder.push_back("items_roundtrip");
            for (const Library& library : kalep_bench::libraries()) {
                if (!takesPart(library, "items_roundtrip")) continue;
                const Job job = makeJob(workloads, "items_roundtrip", library, n, 0);
                benchmark::RegisterBenchmark((std::string("items_roundtrip/") + library.name).c_str(),
                                             [job, n](benchmark::State& state) { runBenchmark(state, job, n); })
                    ->Unit(benchmark::kMillisecond)
                    ->UseRealTime();
            }
        }
    }
}

// ---- the comparison table ---------------------------------------------------

struct Figures {
    double time = -1;        // milliseconds
    double rss = -1;         // bytes
    double fileBytes = -1;   // size of the files read
};

// Keeps every result (the median where there are repetitions) and prints
// the console report as usual.
class CollectingReporter : public benchmark::ConsoleReporter {
public:
    CollectingReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.error_occurred || run.report_big_o || run.report_rms) continue;
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (run.run_type == Run::RT_Aggregate && !median) continue;
            if (run.run_type == Run::RT_Iteration && run.repetitions > 1) continue;
            // function_name is "<workload>/<library>", args the growth size.
            const std::string& name = run.run_name.function_name;
            const std::size_t slash = name.find('/');
            if (slash == std::string::npos) continue;
            const std::string workload = name.substr(0, slash) + (run.run_name.args.empty() ? "" : "/" + run.run_name.args);
            Figures& figures = results[workload][name.substr(slash + 1)];
            figures.time = run.GetAdjustedRealTime();
            const auto rss = run.counters.find("peak_rss");
            if (rss != run.counters.end()) figures.rss = rss->second.value;
            const auto bytes = run.counters.find("file_bytes");
            if (bytes != run.counters.end()) figures.fileBytes = bytes->second.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void printComparison() const {
        std::printf("\nkalep over each peer and the best peer (t: time, m: peak RSS of one run in a child process);\nm x file: kalep peak RSS over the size of the files read\n");
        std::printf("%-22s %10s %10s", "workload", "kalep ms", "kalep MiB");
        for (const Library& library : kalep_bench::libraries()) {
            if (std::string(library.name) != "kalep") std::printf(" %16s", (std::string("x ") + library.name).c_str());
        }
        std::printf(" %18s %8s\n", "x best peer", "m x file");
        for (const std::string& workload : tableOrder) {
            if (results.count(workload) == 0) continue;
            const auto& byLibrary = results.at(workload);
            const auto own = byLibrary.find("kalep");
            if (own == byLibrary.end()) continue;
            std::printf("%-22s %10.2f %10.1f", workload.c_str(), own->second.time, own->second.rss / 1048576.0);
            Figures best;
            for (const Library& library : kalep_bench::libraries()) {
                if (std::string(library.name) == "kalep") continue;
                const auto peer = byLibrary.find(library.name);
                if (peer == byLibrary.end() || peer->second.time <= 0) {
                    std::printf(" %16s", "-");
                    continue;
                }
                std::printf("  %6.2f t %5.2f m", own->second.time / peer->second.time, ratio(own->second.rss, peer->second.rss));
                if (!library.peer) continue;
                if (best.time < 0 || peer->second.time < best.time) best.time = peer->second.time;
                if (peer->second.rss > 0 && (best.rss < 0 || peer->second.rss < best.rss)) best.rss = peer->second.rss;
            }
            if (best.time > 0) {
                std::printf("  %6.2f t %5.2f m", own->second.time / best.time, ratio(own->second.rss, best.rss));
            } else {
                std::printf(" %18s", "-");
            }
            std::printf(" %8.2f\n", ratio(own->second.rss, own->second.fileBytes));
        }
        printGrowth();
        printOrder();
    }

private:
    static double ratio(double own, double peer) { return own > 0 && peer > 0 ? own / peer : -1; }

    // Time of the largest growth size over the time of half of it.
    void printGrowth() const {
        for (const std::string kind : {"items", "private"}) {
            std::map<std::string, std::map<long, double>> times;
            for (const auto& [workload, byLibrary] : results) {
                if (workload.compare(0, kind.size() + 1, kind + "/") != 0) continue;
                const long n = std::atol(workload.c_str() + kind.size() + 1);
                for (const auto& [library, figures] : byLibrary) times[library][n] = figures.time;
            }
            for (const auto& [library, byN] : times) {
                if (byN.size() < 2) continue;
                const auto largest = std::prev(byN.end());
                const auto half = byN.find(largest->first / 2);
                if (half == byN.end() || half->second <= 0) continue;
                std::printf("growth %-8s %-6s time(%ld) / time(%ld) = %.2f\n", kind.c_str(), library.c_str(),
                            largest->first, half->first, largest->second / half->second);
            }
        }
    }

    // Time of the descending file over that of the ascending one.
    void printOrder() const {
        if (results.count("ascending") == 0 || results.count("descending") == 0) return;
        for (const auto& [library, descending] : results.at("descending")) {
            const auto ascending = results.at("ascending").find(library);
            if (ascending == results.at("ascending").end() || ascending->second.time <= 0) continue;
            std::printf("order  %-6s time(descending) / time(ascending) = %.2f\n", library.c_str(),
                        descending.time / ascending->second.time);
        }
    }

    std::map<std::string, std::map<std::string, Figures>> results;
};

}  // namespace

int main(int argc, char** argv) {
    // --data and --out are this program's own; Google Benchmark must not
    // see them.
    std::vector<char*> rest;
    for (int k = 0; k < argc; ++k) {
        if (k > 0 && std::strncmp(argv[k], "--data=", 7) == 0) {
            dataDirectory = argv[k] + 7;
        } else if (k > 0 && std::strncmp(argv[k], "--out=", 6) == 0) {
            outputDirectory = argv[k] + 6;
        } else {
            rest.push_back(argv[k]);
        }
    }
    if (const char* chosen = std::getenv("KALEP_BENCH_DATA"); chosen != nullptr && optionValue(argc, argv, "data").empty()) {
        dataDirectory = chosen;
    }
    if (outputDirectory.empty()) outputDirectory = dataDirectory;
    if (!optionValue(argc, argv, "workload").empty()) return runDriver(argc, argv);

    std::vector<Workload> workloads;
    try {
        workloads = readManifest(dataDirectory);
        registerBenchmarks(workloads);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "kalep_bench_Workloads: %s\n", error.what());
        return 1;
    }
    int restCount = static_cast<int>(rest.size());
    benchmark::Initialize(&restCount, rest.data());
    if (benchmark::ReportUnrecognizedArguments(restCount, rest.data())) return 1;
    std::printf("workload set: %s\nlibraries:", dataDirectory.c_str());
    for (const Library& library : kalep_bench::libraries()) std::printf(" %s", library.name);
    std::printf("\n");
    CollectingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printComparison();
    benchmark::Shutdown();
    return 0;
}
