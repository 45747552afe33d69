// Every sample file through the basic profile and the writer: nothing the
// profile removes is left, no identifying value or original UID occurs
// anywhere in the bytes written (group 0002 included), and the pixel data
// stays byte for byte.

#include "DeidFixture.h"

#include "kalep/Exception.h"
#include "kalep/FileReader.h"
#include "kalep/FileWriter.h"
#include "kalep/deid/IodRequirements.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace deidtest;

std::vector<std::string> sampleFiles() {
    std::vector<std::string> files;
    const fs::path root = KALEP_TEST_DATA_DIR;
    if (!fs::exists(root)) return files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        // test_kalep writes its *_save* outputs here while other tests run.
        if (entry.is_regular_file() && entry.path().filename().string().find("_save") == std::string::npos) {
            files.push_back(entry.path().string());
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

std::string trimmedText(std::string text) {
    while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.pop_back();
    return text;
}

// The values a raw search must not find again: identifying text of the data
// set and every UID the profile replaces, at any depth. Values shorter than
// four bytes would match by chance and are left out.
void collectOriginals(const kalep::SequenceBase& item, std::set<std::string>& originals) {
    static const std::pair<std::uint16_t, std::uint16_t> identifying[] = {
        {0x0010, 0x0010}, {0x0010, 0x0020}, {0x0010, 0x0030}, {0x0008, 0x0050}, {0x0008, 0x0080}};
    kalep::ProfileOptions basic;
    for (const kalep::ElementBase& element : item) {
        const std::string text = trimmedText(element.getString());
        bool wanted = false;
        for (const auto& tag : identifying) {
            wanted = wanted || (element.groupID() == tag.first && element.elementID() == tag.second);
        }
        const kalep::ProfileAction action = kalep::profileAction(element.groupID(), element.elementID(), basic);
        if (std::string(element.vrCode()) == "UI" &&
            (action == kalep::ProfileAction::U || action == kalep::ProfileAction::XZU)) {
            wanted = true;
        }
        if (wanted) {
            for (std::size_t start = 0; start <= text.size();) {
                const std::size_t end = std::min(text.find('\\', start), text.size());
                if (end - start >= 4) originals.insert(text.substr(start, end - start));
                start = end + 1;
            }
        }
        if (element.isSequenceVR()) {
            for (const auto& child : *element.getSequences()) collectOriginals(*child, originals);
        }
    }
}

// Tags the basic profile removes (X) that are still there, and private ones.
// An X attribute the instance's IOD requires stays at the top level, but
// only with a dummy value.
void findLeftovers(const kalep::SequenceBase& item, const std::string& sopClass,
                   int depth, std::vector<std::string>& leftovers) {
    kalep::ProfileOptions basic;
    for (const kalep::ElementBase& element : item) {
        const kalep::ProfileAction action = kalep::profileAction(element.groupID(), element.elementID(), basic);
        const bool required =
            depth == 0 &&
            kalep::iodRequiredAction(element.groupID(), element.elementID(), sopClass) != kalep::ProfileAction::None &&
            std::set<std::string>{"19000101", "000000", "ANONYMIZED"}.count(
                valueOf(item, element.groupID(), element.elementID())) == 1;
        if ((action == kalep::ProfileAction::X && !required) || element.groupID() % 2 != 0) {
            char tag[16];
            std::snprintf(tag, sizeof tag, "(%04X,%04X)", element.groupID(), element.elementID());
            leftovers.push_back(tag);
        }
        if (element.isSequenceVR()) {
            for (const auto& child : *element.getSequences()) findLeftovers(*child, sopClass, depth + 1, leftovers);
        }
    }
}

// Pixel Data as bytes: the value, or every fragment in order.
std::vector<std::string> pixelBytes(const kalep::DicomData& data) {
    std::vector<std::string> parts;
    const kalep::ElementBase* pixels = data.search(0x7FE0, 0x0010);
    if (pixels == nullptr) return parts;
    auto read = [](const auto& holder) {
        std::string bytes(holder.valueLength(), '\0');
        bytes.resize(holder.readValue(&bytes[0], 0, bytes.size()));
        return bytes;
    };
    parts.push_back(read(*pixels));
    for (const auto& fragment : *pixels->getSequences()) parts.push_back(read(*fragment));
    return parts;
}

TEST(DeidentifySamples, BasicProfileLeavesNothingIdentifyingInTheWrittenBytes) {
    int checked = 0;
    int withPixels = 0;
    for (const std::string& path : sampleFiles()) {
        SCOPED_TRACE(path);
        kalep::DicomData original;
        kalep::DicomData data;
        try {
            kalep::FileReader().open(&original, path.c_str());
            kalep::FileReader().open(&data, path.c_str());
        } catch (const kalep::Exception&) {
            continue;  // not a file kalep reads (a manifest, a broken sample)
        }
        std::set<std::string> originals;
        collectOriginals(original, originals);
        const std::string metaUid = original.getMediaStorageSopInstanceUid();
        if (metaUid.size() >= 4) originals.insert(metaUid);

        kalep::deidentify(data, optionsWith({}));
        std::vector<std::uint8_t> bytes;
        kalep::FileWriter().write(&data, bytes);
        for (const std::string& value : originals) {
            EXPECT_EQ(std::search(bytes.begin(), bytes.end(), value.begin(), value.end()), bytes.end())
                << "still found: " << value;
        }

        kalep::DicomData written;
        kalep::FileReader().read(&written, bytes.data(), bytes.size(), path.c_str());
        std::vector<std::string> leftovers;
        findLeftovers(written, valueOf(original, 0x0008, 0x0016), 0, leftovers);
        std::string listed;
        for (const std::string& tag : leftovers) listed += tag + " ";
        EXPECT_EQ(listed, "");
        EXPECT_EQ(valueOf(written, 0x0012, 0x0062), "YES");
        EXPECT_EQ(written.getMediaStorageSopInstanceUid(), valueOf(written, 0x0008, 0x0018));
        EXPECT_EQ(pixelBytes(written), pixelBytes(original));
        withPixels += written.search(0x7FE0, 0x0010) != nullptr;
        ++checked;
    }
    // The generated data set has dozens of readable files, most with pixels.
    EXPECT_GE(checked, 20);
    EXPECT_GE(withPixels, 10);
}

}  // namespace
