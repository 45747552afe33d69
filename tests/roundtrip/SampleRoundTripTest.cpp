// The round trip over every sample file and every interop variant of the
// generated data set: both readers, both encodings, both readers again.

#include "RoundTrip.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

namespace {

const std::string sampleDir = KALEP_TEST_DATA_DIR;

// The main sample files, then every variant interop/MANIFEST.txt lists.
std::vector<std::string> sampleFiles() {
    std::vector<std::string> files = {
        "gspstest.pre", "ivrex_implicit.pre", "implicit_len.pre", "annotation.pre",
        "MR.6779.1.dcm", "color.dcm", "data/XA000115",
    };
    std::ifstream manifest(sampleDir + "/interop/MANIFEST.txt");
    std::string line;
    while (std::getline(manifest, line)) {
        if (line.empty() || line[0] == '#') continue;
        files.push_back("interop/" + line.substr(0, line.find('\t')));
    }
    return files;
}

// The files DCMTK and pydicom wrote (make_variants.sh): file name, then
// the source.
std::vector<std::string> variantFiles() {
    std::vector<std::string> files;
    std::ifstream manifest(std::string(KALEP_ROUNDTRIP_VARIANTS_DIR) + "/MANIFEST.txt");
    std::string line;
    while (std::getline(manifest, line)) {
        if (!line.empty()) files.push_back(line.substr(0, line.find('\t')));
    }
    return files;
}

// The round trip of every file named, each of which must read: a refusal
// is no round trip.
void checkFiles(const std::string& folder, const std::vector<std::string>& names, const std::string& label) {
    const std::string scratch = ::testing::TempDir() + "kalep_roundtrip_" + label + "_" + std::to_string(::getpid());
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        const std::string path = folder + "/" + name;
        ASSERT_NO_THROW(kalep_test::readDicom(path, kalep_test::ReadMode::Full));
        const std::string report = kalep_test::roundTripReport(path, scratch);
        EXPECT_TRUE(report.empty()) << report;
    }
    std::remove((scratch + ".implicit.dcm").c_str());
    std::remove((scratch + ".explicit.dcm").c_str());
}

TEST(SampleRoundTrip, EverySampleAndInteropFileKeepsItsTreeInBothEncodingsAndBothReaders) {
    const std::vector<std::string> files = sampleFiles();
    // The seven main samples and 3 variants of each from the manifest.
    ASSERT_GE(files.size(), 7u + 21u) << "interop/MANIFEST.txt missing or short";
    checkFiles(sampleDir, files, "samples");
}

// What DCMTK and pydicom write: big endian, deflated, bare data sets,
// private sequences in implicit VR, tags newer than the built-in table.
TEST(SampleRoundTrip, EveryFileThePeersWroteKeepsItsTree) {
    const std::vector<std::string> files = variantFiles();
    if (files.empty()) GTEST_SKIP() << "no dcmconv variants (DCMTK missing)";
    // Four encodings of six samples, six pydicom files.
    ASSERT_EQ(6u * 4u + 6u, files.size());
    checkFiles(KALEP_ROUNDTRIP_VARIANTS_DIR, files, "variants");
}

}  // namespace
