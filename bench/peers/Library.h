// The libraries the workload benchmark compares: kalep always (through its
// classic classes, and through the core API as "kalep-core"), DCMTK and GDCM
// when their development packages were found at configure time. Each one
// loads a whole file into memory and touches its pixel bytes, so that no
// library can win by leaving them in the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kalep_bench {

struct Library {
    const char* name;
    // Reads the whole file, the pixel data (or every fragment) included, and
    // returns a sum over the touched pixel bytes. Throws std::runtime_error
    // when the file does not read.
    std::uint64_t (*load)(const std::string& path);
    // Reads the file and writes it twice: implicit VR, then explicit VR
    // little endian. Null where the library has no such write.
    void (*roundTrip)(const std::string& path, const std::string& implicitPath, const std::string& explicitPath);
    // Reads the metadata and leaves the large values (pixel data,
    // fragments) in the file; returns the number of top-level elements
    // plus the number of fragments (offset table included), so that a read
    // that stops early shows.
    std::uint64_t (*openMetadata)(const std::string& path);
    // Whether openMetadata learns where each fragment of encapsulated pixel
    // data lies; a library that stops before the pixel data is not compared
    // on opening the JPEG file.
    bool openFindsFragments;
    // Whether it is a peer (counted in "best peer"); kalep's own core path is
    // listed beside the classic one, not as a peer.
    bool peer = true;
};

// kalep first, then the peers that are built in.
const std::vector<Library>& libraries();

// One byte per 4 KiB page and the last one: enough to make every page of
// the value resident, cheap next to reading it.
inline std::uint64_t touchBytes(const std::uint8_t* bytes, std::size_t count) {
    if (bytes == nullptr || count == 0) return 0;
    std::uint64_t sum = 0;
    for (std::size_t k = 0; k < count; k += 4096) sum += bytes[k];
    return sum + bytes[count - 1];
}

Library kalepLibrary();
// The same work through the core API (readFile, DataSet, writeFile).
Library kalepCoreLibrary();
#ifdef KALEP_BENCH_HAVE_DCMTK
Library dcmtkLibrary();
#endif
#ifdef KALEP_BENCH_HAVE_GDCM
Library gdcmLibrary();
#endif

}  // namespace kalep_bench
