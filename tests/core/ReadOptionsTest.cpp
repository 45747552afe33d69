// The core read entry points: each ReadOptions setting does what it says,
// and a path, a memory buffer and a stream of the same bytes give the same
// tree.

#include "kalep/DicomData.h"
#include "kalep/Element.h"
#include "kalep/Sequence.h"
#include "kalep/core/Error.h"
#include "kalep/io/Read.h"
#include "kalep/core/Tags.h"
#include "kalep/io/Write.h"

#include "ByteBuilder.h"
#include "EncodingBuilders.h"
#include "ScratchFile.h"
#include "TreeCompare.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace kalep_test {
namespace {

using kalep::Errc;
using kalep::ReadOptions;
using kalep::Tag;
namespace tags = kalep::tags;

// The two lengths are chosen against the limits used below. 100 bytes is above both 64 and 49,
// while the 50 bytes of pixels lie between them, so moving the limit from 64 to 49 changes the
// outcome for Pixel Data alone. Changing either length means checking each leaveInFileAbove case
// again.
const std::string longText(100, 'D');
const std::string pixels(50, '\x7F');

// (0008,0060), (0008,2111) of 100 bytes, (0010,0010), a sequence whose item
// holds (0040,1001), and native Pixel Data of 50 bytes.
ByteBuilder dataSetBody() {
    ByteBuilder item;
    // Three characters make an odd length, so this value reads back as "RP1 ", with the space that
    // makes it even.
    item.explicitElement(0x0040, 0x1001, "SH", text("RP1"));
    ByteBuilder items;
    items.item(item);
    ByteBuilder body;
    // The elements are in ascending tag order with Pixel Data last. The tests depend on both: the
    // stop tag cases count elements from the front, and cutting 20 bytes off the end damages only
    // the 50 byte pixel value, leaving 30 bytes behind a header that still announces 50.
    body.explicitElement(0x0008, 0x0060, "CS", text("OT"))
        .explicitElement(0x0008, 0x2111, "ST", longText)
        .explicitElement(0x0010, 0x0010, "PN", text("Doe^John"))
        .explicitSequence(0x0040, 0x0275, items)
        .explicitElement(0x7FE0, 0x0010, "OW", pixels);
    return body;
}

ByteBuilder sampleFile() {
    ByteBuilder b;
    b.partTen(kExplicitLittle).append(dataSetBody());
    return b;
}

// Throws instead of returning null, so a missing element ends the test with its tag in the message
// rather than with a null dereference. The reference points into data and is good only as long as
// data lives.
const kalep::ElementBase& element(const kalep::DicomData& data, Tag tag) {
    const kalep::ElementBase* found = data.search(tag.group(), tag.element());
    if (found == nullptr) throw std::runtime_error("no element " + tag.toString());
    return *found;
}

// A value left in the file carries the path it will be read from; a loaded value has none. The
// tests use this to tell the two apart without reading the value.
bool inFile(const kalep::ValueStorage& value) { return value.backingFilePath() != nullptr; }

// Fetches the whole value through readValue, which serves loaded values and values left in the
// file alike. The count check does not stop the test: after a short read the rest of the buffer
// stays zero, and the caller's comparison then sees those zeros.
std::string bytesOf(const kalep::ValueStorage& value) {
    std::string bytes(value.valueLength(), '\0');
    EXPECT_EQ(value.readValue(bytes.data(), 0, bytes.size()), bytes.size());
    return bytes;
}

// Lists tags in the order the data set holds them. A sequence adds its own tag only; its items are
// not entered, so (0040,1001) does not appear for the sample file.
std::vector<Tag> topLevelTags(const kalep::DicomData& data) {
    std::vector<Tag> found;
    for (const auto& e : *data.getElements()) found.emplace_back(e->groupID(), e->elementID());
    return found;
}

// Which values stay in the file: by length, by tag, or none from memory.
TEST(ReadOptionsTest, LeaveInFileKeepsExactlyTheNamedValuesInTheFile) {
    // The scratch file has to outlive every read below, because values left in it are fetched only
    // when bytesOf asks for them.
    const ScratchFile file(sampleFile());
    struct Case {
        const char* name;
        ReadOptions options;
        bool fromMemory;
        std::vector<Tag> leftInFile;
    };
    // With limit 64 only the 100 byte text stays behind; with 49 the 50 byte Pixel Data joins it.
    // A named tag stays whatever its length, as the 8 byte patient name shows, and tags and limit
    // add up rather than narrow each other. A memory read has no file to leave values in, so there
    // even limit 0 with a named tag loads everything.
    const Case cases[] = {
        {"above 64 bytes", ReadOptions().leaveInFileAbove(64), false, {Tag(0x0008, 0x2111)}},
        {"above 49 bytes", ReadOptions().leaveInFileAbove(49), false, {Tag(0x0008, 0x2111), tags::PixelData}},
        {"by tag", ReadOptions().leaveInFile(tags::PatientName), false, {tags::PatientName}},
        {"by tag and length", ReadOptions().leaveInFile(tags::Modality).leaveInFileAbove(64), false,
         {tags::Modality, Tag(0x0008, 0x2111)}},
        {"nothing by default", ReadOptions(), false, {}},
        {"nothing from memory", ReadOptions().leaveInFileAbove(0).leaveInFile(tags::PatientName), true, {}},
    };
    const ByteBuilder bytes = sampleFile();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const kalep::DicomDataRead read = c.fromMemory ? kalep::readDicomData(bytes.data(), bytes.size(), c.options)
                                                       : kalep::readDicomData(file.path(), c.options);
        const kalep::DicomData& data = *read.data;
        // All four plain top-level values are checked in each case, not just the listed ones, so a
        // value wrongly left in the file fails as surely as one wrongly loaded.
        for (const Tag tag : {tags::Modality, Tag(0x0008, 0x2111), tags::PatientName, tags::PixelData}) {
            const bool expected = std::find(c.leftInFile.begin(), c.leftInFile.end(), tag) != c.leftInFile.end();
            EXPECT_EQ(inFile(element(data, tag).getValue()), expected) << tag.toString();
            if (expected) {
                EXPECT_EQ(*element(data, tag).getValue().backingFilePath(), file.path());
            }
        }
        // Left in the file or not, the values read back the same.
        EXPECT_EQ(bytesOf(element(data, Tag(0x0008, 0x2111)).getValue()), longText);
        EXPECT_EQ(bytesOf(element(data, tags::PixelData).getValue()), pixels);
        EXPECT_EQ(data.getString(0x0010, 0x0010), "Doe^John");
    }
}

