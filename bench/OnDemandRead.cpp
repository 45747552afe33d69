// Full read versus on-demand reading of the 119-frame sample (about 5 MB of
// encapsulated fragments): the time of each, and what each costs in file
// reads and heap.
//
//   BM_FullRead                    FileReader loads the whole file.
//   BM_OnDemandOpen                OnDemandFileReader parses the metadata and
//                                  leaves the fragments in the file.
//   BM_OnDemandOpenAndReadFragments  the same, then every fragment is read
//                                  once through getPart into one buffer.
//
// The tag dictionary is kept loaded throughout. Counters, taken from one
// extra run of the operation before timing:
//   os_read      bytes the process read from the kernel (/proc/self/io
//                rchar), whole-block reads included;
//   bytes_read   bytes the toolkit took from the file: what the on-demand
//                reader pulled through its DicomFile, plus what getPart
//                delivered where fragments are read (not known for the
//                full read, whose DicomFile is internal);
//   peak_heap    the most bytes allocated with operator new at once, above
//                the start (DicomFile's 4 KiB read buffer included).
//
// Another file can be measured with KALEP_BENCH_FILE=<path>, for instance
// the same image converted to explicit VR big endian (dcmconv +tb), whose
// on-demand open reads as little as the little-endian one's.

#include "kalep/DicomData.h"
#include "kalep/DicomFile.h"
#include "kalep/Element.h"
#include "kalep/Exception.h"
#include "kalep/FileReader.h"
#include "kalep/OnDemandDicomData.h"
#include "kalep/OnDemandFileReader.h"
#include "kalep/Sequence.h"

#include "CountingHeap.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

namespace {

std::string samplePath() {
    const char* chosen = std::getenv("KALEP_BENCH_FILE");
    return chosen != nullptr ? chosen : std::string(KALEP_TEST_DATA_DIR) + "/data/XA000115";
}

// Bytes this process has read from the kernel so far.
long long kernelBytesRead() {
    std::FILE* file = std::fopen("/proc/self/io", "r");
    if (file == nullptr) return -1;
    long long value = -1;
    char name[32];
    long long number = 0;
    while (std::fscanf(file, "%31s %lld", name, &number) == 2) {
        if (std::string(name) == "rchar:") {
            value = number;
            break;
        }
    }
    std::fclose(file);
    return value;
}

struct Cost {
    long long osRead = 0;
    long long bytesRead = 0;
    long long peakHeap = 0;
};

// Runs the operation once and measures it; the operation returns the bytes
// the toolkit took from the file (or 0 where that is not known).
template <typename Operation>
Cost measure(Operation operation) {
    // What reading /proc/self/io itself costs, so it is not charged.
    const long long probeStart = kernelBytesRead();
    const long long probe = kernelBytesRead() - probeStart;

    Cost cost;
    const long long heapStart = kalep_heap::resetPeak();
    const long long osStart = kernelBytesRead();
    cost.bytesRead = operation();
    cost.osRead = kernelBytesRead() - osStart - probe;
    cost.peakHeap = kalep_heap::peak - heapStart;
    return cost;
}

void report(benchmark::State& state, const Cost& cost, bool hasByteCount) {
    using benchmark::Counter;
    state.counters["os_read"] = Counter(static_cast<double>(cost.osRead), Counter::kDefaults, Counter::kIs1024);
    state.counters["peak_heap"] = Counter(static_cast<double>(cost.peakHeap), Counter::kDefaults, Counter::kIs1024);
    if (hasByteCount) {
        state.counters["bytes_read"] =
            Counter(static_cast<double>(cost.bytesRead), Counter::kDefaults, Counter::kIs1024);
    }
}

// Fails the benchmark instead of crashing when the sample does not read.
template <typename Operation>
bool runChecked(benchmark::State& state, Operation operation) {
    try {
        operation();
        return true;
    } catch (const kalep::Exception& error) {
        state.SkipWithError(error.getMessage().c_str());
        return false;
    }
}

long long fullRead(const std::string& path) {
    kalep::DicomData data;
    kalep::FileReader().open(&data, path.c_str());
    benchmark::DoNotOptimize(data.getElementCount());
    return 0;
}

long long onDemandOpen(const std::string& path) {
    kalep::OnDemandDicomData data;
    kalep::OnDemandFileReader().open(data, path.c_str());
    benchmark::DoNotOptimize(data.getElementCount());
    return data.getFile()->getBytesRead();
}

long long onDemandOpenAndReadFragments(const std::string& path) {
    kalep::OnDemandDicomData data;
    kalep::OnDemandFileReader().open(data, path.c_str());
    const kalep::ElementBase* pixel = data.search(0x7FE0, 0x0010);
    if (pixel == nullptr) throw kalep::Exception("no Pixel Data in the file");
    int largest = 0;
    for (int k = 0; k < pixel->getSequenceCount(); ++k) {
        largest = std::max(largest, pixel->getSequence(static_cast<unsigned>(k))->length());
    }
    std::vector<char> buffer(static_cast<std::size_t>(largest > 0 ? largest : 1));
    long long delivered = 0;
    for (int k = 0; k < pixel->getSequenceCount(); ++k) {
        const kalep::SequenceBase* item = pixel->getSequence(static_cast<unsigned>(k));
        delivered += item->getPart(buffer.data(), 0, item->length());
        benchmark::DoNotOptimize(buffer.data());
    }
    return data.getFile()->getBytesRead() + delivered;
}

template <long long (*Operation)(const std::string&)>
void runBenchmark(benchmark::State& state, bool hasByteCount) {
    const std::string path = samplePath();
    // The tag dictionary lives while any element does; keep it loaded, as
    // a program that reads many files would, so that only reading is counted.
    const kalep::Element dictionaryKeeper(0x0000, 0x0000);
    Cost cost;
    if (!runChecked(state, [&] { cost = measure([&] { return Operation(path); }); })) return;
    for (auto _ : state) {
        if (!runChecked(state, [&] { Operation(path); })) return;
    }
    report(state, cost, hasByteCount);
}

void BM_FullRead(benchmark::State& state) { runBenchmark<fullRead>(state, false); }
void BM_OnDemandOpen(benchmark::State& state) { runBenchmark<onDemandOpen>(state, true); }
void BM_OnDemandOpenAndReadFragments(benchmark::State& state) {
    runBenchmark<onDemandOpenAndReadFragments>(state, true);
}

}  // namespace

BENCHMARK(BM_FullRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OnDemandOpen)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OnDemandOpenAndReadFragments)->Unit(benchmark::kMillisecond);
