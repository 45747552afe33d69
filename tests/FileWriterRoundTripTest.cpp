// FileWriter with FileReader: data sets read from the sample files, written in
// implicit and in explicit VR and read back, hold the same elements, items
// and fragments; the meta values come back as the writer set them; group
// lengths are gone at every level; on-demand values are written unchanged.
// The same round trips through the core writeMemory and read, whose data set
// bytes are the classic writer's.

#include "ByteBuilder.h"
#include "ScratchFile.h"
#include "TreeCompare.h"

#include "kalep/DicomData.h"
#include "kalep/Element.h"
#include "kalep/Exception.h"
#include "kalep/FileReader.h"
#include "kalep/FileWriter.h"
#include "kalep/OnDemandDicomData.h"
#include "kalep/OnDemandFileReader.h"
#include "kalep/Sequence.h"
#include "kalep/ValueStorage.h"
#include "kalep/core/Error.h"
#include "kalep/io/Read.h"
#include "kalep/core/TransferSyntax.h"
#include "kalep/io/Write.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using kalep::DicomData;
using kalep_test::readWholeFile;
using kalep::Element;
using kalep::ElementBase;
using kalep::FileReader;
using kalep::FileWriter;
using kalep::Sequence;
using kalep::SequenceBase;

// The build passes the sample directory in as a macro holding a string literal. The tests join
// names to it with a "/" of their own, so a trailing slash is not needed.
const std::string sampleDir = KALEP_TEST_DATA_DIR;

// Works for whatever offers length() and getPart(), here the items and fragments of an element.
// The buffer is first sized to the full length, then cut to the count getPart() returns, so a
// short read shows up as a shorter string and not as trailing zeros.
template <class Holder>
std::string valueOf(const Holder& holder) {
    std::string bytes(static_cast<std::size_t>(holder.length()), '\0');
    if (!bytes.empty()) bytes.resize(static_cast<std::size_t>(holder.getPart(&bytes[0], 0, holder.length())));
    return bytes;
}

