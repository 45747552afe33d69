// Reading from memory and from any FileSource gives what reading the file
// gives: the same tree, meta values and, for a file that fails, the same
// message (with the name given in place of the path). Checked on every
// sample file and on fixtures of each encoding, in both classic readers and
// through the core readFile, readMemory and readStream.

#include "BothReaders.h"
#include "ByteBuilder.h"
#include "ScratchFile.h"
#include "TreeCompare.h"

#include "kalep/DicomData.h"
#include "kalep/DicomFile.h"
#include "kalep/Exception.h"
#include "kalep/FileReader.h"
#include "kalep/io/MemorySource.h"
#include "kalep/OnDemandDicomData.h"
#include "kalep/OnDemandFileReader.h"
#include "kalep/io/Read.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

using namespace kalep_test;
using kalep::DicomData;

namespace {

std::vector<std::uint8_t> fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct Outcome {
    std::optional<std::string> error;
};

template <typename Read>
Outcome attempt(Read read) {
    Outcome outcome;
    try {
        read();
    } catch (const kalep::Exception& e) {
        outcome.error = e.getMessage();
    }
    return outcome;
}

void expectSameMeta(const DicomData& expected, const DicomData& actual) {
    EXPECT_EQ(expected.getMediaStorageSopClassUid(), actual.getMediaStorageSopClassUid());
    EXPECT_EQ(expected.getMediaStorageSopInstanceUid(), actual.getMediaStorageSopInstanceUid());
    EXPECT_EQ(expected.getTransferSyntaxUid(), actual.getTransferSyntaxUid());
    EXPECT_EQ(expected.getImplementationClassUid(), actual.getImplementationClassUid());
    EXPECT_EQ(expected.getImplementationVersionName(), actual.getImplementationVersionName());
    EXPECT_EQ(expected.getSourceApplicationEntityTitle(), actual.getSourceApplicationEntityTitle());
}

// Reads path as a file, as bytes in memory and through a FileSource, with
// both readers, and expects one outcome from all of them.
void expectMemoryEqualsFile(const std::string& path) {
    SCOPED_TRACE(path);
    const std::vector<std::uint8_t> bytes = fileBytes(path);

    DicomData fromFile;
    const Outcome file = attempt([&] { kalep::FileReader().open(&fromFile, path.c_str()); });
    DicomData fromMemory;
    const Outcome memory = attempt([&] { kalep::FileReader().read(&fromMemory, bytes.data(), bytes.size(), path.c_str()); });
    DicomData fromSource;
    const Outcome source = attempt([&] {
        kalep::DicomFile stream(path.c_str());
        ASSERT_TRUE(stream.open());
        stream.seek(17);  // the reader starts at the source's beginning wherever it stands
        kalep::FileReader().read(&fromSource, stream, kalep::getFileSize64(path.c_str()), path.c_str());
    });
    kalep::OnDemandDicomData onDemandFile;
    const Outcome onDemand = attempt([&] { kalep::OnDemandFileReader().open(onDemandFile, path.c_str()); });
    kalep::OnDemandDicomData onDemandMemory;
    const Outcome onDemandFromMemory =
        attempt([&] { kalep::OnDemandFileReader().read(onDemandMemory, bytes.data(), bytes.size(), path.c_str()); });

    EXPECT_EQ(file.error, memory.error);
    EXPECT_EQ(file.error, source.error);
    EXPECT_EQ(file.error, onDemand.error);
    EXPECT_EQ(file.error, onDemandFromMemory.error);
    // What was read before a failure is compared too.
    const DicomData* const others[] = {&fromMemory, &fromSource, &onDemandFile, &onDemandMemory};
    for (const DicomData* other : others) {
        const TreeDifferences differences = compareTrees(fromFile, *other);
        EXPECT_TRUE(differences.empty()) << differences;
        expectSameMeta(fromFile, *other);
    }
    // From memory nothing is left in a file, and the data set has no file.
    EXPECT_TRUE(onDemandMemory.getFile()->getPath().empty());

    // The core reads from the path (whole, and leaving values in the file),
    // from memory and from a stream: one tree, or one failure code, and the
    // path's failure carries the classic reader's message.
    struct CoreOutcome {
        const char* name;
        kalep::DataSet data;
        std::optional<kalep::Errc> errc;
        std::string classicMessage;
    };
    const auto core = [](const char* name, const std::function<kalep::DataSet()>& read) {
        CoreOutcome outcome{name, {}, std::nullopt, {}};
        try {
            outcome.data = read();
        } catch (const kalep::Error& e) {
            outcome.errc = e.errc();
            outcome.classicMessage = e.classicMessage();
        }
        return outcome;
    };
    std::vector<CoreOutcome> cores;
    cores.push_back(core("readFile", [&] { return kalep::readFile(path); }));
    cores.push_back(core("readFile(leaveInFile)", [&] {
        return kalep::readFile(path, coreOptions(ReaderKind::CoreOnDemand, false));
    }));
    cores.push_back(core("readMemory", [&] { return kalep::readMemory(bytes); }));
    cores.push_back(core("readStream", [&] {
        std::istringstream stream(std::string(bytes.begin(), bytes.end()));
        return kalep::readStream(stream);
    }));
    EXPECT_EQ(cores[0].errc.has_value(), file.error.has_value());
    if (file.error) {
        EXPECT_EQ(cores[0].classicMessage, *file.error);
    }
    for (const CoreOutcome& other : cores) {
        SCOPED_TRACE(other.name);
        EXPECT_EQ(other.errc, cores[0].errc);
        if (!file.error) {
            EXPECT_EQ(coreDifference(fromFile, other.data), "");
        }
    }
}

TEST(FileReaderMemory, EverySampleFileReadsFromMemoryAsFromItsFile) {
    const std::filesystem::path root(KALEP_TEST_DATA_DIR);
    ASSERT_TRUE(std::filesystem::is_directory(root)) << root << " is missing; build the sample data set first";
    int files = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file()) continue;
        const std::string extension = entry.path().extension().string();
        if (extension == ".txt") continue;  // manifests and dumps
        // test_kalep writes its *_save* outputs here while other tests run.
        if (entry.path().filename().string().find("_save") != std::string::npos) continue;
        expectMemoryEqualsFile(entry.path().string());
        ++files;
    }
    EXPECT_GE(files, 40);
}

