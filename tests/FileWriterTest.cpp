// FileWriter: group lengths, the exact bytes of the preamble, the meta group
// and both data set encodings, the write failures, and the data sets the
// writer refuses because no encoding would keep all of them. The data set
// bytes of each encoding case are also written through the core writeMemory,
// which must give the same bytes.

#include "ByteBuilder.h"
#include "ScratchFile.h"

#include "kalep/DicomData.h"
#include "kalep/DicomFile.h"
#include "kalep/Element.h"
#include "kalep/Exception.h"
#include "kalep/FileReader.h"
#include "kalep/FileWriter.h"
#include "kalep/Sequence.h"
#include "kalep/ValueStorage.h"
#include "kalep/core/Error.h"
#include "kalep/core/TransferSyntax.h"
#include "kalep/io/Write.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using kalep::DicomData;
using kalep::Element;
using kalep::FileWriter;
using kalep::Sequence;
using kalep_test::ByteBuilder;
using kalep_test::readWholeFile;
using kalep_test::kUndefinedLength;
using kalep_test::le32;
using kalep_test::text;
using kalep_test::uid;

// ------------------------------------------------------------------ helpers

// A directory of its own for every test, removed afterwards.
class FileWriterTest : public ::testing::Test {
protected:
    // The test's name and the process id both go into the directory name, so that test processes
    // running at the same time don't work in one directory. The removal before the creation clears
    // what an aborted run with the same name and id may have left, since tests here check that a
    // file does not exist after a refusal.
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        directory = fs::path(::testing::TempDir()) /
                    ("kalep_writer_" + std::string(info->name()) + "_" + std::to_string(::getpid()));
        fs::remove_all(directory);
        fs::create_directories(directory);
    }
    void TearDown() override { fs::remove_all(directory); }

    std::string path(const std::string& name) const { return (directory / name).string(); }

    // Writes data with writer and returns the file's bytes.
    std::string writeBytes(FileWriter& writer, const DicomData& data) {
        // The name is fixed, so a second call within one test replaces the first file. Tests that
        // check for a leftover after a refused write look for this same out.dcm.
        const std::string out = path("out.dcm");
        writer.write(&data, out.c_str());
        return readWholeFile(out);
    }

    // The bytes after the meta group, in the given encoding; the core
    // writer in the same encoding must write the same bytes (encapsulated
    // pixel data under the encapsulated uncompressed syntax, which only has
    // explicit VR).
    std::string dataSetBytes(const DicomData& data, bool explicitVR) {
        // A new writer for each call, so that no setting carries over between the two encodings.
        // Implicit VR is what a writer does without being told, which is why only the explicit
        // case sets the flag.
        FileWriter writer;
        if (explicitVR) writer.setImplicitVR(0);
        // This write stands outside the try block below on purpose of use: a refusal by the
        // classic writer passes straight to the calling test, which may expect it, while a refusal
        // by the core writer is turned into a test failure here.
        const std::string classic = afterMeta(writeBytes(writer, data));
        const kalep::DataElement* pixels = data.find(kalep::Tag(0x7FE0, 0x0010));
        const bool encapsulated = pixels != nullptr && pixels->kind() == kalep::DataElement::Kind::Fragments;
        // Encapsulated pixel data has no implicit VR counterpart in the core writer's syntaxes, so
        // the bytes are returned without the second comparison. Expected bytes for that
        // combination rest on the calling test alone.
        if (encapsulated && !explicitVR) return classic;
        const kalep::TransferSyntax& syntax =
            encapsulated ? kalep::TransferSyntax::EncapsulatedUncompressedExplicitVRLittleEndian
                         : explicitVR ? kalep::TransferSyntax::ExplicitVRLittleEndian
                                      : kalep::TransferSyntax::ImplicitVRLittleEndian;
        try {
            const std::vector<std::uint8_t> core = kalep::writeMemory(data, kalep::WriteOptions().transferSyntax(syntax));
            // Both sides go through afterMeta, so the comparison covers the data set and not the
            // meta group, where the two writers may name different syntaxes. The check is
            // non-fatal: the classic bytes are still returned and compared with the test's own
            // expectation.
            EXPECT_EQ(afterMeta(std::string(core.begin(), core.end())), classic) << "the core writer's bytes differ";
        } catch (const kalep::Error& e) {
            ADD_FAILURE() << "the core writer refused what the classic one wrote: " << e.what();
        }
        return classic;
    }

    static void writeFile(const std::string& file, const std::string& bytes) {
        ByteBuilder().raw(bytes).writeFile(file);
    }

    // Skips preamble, "DICM" and the meta group, whose length (0002,0000) gives.
    static std::string afterMeta(const std::string& file) {
        // 144 is 128 bytes of preamble, 4 of "DICM" and 12 of the (0002,0000) element: tag 4, VR
        // 2, length 2, value 4. A shorter file can't hold a group length, and it gives an empty
        // string instead of a read past its end.
        if (file.size() < 144) return std::string();
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(file.data());
        // The value of (0002,0000) is the last 4 of those 144 bytes, at 140 to 143, lowest byte
        // first. The top byte is widened to unsigned before the shift, because a byte of 0x80 or
        // more shifted by 24 would not fit the int it is promoted to.
        const std::uint32_t groupLength = bytes[140] | (bytes[141] << 8) | (bytes[142] << 16) |
                                          (static_cast<std::uint32_t>(bytes[143]) << 24);
        // The group length counts from the end of its own element, so the data set starts at 144
        // plus that value. With a length of 138 it starts at 282. A length that points past the
        // end makes substr throw std::out_of_range; one that points exactly at the end gives an
        // empty string.
        return file.substr(144 + groupLength);
    }

    fs::path directory;
};

std::string hexDump(const std::string& bytes) {
    std::string out;
    // Room for two hex digits, a space and the terminating zero.
    char cell[4];
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Without the cast, a byte from 0x80 up would be a negative char where char is signed and
        // would be printed with eight digits, FFFFFF80 for 0x80, of which the cell could keep just
        // the first three.
        std::snprintf(cell, sizeof cell, "%02X ", static_cast<unsigned char>(bytes[i]));
        out += cell;
        // The line breaks after the 16th, 32nd and so on byte, so the offset of a difference can
        // be counted in rows of 0x10.
        if (i % 16 == 15) out += '\n';
    }
    return out;
}

// Equal bytes, shown as hex when they differ.
::testing::AssertionResult sameBytes(const std::string& expected, const std::string& actual) {
    // The expected bytes come first in the argument list. Swapping the arguments would not change
    // the verdict but would label the two dumps the wrong way round.
    if (expected == actual) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "expected " << expected.size() << " bytes:\n"
                                         << hexDump(expected) << "\nwritten " << actual.size()
                                         << " bytes:\n" << hexDump(actual);
}

Element textElement(std::uint16_t group, std::uint16_t number, const std::string& value) {
    // The length is passed separately, so a value may hold zero bytes. That is why binary values
    // such as a US of 00 02 also go through this helper. Nothing is padded here: a caller that
    // wants an even length must supply it.
    return Element(group, number, value.data(), static_cast<int>(value.size()));
}

// A Sequence built from bytes holds a value of its own instead of elements. Added to an element it
// serves as a fragment of encapsulated data, whereas a default-built Sequence is an empty item.
Sequence fragment(const std::string& bytes) { return Sequence(bytes.data(), static_cast<int>(bytes.size())); }

// 0, 1, 2, ... as bytes.
std::string countingBytes(int count) {
    std::string bytes;
    // The values wrap after 255, so a count of 256 gives each byte value once and larger counts
    // repeat the pattern.
    for (int i = 0; i < count; ++i) bytes.push_back(static_cast<char>(i & 0xFF));
    return bytes;
}

// Runs the action and returns the text of the kalep::Exception it threw. The fixed text for the
// quiet case differs from the writer's messages, so one EXPECT_EQ checks both that something was
// thrown and what it said. Exceptions of other types pass through and fail the test.
std::string messageOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const kalep::Exception& e) {
        return e.getMessage();
    }
    return "(no exception)";
}

// Open file descriptors of this process.
int openDescriptorCount() {
    // Listing the directory needs a descriptor itself, and that one may be counted too. The number
    // is therefore useful only when compared with another one taken the same way, as the /dev/full
    // test does before and after a write.
    int count = 0;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        (void)entry;
        ++count;
    }
    return count;
}

// ------------------------------------------------------------ group lengths

