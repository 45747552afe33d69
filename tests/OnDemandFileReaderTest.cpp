// OnDemandFileReader: the same data set as FileReader, except that Pixel Data
// of defined length and every encapsulated fragment stay in the file.

#include "kalep/DicomData.h"
#include "kalep/DicomFile.h"
#include "kalep/Element.h"
#include "kalep/Exception.h"
#include "kalep/FileBackedValue.h"
#include "kalep/FileReader.h"
#include "kalep/FileWriter.h"
#include "kalep/OnDemandDicomData.h"
#include "kalep/OnDemandFileReader.h"
#include "kalep/Sequence.h"
#include "kalep/ValueStorage.h"

#include "ByteBuilder.h"
#include "OnDemandFixtures.h"
#include "ScratchFile.h"
#include "TreeCompare.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using kalep::DicomData;
using kalep::Element;
using kalep::ElementBase;
using kalep::OnDemandDicomData;
using kalep::OnDemandFileReader;
using kalep::Sequence;
using kalep::SequenceBase;
using kalep_test::ByteBuilder;
using kalep_test::filled;
using kalep_test::le16;
using kalep_test::le32;
using kalep_test::text;
using kalep_test::uid;
using kalep_test::pixelBytes;
using kalep_test::explicitImageFile;
using kalep_test::implicitImageFile;
using kalep_test::sampleFragments;
using kalep_test::encapsulatedFile;
using kalep_test::bigEndianFile;

using kalep_test::ScratchFile;

std::string samplePath(const char* name) { return std::string(KALEP_TEST_DATA_DIR) + "/" + name; }

// Tries to open the file for reading, so one that exists but cannot be read counts as missing.
bool fileExists(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return false;
    std::fclose(file);
    return true;
}

// The whole value through getPart, which never loads a file-backed value.
std::string valueBytes(const kalep::ValueStorage& value) {
    // The buffer has the value's full size and is then cut to what getPart delivered. A value
    // whose file is gone thus gives an empty string, not a run of zeros.
    std::string bytes(static_cast<std::size_t>(value.size()), '\0');
    const int got = value.getPart(bytes.data(), 0, value.size());
    bytes.resize(static_cast<std::size_t>(got > 0 ? got : 0));
    return bytes;
}

// The public interfaces do not tell where a value lives, so the helpers go down to the concrete
// classes. The cast is to a reference: an object of another class throws std::bad_cast instead of
// giving null.
const kalep::ValueStorage& valueOf(const ElementBase& element) {
    return dynamic_cast<const Element&>(element).getValue();
}
const kalep::ValueStorage& valueOf(const SequenceBase& item) {
    return dynamic_cast<const Sequence&>(item).getValue();
}

// Looks at the tag alone, so Pixel Data nested in a sequence item, such as an icon's, counts as
// well.
bool isPixelData(const ElementBase& element) {
    return element.groupID() == 0x7FE0 && element.elementID() == 0x0010;
}

// A value that the on-demand reader left in the file: file-backed, with a
// file, and the same bytes as the fully read value.
void expectLeftInFile(const kalep::ValueStorage& full, const kalep::ValueStorage& onDemand,
                      const std::string& where) {
    // The reference side must really be in memory; otherwise the comparison would set one file
    // read against another.
    EXPECT_TRUE(full.isInMemory()) << where;
    EXPECT_FALSE(onDemand.isInMemory()) << where;
    const auto* fileValue = dynamic_cast<const kalep::FileBackedValue*>(&onDemand);
    ASSERT_NE(fileValue, nullptr) << where;
    EXPECT_TRUE(fileValue->hasFile()) << where;
}

// Walks both trees together. Every element and item must match in tag,
// order, length and bytes; where the value lives must match too, except that
// Pixel Data of defined length and every fragment are file-backed on demand.
// Counts the values found left in the file.
void expectSameTree(const SequenceBase& full, const SequenceBase& onDemand, const std::string& where,
                    int& leftInFile) {
    // A failed ASSERT only leaves the current call, and the levels above go on with their next
    // item. Such assertions need a void function, which is why the count travels through a
    // reference that the whole recursion shares.
    const auto& fullElements = *full.getElements();
    const auto& onDemandElements = *onDemand.getElements();
    ASSERT_EQ(fullElements.size(), onDemandElements.size()) << where;
    for (std::size_t i = 0; i < fullElements.size(); ++i) {
        const ElementBase& a = *fullElements[i];
        const ElementBase& b = *onDemandElements[i];
        // Builds a path for the failure messages. Pixel Data in the first item of (0088,0200)
        // appears as "/(0088,0200)[0]/(7fe0,0010)".
        const std::string at = where + kalep::formatString("/(%04x,%04x)", a.groupID(), a.elementID());
        ASSERT_EQ(a.groupID(), b.groupID()) << at;
        ASSERT_EQ(a.elementID(), b.elementID()) << at;
        EXPECT_EQ(a.length(), b.length()) << at;
        EXPECT_EQ(valueBytes(valueOf(a)), valueBytes(valueOf(b))) << at;
        // Pixel Data with items is encapsulated: its bytes lie in the fragments, so the check for
        // file-backed values moves from the element to each item below.
        const bool encapsulated = isPixelData(a) && a.getSequenceCount() > 0;
        // Empty Pixel Data is not required to be file-backed; it takes the other branch, where
        // both readers only have to agree on where the value lives.
        if (isPixelData(a) && !encapsulated && a.length() > 0) {
            expectLeftInFile(valueOf(a), valueOf(b), at);
            ++leftInFile;
        } else {
            EXPECT_EQ(valueOf(a).isInMemory(), valueOf(b).isInMemory()) << at;
        }
        ASSERT_EQ(a.getSequenceCount(), b.getSequenceCount()) << at;
        for (int k = 0; k < a.getSequenceCount(); ++k) {
            const SequenceBase& itemA = *a.getSequence(static_cast<unsigned>(k));
            const SequenceBase& itemB = *b.getSequence(static_cast<unsigned>(k));
            const std::string itemAt = at + "[" + std::to_string(k) + "]";
            EXPECT_EQ(itemA.length(), itemB.length()) << itemAt;
            EXPECT_EQ(valueBytes(valueOf(itemA)), valueBytes(valueOf(itemB))) << itemAt;
            // Every fragment counts, the offset table and empty ones included. An element with
            // four items adds 4 to leftInFile even if its last item has no bytes.
            if (encapsulated) {
                expectLeftInFile(valueOf(itemA), valueOf(itemB), itemAt);
                ++leftInFile;
            } else {
                EXPECT_EQ(valueOf(itemA).isInMemory(), valueOf(itemB).isInMemory()) << itemAt;
            }
            // Items can hold elements of their own, so the walk goes on inside them with the
            // extended path and the same counter.
            expectSameTree(itemA, itemB, itemAt, leftInFile);
        }
    }
}

