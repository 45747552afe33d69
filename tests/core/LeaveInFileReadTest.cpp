// readFile with values left in the file: the same tree as a whole read,
// with Pixel Data at any depth (and its fragments) and values past the
// threshold left in the file and read from it when asked for, in every
// encoding; damaged files fail as the whole read fails; a value whose file
// changed is an error, never other bytes.

#include "BothReaders.h"
#include "ByteBuilder.h"
#include "OnDemandFixtures.h"
#include "ScratchFile.h"

#include "kalep/DicomData.h"
#include "kalep/FileReader.h"
#include "kalep/OnDemandFileReader.h"
#include "kalep/core/Error.h"
#include "kalep/io/Read.h"
#include "kalep/io/Write.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

using namespace kalep_test;
using kalep::DataElement;
using kalep::DataSet;
using kalep::ReadOptions;
using kalep::Tag;

namespace {

const Tag kPixelData(0x7FE0, 0x0010);

// The options of the classic on-demand reader's defaults.
ReadOptions leaving() { return coreOptions(ReaderKind::CoreOnDemand, false); }

// Every element at any depth, with the place it stands.
void collect(const DataSet& set, const std::string& where, std::vector<std::pair<std::string, const DataElement*>>& out) {
    for (const DataElement& element : set) {
        const std::string at = where + element.tag().toString();
        out.emplace_back(at, &element);
        std::size_t k = 0;
        for (const DataSet& item : element.items()) collect(item, at + "/" + std::to_string(k++), out);
    }
}

// The number of elements at any depth whose bytes stayed in the file.
int leftInFile(const DataSet& set) {
    std::vector<std::pair<std::string, const DataElement*>> elements;
    collect(set, "", elements);
    int count = 0;
    for (const auto& entry : elements) {
        if (entry.second->kind() == DataElement::Kind::Bytes && !entry.second->inMemory()) ++count;
    }
    return count;
}

// Reads path whole and leaving values in the file; both trees equal the
// classic FileReader's. Gives the number of values left in the file.
int expectSameAsWholeRead(const std::string& path) {
    kalep::DicomData classic;
    kalep::FileReader().open(&classic, path.c_str());
    const DataSet whole = kalep::readFile(path);
    const DataSet left = kalep::readFile(path, leaving());
    EXPECT_EQ(coreDifference(classic, whole), "");
    EXPECT_EQ(coreDifference(whole, left), "");
    EXPECT_EQ(leftInFile(whole), 0);
    return leftInFile(left);
}

TEST(LeaveInFileRead, OnlyPixelDataIsLeftInTheFileAtAnyDepth) {
    ByteBuilder bare;  // no preamble: implicit VR throughout
    bare.implicitElement(0x0008, 0x0060, text("OT")).implicitElement(0x7FE0, 0x0010, pixelBytes(200));
    const struct {
        const char* name;
        ByteBuilder bytes;
        int leftInFile;
    } cases[] = {{"explicit", explicitImageFile(), 2}, {"implicit", implicitImageFile(), 2}, {"bare", bare, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ScratchFile file(c.bytes, c.name);
        EXPECT_EQ(expectSameAsWholeRead(file.path()), c.leftInFile);
        const DataSet left = kalep::readFile(file.path(), leaving());
        ASSERT_NE(left.find(kPixelData), nullptr);
        EXPECT_FALSE(left.find(kPixelData)->inMemory());
        EXPECT_EQ(bytesAt(left, kPixelData), pixelBytes(c.leftInFile == 1 ? 200 : 64));
        EXPECT_EQ(left.text(Tag(0x0008, 0x0060)) + left.text(Tag(0x0010, 0x0010)),
                  c.leftInFile == 1 ? "OT" : "Doe^Jane");
    }
}

// Value bytes read part by part from the file: a count past the end comes
// back short, an offset past it reads nothing.
TEST(LeaveInFileRead, ValuesLeftInTheFileReadPartByPart) {
    const ScratchFile file(explicitImageFile());
    const DataSet left = kalep::readFile(file.path(), leaving());
    const DataElement* pixel = left.find(kPixelData);
    ASSERT_NE(pixel, nullptr);
    ASSERT_EQ(pixel->length(), 64u);
    const std::string expected = pixelBytes(64);
    const struct {
        std::uint64_t offset;
        std::size_t count;
        std::size_t got;
    } cases[] = {{61, 3, 3}, {62, 3, 2}, {63, 3, 1}, {64, 3, 0}, {500, 1, 0}, {0, 64, 64}, {0, 100, 64}};
    for (const auto& c : cases) {
        SCOPED_TRACE("offset " + std::to_string(c.offset));
        std::string buffer(100, '#');
        const std::size_t got = pixel->read(&buffer[0], c.offset, c.count);
        ASSERT_EQ(got, c.got);
        EXPECT_EQ(buffer.substr(0, got), expected.substr(static_cast<std::size_t>(std::min<std::uint64_t>(c.offset, 64)), got));
        EXPECT_EQ(buffer[got], '#');
    }
}

TEST(LeaveInFileRead, FragmentsStayInTheFileWithTheirLengths) {
    const ScratchFile file(encapsulatedFile());
    EXPECT_EQ(expectSameAsWholeRead(file.path()), 0);
    const DataSet left = kalep::readFile(file.path(), leaving());
    const DataElement* pixel = left.find(kPixelData);
    ASSERT_NE(pixel, nullptr);
    EXPECT_EQ(pixel->kind(), DataElement::Kind::Fragments);
    ASSERT_EQ(pixel->fragmentCount(), 4u);
    const std::vector<std::string> fragments = sampleFragments();
    EXPECT_EQ(pixel->fragmentLength(0), 476u);
    for (std::size_t k = 0; k < fragments.size(); ++k) {
        const std::vector<std::uint8_t> bytes = pixel->fragment(k);
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()), fragments[k]) << k;
        EXPECT_EQ(pixel->fragmentLength(k), fragments[k].size()) << k;
    }
    EXPECT_THROW(pixel->fragment(4), kalep::Error);
    // The element after the pixel data was read in full.
    ASSERT_NE(left.find(Tag(0xFFFA, 0xFFFA)), nullptr);
    EXPECT_EQ(left.find(Tag(0xFFFA, 0xFFFA))->length(), 2u);
    EXPECT_TRUE(left.find(Tag(0xFFFA, 0xFFFA))->inMemory());
}