// The tree read back is the tree written: group lengths and the top-level
// group 0002 are left out of the expected side, as the writer leaves them
// out; VRs are compared when the file was explicit VR.
::testing::AssertionResult sameTree(const SequenceBase& expected, const SequenceBase& actual, bool explicitVR) {
    kalep_test::TreeCompareOptions options;
    options.compareVRs = explicitVR;
    options.skipExpectedGroupLengths = true;
    options.skipExpectedTopLevelMeta = true;
    const kalep_test::TreeDifferences differences = kalep_test::compareTrees(expected, actual, options);
    // The differences go into the failure message, so a failing EXPECT_TRUE names what differs
    // between the trees and not just "false".
    if (differences.empty()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << differences;
}

// Searches depth first and stops at the first hit. An element number of 0000 marks a group length
// in whatever group it stands, so the group is not tested; nested items are reached by recursion.
bool hasGroupLength(const SequenceBase& sequence) {
    for (const auto& element : *sequence.getElements()) {
        if (element->elementID() == 0x0000) return true;
        for (const auto& item : *element->getSequences()) {
            if (hasGroupLength(*item)) return true;
        }
    }
    return false;
}

// The bytes of a written file after its file meta group (whose group length
// at bytes 140-143 gives its size); "<...>" when there is no such group.
std::string dataSetBytes(const std::vector<std::uint8_t>& file) {
    // 144 is the 128-byte preamble, "DICM" (4), the tag (0002,0000) (4), VR and length (4) and the
    // 4-byte value. The tag is matched in little-endian order, and the explicit size 8 is needed
    // because the literal holds zero bytes at which a plain C string would end.
    if (file.size() < 144 || std::string(file.begin() + 128, file.begin() + 136) != std::string("DICM\x02\x00\x00\x00", 8)) {
        return "<no meta group>";
    }
    // Puts the little-endian value together independently of the host's byte order. Bytes C0 00 00
    // 00 give 192, so the data set would begin at 144 + 192 = 336. The casts come before the
    // shifts so that a high top byte is not shifted into the sign bit of an int.
    const std::uint32_t metaLength = static_cast<std::uint32_t>(file[140]) | (static_cast<std::uint32_t>(file[141]) << 8) |
                                     (static_cast<std::uint32_t>(file[142]) << 16) |
                                     (static_cast<std::uint32_t>(file[143]) << 24);
    // The sum is made in 64 bits: in 32 bits a length near the maximum would wrap to a small
    // number and pass this check, and the iterator below would then run past the end.
    if (file.size() < 144 + static_cast<std::uint64_t>(metaLength)) return "<short meta group>";
    return std::string(file.begin() + 144 + metaLength, file.end());
}

// The data set of bytes read through the core API, as classic data for the
// tree comparison.
std::unique_ptr<DicomData> coreReadBack(const std::vector<std::uint8_t>& bytes) {
    // The member is taken from the temporary result, so the unique_ptr is moved out and the caller
    // owns the tree.
    return kalep::readDicomData(bytes.data(), bytes.size()).data;
}

// Takes the same 1 or 0 the loops hand to FileWriter::setImplicitVR, so that the core and the
// classic writer are asked for the same encoding in one pass.
const kalep::TransferSyntax& syntaxOf(int implicitVR) {
    return implicitVR ? kalep::TransferSyntax::ImplicitVRLittleEndian : kalep::TransferSyntax::ExplicitVRLittleEndian;
}

// Gives each test a scratch directory of its own, named after the test and the process id, so that
// tests running in parallel do not overwrite each other's "out.dcm" or "explicit.dcm".
class FileWriterRoundTrip : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        directory = fs::path(::testing::TempDir()) /
                    ("kalep_roundtrip_" + std::string(info->name()) + "_" + std::to_string(::getpid()));
        // A process id can come round again, so leftovers of an earlier run that ended before
        // TearDown are removed before the directory is made.
        fs::remove_all(directory);
        fs::create_directories(directory);
    }
    // GoogleTest also calls this after a failed ASSERT in the test body, so the early returns in
    // the tests below leave no files behind.
    void TearDown() override { fs::remove_all(directory); }

    // Returns a string by value. The tests keep it in a named variable before calling c_str(), so
    // the pointer stays valid for both the write and the read back.
    std::string path(const std::string& name) const { return (directory / name).string(); }

    fs::path directory;
};

// ------------------------------------------------------------ sample files