void expectSameMeta(const DicomData& full, const DicomData& onDemand) {
    EXPECT_EQ(full.getMediaStorageSopClassUid(), onDemand.getMediaStorageSopClassUid());
    EXPECT_EQ(full.getMediaStorageSopInstanceUid(), onDemand.getMediaStorageSopInstanceUid());
    EXPECT_EQ(full.getTransferSyntaxUid(), onDemand.getTransferSyntaxUid());
    EXPECT_EQ(full.getImplementationClassUid(), onDemand.getImplementationClassUid());
    EXPECT_EQ(full.getImplementationVersionName(), onDemand.getImplementationVersionName());
    EXPECT_EQ(full.getSourceApplicationEntityTitle(), onDemand.getSourceApplicationEntityTitle());
}

// Reads path both ways and checks that the data sets agree; returns the
// number of values left in the file.
int expectBothReadsAgree(const char* path) {
    try {
        DicomData full;
        kalep::FileReader fullReader;
        fullReader.open(&full, path);
        OnDemandDicomData onDemand;
        OnDemandFileReader reader;
        reader.open(onDemand, path);
        expectSameMeta(full, onDemand);
        int leftInFile = 0;
        expectSameTree(full, onDemand, "", leftInFile);
        return leftInFile;
    } catch (const kalep::Exception& error) {
        ADD_FAILURE() << error.getMessage();
        // No count can be -1, so a caller that compares the result fails too and does not mistake
        // the exception for a file without Pixel Data.
        return -1;
    }
}

TEST(OnDemandFileReaderTest, OnlyPixelDataIsLeftInTheFileAtAnyDepth) {
    struct Case {
        const char* name;
        ByteBuilder bytes;
    };
    ByteBuilder bare;  // no preamble: implicit VR throughout
    bare.implicitElement(0x0008, 0x0060, text("OT")).implicitElement(0x7FE0, 0x0010, pixelBytes(200));
    const Case cases[] = {
        {"explicit", explicitImageFile()},
        {"implicit", implicitImageFile()},
        {"bare", bare},
    };
    // Same order as cases. The explicit image has Pixel Data at the top level and in the icon item
    // of (0088,0200), which makes 2; the bare file has a single Pixel Data element, which makes 1.
    const int expectedLeftInFile[] = {2, 2, 1};
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        const ScratchFile file(cases[i].bytes, cases[i].name);
        EXPECT_EQ(expectBothReadsAgree(file.c_str()), expectedLeftInFile[i]);
    }
}

TEST(OnDemandFileReaderTest, PixelDataRecordsWhereItsBytesLie) {
    const ByteBuilder bytes = explicitImageFile();
    const ScratchFile file(bytes);
    OnDemandDicomData data;
    OnDemandFileReader reader;
    reader.open(data, file.c_str());

    const auto* pixel = dynamic_cast<const Element*>(data.search(0x7FE0, 0x0010));
    ASSERT_NE(pixel, nullptr);
    const auto* value = dynamic_cast<const kalep::FileBackedValue*>(&pixel->getValue());
    ASSERT_NE(value, nullptr);
    // Pixel Data is the last element and 64 bytes long, so its value starts 64 bytes before the
    // end of the file.
    EXPECT_EQ(value->getOffset(), bytes.sizeInt() - 64);
    EXPECT_EQ(value->size(), 64);
    EXPECT_EQ(value->getPath(), file.c_str());
    // The reader closes the file once the data set is complete. Values left in the file are read
    // later without the caller opening it again.
    EXPECT_FALSE(data.getFile()->isOpen());
    EXPECT_EQ(data.getFile()->getPath(), file.c_str());
    EXPECT_EQ(data.getString(0x0010, 0x0010), "Doe^Jane");
}