// An odd-length value left in the file has the even length of a whole
// read, and the same bytes with the 0x00 pad.
TEST(LeaveInFileRead, OddLengthPixelDataAndFragmentsHaveTheWholeReadsLength) {
    const ByteBuilder head = ByteBuilder().partTen(kExplicitLittle);
    const ScratchFile plain(ByteBuilder(head).explicitElement(0x7FE0, 0x0010, "OB", "12345"), "plain");
    EXPECT_EQ(expectSameAsWholeRead(plain.path()), 1);
    const DataSet plainLeft = kalep::readFile(plain.path(), leaving());
    EXPECT_EQ(plainLeft.find(kPixelData)->length(), 6u);
    EXPECT_EQ(bytesAt(plainLeft, kPixelData), std::string("12345\0", 6));

    const ScratchFile fragments(ByteBuilder(head).encapsulatedPixelData({std::string(), "abc", "defgh"}), "fragments");
    expectSameAsWholeRead(fragments.path());
    const DataSet fragmentsLeft = kalep::readFile(fragments.path(), leaving());
    const DataElement* pixel = fragmentsLeft.find(kPixelData);
    ASSERT_NE(pixel, nullptr);
    ASSERT_EQ(pixel->fragmentCount(), 3u);
    EXPECT_EQ(pixel->fragmentLength(1), 4u);
    EXPECT_EQ(pixel->fragmentLength(2), 6u);
    const std::vector<std::uint8_t> last = pixel->fragment(2);
    EXPECT_EQ(std::string(last.begin(), last.end()), std::string("defgh\0", 6));
}

// Damaged files fail the same whole or leaving values in the file: the
// code, the offset and tag, and the classic reader's message.
TEST(LeaveInFileRead, DamagedFilesFailAsTheWholeReadFails) {
    const std::vector<DamagedFile> cases = damagedFiles();
    for (const DamagedFile& c : cases) {
        SCOPED_TRACE(c.name);
        const ScratchFile file(c.bytes, std::to_string(&c - cases.data()));
        std::optional<std::string> classicError;
        try {
            kalep::DicomData classic;
            kalep::FileReader().open(&classic, file.c_str());
        } catch (const kalep::Exception& error) {
            classicError = error.getMessage();
        }
        for (const bool leave : {false, true}) {
            SCOPED_TRACE(leave ? "leaving values in the file" : "whole");
            const kalep::Result<DataSet> read = kalep::tryReadFile(file.path(), leave ? leaving() : ReadOptions());
            ASSERT_EQ(read.hasValue(), !c.errc.has_value()) << (read ? "reads" : read.error().what());
            EXPECT_EQ(classicError.has_value(), c.errc.has_value());
            if (read) {
                EXPECT_EQ(read->text(Tag(0x0010, 0x0010)), "Doe^Jane");
                continue;
            }
            const kalep::Error& error = read.error();
            EXPECT_EQ(error.errc(), *c.errc) << error.what();
            EXPECT_EQ(error.path(), file.path());
            EXPECT_EQ(error.classicMessage(), classicError.value_or("")) << error.what();
            EXPECT_EQ(error.classicMessage().rfind(c.failure, 0), 0u) << error.classicMessage();
        }
    }
}