// Encapsulated Pixel Data has no single value: its items are reached through getSequence, and each
// one holds its own value. The options therefore have to be applied item by item.
TEST(ReadOptionsTest, LeaveInFileAppliesToTheFragmentsOfPixelData) {
    ByteBuilder b;
    b.partTen(kJpegLossless)
        .explicitElement(0x0008, 0x0060, "CS", text("OT"))
        .encapsulatedPixelData({"", std::string(30, '\x11'), std::string(200, '\x22')});
    const ScratchFile file(b);
    struct Case {
        ReadOptions options;
        std::vector<bool> fragmentsInFile;
    };
    // Naming Pixel Data leaves every item in the file regardless of size. A limit is compared with
    // each item, not with their sum: at 100 the 30 byte fragment is loaded and the 200 byte one
    // stays. Naming another tag has no effect on the fragments.
    const Case cases[] = {
        {ReadOptions().leaveInFile(tags::PixelData), {true, true, true}},
        {ReadOptions().leaveInFileAbove(100), {false, false, true}},
        {ReadOptions().leaveInFile(tags::Modality), {false, false, false}},
    };
    for (const Case& c : cases) {
        const kalep::DicomDataRead read = kalep::readDicomData(file.path(), c.options);
        const kalep::ElementBase& pixelData = element(*read.data, tags::PixelData);
        // This must stop the test on a mismatch, since the loop and the check after it index items
        // 0 to 2.
        ASSERT_EQ(pixelData.getSequenceCount(), 3);
        for (unsigned i = 0; i < 3; ++i) {
            EXPECT_EQ(inFile(pixelData.getSequence(i)->getValue()), c.fragmentsInFile[i]) << "fragment " << i;
        }
        // The last fragment comes from the file in the first two cases and from memory in the
        // third, and must be the same 200 bytes each time.
        EXPECT_EQ(bytesOf(pixelData.getSequence(2)->getValue()), std::string(200, '\x22'));
    }
}