TEST(OnDemandFileReaderTest, FragmentsAreLeftInTheFileAndReadPartByPart) {
    const ScratchFile file(encapsulatedFile());
    EXPECT_EQ(expectBothReadsAgree(file.c_str()), 4);

    OnDemandDicomData data;
    OnDemandFileReader reader;
    reader.open(data, file.c_str());
    ElementBase* pixel = data.search(0x7FE0, 0x0010);
    ASSERT_NE(pixel, nullptr);
    ASSERT_EQ(pixel->getSequenceCount(), 4);
    const SequenceBase& table = *pixel->getSequence(0);
    ASSERT_EQ(table.length(), 476);
    const std::string offsets = sampleFragments()[0];

    struct Case {
        int position;
        int count;
        int expected;
    };
    // The last byte is at position 475. From 474 a request for 3 gets the 2 bytes that remain, and
    // at or past the end it gets 0. A negative position also gives 0; it is not moved up to the
    // start.
    const Case cases[] = {{473, 3, 3}, {474, 3, 2}, {475, 3, 1}, {476, 3, 0},
                          {500, 1, 0}, {-1, 3, 0},  {0, 476, 476}};
    for (const Case& c : cases) {
        SCOPED_TRACE("position " + std::to_string(c.position));
        // Four bytes longer than the table and filled with a marker, so the check at the end of
        // the loop has a byte to look at even after a full read of 476.
        std::vector<char> buffer(480, '#');
        const int got = table.getPart(buffer.data(), c.position, c.count);
        ASSERT_EQ(got, c.expected);
        // Skipped for empty reads because position 500 or -1, the latter huge once cast, would
        // make substr throw.
        if (got > 0) {
            EXPECT_EQ(std::string(buffer.data(), static_cast<std::size_t>(got)),
                      offsets.substr(static_cast<std::size_t>(c.position), static_cast<std::size_t>(got)));
        }
        // The byte right behind the delivered ones must still be the marker, which shows that
        // getPart writes no more than it reports.
        EXPECT_EQ(buffer[static_cast<std::size_t>(got)], '#');
    }
    // The empty last fragment is file-backed too, and reads nothing.
    char buffer[4];
    EXPECT_EQ(pixel->getSequence(3)->length(), 0);
    EXPECT_EQ(pixel->getSequence(3)->getPart(buffer, 0, 4), 0);
    // The element after the pixel data was read in full.
    EXPECT_EQ(data.search(0xFFFA, 0xFFFA)->length(), 2);
}

// Once data() has loaded a value, it lives in memory and the file may go.
TEST(OnDemandFileReaderTest, LoadedValuesSurviveTheFile) {
    const ScratchFile fragments(encapsulatedFile(), "_fragments");
    const ScratchFile image(explicitImageFile(), "_image");
    OnDemandDicomData encapsulated;
    OnDemandFileReader().open(encapsulated, fragments.c_str());
    OnDemandDicomData plain;
    OnDemandFileReader().open(plain, image.c_str());

    // Item 1 is the first one after the offset table.
    SequenceBase* frame = encapsulated.search(0x7FE0, 0x0010)->getSequence(1);
    ElementBase* pixel = plain.search(0x7FE0, 0x0010);
    ASSERT_NE(pixel, nullptr);
    const std::string frameExpected = sampleFragments()[1];
    const std::string pixelExpected = pixelBytes(64);

    // data() brings the whole value into memory. Both calls have to come before the files are
    // removed, since afterwards there is nothing left to load from.
    const std::uint8_t* frameBytes = frame->data();
    const std::uint8_t* pixelData = pixel->data();
    ASSERT_NE(frameBytes, nullptr);
    ASSERT_NE(pixelData, nullptr);
    fragments.remove();
    image.remove();

    // The same pointer comes back, so the second call reuses the loaded buffer. Loading again
    // would fail now, and callers may keep the pointer they got first.
    EXPECT_EQ(frame->data(), frameBytes);
    EXPECT_EQ(pixel->data(), pixelData);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(frameBytes), frameExpected.size()), frameExpected);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(pixelData), pixelExpected.size()), pixelExpected);
    // Once a value is loaded, getPart is served from memory as well and no longer needs the file.
    EXPECT_EQ(valueBytes(valueOf(*frame)), frameExpected);
    EXPECT_EQ(valueBytes(valueOf(*pixel)), pixelExpected);
}

// A file that disappears after open leaves every value held in memory
// intact; values left in the file then read as nothing.
TEST(OnDemandFileReaderTest, RemovedFileKeepsMetadataAndReadsNothing) {
    const ScratchFile file(explicitImageFile());
    OnDemandDicomData data;
    OnDemandFileReader reader;
    reader.open(data, file.c_str());
    // Removed after the open but before any pixel byte was asked for, so these values have no copy
    // in memory.
    file.remove();

    char buffer[16] = {};
    const ElementBase* pixel = data.search(0x7FE0, 0x0010);
    ASSERT_NE(pixel, nullptr);
    // The length was recorded during the open, so it stays 64 although the bytes can no longer be
    // had. A caller must therefore go by the result of getPart and not by the length.
    EXPECT_EQ(pixel->length(), 64);
    EXPECT_EQ(pixel->getPart(buffer, 0, 16), 0);
    // The icon's Pixel Data inside the sequence item was left in the file too, and behaves like
    // the one at the top level.
    const ElementBase* icon = data.search(0x0088, 0x0200)->getSequence(0)->search(0x7FE0, 0x0010);
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(icon->getPart(buffer, 0, 16), 0);
    EXPECT_EQ(data.getString(0x0010, 0x0010), "Doe^Jane");
    EXPECT_EQ(data.getString(0x0028, 0x0010), "8");
    EXPECT_EQ(data.getMediaStorageSopClassUid(), "1.2.840.10008.5.1.4.1.1.7");
}