TEST(FileWriterGroupLength, FollowsTheRuleStepByStepAsItemsAndFragmentsAreAdded) {
    FileWriter writer;
    Sequence temp;
    const std::uint8_t zero[4] = {0, 0, 0, 0};
    // The group length element is present from the start but does not count toward its own group,
    // hence 0 for a list that holds nothing else.
    temp.addElement(Element(0x0002, 0x0000, zero, 4));
    EXPECT_EQ(0, writer.calcGroupLen(0x0002, false, &temp));

    const std::uint8_t version[2] = {0x00, 0x01};
    temp.addElement(Element(0x0002, 0x0001, version, 2));
    // Tag 4, implicit length 4 and value 2 make 10. In explicit VR the element is OB with the long
    // header: tag 4, VR and reserved bytes 4, length 4, value 2, so 14.
    EXPECT_EQ(10, writer.calcGroupLen(0x0002, false, &temp));
    EXPECT_EQ(14, writer.calcGroupLen(0x0002, true, &temp));

    // The UID has 17 characters; the length of 18 takes in the literal's terminating zero as the
    // pad byte. UI has the short header, so the element adds 8 + 18 = 26 in both forms: 10 + 26 =
    // 36 and 14 + 26 = 40.
    temp.addElement(Element(0x0002, 0x0010, "1.2.840.10008.1.2", 18));
    EXPECT_EQ(36, writer.calcGroupLen(0x0002, false, &temp));
    EXPECT_EQ(40, writer.calcGroupLen(0x0002, true, &temp));
    // Group FFFF counts (0002,0000) too: 4 + 4 (UL) + 4.
    EXPECT_EQ(52, writer.calcGroupLen(0xFFFF, true, &temp));

    // A group with no element in the list has length 0, whatever the other groups hold.
    EXPECT_EQ(0, writer.calcGroupLen(0x0008, false, &temp));
    EXPECT_EQ(0, writer.calcGroupLen(0x0008, true, &temp));

    temp.addElement(Element(0x0008, 0x0020, "20050627", 8));
    EXPECT_EQ(16, writer.calcGroupLen(0x0008, false, &temp));
    EXPECT_EQ(16, writer.calcGroupLen(0x0008, true, &temp));

    Element working(0x0008, 0x0082);
    Sequence item;
    item.addElement(textElement(0x0010, 0x0010, "Sample^Person "));
    item.addElement(textElement(0x0010, 0x0020, "0001"));
    working.addSequence(item);
    // The same item object is filled again for the second entry. The totals below count both
    // contents, so the item already added must not change when this one is cleared.
    item.clear();
    item.addElement(textElement(0x0010, 0x0010, "Sample^Test "));
    item.addElement(textElement(0x0010, 0x0020, "0002"));
    working.addSequence(item);
    temp.addElement(working);
    // The first item holds 8 + 14 and 8 + 4, together 34 bytes; the second holds 8 + 12 and 8 + 4,
    // together 32. Each item adds 16 for its header and delimiter, and the sequence adds 8 for its
    // own delimiter: 34 + 16 + 32 + 16 + 8 = 106. With the implicit header of 8 and the 16 bytes
    // of the date that is 130. The SQ header in explicit VR takes 12, hence 134.
    EXPECT_EQ(130, writer.calcGroupLen(0x0008, false, &temp));
    EXPECT_EQ(134, writer.calcGroupLen(0x0008, true, &temp));

    const std::string image = countingBytes(256);
    // The element is emptied before it gets a new tag, since the two items of the sequence would
    // otherwise stay in it beside the fragments.
    working.clear();
    working.setGroupID(0x7FE0);
    working.setElementID(0x0010);
    working.addSequence(fragment(image.substr(0, 32)));
    working.addSequence(fragment(image.substr(0, 16)));
    working.addSequence(fragment(image.substr(0, 20)));
    temp.addElement(working);
    // The calculation adds the same 16 bytes to a fragment as to an item: 48 + 32 + 36 for the
    // three, 8 for the sequence delimiter and 8 for the implicit header give 132. The long
    // explicit header of 12 gives 136.
    EXPECT_EQ(132, writer.calcGroupLen(0x7FE0, false, &temp));
    EXPECT_EQ(136, writer.calcGroupLen(0x7FE0, true, &temp));
    // The other groups are unchanged by it.
    EXPECT_EQ(134, writer.calcGroupLen(0x0008, true, &temp));
}

TEST(FileWriterGroupLength, SkipsOnlyTheGroupLengthOfTheAskedGroup) {
    FileWriter writer;
    Sequence temp;
    const std::uint8_t zero[4] = {0, 0, 0, 0};
    // (0008,0000) and (FFFF,0000) are not in the dictionary: UN, long form.
    temp.addElement(Element(0x0008, 0x0000, zero, 4));
    temp.addElement(Element(0x0008, 0x0020, "20050627", 8));
    temp.addElement(Element(0xFFFF, 0x0000, zero, 4));
    EXPECT_EQ(16, writer.calcGroupLen(0x0008, true, &temp));
    // Group FFFF: (0008,0000) 4 + 8 + 4 counts, (FFFF,0000) does not.
    EXPECT_EQ(16 + 16, writer.calcGroupLen(0xFFFF, true, &temp));
    // With implicit headers (0008,0000) takes 4 + 4 + 4 = 12 bytes and the date 16. So FFFF means
    // the sum over the groups in the list, and the one element it leaves out is (FFFF,0000).
    EXPECT_EQ(12 + 16, writer.calcGroupLen(0xFFFF, false, &temp));

    Sequence empty;
    EXPECT_EQ(0, writer.calcGroupLen(0x0008, true, &empty));
    EXPECT_EQ(0, writer.calcGroupLen(0xFFFF, false, &empty));
}

TEST(FileWriterGroupLength, SequenceWithoutItemsCountsItsHeaderOnly) {
    FileWriter writer;
    Sequence temp;
    temp.addElement(Element(0x0008, 0x1115));
    // SQ has the long explicit header: tag 4, VR 2, reserved 2, length 4. The implicit header is
    // tag 4 and length 4. Without items the calculation adds no sequence delimiter either.
    EXPECT_EQ(12, writer.calcGroupLen(0x0008, true, &temp));
    EXPECT_EQ(8, writer.calcGroupLen(0x0008, false, &temp));
}

TEST(FileWriterGroupLength, HeaderSizeFollowsTheStandardLongFormSet) {
    struct Case {
        const char* name;
        std::uint16_t group, element;
        int explicitLength;
    };
    // The four value bytes are the same in each case, so the expected number shows the header
    // alone: 8 bytes for the short form and 12 for the long one. In implicit VR the header doesn't
    // depend on the VR, which is why one number, 12, serves for the whole table.
    const Case cases[] = {
        {"PN, short form", 0x0010, 0x0010, 4 + 4 + 4},
        {"UT, long form", 0x0040, 0xA160, 4 + 8 + 4},
        {"OF, long form", 0x5600, 0x0010, 4 + 8 + 4},
        {"OW, long form", 0x0028, 0x1201, 4 + 8 + 4},
        {"private tag, UN, long form", 0x0009, 0x1001, 4 + 8 + 4},
    };
    FileWriter writer;
    for (const Case& c : cases) {
        Sequence temp;
        temp.addElement(Element(c.group, c.element, "abcd", 4));
        EXPECT_EQ(c.explicitLength, writer.calcGroupLen(c.group, true, &temp)) << c.name;
        EXPECT_EQ(12, writer.calcGroupLen(c.group, false, &temp)) << c.name;
    }
}

TEST(FileWriterGroupLength, LengthsBeyondTheIntRangeSaturateAndAreCheckedByTheirTrueSize) {
    // Values as long as a file may hold them (0xFFFFFFFE bytes), left in a
    // file that is never read: the sum saturates at INT_MAX.
    const auto path = std::make_shared<const std::string>("/nonexistent/kalep_never_read.bin");
    Sequence temp;
    Element large(0x5400, 0x1010);
    large.setFileValue(path, 0, 0xFFFFFFFEu);
    temp.addElement(large);
    FileWriter writer;
    // The true sum is 0xFFFFFFFE + 8, more than twice INT_MAX. An int that wrapped would give a
    // small or negative length that looks usable.
    EXPECT_EQ(INT_MAX, writer.calcGroupLen(0x5400, false, &temp));

    Element another(0x5400, 0x1012);
    another.setFileValue(path, 0, 0x7FFFFFF0u);
    Sequence pair;
    pair.addElement(another);
    // 0x7FFFFFF0 + 12 is 0x7FFFFFFC, 3 below INT_MAX, so this sum must still come out exactly.
    // Adding the second element then crosses the limit, which shows that the sum saturates and not
    // merely a single length.
    EXPECT_EQ(0x7FFFFFF0 + 12, writer.calcGroupLen(0x5400, true, &pair));  // tag, OW header, value
    pair.addElement(large);
    EXPECT_EQ(INT_MAX, writer.calcGroupLen(0x5400, true, &pair));

    // A text value of 2.25 GiB is refused in explicit VR by its true length,
    // before anything is read or written.
    Element name(0x0010, 0x0010);
    // 0x90000000 is negative when taken as a 32-bit int, and a negative length would slip under an
    // upper limit of 0xFFFF. The refusal must therefore compare the unsigned length. The file does
    // not exist, so an attempt to read the value first would give a different message.
    name.setFileValue(path, 0, 0x90000000u);
    DicomData data;
    data.addElement(name);
    writer.setImplicitVR(0);
    // The byte put in beforehand shows that a refused write into memory neither clears nor extends
    // the caller's buffer.
    std::vector<std::uint8_t> output = {7};
    EXPECT_EQ("FileWriter.write(): 2バイトのデータ長で表せない長さの値があります (0010,0010)",
              messageOf([&] { writer.write(&data, output); }));
    EXPECT_EQ(std::vector<std::uint8_t>{7}, output);
}

// ------------------------------------------------------- preamble and meta

TEST_F(FileWriterTest, DefaultWriterEmitsPreambleMetaGroupAndImplicitDataSetExactly) {
    DicomData data;
    data.addElement(textElement(0x0008, 0x0016, uid("1.2.840.10008.5.1.4.1.1.7")));  // 26 bytes
    data.addElement(textElement(0x0008, 0x0018, uid("1.2.3.4")));                      // 8 bytes
    data.addElement(textElement(0x0010, 0x0010, text("Doe^John")));

    ByteBuilder meta;
    // The string is built with an explicit length because its first byte is zero; built from the
    // literal alone it would be empty.
    meta.explicitElement(0x0002, 0x0001, "OB", std::string("\x00\x01", 2))
        .explicitElement(0x0002, 0x0002, "UI", uid("1.2.840.10008.5.1.4.1.1.7"))
        .explicitElement(0x0002, 0x0003, "UI", uid("1.2.3.4"))
        .explicitElement(0x0002, 0x0010, "UI", std::string("1.2.840.10008.1.2\0", 18))
        .explicitElement(0x0002, 0x0012, "UI", "999.999.999.1234567890")
        .explicitElement(0x0002, 0x0013, "SH", "KALEP2005 ");
    // 104 is the part that does not depend on the two SOP UIDs: 14 for the version, 8 + 8 for the
    // headers of the two UID elements, 8 + 18 for the transfer syntax, 8 + 22 for the
    // implementation class and 8 + 10 for the version name. The UIDs themselves add 26 and 8.
    ASSERT_EQ(104u + 26 + 8, meta.size());
    ByteBuilder expected;
    // The group length is written in front of the elements it counts and leaves its own 12 bytes
    // out. The meta group is in explicit VR even though the data set after it is implicit.
    expected.preamble()
        .explicitElement(0x0002, 0x0000, "UL", le32(104 + 26 + 8))
        .append(meta)
        .implicitElement(0x0008, 0x0016, uid("1.2.840.10008.5.1.4.1.1.7"))
        .implicitElement(0x0008, 0x0018, uid("1.2.3.4"))
        .implicitElement(0x0010, 0x0010, text("Doe^John"));

    FileWriter writer;
    EXPECT_TRUE(sameBytes(expected.str(), writeBytes(writer, data)));
}