// The read ends before the first top-level element at or after the tag;
// nested elements and the file meta are not affected.
TEST(ReadOptionsTest, StopBeforeEndsTheReadAtTheTopLevelTag) {
    const ScratchFile file(sampleFile());
    // Kept in file order, so the first c.kept entries are exactly what a stopped read should hold.
    const Tag all[] = {tags::Modality, Tag(0x0008, 0x2111), tags::PatientName, Tag(0x0040, 0x0275), tags::PixelData};
    struct Case {
        Tag stop;
        std::size_t kept;  // how many of all
    };
    // The stop tag need not be in the file. (0040,1000) falls between the sequence and Pixel Data,
    // so 4 elements are kept, and the nested (0040,1001) survives although its number is past the
    // stop. (0010,0011) lies just after the patient name and keeps 3, where the name's own tag
    // keeps 2. (0002,0010) precedes every data set element and keeps none, and (FFFF,FFFF) is
    // never reached, so all 5 remain.
    const Case cases[] = {
        {tags::PixelData, 4}, {Tag(0x0040, 0x1000), 4}, {tags::PatientName, 2},
        {Tag(0x0010, 0x0011), 3}, {Tag(0x0000, 0x0000), 0}, {tags::TransferSyntaxUID, 0}, {Tag(0xFFFF, 0xFFFF), 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stop.toString());
        // Each stop is tried with all values loaded and with the 100 byte text left in the file,
        // since both ways of reading must end at the same element.
        for (const bool onDemand : {false, true}) {
            ReadOptions options = ReadOptions().stopBefore(c.stop);
            if (onDemand) options.leaveInFileAbove(64);
            const kalep::DicomDataRead read = kalep::readDicomData(file.path(), options);
            EXPECT_EQ(topLevelTags(*read.data), std::vector<Tag>(all, all + c.kept));
            // Holds even where nothing of the data set is kept, including the case whose stop is
            // the Transfer Syntax UID's own tag.
            EXPECT_EQ(read.data->getTransferSyntaxUid(), kExplicitLittle);
            // The sequence is the fourth entry of all, so it is present only from 4 kept elements
            // on.
            if (c.kept >= 4) {
                EXPECT_EQ(element(*read.data, Tag(0x0040, 0x0275)).getSequence(0)->getString(0x0040, 0x1001), "RP1 ");
            }
        }
    }
}

// What lies behind the stop is never read: damage there does not matter,
// in a plain or a deflated data set.
TEST(ReadOptionsTest, StopBeforeDoesNotReadTheDamageBehindIt) {
    ByteBuilder plain = sampleFile();
    plain.truncate(plain.size() - 20);  // inside Pixel Data
    // The body is cut before it is deflated. The compressed stream is therefore complete, and the
    // damage shows only as an inflated data set that ends inside Pixel Data.
    ByteBuilder deflatedBody = dataSetBody();
    deflatedBody.truncate(deflatedBody.size() - 20);
    ByteBuilder deflated;
    deflated.partTen(kDeflated).raw(deflate(deflatedBody));
    for (const ByteBuilder* bytes : {&plain, &deflated}) {
        // Shows that the damage is real: without the stop the same bytes throw. Otherwise the
        // successful read below would prove nothing.
        EXPECT_THROW(kalep::readDicomData(bytes->data(), bytes->size()), kalep::Error);
        const kalep::DicomDataRead read =
            kalep::readDicomData(bytes->data(), bytes->size(), ReadOptions().stopBefore(tags::PixelData));
        EXPECT_EQ(read.data->getString(0x0010, 0x0010), "Doe^John");
        EXPECT_EQ(read.data->search(0x7FE0, 0x0010), nullptr);
        EXPECT_TRUE(read.issues.empty());
    }
}