TEST(FileReaderMemory, FixturesOfEveryEncodingAndDamageReadFromMemoryAsFromTheFile) {
    ByteBuilder item;
    item.explicitElement(0x0008, 0x1155, "UI", uid("1.2.3"));
    const ByteBuilder explicitSet = ByteBuilder()
                                        .explicitElement(0x0008, 0x0060, "CS", text("OT"))
                                        .explicitSequenceUndefined(0x0008, 0x1115, ByteBuilder().itemUndefined(item))
                                        .explicitElement(0x0010, 0x0010, "PN", text("Doe"))
                                        .encapsulatedPixelData({std::string(), "\xFF\xD8\xFF\xD9", "odd"});
    std::vector<ByteBuilder> fixtures;
    fixtures.push_back(ByteBuilder().partTen(kExplicitLittle).append(explicitSet));
    fixtures.push_back(ByteBuilder().append(ByteBuilder().explicitElement(0x0008, 0x0005, "CS", filled(130, 'A'))).append(explicitSet));
    fixtures.push_back(ByteBuilder()
                           .partTen(kImplicitLittle)
                           .implicitSequenceUndefined(0x0009, 0x1010, ByteBuilder().item(
                                                                          ByteBuilder().implicitElement(0x0009, 0x1011, "AB")))
                           .implicitElement(0x7FE0, 0x0010, filled(33, 'p')));
    {
        ByteBuilder truncated = ByteBuilder().partTen(kExplicitLittle).append(explicitSet);
        truncated.truncate(truncated.size() - 5);
        fixtures.push_back(truncated);
    }
    fixtures.push_back(ByteBuilder().partTen(kExplicitLittle).explicitLongHeader(0x0010, 0x0010, "OB", 0x90000000u).zeros(4));
    fixtures.push_back(ByteBuilder().partTen("1.2.840.10008.1.2.4.95").append(explicitSet));
    fixtures.push_back(ByteBuilder().partTen(kDeflated).raw(filled(40, '\xFF')));
    fixtures.push_back(ByteBuilder().zeros(20));  // shorter than a preamble
    for (const ByteBuilder& fixture : fixtures) {
        ScratchFile file(fixture, std::to_string(&fixture - fixtures.data()));
        expectMemoryEqualsFile(file.path());
    }
}

TEST(FileReaderMemory, ANullBufferIsAnEmptyFileAndTheSourceIsForgotten) {
    kalep::FileReader reader;
    DicomData data;
    data.setTransferSyntaxUid("stale");
    try {
        reader.read(&data, nullptr, 0, "nothing");
        FAIL() << "an empty buffer was read";
    } catch (const kalep::Exception& e) {
        EXPECT_EQ(e.getMessage(),
                  "FileReader.readFile(): ファイルからのデータ読み込みに失敗しました ( \"nothing\" タグ(0000,0000)付近、ファイル位置 "
                  "0Byte目(0x0Byte目)付近)");
        EXPECT_EQ(e.getFileName(), "nothing");
        EXPECT_FALSE(e.hasTag());
        EXPECT_EQ(e.getPosition(), 0u);
    }
    EXPECT_EQ(data.getTransferSyntaxUid(), "") << "the data set is cleared first";
    // With the buffer gone, the reader has no source left to reach.
    EXPECT_FALSE(reader.readElement(*std::make_unique<kalep::Element>(0, 0)));
}

TEST(MemorySource, PositionsLikeAFileWithAnOrigin) {
    const std::string bytes = "0123456789";
    kalep::MemorySource source(bytes.data(), bytes.size(), 1000);
    char buffer[8] = {};
    EXPECT_EQ(source.tell(), 1000u);
    EXPECT_EQ(source.read(buffer, 4), 4u);
    EXPECT_EQ(std::string(buffer, 4), "0123");
    source.skip(-2);
    EXPECT_EQ(source.tell(), 1002u);
    source.seek(1008);
    EXPECT_EQ(source.read(buffer, 8), 2u) << "a read at the end comes up short";
    EXPECT_EQ(std::string(buffer, 2), "89");
    source.skip(100);
    EXPECT_EQ(source.tell(), 1110u);
    EXPECT_EQ(source.read(buffer, 1), 0u);
    source.skip(-5000);
    EXPECT_EQ(source.tell(), 1000u) << "a skip back stops at the first byte";
    source.seek(10);
    EXPECT_EQ(source.read(buffer, 1), 0u) << "before the origin there are no bytes";
}

}  // namespace