TEST_F(FileWriterTest, OwnMetaValuesArePaddedAndMissingSopUidsGiveEmptyValues) {
    DicomData data;  // no (0008,0016), an empty (0008,0018)
    // One UID element is absent and the other present but empty. Both lead to an empty meta value,
    // and the meta elements are still written with length 0. The empty element itself also stays
    // in the data set.
    data.addElement(Element(0x0008, 0x0018));
    data.addElement(textElement(0x0010, 0x0020, "0001"));

    FileWriter writer;
    writer.setImplicitVR(0);
    // The three values set here have odd lengths, 19, 11 and 9, so each needs one pad byte. The
    // expected meta group shows a zero byte after the two UIDs and a space after the version name,
    // which is text.
    writer.setTransferSyntaxUid("1.2.840.10008.1.2.1");
    writer.setImplementationClassUid("987.654.321");
    writer.setImplementationVersionName("KALEPTEST");

    ByteBuilder meta;
    meta.explicitElement(0x0002, 0x0001, "OB", std::string("\x00\x01", 2))
        .explicitElement(0x0002, 0x0002, "UI", "")
        .explicitElement(0x0002, 0x0003, "UI", "")
        .explicitElement(0x0002, 0x0010, "UI", std::string("1.2.840.10008.1.2.1\0", 20))
        .explicitElement(0x0002, 0x0012, "UI", std::string("987.654.321\0", 12))
        .explicitElement(0x0002, 0x0013, "SH", "KALEPTEST ");
    ByteBuilder expected;
    expected.preamble()
        .explicitElement(0x0002, 0x0000, "UL", le32(static_cast<std::uint32_t>(meta.size())))
        .append(meta)
        .explicitElement(0x0008, 0x0018, "UI", "")
        .explicitElement(0x0010, 0x0020, "LO", "0001");
    EXPECT_TRUE(sameBytes(expected.str(), writeBytes(writer, data)));

    // The settings persist: a second file is the same.
    EXPECT_TRUE(sameBytes(expected.str(), writeBytes(writer, data)));
}

// What (0002,0010) says, and what is refused, for each VR form and the
// transfer syntax set (none: the writer's choice). Every file written must
// read back in the syntax it names, to the same element; a refusal leaves
// an existing file and a memory buffer as they were.
TEST_F(FileWriterTest, TransferSyntaxNamesTheVRFormWrittenOrIsRefused) {
    const char* const implicitLE = "1.2.840.10008.1.2";
    const char* const explicitLE = "1.2.840.10008.1.2.1";
    const std::string toExplicit = "FileWriter.write(): 転送構文 1.2.840.10008.1.2 は暗黙的VRを表しますが、データセットは明示的VRで書き込まれます";
    // The %s is a marker that implicitRefusal replaces with the UID by string search; the text is
    // not used as a printf format.
    const std::string toImplicit = "FileWriter.write(): 転送構文 %s は明示的VRを表しますが、データセットは暗黙的VRで書き込まれます";
    auto implicitRefusal = [&](const std::string& syntax) {
        std::string message = toImplicit;
        return message.replace(message.find("%s"), 2, syntax);
    };
    struct Case {
        const char* name;
        bool implicitVR;
        const char* set;  // nullptr: setTransferSyntaxUid is not called
        std::string written;  // empty: refused with message
        std::string message;
    };
    // The table follows one rule. With no syntax set, an empty one, big endian or deflated, the
    // file names the plain little endian syntax of the VR form in use. Another syntax is kept if
    // it goes with that form and refused if it does not. A private UID counts as explicit, so
    // "1.2.3.4.5" is accepted in explicit VR and refused in implicit VR.
    const Case cases[] = {
        {"default, implicit", true, nullptr, implicitLE, ""},
        {"default, explicit", false, nullptr, explicitLE, ""},
        {"empty text, explicit", false, "", explicitLE, ""},
        {"empty text, implicit", true, "", implicitLE, ""},
        {"big endian, explicit", false, "1.2.840.10008.1.2.2", explicitLE, ""},
        {"big endian, implicit", true, "1.2.840.10008.1.2.2", implicitLE, ""},
        {"deflated, explicit", false, "1.2.840.10008.1.2.1.99", explicitLE, ""},
        {"deflated, implicit", true, "1.2.840.10008.1.2.1.99", implicitLE, ""},
        {"explicit syntax, explicit", false, explicitLE, explicitLE, ""},
        {"JPEG lossless, explicit", false, "1.2.840.10008.1.2.4.70", "1.2.840.10008.1.2.4.70", ""},
        {"private syntax, explicit", false, "1.2.3.4.5", "1.2.3.4.5", ""},
        {"implicit syntax, explicit", false, implicitLE, "", toExplicit},
        {"explicit syntax, implicit", true, explicitLE, "", implicitRefusal(explicitLE)},
        {"JPEG lossless, implicit", true, "1.2.840.10008.1.2.4.70", "", implicitRefusal("1.2.840.10008.1.2.4.70")},
        {"private syntax, implicit", true, "1.2.3.4.5", "", implicitRefusal("1.2.3.4.5")},
    };
    DicomData data;
    data.addElement(textElement(0x0010, 0x0020, "0001"));
    data.addElement(textElement(0x0028, 0x0010, std::string("\x00\x02", 2)));  // US
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FileWriter writer;
        writer.setImplicitVR(c.implicitVR ? 1 : 0);
        if (c.set != nullptr) writer.setTransferSyntaxUid(c.set);
        const std::string out = path("syntax.dcm");
        // The target starts with known content, so a refusal that opened or truncated the file
        // before checking the syntax would show in the comparison with "kept".
        ByteBuilder().raw("kept").writeFile(out);
        std::vector<std::uint8_t> memory{1, 2, 3};
        // An empty expected syntax marks a refusal. The file and the memory overload must give the
        // same message, and the rest of the loop, which reads a written file back, does not apply.
        if (c.written.empty()) {
            EXPECT_EQ(c.message, messageOf([&] { writer.write(&data, out.c_str()); }));
            EXPECT_EQ(c.message, messageOf([&] { writer.write(&data, memory); }));
            EXPECT_EQ("kept", readWholeFile(out));
            EXPECT_EQ((std::vector<std::uint8_t>{1, 2, 3}), memory);
            continue;
        }
        ASSERT_NO_THROW(writer.write(&data, out.c_str()));
        DicomData back;
        kalep::FileReader reader;
        ASSERT_NO_THROW(reader.open(&back, out.c_str()));
        EXPECT_EQ(c.written, back.getTransferSyntaxUid());
        EXPECT_EQ("0001", back.getString(0x0010, 0x0020));
        ASSERT_NE(nullptr, back.search(0x0028, 0x0010));
        EXPECT_EQ(2, back.search(0x0028, 0x0010)->length());
        const std::string body = afterMeta(readWholeFile(out));
        // This is the explicit header of (0010,0020): tag, LO and a 16-bit length of 4. In
        // implicit VR the four bytes after the tag are the length 04 00 00 00, so the first 8
        // bytes tell the two forms apart. (0010,0020) comes first because it has the lowest tag in
        // the data set.
        const std::string explicitHeader("\x10\x00\x20\x00LO\x04\x00", 8);
        EXPECT_EQ(!c.implicitVR, body.compare(0, 8, explicitHeader) == 0);
    }
}

TEST_F(FileWriterTest, TheWritersChoiceOfSyntaxFollowsTheVRFormOfEachWrite) {
    // The same writer, its VR form changed between writes and no syntax set:
    // each file names the form it was written in.
    DicomData data;
    data.addElement(textElement(0x0010, 0x0020, "0001"));
    FileWriter writer;
    // Explicit, implicit and explicit again: the last step shows that the syntax chosen for the
    // implicit write was not stored in the writer. Had it been stored, the third write would be
    // refused, because an implicit syntax does not go with explicit VR.
    for (const int flag : {0, 1, 0}) {
        writer.setImplicitVR(flag);
        std::vector<std::uint8_t> bytes;
        ASSERT_NO_THROW(writer.write(&data, bytes));
        DicomData back;
        kalep::FileReader reader;
        ASSERT_NO_THROW(reader.read(&back, bytes.data(), bytes.size(), "memory"));
        EXPECT_EQ(flag ? "1.2.840.10008.1.2" : "1.2.840.10008.1.2.1", back.getTransferSyntaxUid());
        EXPECT_EQ("0001", back.getString(0x0010, 0x0020));
    }
}