// Lenient reads correct what they can with a warning and stop at damage
// with an error issue; strict reads throw for the same bytes.
TEST(ReadOptionsTest, LenientReportsWhatItCorrectedAndWhereItStopped) {
    ByteBuilder wrongSyntax;  // says implicit, is explicit
    wrongSyntax.partTen(kImplicitLittle).append(dataSetBody());
    ByteBuilder truncated = sampleFile();
    truncated.truncate(truncated.size() - 20);
    struct Case {
        const char* name;
        const ByteBuilder* bytes;
        std::vector<kalep::ReadIssue::Code> issues;
        // The count of top-level elements. Once the encoding is corrected all 5 are there, whereas
        // the truncated Pixel Data is dropped as a whole and not kept with its remaining 30 bytes,
        // which leaves 4.
        std::size_t elements;
    };
    using Code = kalep::ReadIssue::Code;
    const Case cases[] = {
        {"wrong transfer syntax", &wrongSyntax, {Code::WrongEncoding}, 5},
        {"truncated pixel data", &truncated, {Code::UnexpectedEnd}, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Reads are strict unless told otherwise, so the default options are the strict half of
        // the comparison.
        EXPECT_THROW(kalep::readDicomData(c.bytes->data(), c.bytes->size()), kalep::Error);
        const kalep::DicomDataRead read =
            kalep::readDicomData(c.bytes->data(), c.bytes->size(), ReadOptions().lenient());
        std::vector<Code> codes;
        for (const kalep::ReadIssue& issue : read.issues) codes.push_back(issue.code);
        // Comparing the whole list also fails on an extra or repeated issue, not only on a missing
        // one.
        EXPECT_EQ(codes, c.issues);
        EXPECT_EQ(read.data->getElementCount(), static_cast<int>(c.elements));
        EXPECT_EQ(read.data->getString(0x0010, 0x0010), "Doe^John");
    }
}

// The limit is inclusive: a body of exactly that many inflated bytes is read, and a limit one byte
// smaller gives TooLarge. Only the inflated data set counts, because body.size() is enough
// although the file has a meta group as well.
TEST(ReadOptionsTest, TheInflateLimitIsTheLargestInflatedSizeAccepted) {
    const ByteBuilder body = dataSetBody();
    ByteBuilder b;
    b.partTen(kDeflated).raw(deflate(body));
    EXPECT_NO_THROW(kalep::readDicomData(b.data(), b.size(), ReadOptions().inflateLimit(body.size())));
    // A plain try block instead of EXPECT_THROW, because the error code matters too: running out
    // of data would also be a kalep::Error. ADD_FAILURE is reached only if nothing was thrown.
    try {
        kalep::readDicomData(b.data(), b.size(), ReadOptions().inflateLimit(body.size() - 1));
        ADD_FAILURE() << "inflated past the limit";
    } catch (const kalep::Error& error) {
        EXPECT_EQ(error.errc(), Errc::TooLarge);
    }
}

// Builds levels sequences, one inside the other with one item each, around a single UID element.
// With 0 levels that element stands at the top of the data set.
ByteBuilder nestedFile(int levels) {
    ByteBuilder b;
    b.partTen(kExplicitLittle);
    // Undefined lengths let each header be written before the size of what it encloses is known;
    // the delimiters below end them instead.
    for (int i = 0; i < levels; ++i) b.explicitLongHeader(0x0008, 0x1115, "SQ", kUndefinedLength).itemHeader(kUndefinedLength);
    b.explicitElement(0x0008, 0x1155, "UI", uid("1.2.3"));
    // Closes from the inside out. Each level needs its item ended before its sequence, and there
    // must be as many pairs as headers above.
    for (int i = 0; i < levels; ++i) b.itemDelimiter().sequenceDelimiter();
    return b;
}

// The limit is the deepest nesting read; the largest limit (256) is read
// without exhausting the stack, and a larger one is taken as 256.
TEST(ReadOptionsTest, TheNestingLimitIsTheDeepestNestingRead) {
    struct Case {
        int limit;
        int levels;
        bool reads;
    };
    // Pairs at the limit and one past it pin the boundary: limit 3 reads 3 levels and refuses 4,
    // and limit 0 still reads a flat data set. The last case shows the cap at work, since 257
    // levels would fit under 1000 but not under 256.
    const Case cases[] = {{0, 0, true}, {0, 1, false}, {3, 3, true}, {3, 4, false}, {64, 64, true},
                          {64, 65, false}, {256, 256, true}, {1000, 257, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE("limit " + std::to_string(c.limit) + ", " + std::to_string(c.levels) + " levels");
        const ByteBuilder b = nestedFile(c.levels);
        const ReadOptions options = ReadOptions().nestingLimit(c.limit);
        if (c.reads) {
            const kalep::DicomDataRead read = kalep::readDicomData(b.data(), b.size(), options);
            const kalep::SequenceBase* item = read.data.get();
            // Goes down one sequence per level, so the UID is found only if the full depth was
            // kept. With 0 levels item stays at the data set itself. The pointers belong to read,
            // which must stay alive meanwhile.
            for (int i = 0; i < c.levels; ++i) item = item->search(0x0008, 0x1115)->getSequence(0);
            EXPECT_EQ(item->getString(0x0008, 0x1155), "1.2.3");
        } else {
            try {
                kalep::readDicomData(b.data(), b.size(), options);
                ADD_FAILURE() << "nested past the limit";
            } catch (const kalep::Error& error) {
                EXPECT_EQ(error.errc(), Errc::TooDeep);
            }
        }
    }
    // Without an argument nestingLimit returns the stored limit, so these lines show that the
    // value is clamped when it is set: 1000 becomes 256 and -5 becomes 0.
    EXPECT_EQ(ReadOptions().nestingLimit(1000).nestingLimit(), 256);
    EXPECT_EQ(ReadOptions().nestingLimit(-5).nestingLimit(), 0);
}

// Every sample and interop file reads to the same tree from its path
// (values loaded, and left in the file), from memory and from a stream; a
// file that cannot be read fails with the same code each way.
TEST(ReadOptionsTest, PathMemoryAndStreamGiveTheSameTree) {
    int compared = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(KALEP_TEST_DATA_DIR)) {
        if (!entry.is_regular_file()) continue;
        const std::string path = entry.path().string();
        SCOPED_TRACE(path);
        const std::string bytes = readWholeFile(path);
        std::istringstream stream(bytes);
        // For each way of reading, either reads or codes is filled at the same index: 0 is the
        // path, 1 the path with values left in the file, 2 memory and 3 the stream. Way 0 is the
        // reference for the others.
        std::optional<kalep::DicomDataRead> reads[4];
        std::optional<Errc> codes[4];
        // Only kalep::Error is turned into a code. Any other exception leaves the lambda and fails
        // the test, so it cannot pass for an agreed failure.
        const auto attempt = [&](int index, auto&& read) {
            try {
                reads[index] = read();
            } catch (const kalep::Error& error) {
                codes[index] = error.errc();
            }
        };
        attempt(0, [&] { return kalep::readDicomData(path); });
        attempt(1, [&] { return kalep::readDicomData(path, ReadOptions().leaveInFileAbove(0)); });
        attempt(2, [&] { return kalep::readDicomData(bytes.data(), bytes.size()); });
        // The stream is consumed by this one read; another attempt on it would start at its end.
        attempt(3, [&] { return kalep::readDicomData(stream); });
        for (int i = 1; i < 4; ++i) {
            // Both checks are fatal because the code below dereferences reads[i] on the strength
            // of reads[0] alone.
            ASSERT_EQ(codes[i], codes[0]) << "way " << i;
            ASSERT_EQ(reads[i].has_value(), reads[0].has_value());
            if (!reads[0]) continue;
            const kalep::DicomData& expected = *reads[0]->data;
            const kalep::DicomData& actual = *reads[i]->data;
            const TreeDifferences differences = compareTrees(expected, actual);
            EXPECT_TRUE(differences.empty()) << "way " << i << ": " << differences;
            EXPECT_EQ(actual.getTransferSyntaxUid(), expected.getTransferSyntaxUid());
            EXPECT_EQ(actual.getMediaStorageSopInstanceUid(), expected.getMediaStorageSopInstanceUid());
            EXPECT_EQ(actual.getImplementationClassUid(), expected.getImplementationClassUid());
        }
        if (reads[0]) ++compared;
    }
    // Files that fail alike every way pass the loop, and so would an empty directory. This minimum
    // makes sure that enough trees were really compared.
    EXPECT_GE(compared, 40);
}

// A stream that fails is an Io error, not an empty data set.
TEST(ReadOptionsTest, AFailingStreamIsAnIoError) {
    std::ifstream directory(::testing::TempDir());  // a directory opens but cannot be read
    // This stream has bytes but is marked bad before the read starts, whereas the directory fails
    // by itself. Both must be told apart from a stream that simply ends.
    std::istringstream failed("bytes");
    failed.setstate(std::ios::badbit);
    // The casts give the braced list one element type; pointers to two different stream classes
    // would not deduce one.
    for (std::istream* stream : {static_cast<std::istream*>(&directory), static_cast<std::istream*>(&failed)}) {
        try {
            kalep::readDicomData(*stream);
            ADD_FAILURE() << "a failed stream was read";
        } catch (const kalep::Error& error) {
            EXPECT_EQ(error.errc(), Errc::Io);
        }
    }
}

}  // namespace
}  // namespace kalep_test