TEST(OnDemandFileReaderTest, UnopenableFileFailsWithTheDataSetMessageAndClearsIt) {
    const std::string missing = ::testing::TempDir() + "kalep_odr_no_such_file_" + std::to_string(::getpid());
    const char* const paths[] = {"", missing.c_str()};
    for (const char* path : paths) {
        SCOPED_TRACE(std::string("path \"") + path + "\"");
        OnDemandDicomData data;
        // Gives the data set something to lose. Without an element and a transfer syntax the
        // checks below would pass even if open cleared nothing.
        data.addElement(Element(0x0010, 0x0010, "AB", 2));
        data.setTransferSyntaxUid("1.2.840.10008.1.2");
        OnDemandFileReader reader;
        try {
            reader.open(data, path);
            ADD_FAILURE() << "open succeeded";
        } catch (const kalep::Exception& error) {
            EXPECT_EQ(error.getMessage(), "OnDemandDicomData.open(): ファイルを開けません");
        }
        EXPECT_EQ(data.getElementCount(), 0);
        EXPECT_EQ(data.getTransferSyntaxUid(), "");
        // The path is set before the file is opened, so after a failure the data set names the
        // file that could not be opened.
        EXPECT_EQ(data.getFile()->getPath(), path);
        EXPECT_FALSE(data.getFile()->isOpen());
    }
}

// Both ways of reading must agree on which files are readable, and fail
// with the same message (diagnostic suffix included) where they fail.
TEST(OnDemandFileReaderTest, BothReadersAgreeOnDamagedFiles) {
    const std::vector<kalep_test::DamagedFile> cases = kalep_test::damagedFiles();
    for (const kalep_test::DamagedFile& c : cases) {
        SCOPED_TRACE(c.name);
        // The address difference is the index of the case and gives each file its own suffix. It
        // works because c is a reference into the vector; a copy would have an unrelated address.
        const ScratchFile file(c.bytes, std::to_string(&c - cases.data()));

        // An empty optional means that the file was read, which keeps success apart from a failure
        // with an empty message.
        std::optional<std::string> fullError;
        DicomData full;
        try {
            kalep::FileReader().open(&full, file.c_str());
        } catch (const kalep::Exception& error) {
            fullError = error.getMessage();
        }
        std::optional<std::string> onDemandError;
        OnDemandDicomData onDemand;
        try {
            OnDemandFileReader().open(onDemand, file.c_str());
        } catch (const kalep::Exception& error) {
            onDemandError = error.getMessage();
        }
        // Holds on both outcomes: an exception in the middle of reading must not leave the file
        // open.
        EXPECT_FALSE(onDemand.getFile()->isOpen());
        // Must be an ASSERT: the code below looks only at fullError and then also dereferences
        // onDemandError, which is valid only if both are set or both are empty.
        ASSERT_EQ(fullError.has_value(), onDemandError.has_value())
            << "full: " << fullError.value_or("reads") << "\non demand: " << onDemandError.value_or("reads");
        if (!fullError) {
            // A null failure marks a case that both readers must accept, and then their trees have
            // to agree as well. For the other cases it holds the start of the expected message.
            EXPECT_EQ(c.failure, nullptr) << "a damaged file was accepted";
            int leftInFile = 0;
            expectSameTree(full, onDemand, "", leftInFile);
            continue;
        }
        EXPECT_EQ(*fullError, *onDemandError);
        // Messages carry the diagnostic suffix with the file name.
        EXPECT_NE(fullError->find(file.c_str()), std::string::npos) << *fullError;
        ASSERT_NE(c.failure, nullptr) << *fullError;
        // rfind with position 0 can match only at the very start, so this is a prefix test. The
        // rest of the message varies with the file name.
        EXPECT_EQ(fullError->rfind(c.failure, 0), 0u) << *fullError;
    }
}

// An odd-length value left in the file has the even length the full reader
// gives it, and the same bytes with the 0x00 pad.
TEST(OnDemandFileReaderTest, OddLengthPixelDataAndFragmentsHaveTheFullReadersLength) {
    // Each entry below extends its own copy of this head, so the second file does not contain the
    // elements of the first.
    const ByteBuilder head = ByteBuilder().partTen(kalep_test::kExplicitLittle);
    const ByteBuilder files[] = {
        ByteBuilder(head).explicitElement(0x7FE0, 0x0010, "OB", "12345"),
        ByteBuilder(head).encapsulatedPixelData({std::string(), "abc", "defgh"}),
    };
    for (const ByteBuilder& bytes : files) {
        const ScratchFile file(bytes, std::to_string(&bytes - files));
        DicomData full;
        kalep::FileReader().open(&full, file.c_str());
        OnDemandDicomData onDemand;
        OnDemandFileReader().open(onDemand, file.c_str());
        int leftInFile = 0;
        expectSameTree(full, onDemand, "", leftInFile);
        // Without this, two trees that both lack Pixel Data would agree and the test would prove
        // nothing.
        EXPECT_GT(leftInFile, 0);
        const ElementBase* pixel = onDemand.search(0x7FE0, 0x0010);
        ASSERT_NE(pixel, nullptr);
        // The first file has Pixel Data of defined length, where 5 bytes become 6. The second has
        // fragments, where 3 bytes become 4 and 5 become 6.
        if (pixel->getSequenceCount() == 0) {
            EXPECT_EQ(pixel->length(), 6);
        } else {
            EXPECT_EQ(pixel->getSequence(1)->length(), 4);
            EXPECT_EQ(pixel->getSequence(2)->length(), 6);
        }
    }
}

