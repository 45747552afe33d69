// kalep_roundtrip_write: writes what the peer check (check_peers.py) reads.
// For every main sample, every interop variant, every round-trip fixture and
// every dcmconv variant (make_variants.sh, when its folder is given)
// it reads the source with FileReader and writes it back in implicit and in
// explicit VR:
//   <out>/<id>.source.dcm    (fixtures only: the fixture's bytes)
//   <out>/<id>.implicit.dcm, <out>/<id>.explicit.dcm
//   <out>/MANIFEST.txt       one line a source: id, source path, open finding
//                            or why the peers cannot judge it ("-" when
//                            neither), "written" or "refused: <message>"
// Usage: kalep_roundtrip_write <sample data dir> <out dir> [<variants dir>]

#include "RoundTrip.h"
#include "RoundTripFixtures.h"

#include "kalep/Exception.h"

#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Source {
    std::string id;
    std::string path;
    std::string openFinding;
};

std::vector<Source> sources(const std::string& sampleDir, const std::string& outDir, const std::string& variantDir) {
    std::vector<Source> all;
    const char* const samples[] = {"gspstest.pre", "ivrex_implicit.pre", "implicit_len.pre", "annotation.pre",
                                   "MR.6779.1.dcm", "color.dcm", "data/XA000115"};
    for (const char* sample : samples) {
        const std::string name = fs::path(sample).filename().string();
        all.push_back({name, sampleDir + "/" + sample, ""});
    }
    std::ifstream manifest(sampleDir + "/interop/MANIFEST.txt");
    std::string line;
    while (std::getline(manifest, line)) {
        if (line.empty() || line[0] == '#') continue;
        const std::string name = line.substr(0, line.find('\t'));
        all.push_back({"interop_" + name, sampleDir + "/interop/" + name, ""});
    }
    std::ifstream variants(variantDir + "/MANIFEST.txt");
    while (!variantDir.empty() && std::getline(variants, line)) {
        if (line.empty()) continue;
        const std::string name = line.substr(0, line.find('\t'));
        all.push_back({"variant_" + name, variantDir + "/" + name, ""});
    }
    for (const kalep_test::Fixture& fixture : kalep_test::roundTripFixtures()) {
        // Nothing is written from a fixture the writer refuses by design.
        if (!fixture.written()) continue;
        const std::string path = outDir + "/" + fixture.id + ".source.dcm";
        fixture.build().writeFile(path);
        all.push_back({fixture.id, path, *fixture.peerCaveat != '\0' ? fixture.peerCaveat : fixture.openFinding});
    }
    return all;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: kalep_roundtrip_write <sample data dir> <out dir> [<variants dir>]\n");
        return 2;
    }
    const std::string outDir = argv[2];
    try {
        fs::remove_all(outDir);
        fs::create_directories(outDir);
        std::ofstream manifest(outDir + "/MANIFEST.txt");
        for (const Source& source : sources(argv[1], outDir, argc == 4 ? argv[3] : "")) {
            std::string outcome = "written";
            try {
                const auto data = kalep_test::readDicom(source.path, kalep_test::ReadMode::Full);
                kalep_test::writeDicom(*data, true, outDir + "/" + source.id + ".implicit.dcm");
                kalep_test::writeDicom(*data, false, outDir + "/" + source.id + ".explicit.dcm");
            } catch (const kalep::Exception& e) {
                outcome = "refused: " + e.getMessage();
            }
            manifest << source.id << '\t' << source.path << '\t'
                     << (source.openFinding.empty() ? "-" : source.openFinding) << '\t' << outcome << '\n';
        }
        if (!manifest) throw std::runtime_error("MANIFEST.txt not written");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kalep_roundtrip_write: %s\n", e.what());
        return 1;
    }
    return 0;
}