namespace kalep_test {
namespace {

// The bytes the core writer makes of a data set: equal bytes, equal trees.
std::string written(const kalep::DataSet& data) {
    const std::vector<std::uint8_t> bytes = kalep::writeMemory(data);
    return std::string(bytes.begin(), bytes.end());
}

// readFile, readMemory and readStream give the data set readDicomData
// reads, moved into a DataSet: the same elements and file meta, and the
// values left in the file still read from it.
TEST(CoreReadTest, TheDataSetFormsGiveTheSameDataSet) {
    const ByteBuilder bytes = sampleFile();
    const ScratchFile file(bytes);
    const kalep::DicomDataRead classic = kalep::readDicomData(file.path());
    const std::string expected = written(*classic.data);

    const kalep::DataSet fromPath = kalep::readFile(file.path());
    EXPECT_EQ(written(fromPath), expected);
    EXPECT_EQ(fromPath.meta(), classic.data->meta());
    EXPECT_EQ(fromPath.text(tags::PatientName), "Doe^John");
    EXPECT_EQ(written(kalep::readMemory(bytes.data(), bytes.size())), expected);
    EXPECT_EQ(written(kalep::readMemory(bytes.bytes())), expected);
    std::istringstream stream(bytes.str());
    EXPECT_EQ(written(kalep::readStream(stream)), expected);

    // At limit 64 the 100 byte text is the one value left behind, and file must still exist when
    // bytes() and the writer fetch it.
    const kalep::DataSet large = kalep::readFile(file.path(), ReadOptions().leaveInFileAbove(64));
    const kalep::DataElement* text = large.find(Tag(0x0008, 0x2111));
    ASSERT_NE(text, nullptr);
    EXPECT_FALSE(text->inMemory());
    const std::vector<std::uint8_t> value = text->bytes();
    EXPECT_EQ(std::string(value.begin(), value.end()), longText);
    EXPECT_EQ(written(large), expected);
}

// These overloads return the data set itself, so the issues go to a vector the caller passes in.
// Each entry point gets its own vector here, which keeps one call's issue from hiding another's
// silence.
TEST(CoreReadTest, TheIssueFormsHandOnWhatALenientReadFound) {
    ByteBuilder truncated = sampleFile();
    truncated.truncate(truncated.size() - 20);
    const ScratchFile file(truncated);
    std::istringstream stream(truncated.str());
    std::vector<kalep::ReadIssue> issues[3];
    const kalep::DataSet read[3] = {
        kalep::readFile(file.path(), ReadOptions().lenient(), issues[0]),
        kalep::readMemory(truncated.data(), truncated.size(), ReadOptions().lenient(), issues[1]),
        kalep::readStream(stream, ReadOptions().lenient(), issues[2]),
    };
    for (int i = 0; i < 3; ++i) {
        // Fatal, because the next line reads the first issue.
        ASSERT_EQ(issues[i].size(), 1u) << i;
        EXPECT_EQ(issues[i][0].code, kalep::ReadIssue::Code::UnexpectedEnd);
        EXPECT_EQ(read[i].size(), 4u);
        EXPECT_FALSE(read[i].contains(tags::PixelData));
    }
}

// tryReadFile gives the data set or the error, never throws for a file
// that cannot be read.
TEST(CoreReadTest, TryReadFileGivesTheDataSetOrTheError) {
    ByteBuilder truncated = sampleFile();
    truncated.truncate(truncated.size() - 20);
    // Both scratch files exist at the same time, and the suffixes give them different names.
    const ScratchFile good(sampleFile(), "_good");
    const ScratchFile bad(truncated, "_bad");

    kalep::Result<kalep::DataSet> r = kalep::tryReadFile(good.path());
    ASSERT_TRUE(r);
    EXPECT_EQ(r.value().text(tags::PatientName), "Doe^John");
    EXPECT_EQ(r->meta().transferSyntaxUid, kExplicitLittle);

    // Assigning over the earlier success must replace the value with the error completely: the
    // result now tests false and value() throws.
    r = kalep::tryReadFile(bad.path());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().errc(), Errc::Truncated);
    EXPECT_EQ(r.error().tag(), tags::PixelData);
    // The offset is where the bytes ran out, the end of the file, and not where Pixel Data begins;
    // the tag is what names the element.
    EXPECT_EQ(r.error().offset(), truncated.size());
    EXPECT_EQ(r.error().path(), bad.path());
    EXPECT_THROW(r.value(), kalep::Error);