// Used through the FileReader interface, the reader has no data set file to
// refer to and loads every value as FileReader does.
TEST(OnDemandFileReaderTest, UsedAsAFileReaderLoadsEverything) {
    const ScratchFile file(encapsulatedFile());
    OnDemandFileReader onDemandReader;
    // The base reference picks the open that takes a DicomData pointer. A plain DicomData has no
    // file object that values could refer to, so they all have to be loaded.
    kalep::FileReader& reader = onDemandReader;
    DicomData data;
    reader.open(&data, file.c_str());
    const ElementBase* pixel = data.search(0x7FE0, 0x0010);
    ASSERT_NE(pixel, nullptr);
    ASSERT_EQ(pixel->getSequenceCount(), 4);
    for (int k = 0; k < 4; ++k) {
        EXPECT_TRUE(valueOf(*pixel->getSequence(static_cast<unsigned>(k))).isInMemory()) << k;
    }
}

// A second open on the same data set starts afresh with the new path;
// values taken from the first read keep reading the first file.
TEST(OnDemandFileReaderTest, ReopeningTakesTheNewPathAndOldCopiesKeepTheirs) {
    const ScratchFile first(explicitImageFile(), "_first");
    const ScratchFile second(encapsulatedFile(), "_second");
    OnDemandDicomData data;
    OnDemandFileReader reader;
    reader.open(data, first.c_str());
    // Cloned before the second open, which clears the data set and destroys the element that
    // search returned.
    const std::unique_ptr<ElementBase> oldPixel = data.search(0x7FE0, 0x0010)->clone();

    reader.open(data, second.c_str());
    EXPECT_EQ(data.getFile()->getPath(), second.c_str());
    // Only the first file has a patient name, so finding none shows that the old elements were
    // dropped and not merged with the new ones.
    EXPECT_EQ(data.search(0x0010, 0x0010), nullptr);
    ASSERT_NE(data.search(0x7FE0, 0x0010), nullptr);
    EXPECT_EQ(data.search(0x7FE0, 0x0010)->getSequenceCount(), 4);

    // The data set now names the second file, yet the clone still delivers the 64 pixel bytes of
    // the first: a value keeps its own path and does not ask the data set for it.
    std::string bytes(64, '\0');
    ASSERT_EQ(oldPixel->getPart(bytes.data(), 0, 64), 64);
    EXPECT_EQ(bytes, pixelBytes(64));
}

// The sample file with 119 lossless JPEG frames: 120 fragments left in the
// file, each reading back the bytes a full read loads, while opening it reads
// hardly more than its metadata.
class OnDemandSampleFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        path = samplePath("data/XA000115");
        // A fatal failure in SetUp keeps the test body from running, so a missing sample is
        // reported once, with the hint.
        ASSERT_TRUE(fileExists(path)) << path << " is missing; build the sample data set first";
    }
    std::string path;
};

TEST_F(OnDemandSampleFileTest, EveryFragmentReadOnDemandEqualsTheFullRead) {
    DicomData full;
    kalep::FileReader().open(&full, path.c_str());
    OnDemandDicomData onDemand;
    OnDemandFileReader().open(onDemand, path.c_str());

    int leftInFile = 0;
    expectSameTree(full, onDemand, "", leftInFile);
    // The offset table and 119 frames, each left in the file.
    EXPECT_EQ(leftInFile, 120);

    const ElementBase* fullPixel = full.search(0x7FE0, 0x0010);
    const ElementBase* pixel = onDemand.search(0x7FE0, 0x0010);
    ASSERT_NE(pixel, nullptr);
    ASSERT_EQ(pixel->getSequenceCount(), 120);
    // The table has one 4-byte entry per frame: 119 * 4 = 476.
    EXPECT_EQ(pixel->getSequence(0)->length(), 476);
    // Read each fragment in uneven pieces, as a decoder might.
    for (int k = 0; k < 120; ++k) {
        const SequenceBase& item = *pixel->getSequence(static_cast<unsigned>(k));
        const std::string expected = valueBytes(valueOf(*fullPixel->getSequence(static_cast<unsigned>(k))));
        std::string pieces;
        std::vector<char> buffer(1000);
        // The step does not line up with even or round sizes, and the last piece is usually short.
        // The table comes in one call that asks for 997 bytes and gets 476; a fragment of 2000
        // bytes would come as 997, 997 and 6.
        for (int position = 0; position < item.length(); position += 997) {
            const int got = item.getPart(buffer.data(), position, 997);
            // Each position lies inside the fragment, so at least one byte must come. Stopping
            // here names the place where reading failed, which the comparison after the loop could
            // not.
            ASSERT_GT(got, 0) << "fragment " << k << " position " << position;
            pieces.append(buffer.data(), static_cast<std::size_t>(got));
        }
        ASSERT_EQ(pieces, expected) << "fragment " << k;
    }
    std::uint8_t start[5];
    ASSERT_EQ(pixel->getSequence(1)->getPart(start, 0, 5), 5);
    // The start of a lossless JPEG stream. The length 5 is given because the last byte is zero and
    // would otherwise be cut off.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(start), 5), std::string("\xFF\xD8\xFF\xC3\x00", 5));
}

