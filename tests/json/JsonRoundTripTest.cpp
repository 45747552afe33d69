// fromJson(toJson(ds)) gives ds back, element by element (tag, VR, value
// bytes, items and fragments, recursively), on every sample file, every
// interop file of the generated data set and every file the peers wrote.

#include "JsonCompare.h"

#include "kalep/kalep.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace {

const std::string sampleDir = KALEP_TEST_DATA_DIR;
const std::string variantDir = KALEP_JSON_VARIANTS_DIR;

// The names in a MANIFEST.txt (the first field of each line).
std::vector<std::string> manifest(const std::string& folder, const std::string& prefix) {
    std::vector<std::string> files;
    std::ifstream in(folder + "/MANIFEST.txt");
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line[0] != '#') files.push_back(prefix + line.substr(0, line.find('\t')));
    }
    return files;
}

void checkFiles(const std::string& folder, const std::vector<std::string>& names) {
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        const std::string path = folder + "/" + name;
        kalep::DicomData data;
        kalep::FileReader reader;
        ASSERT_NO_THROW(reader.open(&data, path.c_str()));
        const std::string json = kalep::toJson(data);
        kalep::DataSet back;
        ASSERT_NO_THROW(back = kalep::fromJson(json)) << json.substr(0, 2000);
        EXPECT_EQ(kalep_test::dataSetDifferences(data, back), "");
        // The indented form reads back alike.
        EXPECT_EQ(kalep_test::dataSetDifferences(data, kalep::fromJson(kalep::toJson(data, kalep::JsonOptions().indent(2)))), "");
        // Values left in the file are read from it part by part, to the same text.
        kalep::OnDemandDicomData onDemand;
        kalep::OnDemandFileReader onDemandReader;
        ASSERT_NO_THROW(onDemandReader.open(onDemand, path.c_str()));
        EXPECT_EQ(kalep::toJson(onDemand), json);
    }
}

TEST(JsonRoundTrip, EverySampleAndInteropFileComesBackElementByElement) {
    std::vector<std::string> files = {"gspstest.pre", "ivrex_implicit.pre", "implicit_len.pre", "annotation.pre",
                                      "MR.6779.1.dcm", "color.dcm", "data/XA000115"};
    const std::vector<std::string> interop = manifest(sampleDir + "/interop", "interop/");
    ASSERT_GE(interop.size(), 21u) << "interop/MANIFEST.txt missing or short";
    files.insert(files.end(), interop.begin(), interop.end());
    checkFiles(sampleDir, files);
}

// Big endian, deflated, bare data sets, private sequences in implicit VR,
// UN sequences, tags newer than the built-in table.
TEST(JsonRoundTrip, EveryFileThePeersWroteComesBackElementByElement) {
    const std::vector<std::string> files = manifest(variantDir, "");
    if (files.empty()) GTEST_SKIP() << "no peer variants (dcmconv or pydicom missing)";
    checkFiles(variantDir, files);
}

}  // namespace