// (0002,0002) and (0002,0003): the data set's (0008,0016) and (0008,0018)
// when it has them (an empty one included), else the values its own file
// meta held, else empty.
TEST_F(FileWriterTest, SopUidsMissingFromTheDataSetKeepTheValuesOfItsOwnMeta) {
    struct Case {
        const char* name;
        const char* sopClassElement;  // nullptr: no (0008,0016)
        const char* metaSopClass;
        const char* metaSopInstance;  // there is never a (0008,0018)
        std::string sopClass, sopInstance;
    };
    // The last case covers both rules at once: the empty (0008,0016) hides the class held in the
    // meta values, while the instance, which has no element at all, falls back to the meta value
    // 9.8. An empty element is thus not the same as a missing one.
    const Case cases[] = {
        {"directory: no elements, meta values", nullptr, "1.2.840.10008.1.3.10", "1.2.3.4.5",
         uid("1.2.840.10008.1.3.10"), uid("1.2.3.4.5")},
        {"no elements, no meta values", nullptr, "", "", "", ""},
        {"the element wins over the meta value", "1.2.840.10008.5.1.4.1.1.7", "1.2.840.10008.1.3.10", "",
         uid("1.2.840.10008.5.1.4.1.1.7"), ""},
        {"an empty element wins too", "", "1.2.840.10008.1.3.10", "9.8", "", uid("9.8")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DicomData data;
        if (c.sopClassElement != nullptr) {
            Element sopClass(0x0008, 0x0016);
            // For the empty text no UID is set, which leaves an element that exists with a value
            // of length 0.
            if (*c.sopClassElement != '\0') sopClass.setUid(c.sopClassElement);
            data.addElement(sopClass);
        }
        data.addElement(textElement(0x0010, 0x0020, "0001"));
        data.setMediaStorageSopClassUid(c.metaSopClass);
        data.setMediaStorageSopInstanceUid(c.metaSopInstance);

        ByteBuilder meta;
        meta.explicitElement(0x0002, 0x0001, "OB", std::string("\x00\x01", 2))
            .explicitElement(0x0002, 0x0002, "UI", c.sopClass)
            .explicitElement(0x0002, 0x0003, "UI", c.sopInstance)
            .explicitElement(0x0002, 0x0010, "UI", std::string("1.2.840.10008.1.2\0", 18))
            .explicitElement(0x0002, 0x0012, "UI", "999.999.999.1234567890")
            .explicitElement(0x0002, 0x0013, "SH", "KALEP2005 ");
        FileWriter writer;
        const std::string written = writeBytes(writer, data);
        ByteBuilder expected;
        expected.preamble().explicitElement(0x0002, 0x0000, "UL", le32(static_cast<std::uint32_t>(meta.size())));
        expected.append(meta);
        // The file goes on with the data set, so only its beginning, as long as the expected
        // bytes, is compared. A meta group that came out longer still fails, since its group
        // length would differ.
        EXPECT_TRUE(sameBytes(expected.str(), written.substr(0, expected.size())));
    }
}

// A directory read from its file has no (0008,0016) or (0008,0018): written
// back, it keeps the media storage class and instance its meta group named.
TEST_F(FileWriterTest, ADirectoryReadFromItsFileKeepsItsMediaStorageValues) {
    ByteBuilder::Meta meta;
    meta.transferSyntax = "1.2.840.10008.1.2.1";
    meta.sopClass = "1.2.840.10008.1.3.10";
    meta.sopInstance = "1.2.826.0.1.3680043.2.1143.77";
    // The copy made below has another name, because values may still be read from this file and
    // the writer refuses to replace such a file.
    const std::string source = path("DICOMDIR");
    ByteBuilder().partTen(meta)
        .explicitElement(0x0004, 0x1130, "CS", "")
        .explicitElement(0x0004, 0x1200, "UL", le32(0))
        .explicitElement(0x0004, 0x1212, "US", std::string("\x00\x00", 2))
        .explicitSequenceUndefined(0x0004, 0x1220, ByteBuilder())
        .writeFile(source);
    DicomData data;
    kalep::FileReader reader;
    ASSERT_NO_THROW(reader.open(&data, source.c_str()));
    // This is the condition the test depends on. With a (0008,0016) in the data set the writer
    // would take the class from there, and the fallback would go untested.
    ASSERT_EQ(nullptr, data.search(0x0008, 0x0016));
    for (const bool implicitVR : {true, false}) {
        FileWriter writer;
        writer.setImplicitVR(implicitVR ? 1 : 0);
        const std::string out = path("copy");
        ASSERT_NO_THROW(writer.write(&data, out.c_str()));
        DicomData back;
        ASSERT_NO_THROW(reader.open(&back, out.c_str()));
        EXPECT_EQ(meta.sopClass, back.getMediaStorageSopClassUid());
        EXPECT_EQ(meta.sopInstance, back.getMediaStorageSopInstanceUid());
        EXPECT_EQ(nullptr, back.search(0x0008, 0x0016));
        // The four elements of the source. Filling in the meta group must not add SOP elements to
        // the data set it writes.
        EXPECT_EQ(4u, back.getElements()->size());
    }
}

// A directory of three records (patient, study, series) whose offsets name
// where its records lie in the file it is read from; written anew, the
// records move, and every offset must name the item tag of the same record
// in the new file.
TEST_F(FileWriterTest, DirectoryRecordOffsetsNameTheRecordsWhereTheyAreWritten) {
    ByteBuilder::Meta meta;
    meta.sopClass = "1.2.840.10008.1.3.10";
    meta.sopInstance = "1.2.826.0.1.3680043.2.1143.78";
    ByteBuilder file;
    file.partTen(meta).explicitElement(0x0004, 0x1130, "CS", "");
    // The offset values are not known until the records are in place, so the position of each
    // value is noted and patched later. The value follows 8 bytes of header: tag 4, VR 2, length
    // 2.
    const std::size_t firstRoot = file.size() + 8;
    file.explicitElement(0x0004, 0x1200, "UL", le32(0));
    const std::size_t lastRoot = file.size() + 8;
    file.explicitElement(0x0004, 0x1202, "UL", le32(0)).explicitElement(0x0004, 0x1212, "US", kalep_test::le16(0));
    file.explicitLongHeader(0x0004, 0x1220, "SQ", kUndefinedLength);
    const char* const types[] = {"PATIENT ", "STUDY ", "SERIES"};
    std::size_t records[3], lowerAt[3];
    for (int i = 0; i < 3; ++i) {
        // A directory offset names the place of the record's item tag, counted from the start of
        // the file with its preamble, so the size before the item is appended is the value needed.
        records[i] = file.size();
        ByteBuilder record;
        record.explicitElement(0x0004, 0x1400, "UL", le32(0)).explicitElement(0x0004, 0x1410, "US", kalep_test::le16(0xFFFF));
        // This must be computed before (0004,1420) is appended. It adds the item header of 8, the
        // elements already in the record and the 8 bytes of the new element's header. The first
        // two elements take 12 + 10 = 22 bytes, so the value lies 38 bytes after the start of the
        // record.
        lowerAt[i] = records[i] + 8 + record.size() + 8;
        record.explicitElement(0x0004, 0x1420, "UL", le32(0)).explicitElement(0x0004, 0x1430, "CS", types[i]);
        file.itemUndefined(record);
    }
    file.sequenceDelimiter();
    // There is one root record, the patient, so the first and last root offsets are the same.
    // Below it the patient leads to the study and the study to the series; the offset of the
    // series stays 0, as it has nothing below it.
    file.patch32(firstRoot, static_cast<std::uint32_t>(records[0]));
    file.patch32(lastRoot, static_cast<std::uint32_t>(records[0]));
    file.patch32(lowerAt[0], static_cast<std::uint32_t>(records[1]));
    file.patch32(lowerAt[1], static_cast<std::uint32_t>(records[2]));
    // Guards the arithmetic above: a wrong position in the source would make the later checks
    // meaningless. The bytes are the item tag (FFFE,E000) in little endian order.
    for (std::size_t at : records) ASSERT_EQ(0, std::memcmp(file.data() + at, "\xFE\xFF\x00\xE0", 4));

    DicomData data;
    kalep::FileReader reader;
    ASSERT_NO_THROW(reader.read(&data, file.data(), file.size(), "DICOMDIR"));
    for (const bool implicitVR : {true, false}) {
        SCOPED_TRACE(implicitVR ? "implicit VR" : "explicit VR");
        FileWriter writer;
        writer.setImplicitVR(implicitVR ? 1 : 0);
        std::vector<std::uint8_t> bytes;
        ASSERT_NO_THROW(writer.write(&data, bytes));
        // The records: the items of undefined length, the only ones there are.
        std::vector<std::uint32_t> places;
        const std::string text(bytes.begin(), bytes.end());
        // The item tag followed by a length of FFFFFFFF. The places are found by searching the raw
        // bytes, not by asking the reader, so they are independent of the offsets under test.
        const std::string itemStart("\xFE\xFF\x00\xE0\xFF\xFF\xFF\xFF", 8);
        for (std::size_t at = text.find(itemStart); at != std::string::npos; at = text.find(itemStart, at + 1)) {
            places.push_back(static_cast<std::uint32_t>(at));
        }
        ASSERT_EQ(3u, places.size());
        // If the records stayed where they were, offsets copied over unchanged would be right by
        // chance and the test would prove nothing.
        EXPECT_NE(records[0], places[0]);  // the records did move

        DicomData back;
        ASSERT_NO_THROW(reader.read(&back, bytes.data(), bytes.size(), "written"));
        auto offset = [](const kalep::SequenceBase* holder, std::uint16_t element) {
            const kalep::ElementBase* found = holder->search(0x0004, element);
            std::uint8_t value[4] = {};
            // A missing or short value gives a number far beyond the size of this small file, so
            // it cannot match a place by accident. Returning 0 would hide the fault, because 0 is
            // an expected offset below.
            if (found == nullptr || found->readValue(value, 0, 4) != 4) return std::uint32_t{0xDEADBEEF};
            return static_cast<std::uint32_t>(value[0] | value[1] << 8 | value[2] << 16 |
                                              static_cast<std::uint32_t>(value[3]) << 24);
        };
        EXPECT_EQ(places[0], offset(&back, 0x1200));
        EXPECT_EQ(places[0], offset(&back, 0x1202));
        const kalep::ElementBase* written = back.search(0x0004, 0x1220);
        ASSERT_NE(nullptr, written);
        ASSERT_EQ(3, written->getSequenceCount());
        // In terms of the new file: the patient names the second place, the study the third and
        // the series nothing. An offset of 0 means that there is no record and must stay 0 instead
        // of being moved along with the others.
        const std::uint32_t lower[3] = {places[1], places[2], 0};
        for (unsigned i = 0; i < 3; ++i) {
            SCOPED_TRACE(types[i]);
            EXPECT_EQ(0u, offset(written->getSequence(i), 0x1400));
            EXPECT_EQ(lower[i], offset(written->getSequence(i), 0x1420));
            EXPECT_EQ(types[i], written->getSequence(i)->getString(0x0004, 0x1430));
        }
        // The source is left as it was.
        EXPECT_EQ(records[0], offset(&data, 0x1200));
    }
}

// ----------------------------------------------------------- the encodings

TEST_F(FileWriterTest, PlainValuesGetTheHeaderOfTheirVR) {
    struct Case {
        const char* name;
        std::uint16_t group, element;
        const char* vr;
    };
    // UT and OF take the long form, as the standard defines it.
    const Case cases[] = {
        {"PN", 0x0010, 0x0010, "PN"},        {"UI", 0x0008, 0x0016, "UI"},
        {"UT", 0x0040, 0xA160, "UT"},        {"OF", 0x5600, 0x0010, "OF"},
        {"OW", 0x0028, 0x1201, "OW"},        {"OB", 0x7FE0, 0x0010, "OB"},
        {"private, UN", 0x0009, 0x1001, "UN"}, {"empty value", 0x0008, 0x0020, "DA"},
    };
    for (const Case& c : cases) {
        // The empty case is recognised by its name in the table. The other value has 10 bytes, so
        // no padding enters into the comparison.
        const std::string value = std::strcmp(c.name, "empty value") == 0 ? "" : "value text";
        DicomData data;
        data.addElement(textElement(c.group, c.element, value));
        EXPECT_TRUE(sameBytes(ByteBuilder().explicitElement(c.group, c.element, c.vr, value).str(),
                        dataSetBytes(data, true)))
            << c.name;
        EXPECT_TRUE(sameBytes(ByteBuilder().implicitElement(c.group, c.element, value).str(),
                        dataSetBytes(data, false)))
            << c.name;
    }
}

TEST_F(FileWriterTest, ExplicitHeaderCarriesTheKeptVRInItsLengthForm) {
    // An element whose VR the file decided (a private tag, a tag of several
    // VRs) is written with that VR, with a 16-bit or a 32-bit length as the
    // VR has it; private creators are LO even when made in memory.
    struct Case {
        std::uint16_t group, element;
        const char* kept;  // null: no VR kept
        const char* written;
    };
    // SQ is not in the list because these elements carry a plain value, and a sequence element
    // with a value is refused. Four bytes serve for each code: the test looks at the form of the
    // header, not at whether the value suits the VR.
    const char* const codes[] = {"AE", "AS", "AT", "CS", "DA", "DS", "DT", "FD", "FL", "IS", "LO", "LT",
                                 "OB", "OD", "OF", "OL", "OV", "OW", "PN", "SH", "SL", "SS", "ST", "SV",
                                 "TM", "UC", "UI", "UL", "UN", "UR", "US", "UT", "UV"};
    std::vector<Case> cases;
    // The private tag has no VR of its own and would be written as UN, as a later entry shows.
    // Whatever code appears in the output must therefore come from the VR kept in the element.
    for (const char* code : codes) cases.push_back({0x0009, 0x1001, code, code});
    cases.push_back({0x0028, 0x0106, "US", "US"});  // US or SS; the built-in table says SS
    cases.push_back({0x0028, 0x0106, nullptr, "SS"});
    cases.push_back({0x0009, 0x0010, nullptr, "LO"});  // private creator
    cases.push_back({0x0009, 0x1001, nullptr, "UN"});
    const std::string value = "abcd";
    for (const Case& c : cases) {
        Element element(c.group, c.element, value.data(), static_cast<int>(value.size()));
        // Without this call the writer falls back on what it knows of the tag: SS for (0028,0106),
        // LO for a private creator and UN for another private tag.
        if (c.kept) element.setVR(c.kept);
        DicomData data;
        data.addElement(element);
        EXPECT_TRUE(sameBytes(ByteBuilder().explicitElement(c.group, c.element, c.written, value).str(),
                              dataSetBytes(data, true)))
            << c.written;
    }
}

TEST_F(FileWriterTest, SequencesAreWrittenWithUndefinedLengthsAndDelimiters) {
    Element sequence(0x0008, 0x1115);
    Sequence item;
    item.addElement(textElement(0x0008, 0x1150, uid("1.2.3")));
    item.addElement(textElement(0x0020, 0x000E, uid("4.5.6")));
    sequence.addSequence(item);
    // The item is used again for the second entry; the expected bytes show that the first entry
    // keeps its two elements.
    item.clear();
    // A second item with a nested sequence of one item.
    Element nested(0x0008, 0x1140);
    Sequence inner;
    inner.addElement(textElement(0x0008, 0x1155, uid("7.8.9")));
    nested.addSequence(inner);
    item.addElement(nested);
    item.addElement(textElement(0x0020, 0x000E, uid("1.1")));
    sequence.addSequence(item);
    DicomData data;
    data.addElement(sequence);
    // A sequence without items is still written: header of undefined length, then the sequence
    // delimiter directly after it.
    data.addElement(Element(0x0040, 0xA730));  // a sequence without items

    // The two builders hold the same structure and differ only in the headers. The explicit form
    // must be applied at each depth, down to the element inside the nested sequence.
    ByteBuilder explicitItems, implicitItems;
    explicitItems
        .itemUndefined(ByteBuilder()
                           .explicitElement(0x0008, 0x1150, "UI", uid("1.2.3"))
                           .explicitElement(0x0020, 0x000E, "UI", uid("4.5.6")))
        .itemUndefined(ByteBuilder()
                           .explicitSequenceUndefined(
                               0x0008, 0x1140,
                               ByteBuilder().itemUndefined(
                                   ByteBuilder().explicitElement(0x0008, 0x1155, "UI", uid("7.8.9"))))
                           .explicitElement(0x0020, 0x000E, "UI", uid("1.1")));
    implicitItems
        .itemUndefined(ByteBuilder()
                           .implicitElement(0x0008, 0x1150, uid("1.2.3"))
                           .implicitElement(0x0020, 0x000E, uid("4.5.6")))
        .itemUndefined(ByteBuilder()
                           .implicitSequenceUndefined(
                               0x0008, 0x1140,
                               ByteBuilder().itemUndefined(
                                   ByteBuilder().implicitElement(0x0008, 0x1155, uid("7.8.9"))))
                           .implicitElement(0x0020, 0x000E, uid("1.1")));
    EXPECT_TRUE(sameBytes(ByteBuilder()
                        .explicitSequenceUndefined(0x0008, 0x1115, explicitItems)
                        .explicitSequenceUndefined(0x0040, 0xA730, ByteBuilder())
                        .str(),
                    dataSetBytes(data, true)));
    EXPECT_TRUE(sameBytes(ByteBuilder()
                        .implicitSequenceUndefined(0x0008, 0x1115, implicitItems)
                        .implicitSequenceUndefined(0x0040, 0xA730, ByteBuilder())
                        .str(),
                    dataSetBytes(data, false)));
}

TEST_F(FileWriterTest, FragmentsKeepTheirLengthsAndAnOddFragmentIsPaddedToEven) {
    const std::string image = countingBytes(256);
    Element pixels(0x7FE0, 0x0010);
    // The first item of encapsulated pixel data is the offset table. It is written as an item of
    // length 0, not skipped, because readers take the first item for the table and would otherwise
    // lose the first fragment to it.
    pixels.addSequence(Sequence());  // the empty offset table
    pixels.addSequence(fragment(image.substr(0, 32)));
    pixels.addSequence(fragment(image.substr(0, 16)));
    pixels.addSequence(fragment(image.substr(0, 23)));  // stored as 24 bytes
    DicomData data;
    data.addElement(pixels);

    // Fragments have defined lengths and no item delimiters, unlike the items of a sequence. For
    // the odd one the length written is 24 and covers the pad byte, so the next item tag is found
    // where the length says.
    ByteBuilder fragments;
    fragments.fragment("")
        .fragment(image.substr(0, 32))
        .fragment(image.substr(0, 16))
        .fragment(image.substr(0, 23) + std::string(1, '\0'))
        .sequenceDelimiter();
    EXPECT_TRUE(sameBytes(
        ByteBuilder().explicitLongHeader(0x7FE0, 0x0010, "OB", kUndefinedLength).append(fragments).str(),
        dataSetBytes(data, true)));
    EXPECT_TRUE(sameBytes(ByteBuilder().implicitHeader(0x7FE0, 0x0010, kUndefinedLength).append(fragments).str(),
                    dataSetBytes(data, false)));
}

TEST_F(FileWriterTest, GroupLengthElementsAreDroppedAtEveryLevel) {
    const std::uint8_t zero[4] = {0, 0, 0, 0};
    Sequence item;
    // The group length is placed in the item as well as at the top level, so a writer that drops
    // it only while walking the outermost elements would fail.
    item.addElement(Element(0x0008, 0x0000, zero, 4));
    item.addElement(textElement(0x0008, 0x1150, uid("1.2.3")));
    Element sequence(0x0008, 0x1115);
    sequence.addSequence(item);
    DicomData data;
    data.addElement(Element(0x0008, 0x0000, zero, 4));
    data.addElement(sequence);
    // The two top-level group lengths are both zero here and would be wrong if copied. The
    // expected bytes hold no trace of them, neither a copied value nor a new one.
    data.addElement(Element(0x0010, 0x0000, zero, 4));
    data.addElement(textElement(0x0010, 0x0020, "0001"));

    EXPECT_TRUE(sameBytes(
        ByteBuilder()
            .explicitSequenceUndefined(
                0x0008, 0x1115,
                ByteBuilder().itemUndefined(ByteBuilder().explicitElement(0x0008, 0x1150, "UI", uid("1.2.3"))))
            .explicitElement(0x0010, 0x0020, "LO", "0001")
            .str(),
        dataSetBytes(data, true)));
    EXPECT_TRUE(sameBytes(
        ByteBuilder()
            .implicitSequenceUndefined(
                0x0008, 0x1115,
                ByteBuilder().itemUndefined(ByteBuilder().implicitElement(0x0008, 0x1150, uid("1.2.3"))))
            .implicitElement(0x0010, 0x0020, "0001")
            .str(),
        dataSetBytes(data, false)));
}

TEST_F(FileWriterTest, MetaElementsHeldByTheDataSetAreRefusedNotLeftOut) {
    // A hand-built data set may carry group 0002 elements of its own; the
    // writer builds the meta group itself, so writing them again or leaving
    // them out would both be wrong: the first one in tag order is named.
    // A group length of group 0002 is left out like any group length.
    DicomData data;
    data.addElement(textElement(0x0002, 0x0010, uid("1.2.840.10008.1.2.1")));
    data.addElement(textElement(0x0002, 0x0013, "OTHER "));
    data.addElement(textElement(0x0010, 0x0020, "0001"));
    for (const bool explicitVR : {true, false}) {
        SCOPED_TRACE(explicitVR ? "explicit VR" : "implicit VR");
        try {
            // The exception comes from the classic write inside dataSetBytes, before the core
            // writer is called there. That is why the core writer is tried separately below.
            dataSetBytes(data, explicitVR);
            ADD_FAILURE() << "written";
        } catch (const kalep::Exception& e) {
            EXPECT_STREQ("FileWriter.write(): データセットの最上位にあるグループ0002の要素は書き込めません (0002,0010)",
                         e.what());
        }
        // The refusal comes before the file is opened, so not even an empty file is left behind.
        // The core writer below uses the same path and relies on it being free.
        EXPECT_FALSE(fs::exists(path("out.dcm")));
        // The core writer refuses it too, naming the same element.
        try {
            kalep::writeFile(data, path("out.dcm"),
                             kalep::WriteOptions().transferSyntax(explicitVR ? kalep::TransferSyntax::ExplicitVRLittleEndian
                                                                             : kalep::TransferSyntax::ImplicitVRLittleEndian));
            ADD_FAILURE() << "written by the core";
        } catch (const kalep::Error& e) {
            EXPECT_EQ(e.errc(), kalep::Errc::CannotEncode) << e.what();
            EXPECT_EQ(e.tag(), kalep::Tag(0x0002, 0x0010)) << e.what();
            EXPECT_EQ(e.classicMessage(),
                      "FileWriter.write(): データセットの最上位にあるグループ0002の要素は書き込めません (0002,0010)");
        }
        EXPECT_FALSE(fs::exists(path("out.dcm")));
    }

    // (0002,0000) belongs to group 0002 too, yet it does not lead to a refusal. The rule that
    // drops group lengths must be applied before the rule that refuses meta elements.
    DicomData groupLengthOnly;
    const std::uint8_t zero[4] = {0, 0, 0, 0};
    groupLengthOnly.addElement(Element(0x0002, 0x0000, zero, 4));
    groupLengthOnly.addElement(textElement(0x0010, 0x0020, "0001"));
    EXPECT_TRUE(sameBytes(ByteBuilder().explicitElement(0x0010, 0x0020, "LO", "0001").str(),
                          dataSetBytes(groupLengthOnly, true)));
    EXPECT_TRUE(sameBytes(ByteBuilder().implicitElement(0x0010, 0x0020, "0001").str(),
                          dataSetBytes(groupLengthOnly, false)));
}

TEST_F(FileWriterTest, UnknownSequenceKeepsUNInExplicitVRWithItsWholeSubtreeInImplicitVR) {
    // A tag no dictionary knows holding items, as the reader keeps a private
    // sequence of an implicit-VR file: explicit VR writes it as UN of
    // undefined length, everything inside in implicit VR (nested sequences
    // too), which is how readers take such an element. The same tag with a
    // kept SQ (an explicit file said SQ) is written as SQ, items explicit.
    Sequence inner;
    // The item has two levels, so the expected bytes can show whether implicit VR reaches the
    // nested sequence under the UN element or stops after the first level.
    inner.addElement(textElement(0x0008, 0x1155, uid("7.8.9")));
    Element nested(0x0008, 0x1140);
    nested.addSequence(inner);
    Sequence item;
    item.addElement(nested);
    item.addElement(textElement(0x0010, 0x0020, "0001"));
    Element unknown(0x0009, 0x1010);
    unknown.addSequence(item);
    Element keptSQ(0x0009, 0x1012);
    // The kept VR is the one difference between this element and the unknown one, which hold the
    // same item. It decides between SQ with explicit contents and UN with implicit contents.
    keptSQ.setVR("SQ");
    keptSQ.addSequence(item);
    // A private creator with items (malformed, but kept so by readers) is a
    // sequence of unknown VR too, not an LO.
    Element creatorWithItems(0x0009, 0x0010);
    creatorWithItems.addSequence(item);
    DicomData data;
    data.addElement(creatorWithItems);
    data.addElement(unknown);
    data.addElement(keptSQ);

    // One implicit item serves for the two UN elements of the explicit file and for the three
    // sequences of the implicit file, as the contents must be the same bytes in these places.
    const ByteBuilder implicitItem = ByteBuilder().itemUndefined(
        ByteBuilder()
            .implicitSequenceUndefined(0x0008, 0x1140,
                                       ByteBuilder().itemUndefined(
                                           ByteBuilder().implicitElement(0x0008, 0x1155, uid("7.8.9"))))
            .implicitElement(0x0010, 0x0020, "0001"));
    // This form is expected once, inside the element that kept SQ. The contents are the same as
    // above, with a VR in each header.
    const ByteBuilder explicitItem = ByteBuilder().itemUndefined(
        ByteBuilder()
            .explicitSequenceUndefined(0x0008, 0x1140,
                                       ByteBuilder().itemUndefined(
                                           ByteBuilder().explicitElement(0x0008, 0x1155, "UI", uid("7.8.9"))))
            .explicitElement(0x0010, 0x0020, "LO", "0001"));
    EXPECT_TRUE(sameBytes(ByteBuilder()
                              .explicitLongHeader(0x0009, 0x0010, "UN", kUndefinedLength)
                              .append(implicitItem)
                              .sequenceDelimiter()
                              .explicitLongHeader(0x0009, 0x1010, "UN", kUndefinedLength)
                              .append(implicitItem)
                              .sequenceDelimiter()
                              .explicitSequenceUndefined(0x0009, 0x1012, explicitItem)
                              .str(),
                          dataSetBytes(data, true)));
    EXPECT_TRUE(sameBytes(ByteBuilder()
                              .implicitSequenceUndefined(0x0009, 0x0010, implicitItem)
                              .implicitSequenceUndefined(0x0009, 0x1010, implicitItem)
                              .implicitSequenceUndefined(0x0009, 0x1012, implicitItem)
                              .str(),
                          dataSetBytes(data, false)));
}

TEST_F(FileWriterTest, LongestShortFormValueIsWrittenAndImplicitVRTakesLongerOnes) {
    // 0xFFFE is the largest even number a 16-bit length can hold, 65534. 0xFFFF would be odd, and
    // the next even length, 0x10000, no longer fits.
    const std::string longest(0xFFFE, 'a');
    DicomData data;
    data.addElement(textElement(0x0010, 0x0010, longest));
    EXPECT_TRUE(sameBytes(ByteBuilder().explicitElement(0x0010, 0x0010, "PN", longest).str(), dataSetBytes(data, true)));

    const std::string longer(0x10000, 'b');
    // The element has the same tag as the one added before and takes its place: the expected bytes
    // contain the longer value alone. Implicit VR has a 32-bit length, so 0x10000 is no obstacle
    // there.
    data.addElement(textElement(0x0010, 0x0010, longer));
    EXPECT_TRUE(sameBytes(ByteBuilder().implicitElement(0x0010, 0x0010, longer).str(), dataSetBytes(data, false)));
}

TEST_F(FileWriterTest, NestedGroup0002ElementsAreOrdinaryElementsOfTheDataSetsEncoding) {
    // Only the top level's group 0002 is the writer's own meta group; inside
    // an item, (0002,0010) is data like any other element.
    Sequence item;
    // The UID inside the item says implicit VR while the first write is explicit. Its value must
    // not influence how the data set is encoded or be taken over into the meta group.
    item.addElement(textElement(0x0002, 0x0010, uid("1.2.840.10008.1.2")));
    item.addElement(textElement(0x0010, 0x0020, "0001"));
    Element sequence(0x0008, 0x1115);
    sequence.addSequence(item);
    DicomData data;
    data.addElement(sequence);

    EXPECT_TRUE(sameBytes(
        ByteBuilder()
            .explicitSequenceUndefined(0x0008, 0x1115,
                                       ByteBuilder().itemUndefined(
                                           ByteBuilder()
                                               .explicitElement(0x0002, 0x0010, "UI", uid("1.2.840.10008.1.2"))
                                               .explicitElement(0x0010, 0x0020, "LO", "0001")))
            .str(),
        dataSetBytes(data, true)));
    EXPECT_TRUE(sameBytes(
        ByteBuilder()
            .implicitSequenceUndefined(0x0008, 0x1115,
                                       ByteBuilder().itemUndefined(
                                           ByteBuilder()
                                               .implicitElement(0x0002, 0x0010, uid("1.2.840.10008.1.2"))
                                               .implicitElement(0x0010, 0x0020, "0001")))
            .str(),
        dataSetBytes(data, false)));
}

TEST_F(FileWriterTest, ElementWithOnlyEmptyItemsIsASequenceUnlessItIsPixelData) {
    // A private element with two empty items (as a reader keeps an unknown
    // sequence of empty items) is a sequence; Pixel Data with only empty
    // items is encapsulated (an empty offset table and an empty fragment).
    Element privateSequence(0x0009, 0x1010);
    privateSequence.addSequence(Sequence());
    privateSequence.addSequence(Sequence());
    Element pixels(0x7FE0, 0x0010);
    pixels.addSequence(Sequence());
    pixels.addSequence(Sequence());
    DicomData data;
    data.addElement(privateSequence);
    data.addElement(pixels);

    // An empty item is written as an item header with length 0 and no delimiter, both in a
    // sequence and in pixel data. The bytes of the two elements therefore differ in the headers
    // alone: UN for the private tag, OB for pixel data.
    ByteBuilder emptyItems;
    emptyItems.itemHeader(0).itemHeader(0);
    EXPECT_TRUE(sameBytes(ByteBuilder()
                              .explicitLongHeader(0x0009, 0x1010, "UN", kUndefinedLength)
                              .append(emptyItems)
                              .sequenceDelimiter()
                              .explicitLongHeader(0x7FE0, 0x0010, "OB", kUndefinedLength)
                              .append(emptyItems)
                              .sequenceDelimiter()
                              .str(),
                          dataSetBytes(data, true)));
    EXPECT_TRUE(sameBytes(ByteBuilder()
                              .implicitSequenceUndefined(0x0009, 0x1010, emptyItems)
                              .implicitHeader(0x7FE0, 0x0010, kUndefinedLength)
                              .append(emptyItems)
                              .sequenceDelimiter()
                              .str(),
                          dataSetBytes(data, false)));
}

// ------------------------------------------------------------ file values

TEST_F(FileWriterTest, FileBackedValuesAreCopiedPartByPartAndStayInTheirFile) {
    std::string source;
    // The pattern takes on each byte value once in 256 bytes, because 7 and 256 have no common
    // factor. Neighbouring bytes differ, so a part copied twice, left out or shifted by a few
    // bytes would show.
    for (int i = 0; i < 200000; ++i) source.push_back(static_cast<char>((i * 7 + 3) & 0xFF));
    const std::string sourcePath = path("source.bin");
    writeFile(sourcePath, source);
    // Declared before the elements that refer to it, so that it is destroyed after them.
    kalep::DicomFile sourceFile(sourcePath.c_str());

    // A value larger than the copy buffer, and a fragment, both in the file.
    Element waveform(0x5400, 0x1010);
    waveform.setFileValue(&sourceFile, 10, 150000);
    Element pixels(0x7FE0, 0x0010);
    Sequence fragmentInFile;
    fragmentInFile.setFileValue(&sourceFile, 1000, 70000);
    pixels.addSequence(fragmentInFile);
    DicomData data;
    data.addElement(waveform);
    data.addElement(pixels);

    EXPECT_TRUE(sameBytes(ByteBuilder()
                        .explicitElement(0x5400, 0x1010, "OW", source.substr(10, 150000))
                        .explicitLongHeader(0x7FE0, 0x0010, "OB", kUndefinedLength)
                        .fragment(source.substr(1000, 70000))
                        .sequenceDelimiter()
                        .str(),
                    dataSetBytes(data, true)));

    // Writing read the values through getPart: nothing was loaded.
    const auto* stored = dynamic_cast<const Element*>(data.search(0x5400, 0x1010));
    ASSERT_NE(stored, nullptr);
    EXPECT_FALSE(stored->getValue().isInMemory());
    const auto* storedFragment = dynamic_cast<const Sequence*>(data.search(0x7FE0, 0x0010)->getSequence(0));
    ASSERT_NE(storedFragment, nullptr);
    EXPECT_FALSE(storedFragment->getValue().isInMemory());
}

TEST_F(FileWriterTest, FileBackedValueThatItsFileNoLongerHoldsIsReported) {
    const std::string sourcePath = path("source.bin");
    writeFile(sourcePath, std::string(100, 'x'));
    kalep::DicomFile sourceFile(sourcePath.c_str());
    Element waveform(0x5400, 0x1010);
    // The element claims 5000 bytes of a file of 100. Its length alone looks normal, so the fault
    // shows when the bytes are read during the write, and the message must name the element.
    waveform.setFileValue(&sourceFile, 0, 5000);  // runs past the end of the file
    DicomData data;
    data.addElement(waveform);

    FileWriter writer;
    const std::string out = path("out.dcm");
    EXPECT_EQ("FileWriter.write(): 値を読み込めませんでした (5400,1010)",
              messageOf([&] { writer.write(&data, out.c_str()); }));
}

TEST_F(FileWriterTest, FileThatValuesAreStillReadFromIsNotReplaced) {
    // The value starts at offset 64, after bytes of another kind, so the file holds more than the
    // fragment. Opening it for writing would truncate it and destroy the bytes still to be copied.
    const std::string source = std::string(64, 'h') + countingBytes(200);
    const std::string sourcePath = path("source.bin");
    writeFile(sourcePath, source);
    kalep::DicomFile sourceFile(sourcePath.c_str());
    Element pixels(0x7FE0, 0x0010);
    Sequence fragmentInFile;
    fragmentInFile.setFileValue(&sourceFile, 64, 200);
    pixels.addSequence(fragmentInFile);
    DicomData data;
    data.addElement(pixels);

    FileWriter writer;
    // By its own name and by another name of the same file.
    const std::string otherName = (directory / "." / "source.bin").string();
    for (const std::string& target : {sourcePath, otherName}) {
        EXPECT_EQ("FileWriter.write(): 値の読み込み元のファイルには書き込めません",
                  messageOf([&] { writer.write(&data, target.c_str()); }))
            << target;
        EXPECT_EQ(source, readWholeFile(sourcePath));
    }
    // Any other file is fine.
    const std::string out = path("out.dcm");
    // The data set is still usable after the two refusals: the values can be read from their file
    // and written elsewhere.
    EXPECT_EQ("(no exception)", messageOf([&] { writer.write(&data, out.c_str()); }));
}

TEST_F(FileWriterTest, OddLengthFileValuesAreWrittenWithThePadByteTheyReadWith) {
    // A value that stays in its file with an odd length reads as its bytes
    // plus one 0x00, the same value the full reader keeps in memory; the
    // writer writes that even-length value, whatever the VR.
    const std::string source = "Doe^Johnny" + std::string("1.2.3\0", 6) + countingBytes(64);
    const std::string sourcePath = path("source.bin");
    writeFile(sourcePath, source);
    kalep::DicomFile sourceFile(sourcePath.c_str());

    struct Case {
        const char* name;
        std::uint16_t group, element;
        const char* vr;
        int offset, length;
        char pad;
    };
    // For most of these ranges the byte that follows in the file is not zero: after the 7 bytes
    // "Doe^Joh" comes "n", and after the single byte at 16 comes 01. Reading one byte too many
    // instead of adding the pad would therefore be noticed. The text values get a zero byte as
    // well, not a space.
    const Case cases[] = {
        {"PN, text", 0x0010, 0x0010, "PN", 0, 7, '\0'},
        {"LO, text", 0x0010, 0x0020, "LO", 0, 3, '\0'},
        {"UI", 0x0008, 0x0018, "UI", 10, 5, '\0'},
        {"OW, binary", 0x5400, 0x1010, "OW", 16, 33, '\0'},
        {"private, UN", 0x0009, 0x1001, "UN", 16, 1, '\0'},
    };
    for (const Case& c : cases) {
        Element element(c.group, c.element);
        element.setFileValue(&sourceFile, c.offset, c.length);
        DicomData data;
        data.addElement(element);
        const std::string padded = source.substr(static_cast<std::size_t>(c.offset), static_cast<std::size_t>(c.length)) + c.pad;
        EXPECT_TRUE(sameBytes(ByteBuilder().explicitElement(c.group, c.element, c.vr, padded).str(),
                              dataSetBytes(data, true)))
            << c.name;
        EXPECT_TRUE(sameBytes(ByteBuilder().implicitElement(c.group, c.element, padded).str(),
                              dataSetBytes(data, false)))
            << c.name;
    }

    Element pixels(0x7FE0, 0x0010);
    pixels.addSequence(Sequence());
    Sequence oddFragment;
    // The same rule for a fragment in the file: 21 bytes are read from offset 16 and 22 are
    // written, with the length in the item header counting the pad byte.
    oddFragment.setFileValue(&sourceFile, 16, 21);
    pixels.addSequence(oddFragment);
    DicomData data;
    data.addElement(pixels);
    EXPECT_TRUE(sameBytes(ByteBuilder()
                              .explicitLongHeader(0x7FE0, 0x0010, "OB", kUndefinedLength)
                              .fragment("")
                              .fragment(source.substr(16, 21) + std::string(1, '\0'))
                              .sequenceDelimiter()
                              .str(),
                          dataSetBytes(data, true)));
}

// ---------------------------------------------------------- write failures

TEST_F(FileWriterTest, NoDataSetIsRefusedBeforeAnythingIsWritten) {
    FileWriter writer;
    const std::string out = path("out.dcm");
    std::vector<std::uint8_t> memory = {1};
    // The null data set is detected before the target is touched, in the file overload as in the
    // memory overload. The checks below look for a created file and for a changed buffer.
    EXPECT_EQ("FileWriter.write(): データセットがありません", messageOf([&] { writer.write(nullptr, out.c_str()); }));
    EXPECT_EQ("FileWriter.write(): データセットがありません", messageOf([&] { writer.write(nullptr, memory); }));
    EXPECT_FALSE(fs::exists(out));
    EXPECT_EQ(std::vector<std::uint8_t>{1}, memory);
}

TEST_F(FileWriterTest, MissingDirectoryFailsWithTheOpenMessage) {
    DicomData data;
    FileWriter writer;
    const std::string out = path("no_such_directory/out.dcm");
    // An empty data set is enough, since the failure lies in the path. The writer does not create
    // missing directories.
    EXPECT_EQ("ファイルを開けませんでした", messageOf([&] { writer.write(&data, out.c_str()); }));
    EXPECT_FALSE(fs::exists(out));
}

TEST_F(FileWriterTest, DeviceThatRefusesWritesFailsWithTheWriteMessageAndLeavesNoOpenFile) {
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    // This data set is small enough to stay in the output buffer until it is flushed, so the error
    // comes late. Together with the large one, both places where a failed write can surface are
    // covered.
    DicomData small;
    small.addElement(textElement(0x0010, 0x0020, "0001"));
    // Larger than the output buffer, so that a write call itself fails.
    DicomData large;
    const std::string pixels(1 << 20, '\x55');
    large.addElement(textElement(0x7FE0, 0x0010, pixels));

    for (const DicomData* data : {&small, &large}) {
        // Four combinations of size and VR form, each with a writer of its own. The descriptor
        // count is taken around the single write, so a file left open by the error path shows up
        // at the combination that caused it.
        for (int implicitVR : {1, 0}) {
            FileWriter writer;
            writer.setImplicitVR(implicitVR);
            const int before = openDescriptorCount();
            EXPECT_EQ("ファイル書き込みに失敗", messageOf([&] { writer.write(data, "/dev/full"); }));
            EXPECT_EQ(before, openDescriptorCount());
        }
    }
}

// ------------------------------------------- data sets that are refused

TEST_F(FileWriterTest, DataSetsNoEncodingKeepsWholeAreRefusedBeforeTheFileIsTouched) {
    const std::string image = countingBytes(64);
    Sequence nestedItem;
    nestedItem.addElement(textElement(0x0010, 0x0020, "0001"));

    // Each case builds its data set anew through a function that also receives the writer, because
    // one case puts the fault into the writer's settings and leaves the data set empty. The two
    // flags are separate since a 16-bit length is a limit of explicit VR alone.
    struct Case {
        const char* name;
        std::function<void(DicomData&, FileWriter&)> build;
        bool refusedImplicit;
        bool refusedExplicit;
        const char* message;
        // The version name the case gives the writer, for the core writer's options.
        std::string versionName = std::string();
    };
    const Case cases[] = {
        {"value too long for a 16-bit length",
         [](DicomData& d, FileWriter&) { d.addElement(textElement(0x0010, 0x0010, std::string(0x10000, 'a'))); },
         false, true, "FileWriter.write(): 2バイトのデータ長で表せない長さの値があります (0010,0010)"},
        {"value too long deep inside a sequence",
         [](DicomData& d, FileWriter&) {
             Sequence inner;
             // The long value sits two sequences deep behind elements that could be written. The
             // message must name this innermost tag, and the check must reach it before the first
             // byte goes out.
             inner.addElement(textElement(0x0020, 0x000E, std::string(0x10000, '1')));
             Element referenced(0x0008, 0x1140);
             referenced.addSequence(inner);
             Sequence outer;
             outer.addElement(referenced);
             Element series(0x0008, 0x1115);
             series.addSequence(outer);
             d.addElement(textElement(0x0008, 0x0020, "20050627"));
             d.addElement(series);
         },
         false, true, "FileWriter.write(): 2バイトのデータ長で表せない長さの値があります (0020,000e)"},
        {"meta value too long (the meta group is always explicit)",
         [](DicomData&, FileWriter& w) { w.setImplementationVersionName(std::string(70001, 'K').c_str()); },
         true, true, "FileWriter.write(): 2バイトのデータ長で表せない長さの値があります (0002,0013)",
         std::string(70001, 'K')},
        {"element with its own value and items",
         [&](DicomData& d, FileWriter&) {
             // The element has 64 bytes of its own and a fragment besides. An element is written
             // either with a value or with items, so one of the two would be lost.
             Element pixels = textElement(0x7FE0, 0x0010, image);
             pixels.addSequence(fragment(image.substr(0, 8)));
             d.addElement(pixels);
         },
         true, true, "FileWriter.write(): 値と項目の両方を持つ要素は書き込めません (7fe0,0010)"},
        {"item delimiter kept as an element",
         [](DicomData& d, FileWriter&) { d.addElement(Element(0xFFFE, 0xE00D)); }, true, true,
         "FileWriter.write(): 項目と区切りのタグは要素として書き込めません (fffe,e00d)"},
        {"item tag inside an item",
         [&](DicomData& d, FileWriter&) {
             Sequence item;
             item.addElement(textElement(0xFFFE, 0xE000, "abcd"));
             Element series(0x0008, 0x1115);
             series.addSequence(item);
             d.addElement(series);
         },
         true, true, "FileWriter.write(): 項目と区切りのタグは要素として書き込めません (fffe,e000)"},
        {"sequence element with a value",
         [](DicomData& d, FileWriter&) { d.addElement(textElement(0x0008, 0x1115, "abcd")); },
         true, true, "FileWriter.write(): 値を持つシーケンス要素は書き込めません (0008,1115)"},
        {"short-form VR with nested items",
         [&](DicomData& d, FileWriter&) {
             // PN has a 16-bit length, which cannot hold the undefined length that items need.
             // This case and the next one differ in what the items hold, elements or bytes, and
             // get the same message.
             Element name(0x0010, 0x0010);
             name.addSequence(nestedItem);
             d.addElement(name);
         },
         true, true, "FileWriter.write(): このVRの要素には項目を書き込めません (0010,0010)"},
        {"short-form VR with fragments",
         [&](DicomData& d, FileWriter&) {
             Element name(0x0010, 0x0010);
             name.addSequence(fragment(image.substr(0, 8)));
             d.addElement(name);
         },
         true, true, "FileWriter.write(): このVRの要素には項目を書き込めません (0010,0010)"},
        {"OB element with nested items",
         [&](DicomData& d, FileWriter&) {
             // OB does have a 32-bit length, but its items may hold only bytes. Elements inside
             // them would be read back as the contents of a fragment.
             Element pixels(0x7FE0, 0x0010);
             pixels.addSequence(nestedItem);
             d.addElement(pixels);
         },
         true, true, "FileWriter.write(): このVRの要素には項目を書き込めません (7fe0,0010)"},
        {"sequence with a fragment among its items",
         [&](DicomData& d, FileWriter&) {
             // The first item is a proper one, so the form of the element cannot be judged by its
             // first item alone; the fragment behind it must be found as well.
             Element series(0x0008, 0x1115);
             series.addSequence(nestedItem);
             series.addSequence(fragment(image.substr(0, 8)));
             d.addElement(series);
         },
         true, true, "FileWriter.write(): シーケンスの項目に値があります (0008,1115)"},
        {"item with its own value and elements",
         [&](DicomData& d, FileWriter&) {
             // The item has both bytes and an element. As an item it would lose the bytes and as a
             // fragment the element, so it is refused under the tag of the sequence that holds it.
             Sequence both = fragment(image.substr(0, 8));
             both.addElement(textElement(0x0010, 0x0020, "0001"));
             Element series(0x0008, 0x1115);
             series.addSequence(both);
             d.addElement(series);
         },
         true, true, "FileWriter.write(): シーケンスの項目に値があります (0008,1115)"},
    };

    const std::string out = path("existing.dcm");
    const std::string previous = "a file that must survive a refused write";
    for (const Case& c : cases) {
        for (int implicitVR : {1, 0}) {
            // The accepted combinations are run as well. They show that the two cases with a long
            // value in the data set fail because of the explicit length and not because of the
            // value itself.
            const bool refused = implicitVR ? c.refusedImplicit : c.refusedExplicit;
            DicomData data;
            FileWriter writer;
            writer.setImplicitVR(implicitVR);
            c.build(data, writer);
            // The old content is put back before each combination, because an accepted write in an
            // earlier one replaced it.
            writeFile(out, previous);
            const std::string message = messageOf([&] { writer.write(&data, out.c_str()); });
            // Into memory: refused the same way, the caller's bytes kept.
            std::vector<std::uint8_t> memory(previous.begin(), previous.end());
            const std::string memoryMessage = messageOf([&] { writer.write(&data, memory); });
            const std::string where = std::string(c.name) + (implicitVR ? ", implicit VR" : ", explicit VR");
            // Checked for accepted data sets too, where both messages are the text for no
            // exception.
            EXPECT_EQ(message, memoryMessage) << where;
            if (refused) {
                EXPECT_EQ(c.message, message) << where;
                EXPECT_EQ(previous, readWholeFile(out)) << where;
                EXPECT_EQ(previous, std::string(memory.begin(), memory.end())) << where;
            } else {
                EXPECT_EQ("(no exception)", message) << where;
                EXPECT_NE(previous, readWholeFile(out)) << where;
                // In the accepted cases the file and the buffer must match as a whole, meta group
                // included, as the same writer wrote both.
                EXPECT_EQ(readWholeFile(out), std::string(memory.begin(), memory.end())) << where;
            }

            // The core writer refuses the same data sets with the same
            // classic message, and leaves the file as it was.
            kalep::WriteOptions options;
            options.transferSyntax(implicitVR ? kalep::TransferSyntax::ImplicitVRLittleEndian
                                              : kalep::TransferSyntax::ExplicitVRLittleEndian);
            if (!c.versionName.empty()) options.implementationVersionName(c.versionName);
            // The classic write may have replaced the file, so the known content is restored
            // before the core writer gets its turn.
            writeFile(out, previous);
            try {
                kalep::writeFile(data, out, options);
                // Reached only if the core writer did not throw, which is right for accepted
                // combinations alone. The catch block below holds the opposite check, so a
                // disagreement fails in either direction.
                EXPECT_FALSE(refused) << where << ": written by the core";
                EXPECT_EQ(afterMeta(readWholeFile(out)), afterMeta(std::string(memory.begin(), memory.end()))) << where;
            } catch (const kalep::Error& e) {
                EXPECT_TRUE(refused) << where << ": " << e.what();
                EXPECT_EQ(e.errc(), kalep::Errc::CannotEncode) << where << ": " << e.what();
                // An empty classic message means that the refusal has no counterpart in the
                // classic writer's texts. The tag is then the one thing left to check, and it must
                // be Pixel Data.
                if (e.classicMessage().empty()) {
                    // The core's own check of the Pixel Data form came first.
                    EXPECT_EQ(e.tag(), kalep::Tag(0x7FE0, 0x0010)) << where << ": " << e.what();
                } else {
                    EXPECT_EQ(c.message, e.classicMessage()) << where;
                }
                EXPECT_EQ(previous, readWholeFile(out)) << where;
            }
        }
    }
}

}  // namespace