TEST_F(OnDemandSampleFileTest, OpeningReadsOnlyTheMetadata) {
    DicomData full;
    kalep::FileReader().open(&full, path.c_str());
    long long fragmentBytes = 0;
    const ElementBase* fullPixel = full.search(0x7FE0, 0x0010);
    ASSERT_NE(fullPixel, nullptr);
    for (int k = 0; k < fullPixel->getSequenceCount(); ++k) {
        fragmentBytes += fullPixel->getSequence(static_cast<unsigned>(k))->length();
    }
    const long long fileSize = kalep::getFileSize(path.c_str());
    // Everything that is not fragment data, which includes the 8-byte item header in front of each
    // fragment: the reader has to read these to find the next one.
    const long long metadataBytes = fileSize - fragmentBytes;
    // The ratio checked at the end says something only if the fragments far outweigh the rest of
    // the file.
    ASSERT_GT(fragmentBytes, 1000000);

    OnDemandDicomData onDemand;
    OnDemandFileReader().open(onDemand, path.c_str());
    const long long bytesRead = onDemand.getFile()->getBytesRead();
    // Puts the figures into the test report, so that a slow growth can be seen before a limit is
    // broken.
    RecordProperty("bytesRead", std::to_string(bytesRead));
    RecordProperty("metadataBytes", std::to_string(metadataBytes));
    EXPECT_GT(bytesRead, 0);
    // Allows up to twice the metadata, so some bytes may be read more than once. The next check
    // adds a limit that does not depend on the metadata: less than one percent of the fragment
    // bytes.
    EXPECT_LE(bytesRead, 2 * metadataBytes) << "file " << fileSize << " fragments " << fragmentBytes;
    EXPECT_LT(bytesRead * 100, fragmentBytes);
}


// ---------------------------------------------------------------------------
// Explicit VR big endian: values stay in the file and are swapped as read.

// Every element and item value of a tree, with the place it stands.
void collectValues(const SequenceBase& sequence, const std::string& where,
                   std::vector<std::pair<std::string, const ElementBase*>>& out) {
    // Lists each element before the contents of its items, in file order, so the lists of two
    // equal trees match index by index. A nested element is named like "(0009,1007)/0(0028,0011)".
    // The pointers are borrowed and hold only as long as the data set lives.
    for (const auto& element : *sequence.getElements()) {
        // A tag such as "(7fe0,0010)" takes 11 characters and the terminator, so 16 is enough.
        char tag[16];
        std::snprintf(tag, sizeof tag, "(%04x,%04x)", element->groupID(), element->elementID());
        out.emplace_back(where + tag, element.get());
        for (int k = 0; k < element->getSequenceCount(); ++k) {
            collectValues(*element->getSequence(static_cast<unsigned>(k)), where + tag + "/" + std::to_string(k), out);
        }
    }
}

// Every part of every value, at every offset (odd ones and those inside a
// number included) and for every count, equals the fully read value, while
// the values themselves stay in the file.
TEST(OnDemandFileReaderTest, BigEndianValuesStayInTheFileAndReadSwappedAtAnyOffset) {
    const ScratchFile file(bigEndianFile(30));
    DicomData full;
    kalep::FileReader().open(&full, file.c_str());
    OnDemandDicomData onDemand;
    OnDemandFileReader reader;
    // With a threshold of 0 even values of a few bytes stay in the file, so swapping on read is
    // tried on every element outside the meta group and not just on Pixel Data. It has to be set
    // before the open.
    reader.setLeaveInFileAbove(0);
    reader.open(onDemand, file.c_str());
    EXPECT_TRUE(reader.isBigEndian());

    // One value checked by hand: OW numbers come out little endian.
    const std::string pixel = pixelBytes(30, 16);
    std::string swapped = pixel;
    // Exchanges the two bytes of each 16-bit number; 30 bytes are 15 pairs. The bound i + 1 keeps
    // the loop inside the string for an odd size too.
    for (std::size_t i = 0; i + 1 < swapped.size(); i += 2) std::swap(swapped[i], swapped[i + 1]);
    EXPECT_EQ(valueBytes(valueOf(*onDemand.search(0x7FE0, 0x0010))), swapped);

    std::vector<std::pair<std::string, const ElementBase*>> fullValues, onDemandValues;
    collectValues(full, "", fullValues);
    collectValues(onDemand, "", onDemandValues);
    ASSERT_EQ(fullValues.size(), onDemandValues.size());
    int leftInFile = 0;
    for (std::size_t v = 0; v < fullValues.size(); ++v) {
        const std::string& where = fullValues[v].first;
        ASSERT_EQ(where, onDemandValues[v].first);
        const std::string expected = valueBytes(valueOf(*fullValues[v].second));
        const kalep::ValueStorage& value = valueOf(*onDemandValues[v].second);
        ASSERT_EQ(value.size(), static_cast<int>(expected.size())) << where;
        // Empty values have no bytes to compare and are not counted, as nothing of them could stay
        // in the file.
        if (expected.empty()) continue;
        leftInFile += value.isInMemory() ? 0 : 1;
        // Runs up to and including the end, where nothing may come back. substr accepts a position
        // equal to the size and gives an empty string; one further it would throw.
        for (int position = 0; position <= value.size(); ++position) {
            // Goes one byte beyond what is left, so each position also has a request that must be
            // cut short. For the 30 pixel bytes this makes 31 + 30 + ... + 1 = 496 reads, which is
            // why the test file is kept small.
            for (int count = 1; count <= value.size() + 1 - position; ++count) {
                std::string part(static_cast<std::size_t>(count), '#');
                const int got = value.getPart(&part[0], position, count);
                part.resize(static_cast<std::size_t>(got > 0 ? got : 0));
                ASSERT_EQ(part, expected.substr(static_cast<std::size_t>(position), static_cast<std::size_t>(count)))
                    << where << " position " << position << " count " << count;
            }
        }
    }
    // Every value outside the meta group: the meta values stay in memory.
    EXPECT_GE(leftInFile, 14);
    // A number inside an item of a private element: the byte order has to be carried down into
    // nested items as well.
    const ElementBase* unNested = onDemand.search(0x0009, 0x1007)->getSequence(0)->search(0x0028, 0x0011);
    ASSERT_NE(unNested, nullptr);
    EXPECT_EQ(valueBytes(valueOf(*unNested)), le16(0x0102));
    const kalep_test::TreeDifferences differences = kalep_test::compareTrees(full, onDemand);
    EXPECT_TRUE(differences.empty()) << differences;
}