TEST_F(FileWriterRoundTrip, SampleFilesReadBackWithTheSameElementsInBothEncodings) {
    const char* const samples[] = {
        "gspstest.pre", "MR.6779.1.dcm", "data/XA000115", "color.dcm", "annotation.pre", "implicit_len.pre",
        "ivrex_implicit.pre",
        // Group lengths at every level, and sequences of defined length.
        "interop/gspstest_explicit_grouplen.dcm", "interop/annotation_implicit_grouplen.dcm",
        "interop/implicit_len_explicit.dcm",
    };
    for (const char* sample : samples) {
        SCOPED_TRACE(sample);
        const std::string source = sampleDir + "/" + sample;
        DicomData data;
        FileReader reader;
        // A failing ASSERT leaves the whole test, not just this sample, so the samples after it
        // are not tried. The SCOPED_TRACE above names the sample at fault.
        ASSERT_NO_THROW(reader.open(&data, source.c_str()));

        FileWriter writer;
        const std::string implicitPath = path("implicit.dcm");
        const std::string explicitPath = path("explicit.dcm");
        // This first write uses the writer's defaults, which the checks below expect to be
        // implicit VR with the UID 1.2.840.10008.1.2.
        ASSERT_NO_THROW(writer.write(&data, implicitPath.c_str()));
        // The VR flag and the transfer syntax UID are two separate settings. They are changed
        // together so that the file meta names the encoding the data set is really written in.
        writer.setImplicitVR(0);
        writer.setTransferSyntaxUid("1.2.840.10008.1.2.1");
        ASSERT_NO_THROW(writer.write(&data, explicitPath.c_str()));

        DicomData implicitBack, explicitBack;
        ASSERT_NO_THROW(reader.open(&implicitBack, implicitPath.c_str()));
        ASSERT_NO_THROW(reader.open(&explicitBack, explicitPath.c_str()));
        EXPECT_TRUE(sameTree(data, implicitBack, false));
        EXPECT_TRUE(sameTree(data, explicitBack, true));
        // Checked on its own because sameTree() drops group lengths from the expected side as a
        // matter of course; this states directly that the files read back hold none.
        EXPECT_FALSE(hasGroupLength(implicitBack));
        EXPECT_FALSE(hasGroupLength(explicitBack));
        EXPECT_EQ("1.2.840.10008.1.2", implicitBack.getTransferSyntaxUid());
        EXPECT_EQ("1.2.840.10008.1.2.1", explicitBack.getTransferSyntaxUid());
        // The media storage UIDs in the file meta are expected to follow the SOP class and
        // instance UIDs of the data set, (0008,0016) and (0008,0018), although the test sets
        // neither on the writer.
        EXPECT_EQ(data.getString(0x0008, 0x0016), explicitBack.getMediaStorageSopClassUid());
        EXPECT_EQ(data.getString(0x0008, 0x0018), explicitBack.getMediaStorageSopInstanceUid());

        // The core: readFile, writeMemory in either encoding, read back.
        const kalep::DataSet core = kalep::readFile(source);
        for (const int implicitVR : {1, 0}) {
            SCOPED_TRACE(implicitVR ? "core, implicit VR" : "core, explicit VR");
            // Pixel data counts as encapsulated when it is held as fragments. Both requested
            // syntaxes are native, so for such a sample the core part checks the refusal in both
            // passes and compares no tree.
            const bool encapsulated = core.find(kalep::Tag(0x7FE0, 0x0010)) != nullptr &&
                                      core.find(kalep::Tag(0x7FE0, 0x0010))->kind() == kalep::DataElement::Kind::Fragments;
            if (encapsulated) {
                // Fragments under a native syntax are refused before a byte is written.
                EXPECT_THROW(kalep::writeMemory(core, kalep::WriteOptions().transferSyntax(syntaxOf(implicitVR))),
                             kalep::Error);
                continue;
            }
            const std::vector<std::uint8_t> written =
                kalep::writeMemory(core, kalep::WriteOptions().transferSyntax(syntaxOf(implicitVR)));
            const std::unique_ptr<DicomData> back = coreReadBack(written);
            // The expected side is still the tree the classic reader made from the source, so this
            // compares the core's read and write against the classic reader and not just against
            // itself.
            EXPECT_TRUE(sameTree(data, *back, implicitVR == 0));
            EXPECT_FALSE(hasGroupLength(*back));
            EXPECT_EQ(back->getTransferSyntaxUid(), std::string(syntaxOf(implicitVR).uid()));
            EXPECT_EQ(core.text(kalep::Tag(0x0008, 0x0016)), back->meta().mediaStorageSopClassUid);
            EXPECT_EQ(core.text(kalep::Tag(0x0008, 0x0018)), back->meta().mediaStorageSopInstanceUid);
        }
    }
}