// The sample with 119 lossless JPEG frames: 120 fragments left in the file,
// each the bytes a whole read gives.
TEST(LeaveInFileRead, EveryFragmentOfTheSampleEqualsTheWholeRead) {
    const std::string path = std::string(KALEP_TEST_DATA_DIR) + "/data/XA000115";
    ASSERT_TRUE(std::filesystem::exists(path)) << path << " is missing; build the sample data set first";
    const DataSet whole = kalep::readFile(path);
    const DataSet left = kalep::readFile(path, leaving());
    EXPECT_EQ(coreDifference(whole, left), "");
    const DataElement* pixel = left.find(kPixelData);
    ASSERT_NE(pixel, nullptr);
    ASSERT_EQ(pixel->fragmentCount(), 120u);
    EXPECT_EQ(pixel->fragmentLength(0), 476u);
    const std::vector<std::uint8_t> first = pixel->fragment(1);
    ASSERT_GE(first.size(), 5u);
    EXPECT_EQ(std::string(first.begin(), first.begin() + 5), std::string("\xFF\xD8\xFF\xC3\x00", 5));
}

// Explicit VR big endian, every value above 0 bytes left in the file: each
// part of each value, at every offset and count, is the whole read's
// (numbers swapped to little endian), and a UN sequence's implicit little
// endian items are not swapped.
TEST(LeaveInFileRead, BigEndianValuesReadSwappedAtAnyOffset) {
    const ScratchFile file(bigEndianFile(30));
    const DataSet whole = kalep::readFile(file.path());
    const DataSet left = kalep::readFile(file.path(), ReadOptions().leaveInFileAbove(0));
    EXPECT_EQ(coreDifference(whole, left), "");

    const std::string pixel = pixelBytes(30, 16);
    std::string swapped = pixel;
    for (std::size_t i = 0; i + 1 < swapped.size(); i += 2) std::swap(swapped[i], swapped[i + 1]);
    EXPECT_EQ(bytesAt(left, kPixelData), swapped);

    std::vector<std::pair<std::string, const DataElement*>> wholeValues, leftValues;
    collect(whole, "", wholeValues);
    collect(left, "", leftValues);
    ASSERT_EQ(wholeValues.size(), leftValues.size());
    for (std::size_t v = 0; v < wholeValues.size(); ++v) {
        const std::string& where = wholeValues[v].first;
        ASSERT_EQ(where, leftValues[v].first);
        if (wholeValues[v].second->kind() != DataElement::Kind::Bytes) continue;
        const std::string expected = bytesOf(wholeValues[v].second);
        const DataElement& value = *leftValues[v].second;
        ASSERT_EQ(value.length(), expected.size()) << where;
        for (std::size_t offset = 0; offset <= expected.size(); ++offset) {
            for (std::size_t count = 1; count <= expected.size() + 1 - offset; ++count) {
                std::string part(count, '#');
                part.resize(value.read(&part[0], offset, count));
                ASSERT_EQ(part, expected.substr(offset, count)) << where << " offset " << offset << " count " << count;
            }
        }
    }
    EXPECT_GE(leftInFile(left), 14);
    const DataSet* unItem = itemAt(left, Tag(0x0009, 0x1007), 0);
    ASSERT_NE(unItem, nullptr);
    EXPECT_EQ(bytesAt(*unItem, Tag(0x0028, 0x0011)), le16(0x0102));
    EXPECT_EQ(unItem->number<std::uint16_t>(Tag(0x0028, 0x0011)), 0x0102);
}