// With the default threshold a big-endian open reads the metadata only: the
// pixel bytes are skipped, as for little endian.
TEST(OnDemandFileReaderTest, BigEndianOpenReadsOnlyTheMetadata) {
    // 4 MiB, so large that reading the pixel bytes by mistake would far exceed the limit checked
    // below.
    constexpr std::size_t pixelLength = 4 << 20;
    const ByteBuilder bytes = bigEndianFile(pixelLength);
    const ScratchFile file(bytes);
    OnDemandDicomData data;
    OnDemandFileReader().open(data, file.c_str());
    // All bytes of the file except the pixel value. The check that follows allows no more than
    // this, so no byte of the value may have been read during the open.
    const long long metadata = static_cast<long long>(bytes.size() - pixelLength);
    EXPECT_LE(data.getFile()->getBytesRead(), metadata);
    const ElementBase* pixel = data.search(0x7FE0, 0x0010);
    ASSERT_NE(pixel, nullptr);
    EXPECT_FALSE(valueOf(*pixel).isInMemory());
    // The last number, read on its own, comes out swapped.
    const std::string last = pixelBytes(pixelLength, 16).substr(pixelLength - 2);
    // The expected bytes are the last two as stored in the file; the final check compares against
    // them in reverse order.
    char buffer[2];
    ASSERT_EQ(pixel->getPart(buffer, static_cast<int>(pixelLength - 2), 2), 2);
    EXPECT_EQ(std::string(buffer, 2), (std::string{last[1], last[0]}));
}

// ---------------------------------------------------------------------------
// Large values of any tag stay in the file.

TEST(OnDemandFileReaderTest, ValuesAboveTheThresholdStayInTheFileWhateverTheirTag) {
    // Taken from the reader, so the test still fits if the default changes.
    const std::uint32_t threshold = OnDemandFileReader::defaultLeaveInFileAbove;
    // Two bytes above the threshold and not one, which keeps the parity of the length, so padding
    // to an even length does not come into play.
    const std::string large = pixelBytes(threshold + 2, 3);
    // Exactly the threshold: the limit is exclusive, and a value of this size is still loaded by
    // default.
    const std::string atThreshold = pixelBytes(threshold, 4);
    const std::string longText(threshold + 10, 'x');
    ByteBuilder b;
    b.partTen(kalep_test::kExplicitLittle)
        .explicitElement(0x0009, 0x0010, "LO", text("KALEP"))
        .explicitElement(0x0009, 0x1010, "OB", large)
        .explicitElement(0x0009, 0x1011, "OB", atThreshold)
        .explicitElement(0x0040, 0xA160, "UT", longText);
    const ScratchFile file(b);

    struct Case {
        std::optional<std::uint32_t> leaveAbove;
        bool largeInFile;
        bool atThresholdInFile;
    };
    // By default only the longer values stay in the file. One byte lower, the value of exactly the
    // old threshold is above the limit and stays there too. With a limit far above every value
    // here, all of them are loaded.
    const Case cases[] = {{std::nullopt, true, false}, {threshold - 1, true, true}, {0xFFFFFFFEu, false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.leaveAbove ? std::to_string(*c.leaveAbove) : std::string("default"));
        OnDemandFileReader reader;
        // The setter is left out in the first case, so that the reader's own default is what gets
        // tested.
        if (c.leaveAbove) reader.setLeaveInFileAbove(*c.leaveAbove);
        OnDemandDicomData data;
        reader.open(data, file.c_str());
        const ElementBase* largeValue = data.search(0x0009, 0x1010);
        const ElementBase* atValue = data.search(0x0009, 0x1011);
        const ElementBase* textValue = data.search(0x0040, 0xA160);
        ASSERT_NE(largeValue, nullptr);
        ASSERT_NE(atValue, nullptr);
        ASSERT_NE(textValue, nullptr);
        EXPECT_EQ(!valueOf(*largeValue).isInMemory(), c.largeInFile);
        EXPECT_EQ(!valueOf(*atValue).isInMemory(), c.atThresholdInFile);
        // The text is 10 bytes above the threshold and must follow the large binary value: size
        // decides, not the tag or the VR.
        EXPECT_EQ(!valueOf(*textValue).isInMemory(), c.largeInFile);
        EXPECT_TRUE(valueOf(*data.search(0x0009, 0x0010)).isInMemory());
        EXPECT_EQ(valueBytes(valueOf(*largeValue)), large);
        EXPECT_EQ(valueBytes(valueOf(*atValue)), atThreshold);
        EXPECT_EQ(textValue->getString(), longText);
        // By default the value of threshold size is still loaded, so up to one threshold plus the
        // small elements is read, well under two. Loading either larger value as well would break
        // the limit. The last case loads everything and is left out.
        if (c.largeInFile) {
            EXPECT_LT(data.getFile()->getBytesRead(), static_cast<long long>(threshold) * 2);
        }
    }
}