    r = kalep::tryReadFile(bad.path() + ".none");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().errc(), Errc::NotFound);
    EXPECT_EQ(r.error().systemErrno(), ENOENT);

    // The same damaged file gives a data set once the read stops ahead of the cut, so the options
    // do reach the reader through this form.
    EXPECT_TRUE(kalep::tryReadFile(bad.path(), ReadOptions().stopBefore(tags::PixelData)));
}

// The encoding a read reports is the one the reader found: from the
// transfer syntax, from the first header of a bare data set, and in a
// lenient read the corrected one where the meta group names another.
TEST(ReadOptionsTest, TheReadReportsTheEncodingTheReaderFound) {
    // A comment makes a bare data set longer than a preamble would be.
    const std::string comment(140, 'C');
    // Both bare bodies come to 164 bytes: 8 + 8 for the name and 8 + 140 for the comment. That
    // exceeds the 132 bytes of a preamble with its DICM prefix, so a missing preamble has to be
    // recognised by content and not by a short length.
    const ByteBuilder explicitBody = ByteBuilder()
                                         .explicitElement(0x0010, 0x0010, "PN", "DOE^JOHN")
                                         .explicitElement(0x0010, 0x4000, "LT", comment);
    const ByteBuilder implicitBody =
        ByteBuilder().implicitElement(0x0010, 0x0010, "DOE^JOHN").implicitElement(0x0010, 0x4000, comment);
    BigEndianBuilder bigBody;
    bigBody.element(0x0010, 0x0010, "PN", "DOE^JOHN").element(0x0010, 0x4000, "LT", comment);
    // Joins any named syntax to any body without checking that they agree, which is what makes the
    // mismatched last case possible.
    const auto partTenWith = [](const char* syntax, const ByteBuilder& body) {
        ByteBuilder b;
        b.partTen(syntax).append(body);
        return b;
    };
    struct Case {
        const char* name;
        ByteBuilder bytes;
        bool lenient;
        bool explicitVR;
        bool bigEndian;
        bool preamble;
    };
    // The last row is the one lenient case. Its meta group says implicit, the body is explicit,
    // and the reported encoding must be that of the body.
    const Case cases[] = {
        {"explicit little", partTenWith(kExplicitLittle, explicitBody), false, true, false, true},
        {"implicit little", partTenWith(kImplicitLittle, implicitBody), false, false, false, true},
        {"explicit big", partTenWith(kExplicitBig, bigBody.bytes), false, true, true, true},
        {"bare implicit", implicitBody, false, false, false, false},
        {"bare explicit", explicitBody, false, true, false, false},
        {"implicit named, explicit found", partTenWith(kImplicitLittle, explicitBody), true, true, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ScratchFile file(c.bytes);
        for (const bool fromMemory : {false, true}) {
            const kalep::DicomDataRead read =
                fromMemory ? kalep::readDicomData(c.bytes.data(), c.bytes.size(), ReadOptions().lenient(c.lenient))
                           : kalep::readDicomData(file.path(), ReadOptions().lenient(c.lenient));
            EXPECT_EQ(read.explicitVR, c.explicitVR);
            EXPECT_EQ(read.bigEndian, c.bigEndian);
            EXPECT_EQ(read.preamble, c.preamble);
            EXPECT_EQ(read.data->text(tags::PatientName), "DOE^JOHN");
        }
        // The core read reports the same, whether it reads everything or
        // leaves the long comment in the file (two different readers).
        for (const bool leave : {false, true}) {
            ReadOptions options = ReadOptions().lenient(c.lenient);
            if (leave) options.leaveInFileAbove(64);
            std::vector<kalep::ReadIssue> issues;
            kalep::ReadEncoding encoding;
            // Every field starts as the opposite of the expected value, so one that readFile does
            // not set fails the checks below.
            encoding.explicitVR = !c.explicitVR;
            encoding.bigEndian = !c.bigEndian;
            encoding.preamble = !c.preamble;
            const kalep::DataSet data = kalep::readFile(file.path(), options, issues, encoding);
            SCOPED_TRACE(leave ? "core, left in file" : "core, in memory");
            EXPECT_EQ(encoding.explicitVR, c.explicitVR);
            EXPECT_EQ(encoding.bigEndian, c.bigEndian);
            EXPECT_EQ(encoding.preamble, c.preamble);
            // Only the lenient case has something to correct, so the lenient flag also says
            // whether an issue is expected.
            EXPECT_EQ(issues.empty(), !c.lenient);
            EXPECT_EQ(data.text(tags::PatientName), "DOE^JOHN");
            // The comment's 140 bytes are above the limit of 64, so it is in memory only when no
            // limit was set.
            EXPECT_EQ(data.find(Tag(0x0010, 0x4000))->inMemory(), !leave);
        }
    }
}

}  // namespace
}  // namespace kalep_test