TEST_F(FileWriterRoundTrip, MetaValuesComeBackAsTheWriterPaddedThem) {
    DicomData data;
    FileReader reader;
    ASSERT_NO_THROW(reader.open(&data, (sampleDir + "/gspstest.pre").c_str()));

    FileWriter writer;
    const std::string defaults = path("defaults.dcm");
    ASSERT_NO_THROW(writer.write(&data, defaults.c_str()));
    DicomData back;
    ASSERT_NO_THROW(reader.open(&back, defaults.c_str()));
    EXPECT_EQ("1.2.840.10008.1.2", back.getTransferSyntaxUid());
    EXPECT_EQ("999.999.999.1234567890", back.getImplementationClassUid());
    // "KALEP2005" has 9 characters and DICOM values have even length, so it comes back with its
    // padding space as 10. The UIDs of odd length, such as the 17 characters of 1.2.840.10008.1.2,
    // compare equal without a pad character.
    EXPECT_EQ("KALEP2005 ", back.getImplementationVersionName());
    EXPECT_EQ("1.2.840.10008.5.1.4.1.1.11.1", back.getMediaStorageSopClassUid());
    // The file meta is reached through the getters above and is not part of the element tree, so a
    // search for a group 0002 element finds nothing at the top level.
    EXPECT_EQ(nullptr, back.search(0x0002, 0x0002));

    writer.setImplicitVR(0);
    writer.setTransferSyntaxUid("1.2.840.10008.1.2.1");
    writer.setImplementationClassUid("987.654.321");
    writer.setImplementationVersionName("KALEPTEST");
    const std::string own = path("own.dcm");
    ASSERT_NO_THROW(writer.write(&data, own.c_str()));
    // The same object is opened a second time, so the checks below also show that the values of
    // the first file are replaced.
    ASSERT_NO_THROW(reader.open(&back, own.c_str()));
    EXPECT_EQ("1.2.840.10008.1.2.1", back.getTransferSyntaxUid());
    EXPECT_EQ("987.654.321", back.getImplementationClassUid());
    EXPECT_EQ("KALEPTEST ", back.getImplementationVersionName());
}

// The source is read twice: once with values left in the file, which is the data written, and once
// fully loaded, which is what the result is compared with.
TEST_F(FileWriterRoundTrip, OnDemandValuesAreWrittenFromTheirFileUnchanged) {
    const std::string source = sampleDir + "/data/XA000115";
    kalep::OnDemandDicomData onDemand;
    kalep::OnDemandFileReader onDemandReader;
    ASSERT_NO_THROW(onDemandReader.open(onDemand, source.c_str()));
    DicomData loaded;
    FileReader reader;
    ASSERT_NO_THROW(reader.open(&loaded, source.c_str()));

    for (int implicitVR : {1, 0}) {
        FileWriter writer;
        writer.setImplicitVR(implicitVR);
        if (!implicitVR) writer.setTransferSyntaxUid("1.2.840.10008.1.2.1");
        const std::string out = path(implicitVR ? "implicit.dcm" : "explicit.dcm");
        ASSERT_NO_THROW(writer.write(&onDemand, out.c_str()));
        DicomData back;
        ASSERT_NO_THROW(reader.open(&back, out.c_str()));
        // Comparing with the loaded copy keeps the comparison away from onDemand, whose fragments
        // must still be out of memory for the last check of this test.
        EXPECT_TRUE(sameTree(loaded, back, implicitVR == 0)) << "implicitVR " << implicitVR;
    }
    // The fragments are still in the file: writing loaded nothing.
    const ElementBase* pixels = onDemand.search(0x7FE0, 0x0010);
    ASSERT_NE(pixels, nullptr);
    // At least two items are needed because index 1 is looked at next. In encapsulated pixel data
    // the first item is the offset table, which may be empty, so the second is the first to hold
    // image data.
    ASSERT_GT(pixels->getSequenceCount(), 1);
    const auto* fragment = dynamic_cast<const Sequence*>(pixels->getSequence(1));
    ASSERT_NE(fragment, nullptr);
    EXPECT_FALSE(fragment->getValue().isInMemory());
}