// ---------------------------------------------------------------------------
// A file changed after the open.

// A value whose file was shortened in place, replaced by rename (even by the
// same bytes) or removed is an error, never zeros or the other file's bytes:
// getPart gives nothing, data() no bytes, and the writer refuses the data set
// and its copies, naming the file and the tag, before the output exists.
TEST(OnDemandFileReaderTest, AValueWhoseFileChangedIsRefusedNamingTheFileAndTag) {
    // The lambdas below refer to these bytes, and each case writes its file from them anew.
    const ByteBuilder bytes = explicitImageFile();
    struct Case {
        const char* name;
        std::function<void(const ScratchFile&)> change;
    };
    const Case cases[] = {
        {"unchanged", [](const ScratchFile&) {}},
        {"shortened in place", [&](const ScratchFile& f) { ASSERT_EQ(::truncate(f.c_str(), static_cast<off_t>(bytes.size() - 8)), 0); }},
        {"replaced by rename",
         [&](const ScratchFile& f) {
             // The new file has the same name, size and contents as the old one, so only its
             // identity on the file system can tell them apart.
             const ScratchFile other(bytes, "_other");
             ASSERT_EQ(std::rename(other.c_str(), f.c_str()), 0);
         }},
        {"removed", [](const ScratchFile& f) { f.remove(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Compared as a std::string, since == on the plain pointers would compare addresses.
        const bool unchanged = std::string(c.name) == "unchanged";
        const ScratchFile file(bytes);
        OnDemandDicomData data;
        OnDemandFileReader().open(data, file.c_str());
        // Copied before the change, so the copy has to notice by itself that the file is no longer
        // the one that was read.
        const std::unique_ptr<DicomData> copy = data.cloneData();
        c.change(file);

        ElementBase* pixel = data.search(0x7FE0, 0x0010);
        ASSERT_NE(pixel, nullptr);
        char buffer[16];
        // In the shortened file 56 of the 64 pixel bytes are left, so the 16 asked for still
        // exist. They are refused all the same, because the file as a whole is no longer the one
        // that was opened.
        EXPECT_EQ(pixel->getPart(buffer, 0, 16) == 16, unchanged);
        EXPECT_EQ(data.getString(0x0010, 0x0010), "Doe^Jane");

        const ScratchFile output = ScratchFile::named("_out");
        // The casts give both entries one type, without which the list could not be deduced. The
        // data set and its copy must behave alike.
        for (const DicomData* written : {static_cast<const DicomData*>(&data), static_cast<const DicomData*>(copy.get())}) {
            std::vector<std::uint8_t> inMemory;
            try {
                kalep::FileWriter().write(written, output.c_str());
                kalep::FileWriter().write(written, inMemory);
                // Reached only when both writes succeeded, to the file and to memory, which may
                // happen only for the unchanged file.
                EXPECT_TRUE(unchanged) << "write OK";
                EXPECT_TRUE(fileExists(output.path()));
                // Removed so that the pass for the copy starts without an output file and its own
                // write has to create one.
                std::remove(output.c_str());
            } catch (const kalep::Exception& error) {
                EXPECT_FALSE(unchanged) << error.getMessage();
                EXPECT_NE(error.getMessage().find(file.path()), std::string::npos) << error.getMessage();
                EXPECT_NE(error.getMessage().find("(7fe0,0010)"), std::string::npos) << error.getMessage();
                EXPECT_EQ(error.getFileName(), file.path());
                // The refusal comes before the output is created, so no partial file is left under
                // the target name.
                EXPECT_FALSE(fileExists(output.path()));
            }
        }
        // Comes after the writes on purpose: data() loads the value into memory, and the writer
        // would then no longer depend on the file under test.
        EXPECT_EQ(pixel->data() != nullptr, unchanged);
        // A refused read does not change the recorded length.
        EXPECT_EQ(pixel->length(), 64);
    }
}

}  // namespace