TEST(LeaveInFileRead, ValuesAboveTheThresholdStayInTheFileWhateverTheirTag) {
    const std::uint32_t threshold = kalep::OnDemandFileReader::defaultLeaveInFileAbove;
    const std::string large = pixelBytes(threshold + 2, 3);
    const std::string atThreshold = pixelBytes(threshold, 4);
    const std::string longText(threshold + 10, 'x');
    ByteBuilder b;
    b.partTen(kExplicitLittle)
        .explicitElement(0x0009, 0x0010, "LO", text("KALEP"))
        .explicitElement(0x0009, 0x1010, "OB", large)
        .explicitElement(0x0009, 0x1011, "OB", atThreshold)
        .explicitElement(0x0040, 0xA160, "UT", longText);
    const ScratchFile file(b);
    const struct {
        std::uint64_t leaveAbove;
        bool largeInFile;
        bool atThresholdInFile;
    } cases[] = {{threshold, true, false}, {threshold - 1, true, true}, {0xFFFFFFFEu, false, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.leaveAbove));
        const DataSet data = kalep::readFile(file.path(), ReadOptions().leaveInFileAbove(c.leaveAbove));
        const DataElement* largeValue = data.find(Tag(0x0009, 0x1010));
        const DataElement* atValue = data.find(Tag(0x0009, 0x1011));
        const DataElement* textValue = data.find(Tag(0x0040, 0xA160));
        ASSERT_NE(largeValue, nullptr);
        ASSERT_NE(atValue, nullptr);
        ASSERT_NE(textValue, nullptr);
        EXPECT_EQ(!largeValue->inMemory(), c.largeInFile);
        EXPECT_EQ(!atValue->inMemory(), c.atThresholdInFile);
        EXPECT_EQ(!textValue->inMemory(), c.largeInFile);
        EXPECT_TRUE(data.find(Tag(0x0009, 0x0010))->inMemory());
        EXPECT_EQ(bytesOf(largeValue), large);
        EXPECT_EQ(bytesOf(atValue), atThreshold);
        EXPECT_EQ(textValue->text(), longText);
    }
}

// A value whose file was shortened in place, replaced by rename (even by the
// same bytes) or removed is an error, never zeros or the other file's bytes:
// bytes() throws, read() gives nothing, and the writer refuses the data set
// and its copies, naming the file and the tag, before the output exists.
TEST(LeaveInFileRead, AValueWhoseFileChangedIsRefusedNamingTheFileAndTag) {
    const ByteBuilder bytes = explicitImageFile();
    const struct {
        const char* name;
        std::function<void(const ScratchFile&)> change;
    } cases[] = {
        {"unchanged", [](const ScratchFile&) {}},
        {"shortened in place",
         [&](const ScratchFile& f) { ASSERT_EQ(::truncate(f.c_str(), static_cast<off_t>(bytes.size() - 8)), 0); }},
        {"replaced by rename",
         [&](const ScratchFile& f) {
             const ScratchFile other(bytes, "_other");
             ASSERT_EQ(std::rename(other.c_str(), f.c_str()), 0);
         }},
        {"removed", [](const ScratchFile& f) { f.remove(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const bool unchanged = std::string(c.name) == "unchanged";
        const ScratchFile file(bytes);
        const DataSet data = kalep::readFile(file.path(), leaving());
        const DataSet copy = data;
        c.change(file);

        const DataElement* pixel = data.find(kPixelData);
        ASSERT_NE(pixel, nullptr);
        char buffer[16];
        EXPECT_EQ(pixel->read(buffer, 0, 16) == 16, unchanged);
        EXPECT_EQ(pixel->length(), 64u);
        EXPECT_EQ(data.text(Tag(0x0010, 0x0010)), "Doe^Jane");
        if (unchanged) {
            EXPECT_EQ(bytesOf(pixel), pixelBytes(64));
        } else {
            EXPECT_THROW(pixel->bytes(), kalep::Error);
        }

        const ScratchFile output = ScratchFile::named("_out");
        for (const DataSet* written : {&data, &copy}) {
            try {
                kalep::writeFile(*written, output.path());
                kalep::writeMemory(*written);
                EXPECT_TRUE(unchanged) << "write OK";
                EXPECT_TRUE(std::filesystem::exists(output.path()));
                std::remove(output.c_str());
            } catch (const kalep::Error& error) {
                EXPECT_FALSE(unchanged) << error.what();
                EXPECT_EQ(error.tag(), kPixelData) << error.what();
                EXPECT_NE(std::string(error.what()).find(file.path()), std::string::npos) << error.what();
                EXPECT_FALSE(std::filesystem::exists(output.path()));
            }
        }
    }
}

}  // namespace