// Every file below the sample directory, in a stable order.
std::vector<std::string> allSampleFiles() {
    std::vector<std::string> files;
    // Without this check the iterator would throw for a missing directory. The empty list instead
    // makes the callers fail on their minimum count of compared files.
    if (!fs::exists(sampleDir)) return files;
    for (const auto& entry : fs::recursive_directory_iterator(sampleDir)) {
        // test_kalep writes its *_save* outputs here while other tests run.
        if (entry.is_regular_file() && entry.path().filename().string().find("_save") == std::string::npos) {
            files.push_back(entry.path().string());
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

TEST_F(FileWriterRoundTrip, WritingToMemoryGivesTheBytesOfTheFileForEverySampleFile) {
    int compared = 0;
    for (const std::string& source : allSampleFiles()) {
        SCOPED_TRACE(source);
        DicomData loaded;
        kalep::OnDemandDicomData onDemand;
        // Both readers must accept the file. If either throws, the file is skipped and not counted
        // below.
        try {
            FileReader().open(&loaded, source.c_str());
            kalep::OnDemandFileReader().open(onDemand, source.c_str());
        } catch (const kalep::Exception&) {
            continue;  // not a file kalep reads (a manifest, a broken sample)
        }
        // The casts give both pointers the common base type, which the braced list needs to deduce
        // one element type. Each file is thus written four times to each target: two kinds of
        // data, two encodings.
        for (const DicomData* data : {static_cast<const DicomData*>(&loaded), static_cast<const DicomData*>(&onDemand)}) {
            for (int implicitVR : {1, 0}) {
                FileWriter writer;
                // The transfer syntax UID stays at its default even for explicit VR. That does no
                // harm here, since the outputs are compared byte for byte and not read back.
                writer.setImplicitVR(implicitVR);
                const std::string out = path("out.dcm");
                std::vector<std::uint8_t> memory = {1, 2, 3};  // replaced, not appended to
                // An empty message stands for success. Comparing the two messages therefore
                // demands that both targets succeed or that both fail for the same stated reason;
                // the bytes are compared after success alone.
                std::string fileMessage, memoryMessage;
                try {
                    writer.write(data, out.c_str());
                } catch (const kalep::Exception& e) {
                    fileMessage = e.getMessage();
                }
                try {
                    writer.write(data, memory);
                } catch (const kalep::Exception& e) {
                    memoryMessage = e.getMessage();
                }
                EXPECT_EQ(fileMessage, memoryMessage) << "implicitVR " << implicitVR;
                if (fileMessage.empty()) {
                    EXPECT_EQ(readWholeFile(out), std::string(memory.begin(), memory.end())) << "implicitVR " << implicitVR;
                }
            }
        }
        ++compared;
    }
    // The sample data set has a few dozen files that kalep reads.
    EXPECT_GE(compared, 30);
}

// The core writer, given the data set whole or with values left in its
// file, writes the data set bytes the classic writer writes in the same
// transfer syntax (the file meta differs: the core names kalep itself).
TEST_F(FileWriterRoundTrip, TheCoreWriterWritesTheClassicWritersDataSetBytesForEverySampleFile) {
    int compared = 0;
    for (const std::string& source : allSampleFiles()) {
        SCOPED_TRACE(source);
        // The Result is false when the file could not be read, so unreadable samples are skipped
        // here without an exception.
        const kalep::Result<kalep::DataSet> whole = kalep::tryReadFile(source);
        if (!whole) continue;  // not a file kalep reads
        // The same two options are given again to readDicomData() below, so that both writers
        // start from the same kind of read. Change them in both places together.
        const kalep::DataSet left =
            kalep::readFile(source, kalep::ReadOptions().leaveInFileAbove(0).leaveInFile(kalep::Tag(0x7FE0, 0x0010)));
        for (const kalep::DataSet* data : {&whole.value(), &left}) {
            SCOPED_TRACE(data == &left ? "values left in the file" : "whole");
            // Its own transfer syntax, where the core writes that one.
            std::vector<std::uint8_t> core;
            try {
                core = kalep::writeMemory(*data);
            } catch (const kalep::Error& e) {
                // Records the failure without leaving the test, so the remaining data sets and
                // files are still tried.
                ADD_FAILURE() << e.what();
                continue;
            }
            // The syntax is taken from the bytes just written and not from the source, so the
            // classic writer is set to what the core really used.
            const std::string syntax = kalep::readMemory(core).meta().transferSyntaxUid;
            FileWriter writer;
            // Just the implicit VR little endian UID turns the flag on; for example
            // 1.2.840.10008.1.2.1 gives 0, explicit VR.
            writer.setImplicitVR(syntax == "1.2.840.10008.1.2" ? 1 : 0);
            writer.setTransferSyntaxUid(syntax.c_str());
            std::vector<std::uint8_t> classic;
            // The classic data set of the same read, for the classic writer.
            const std::unique_ptr<DicomData> same =
                kalep::readDicomData(source, data == &left ? kalep::ReadOptions().leaveInFileAbove(0).leaveInFile(
                                                                 kalep::Tag(0x7FE0, 0x0010))
                                                           : kalep::ReadOptions())
                    .data;
            writer.write(same.get(), classic);
            EXPECT_EQ(dataSetBytes(core), dataSetBytes(classic)) << "syntax " << syntax;
            // dataSetBytes() reports trouble as text beginning with "<", and two equal reports
            // would satisfy the comparison above. rfind with position 0 returns 0 only when the
            // string starts with "<", so this rules that case out.
            EXPECT_NE(dataSetBytes(core).rfind("<", 0), 0u);
        }
        ++compared;
    }
    EXPECT_GE(compared, 30);
}

// ------------------------------------------------------ data sets in memory

TEST_F(FileWriterRoundTrip, EditedValuesAndFragmentsSurviveBothEncodings) {
    std::string image;
    // Fills the buffer with the values 0 to 255 once each, so a shifted or cut fragment shows in
    // the comparison, and bytes such as 0 and 255 are covered too.
    for (int i = 0; i < 256; ++i) image.push_back(static_cast<char>(i));
    DicomData data;
    FileReader reader;
    ASSERT_NO_THROW(reader.open(&data, (sampleDir + "/gspstest.pre").c_str()));
    // The result of search() is used without a null check, so the sample must hold (0008,0020);
    // the next line adds an element instead.
    data.search(0x0008, 0x0020)->setString("20050628");
    data.addElement(Element(0x0008, 0x0030, "154900", 6));
    Element pixels(0x0000, 0x0000);
    pixels.setGroupID(0x7FE0);
    pixels.setElementID(0x0010);
    pixels.addSequence(Sequence(image.data(), 32));
    pixels.addSequence(Sequence());
    data.addElement(pixels);
    // Edits the element held by data, not the local pixels. After the next two lines it has three
    // fragments: 32 bytes, 16 bytes put into the formerly empty one, and 23 bytes appended.
    ElementBase* stored = data.search(0x7FE0, 0x0010);
    stored->getSequence(1)->setData(image.data(), 16);
    stored->addSequence(Sequence(image.data(), 23));

    for (int implicitVR : {1, 0}) {
        FileWriter writer;
        writer.setImplicitVR(implicitVR);
        if (!implicitVR) writer.setTransferSyntaxUid("1.2.840.10008.1.2.1");
        const std::string out = path("edited.dcm");
        ASSERT_NO_THROW(writer.write(&data, out.c_str()));
        DicomData back;
        ASSERT_NO_THROW(reader.open(&back, out.c_str()));
        EXPECT_TRUE(sameTree(data, back, implicitVR == 0)) << "implicitVR " << implicitVR;
        EXPECT_EQ("20050628", back.getString(0x0008, 0x0020));
        EXPECT_EQ("154900", back.getString(0x0008, 0x0030));
        const ElementBase* readPixels = back.search(0x7FE0, 0x0010);
        ASSERT_NE(readPixels, nullptr);
        ASSERT_EQ(3, readPixels->getSequenceCount());
        EXPECT_EQ(image.substr(0, 32), valueOf(*readPixels->getSequence(0)));
        EXPECT_EQ(image.substr(0, 16), valueOf(*readPixels->getSequence(1)));
        // The 23-byte fragment has odd length, so it comes back as 24 bytes with a zero byte at
        // the end.
        EXPECT_EQ(image.substr(0, 23) + std::string(1, '\0'), valueOf(*readPixels->getSequence(2)));
    }

    // The core writer in an encapsulated syntax (native ones refuse the
    // fragments), read back through the core.
    const std::vector<std::uint8_t> written = kalep::writeMemory(
        data, kalep::WriteOptions().transferSyntax(kalep::TransferSyntax::EncapsulatedUncompressedExplicitVRLittleEndian));
    const kalep::DataSet back = kalep::readMemory(written);
    EXPECT_EQ(back.text(kalep::Tag(0x0008, 0x0020)), "20050628");
    EXPECT_EQ(back.text(kalep::Tag(0x0008, 0x0030)), "154900");
    const kalep::DataElement* readPixels = back.find(kalep::Tag(0x7FE0, 0x0010));
    ASSERT_NE(readPixels, nullptr);
    // The core numbers the fragments as the classic tree does: the 32-byte item is number 0, not
    // set apart as an offset table.
    ASSERT_EQ(readPixels->fragmentCount(), 3u);
    const auto fragment = [&](std::size_t k) {
        const std::vector<std::uint8_t> bytes = readPixels->fragment(k);
        return std::string(bytes.begin(), bytes.end());
    };
    EXPECT_EQ(image.substr(0, 32), fragment(0));
    EXPECT_EQ(image.substr(0, 16), fragment(1));
    EXPECT_EQ(image.substr(0, 23) + std::string(1, '\0'), fragment(2));
    EXPECT_TRUE(sameTree(data, *coreReadBack(written), true));
    // The same data that was written in the encapsulated syntax above must be refused in a native
    // one, so the cause of the error is the fragments and not the data as a whole.
    EXPECT_THROW(kalep::writeMemory(data, kalep::WriteOptions().transferSyntax(kalep::TransferSyntax::ExplicitVRLittleEndian)),
                 kalep::Error);
}

TEST_F(FileWriterRoundTrip, UnknownSequencesAndNestedGroup0002ReadBackFromMemoryInBothEncodings) {
    // Private and unknown sequences (with nested items, with only empty
    // items, with a kept SQ) and group 0002 elements inside an item: the
    // bytes written into memory read back from memory to the same tree.
    Sequence inner;
    // The length is given by hand so that the padding zero counts: 5 characters and the zero make
    // 6. The UIDs below follow the same rule with 25 + 1 = 26 and 17 + 1 = 18.
    inner.addElement(Element(0x0008, 0x1155, "1.2.3\0", 6));
    Element nested(0x0008, 0x1140);
    nested.addSequence(inner);
    Sequence item;
    // sameTree() leaves group 0002 out at the top level only, so these two elements inside an item
    // must survive the round trip and must not be taken for file meta.
    item.addElement(Element(0x0002, 0x0002, "1.2.840.10008.5.1.4.1.1.7\0", 26));
    item.addElement(Element(0x0002, 0x0010, "1.2.840.10008.1.2\0", 18));
    item.addElement(nested);
    item.addElement(Element(0x0009, 0x1001, "\x01\x02\x03\x04", 4));
    Element creator(0x0009, 0x0010);
    creator.setString("KALEP TEST");
    creator.setVR("LO");  // as a reader keeps a private creator
    Element privateSequence(0x0009, 0x1010);
    privateSequence.addSequence(item);
    privateSequence.addSequence(Sequence());
    Element keptSQ(0x0009, 0x1011);
    // Sets this private sequence apart from the one before it, which holds the same item but has
    // no VR set, so explicit VR output is tried for both cases.
    keptSQ.setVR("SQ");
    keptSQ.addSequence(item);
    Element emptyItems(0x0018, 0xFFF0);
    // Sequences made of empty items alone have no element from which their structure could be
    // told; the two items must still be there after reading.
    emptyItems.addSequence(Sequence());
    emptyItems.addSequence(Sequence());
    Element series(0x0008, 0x1115);
    series.addSequence(item);
    DicomData data;
    data.addElement(series);
    data.addElement(creator);
    data.addElement(privateSequence);
    data.addElement(keptSQ);
    data.addElement(emptyItems);

    for (int implicitVR : {1, 0}) {
        SCOPED_TRACE(implicitVR ? "implicit VR" : "explicit VR");
        FileWriter writer;
        writer.setImplicitVR(implicitVR);
        if (!implicitVR) writer.setTransferSyntaxUid("1.2.840.10008.1.2.1");
        std::vector<std::uint8_t> bytes;
        ASSERT_NO_THROW(writer.write(&data, bytes));
        DicomData back;
        // Reading from memory takes a name in place of a path. A fresh FileReader is used, so no
        // state is carried over from the other encoding.
        ASSERT_NO_THROW(FileReader().read(&back, bytes.data(), bytes.size(), "written"));
        EXPECT_TRUE(sameTree(data, back, implicitVR == 0));
        kalep::OnDemandDicomData onDemand;
        // The buffer is declared before onDemand and so outlives it, which keeps the bytes
        // available while the tree is compared.
        ASSERT_NO_THROW(kalep::OnDemandFileReader().read(onDemand, bytes.data(), bytes.size(), "written"));
        EXPECT_TRUE(sameTree(data, onDemand, implicitVR == 0));

        // The core writer gives the same data set bytes; the core reader the same tree.
        const std::vector<std::uint8_t> core = kalep::writeMemory(data, kalep::WriteOptions().transferSyntax(syntaxOf(implicitVR)));
        EXPECT_EQ(dataSetBytes(core), dataSetBytes(bytes));
        EXPECT_TRUE(sameTree(data, *coreReadBack(core), implicitVR == 0));
    }
}

TEST_F(FileWriterRoundTrip, LongFormValuesAndAPrivateSequenceReadBackInExplicitVR) {
    DicomData data;
    Element textValue(0x0040, 0xA160);  // UT, longer than a 16-bit length holds
    // 70000 is above 65535, the largest value a 16-bit length field can hold, so the value reads
    // back whole only if the 32-bit length form is used.
    textValue.setString(std::string(70000, 'T').c_str());
    data.addElement(textValue);
    std::vector<std::uint8_t> floats(64);
    // The 64 bytes fill 16 four-byte floats, but just the bytes matter here; the rising pattern
    // shows a change of order or a lost byte.
    for (std::size_t i = 0; i < floats.size(); ++i) floats[i] = static_cast<std::uint8_t>(i);
    data.addElement(Element(0x5600, 0x0020, floats.data(), static_cast<int>(floats.size())));  // OF
    Sequence item;
    item.addElement(Element(0x0010, 0x0020, "0001", 4));
    Element privateSequence(0x0009, 0x1010);  // not in the dictionary: UN
    privateSequence.addSequence(item);
    // The same item is added twice so that the item count can be checked: 2 through the classic
    // reader and 2 through the core reader below.
    privateSequence.addSequence(item);
    data.addElement(privateSequence);

    FileWriter writer;
    writer.setImplicitVR(0);
    writer.setTransferSyntaxUid("1.2.840.10008.1.2.1");
    const std::string out = path("long.dcm");
    ASSERT_NO_THROW(writer.write(&data, out.c_str()));
    DicomData back;
    FileReader reader;
    ASSERT_NO_THROW(reader.open(&back, out.c_str()));
    EXPECT_TRUE(sameTree(data, back, true));
    ASSERT_NE(back.search(0x0009, 0x1010), nullptr);
    EXPECT_EQ(2, back.search(0x0009, 0x1010)->getSequenceCount());

    const std::vector<std::uint8_t> core =
        kalep::writeMemory(data, kalep::WriteOptions().transferSyntax(kalep::TransferSyntax::ExplicitVRLittleEndian));
    const std::string file = readWholeFile(out);
    // The file was read as a string, so it is copied into the byte vector that dataSetBytes()
    // takes. Just the part after the meta group is compared, as the two writers fill that group
    // differently.
    EXPECT_EQ(dataSetBytes(core), dataSetBytes(std::vector<std::uint8_t>(file.begin(), file.end())));
    const kalep::DataSet coreBack = kalep::readMemory(core);
    EXPECT_EQ(coreBack.text(kalep::Tag(0x0040, 0xA160)), std::string(70000, 'T'));
    ASSERT_NE(coreBack.find(kalep::Tag(0x0009, 0x1010)), nullptr);
    EXPECT_EQ(coreBack.find(kalep::Tag(0x0009, 0x1010))->items().size(), 2u);
    EXPECT_TRUE(sameTree(data, *coreReadBack(core), true));
}

}  // namespace
