// FileReader: every diagnostic with its exact text, tag and position; the
// end-of-file rules; file structure with and without "DICM"; the transfer
// syntax switch; meta routing; tag order; sequences, items and encapsulated
// fragments; byte counts; and the guards against undecodable syntaxes,
// lengths beyond the file and runaway nesting. Every fixture is built from
// bytes with ByteBuilder. Every read of a whole file is also made through
// the core readFile (whole and leaving values in the file), which must give
// the same tree, or fail with the same message, tag and position.

#include "BothReaders.h"
#include "ByteBuilder.h"

#include "kalep/DicomData.h"
#include "kalep/DicomFile.h"
#include "kalep/Element.h"
#include "kalep/Exception.h"
#include "kalep/FileReader.h"
#include "kalep/Sequence.h"
#include "kalep/core/Error.h"
#include "kalep/io/Read.h"
#include "ScratchFile.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <dirent.h>
#include <string>
#include <unistd.h>
#include <vector>

using namespace kalep_test;
using kalep::DicomData;
using kalep::Element;
using kalep::ElementBase;
using kalep::Sequence;
using kalep::SequenceBase;

namespace {

using kalep_test::ScratchFile;

// The diagnostic suffix the reader appends to its parse errors.
std::string suffix(const std::string& path, std::uint16_t group, std::uint16_t element, long position) {
    // The tag is printed as four lowercase hex digits each and the position twice, in decimal and
    // in hex: 340 gives "340Byte目(0x154Byte目)". The position must be a real one, so callers
    // replace the -1 of an ErrorCase by the file size first.
    return kalep::formatString(" ( \"%s\" タグ(%04x,%04x)付近、ファイル位置 %ldByte目(0x%lxByte目)付近)", path.c_str(),
                               static_cast<unsigned>(group), static_cast<unsigned>(element), position,
                               static_cast<unsigned long>(position));
}

// The message of the exception open throws, or a failure when it throws none.
std::string openError(kalep::FileReader& reader, DicomData& data, const std::string& path) {
    // This overload works on the caller's reader, so a test can pass a derived reader or one that
    // has already read another file. It makes no core read.
    try {
        reader.open(&data, path.c_str());
    } catch (const kalep::Exception& e) {
        return e.getMessage();
    }
    // ADD_FAILURE and not FAIL, because FAIL returns without a value and cannot stand in a
    // function that returns a string.
    ADD_FAILURE() << "open succeeded on " << path;
    return "";
}

// The core reads of path (whole, and leaving values in the file) fail as
// the classic one did: the classic message, the tag and the position.
void expectCoreFailsAlike(const std::string& path, const std::string& message) {
    // The file is read once more with a new classic reader, since the caller passes just the
    // message and the tag and position are needed as fields.
    kalep::FileReader reader;
    DicomData data;
    std::uint64_t position = 0;
    bool hasTag = false;
    kalep::Tag tag;
    try {
        reader.open(&data, path.c_str());
    } catch (const kalep::Exception& e) {
        position = e.getPosition();
        hasTag = e.hasTag();
        tag = kalep::Tag(e.getGroup(), e.getElement());
    }
    // Holds the code of the first core read, so that the second one is compared with it. Which
    // code it should be is left to the diagnostics test below.
    std::optional<kalep::Errc> code;
    for (const ReaderKind kind : {ReaderKind::Core, ReaderKind::CoreOnDemand}) {
        SCOPED_TRACE(readerName(kind));
        const kalep::Result<kalep::DataSet> read = kalep::tryReadFile(path, coreOptions(kind, false));
        ASSERT_FALSE(read.hasValue()) << "the core read " << path;
        const kalep::Error& error = read.error();
        // Both fail with one code; a file that does not open has the
        // on-demand data set's own classic message.
        if (code) {
            EXPECT_EQ(error.errc(), *code) << error.what();
        }
        code = error.errc();
        // Without a tag the file did not open, and then the on-demand read has a message of its
        // own. With a tag both reads must give the classic text.
        if (kind == ReaderKind::Core || hasTag) {
            EXPECT_EQ(error.classicMessage(), message);
        }
        EXPECT_EQ(error.tag().has_value(), hasTag) << error.what();
        if (hasTag) {
            EXPECT_EQ(error.tag(), tag) << error.what();
            // An error without an offset becomes the largest 64-bit number here, which no position
            // in these files equals, so a missing offset fails the check.
            EXPECT_EQ(error.offset().value_or(~0ull), position) << error.what();
        }
    }
}

std::string openError(const std::string& path) {
    // A new reader has not read a tag yet, so a failure before the first element names
    // (0000,0000). A test about a reused reader has to call the other overload.
    kalep::FileReader reader;
    DicomData data;
    const std::string message = openError(reader, data, path);
    // Every test that takes its message from this overload therefore checks the core on the same
    // file as well.
    expectCoreFailsAlike(path, message);
    return message;
}

// Reads the file, failing the test on any exception; the core reads of it
// give the same tree.
void readInto(DicomData& data, const std::string& path) {
    // FAIL and the ASSERT below leave this helper only. The test goes on afterwards with whatever
    // is in data, so lookups that are dereferenced later need their own null check.
    kalep::FileReader reader;
    try {
        reader.open(&data, path.c_str());
    } catch (const kalep::Exception& e) {
        FAIL() << e.getMessage();
    }
    for (const ReaderKind kind : {ReaderKind::Core, ReaderKind::CoreOnDemand}) {
        SCOPED_TRACE(readerName(kind));
        const Reading core = readWith(kind, path, false);
        ASSERT_FALSE(core.threw) << core.message;
        EXPECT_EQ(coreDifference(data, core.tree()), "");
    }
}

// Gives the stored bytes with their padding, so an expected "Doe " keeps its space. A missing
// element gives a text of its own, which makes the comparison fail with a readable message and not
// crash.
std::string valueOf(ElementBase* element) {
    if (element == nullptr) return "<missing>";
    return std::string(reinterpret_cast<const char*>(element->data()), static_cast<std::size_t>(element->length()));
}

// The same for an item's own bytes, which is where the fragments of encapsulated pixel data are
// kept.
std::string valueOf(SequenceBase* item) {
    if (item == nullptr) return "<missing>";
    return std::string(reinterpret_cast<const char*>(item->data()), static_cast<std::size_t>(item->length()));
}

// The tags come in the order the data set stores them, so comparing this list checks order, count
// and absence of other elements at once.
std::vector<std::pair<int, int>> tagsOf(const SequenceBase& item) {
    std::vector<std::pair<int, int>> tags;
    for (const auto& e : *item.getElements()) tags.emplace_back(e->groupID(), e->elementID());
    return tags;
}

// With the default meta values this is 292 bytes: 132 for preamble and "DICM", then 12 + 14 + 34 +
// 36 + 28 + 36 for the meta elements. The positions expected below build on it. The implicit file
// is 2 bytes shorter, as its transfer syntax UID takes 18 bytes and not 20.
ByteBuilder explicitFile() { return ByteBuilder().partTen(kExplicitLittle); }
ByteBuilder implicitFile() { return ByteBuilder().partTen(kImplicitLittle); }

// Bytes of n nested sequences of undefined length, each in an item of
// undefined length, in explicit VR.
ByteBuilder nestedSequences(int levels) {
    ByteBuilder b;
    // A level opens with 12 bytes of sequence header and 8 of item header, so level n starts 20 *
    // (n - 1) bytes into the result. The depth tests compute their positions from that.
    for (int i = 0; i < levels; ++i) {
        b.explicitLongHeader(0x0008, 0x1115, "SQ", kUndefinedLength).itemHeader(kUndefinedLength);
    }
    b.explicitElement(0x0008, 0x1155, "UI", uid("1.2.3"));
    // The innermost item and sequence are closed first. All levels close alike, so one loop of
    // item and sequence delimiter, 16 bytes a level, fits any depth.
    for (int i = 0; i < levels; ++i) b.itemDelimiter().sequenceDelimiter();
    return b;
}

// Open file descriptors of this process.
int openDescriptors() {
    // The count includes "." and ".." and the descriptor opendir itself uses, so a single result
    // means little. The tests compare the count before and after a read.
    int count = 0;
    if (DIR* dir = ::opendir("/proc/self/fd")) {
        while (::readdir(dir) != nullptr) ++count;
        ::closedir(dir);
    }
    return count;
}

// A reader that reads through a file the test opened itself, to call the
// element and item operations one at a time.
class StepReader : public kalep::FileReader {
public:
    explicit StepReader(kalep::EncodingMode readMode) : readMode(readMode) {}

    // Sets by hand the state that element reads rely on. Nothing looks for a preamble or a
    // transfer syntax: reading starts at byte 0 in the mode given to the constructor, so a fixture
    // can be one bare element.
    void attach(const std::string& path) {
        file.setPath(path.c_str());
        ASSERT_TRUE(file.open());
        fileName = path;
        fileSize = kalep::getFileSize(path.c_str());
        // The reader reads through this pointer and the file is a member beside it, so the file
        // stays open as long as the step reads need it.
        source = &file;
        mode = readMode;
        nestingDepth = 0;
    }
    int position() const { return file.tell(); }

private:
    kalep::EncodingMode readMode;
    kalep::DicomFile file;
};

// Records the lengths the value loaders are asked for.
class RecordingReader : public kalep::FileReader {
public:
    void readFragmentValue(Sequence& item, std::uint64_t& consumed, std::uint32_t length) override {
        // Recorded before the call goes on to the base class, so a length would show up even if
        // the loader then refused it. An absent length thus means the reader gave up without
        // asking.
        lengths.push_back(length);
        FileReader::readFragmentValue(item, consumed, length);
    }
    void readElementValue(Element& element, std::uint64_t& consumed, std::uint32_t length) override {
        lengths.push_back(length);
        FileReader::readElementValue(element, consumed, length);
    }
    std::vector<std::uint32_t> lengths;
};

// ---------------------------------------------------------------------------
// Diagnostics: one case per message, built so that the tag and the position
// in the suffix are known.

struct ErrorCase {
    std::string name;
    ByteBuilder bytes;
    // The fixed part of the message. The test adds the suffix with file name, tag and position,
    // since the path is known only once the file is written.
    std::string message;
    std::uint16_t group;
    std::uint16_t element;
    long position;  // -1: the size of the file
};

void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }

// These texts are both the expected messages and the keys by which the core test finds its error
// code, so a changed text here has to match the reader's own wording.
const char* const kReadFile = "FileReader.readFile(): ファイルからのデータ読み込みに失敗しました";
const char* const kUndefinedPlain =
    "FileReader.readElement(): シーケンスタグでも画像タグでもない要素に、暗黙的長さがセットされています";
// Given when a length exceeds the size of the whole file. A length that fits that size but not the
// bytes that are left fails as a short read, with the message above.
const char* const kBeyondFileSize = "FileReader.readElement(): データ長がファイルサイズを超えています";
const char* const kCapsuleForeignTag = "FileReader.readCupsuleData(): カプセル構造にデータタグ以外のタグが存在します";
const char* const kCapsuleUndefined =
    "FileReader.readCupsuleData(): カプセル構造のデータタグに、暗黙的長さがセットされています。";
// Fragments are measured against what is left of the file and not against its whole size, unlike
// element values.
const char* const kCapsuleBeyondFile =
    "FileReader.readCupsuleData(): カプセル構造のデータ長がファイルの残りサイズを超えています";
const char* const kNoItem = "FileReader.readOneSequence(): 要素の読み込みに失敗しました";
// The file ended inside an item that gave its length. The message two lines below is for an item
// of undefined length that ended without its delimiter.
const char* const kDefinedItemEnds = "FileReader.readSequenceBody(): 明示的DICOM要素の読み込みに失敗しました";
const char* const kItemOverrun = "FileReader.readSequenceBody(): シーケンス長が不正です";
const char* const kUndefinedItemEnds = "FileReader.readSequenceBody(): 暗黙的要素の読み込みに失敗しました";
const char* const kNoItemUndefined =
    "FileReader.readOneSequenceImplicitLength(): シーケンスタグの下に、シーケンス開始タグ以外のタグがあります";
constexpr const char* kJpipDeflate = "1.2.840.10008.1.2.4.95";
// The limit in the text is the one that FileReader::maxNestingDepth gives the depth tests below.
const char* const kTooDeep = "FileReader.readSequence(): シーケンスの入れ子が深すぎます(上限 64 階層)";

std::vector<ErrorCase> errorCases() {
    std::vector<ErrorCase> cases;
    // The bytes and strings are taken by value and moved into the list, so a case can go on using
    // its own builder after the call.
    auto add = [&](std::string name, ByteBuilder bytes, std::string message, std::uint16_t g, std::uint16_t e,
                   long position) {
        cases.push_back({std::move(name), std::move(bytes), std::move(message), g, e, position});
    };

    {
        ByteBuilder b = explicitFile();
        // The header declares 10 bytes and 4 follow. 10 is far below the file size, so the length
        // passes and the read of the value falls short at the end of the file, 292 + 8 + 4 = 304.
        b.explicitShortHeader(0x0010, 0x0010, "PN", 10).raw("ABCD");
        add("ValueRunsPastEndOfFile", b, kReadFile, 0x0010, 0x0010, -1);
    }
    {
        ByteBuilder b = explicitFile();
        // The tag is whole and one of the two VR bytes is there. From a complete tag on, a missing
        // byte is an error, whereas one to three bytes of a tag end the data set quietly.
        b.tag(0x0010, 0x0010).raw("P");
        add("FileEndsInsideVR", b, kReadFile, 0x0010, 0x0010, -1);
    }
    {
        ByteBuilder b = explicitFile();
        // OB uses the long form, so two reserved bytes come first and then just two of the four
        // length bytes.
        b.tag(0x0010, 0x0020).raw("OB").zeros(2).raw({0x10, 0x00});
        add("FileEndsInsideLongLength", b, kReadFile, 0x0010, 0x0020, -1);
    }
    {
        ByteBuilder b = explicitFile();
        // FFFFH in the 16-bit length field counts as undefined length and not as 65535 bytes, and
        // a PN element may not have one. The position is the first byte after the header, 292 + 8
        // = 300.
        b.explicitShortHeader(0x0010, 0x0010, "PN", 0xFFFF);
        const long at = b.sizeInt();
        b.raw("Doe^John");
        add("ShortFormLengthFFFFOnPlainElement", b, kUndefinedPlain, 0x0010, 0x0010, at);
    }
    {
        ByteBuilder b = implicitFile();
        // Without a VR the tag has to decide, and (0010,0010) is neither a sequence nor pixel
        // data.
        b.implicitHeader(0x0010, 0x0010, kUndefinedLength);
        const long at = b.sizeInt();
        b.raw("Doe^John");
        add("ImplicitUndefinedLengthOnPlainElement", b, kUndefinedPlain, 0x0010, 0x0010, at);
    }
    {
        // A VR other than UN in the header decides: no sequence, whatever
        // the tag.
        ByteBuilder b = explicitFile();
        b.explicitLongHeader(0x0009, 0x1010, "OB", kUndefinedLength);
        const long at = b.sizeInt();
        // What follows the header is a proper empty item and its delimiter, so the VR is the one
        // thing that can make the read fail.
        b.itemHeader(0).sequenceDelimiter();
        add("ExplicitOBUndefinedLengthOnPrivateTag", b, kUndefinedPlain, 0x0009, 0x1010, at);
    }
    {
        ByteBuilder b = explicitFile();
        // Lengths are unsigned: 80000000H is a defined length, bounded by
        // the file.
        b.explicitLongHeader(0x0009, 0x0010, "OB", 0x80000000u);
        const long at = b.sizeInt();
        b.zeros(8);
        add("LengthFrom80000000HIsBoundedByTheFile", b, kBeyondFileSize, 0x0009, 0x0010, at);
    }
    {
        // A bare implicit data set: 332 bytes of (0008,0005), then the
        // header of (0010,0010) ends at byte 340.
        ByteBuilder b;
        b.implicitElement(0x0008, 0x0005, filled(324, 'A'));
        b.implicitHeader(0x0010, 0x0010, 0x80000000u).zeros(4);
        add("LengthBeyondFileAt340", b, kBeyondFileSize, 0x0010, 0x0010, 340);
    }
    {
        ByteBuilder b = explicitFile();
        b.explicitLongHeader(0x0010, 0x0010, "OB", 0);
        const long at = b.sizeInt();
        b.zeros(6);
        // The length can be filled in only when the file is complete. It is the last field of the
        // 12-byte header, 4 bytes before the value. The file is 292 + 12 + 6 = 310 bytes long and
        // the length becomes 311, the smallest one refused as larger than the file.
        b.patch32(static_cast<std::size_t>(at) - 4, static_cast<std::uint32_t>(b.size() + 1));
        add("LengthOfFileSizePlusOne", b, kBeyondFileSize, 0x0010, 0x0010, at);
    }
    {
        ByteBuilder b = explicitFile();
        b.explicitLongHeader(0x0010, 0x0010, "OB", 0).zeros(6);
        // Ten bytes from the end are the 4 length bytes and the 6 value bytes. A length equal to
        // the file size is not greater than it, so this passes the check of the case above and
        // fails later as a short read, at the end of the file.
        b.patch32(b.size() - 10, static_cast<std::uint32_t>(b.size()));
        add("LengthOfExactlyFileSize", b, kReadFile, 0x0010, 0x0010, -1);
    }
    {
        ByteBuilder b = explicitFile();
        b.explicitLongHeader(0x7FE0, 0x0010, "OB", kUndefinedLength).fragment("");
        b.itemDelimiter();
        // The position lies between the tag of the delimiter and its length, hence the 4 bytes
        // back. The tag named is that of the pixel data element and not that of the delimiter.
        const long at = b.sizeInt() - 4;
        add("ItemDelimiterInsideEncapsulatedData", b, kCapsuleForeignTag, 0x7FE0, 0x0010, at);
    }
    {
        ByteBuilder b = explicitFile();
        // A fragment must state its length, as nothing else marks where its bytes end. The zeros
        // after the header are there so that the file does not simply end at this place.
        b.explicitLongHeader(0x7FE0, 0x0010, "OB", kUndefinedLength).itemHeader(kUndefinedLength);
        const long at = b.sizeInt();
        b.zeros(16);
        add("FragmentOfUndefinedLength", b, kCapsuleUndefined, 0x7FE0, 0x0010, at);
    }
    {
        ByteBuilder b = implicitFile();
        // The same value 80000000H as in the element case, but it meets the check for fragments,
        // so the message is the one about the rest of the file.
        b.implicitHeader(0x7FE0, 0x0010, kUndefinedLength).itemHeader(0x80000000u);
        const long at = b.sizeInt();
        b.zeros(16);
        add("FragmentFrom80000000HIsBoundedByTheFile", b, kCapsuleBeyondFile, 0x7FE0, 0x0010, at);
    }
    {
        ByteBuilder b = explicitFile();
        // The empty offset table is read without trouble first, so the failure belongs to the
        // second item, which declares nearly 2 GiB with 4 bytes left.
        b.explicitLongHeader(0x7FE0, 0x0010, "OB", kUndefinedLength).fragment("").itemHeader(0x7FFFFFF0u);
        const long at = b.sizeInt();
        b.raw("\xFF\xD8\xFF\xC3");
        add("FragmentLongerThanRestOfFile", b, kCapsuleBeyondFile, 0x7FE0, 0x0010, at);
    }
    {
        ByteBuilder b = explicitFile();
        // The sequence declares 8 bytes, which are those of the delimiter. In a sequence of
        // defined length the end comes from the count, so a delimiter is just a tag that is not an
        // item.
        b.explicitSequence(0x0008, 0x1115, ByteBuilder().sequenceDelimiter());
        const long at = b.sizeInt() - 4;
        add("SequenceDelimiterInDefinedLengthSequence", b, kNoItem, 0x0008, 0x1115, at);
    }
    {
        ByteBuilder b = explicitFile();
        // The item declares 20 bytes and the file ends after half a tag. As no element tag was
        // read whole, the error still names the sequence.
        b.explicitLongHeader(0x0008, 0x1115, "SQ", kUndefinedLength).itemHeader(20).raw({0x08, 0x00});
        add("ItemOfDefinedLengthEndsAtEndOfFile", b, kDefinedItemEnds, 0x0008, 0x1115, -1);
    }
    {
        ByteBuilder b = explicitFile();
        // The item declares 6 bytes, but its element takes 8 + 6 = 14. The element is read to its
        // end before the count is compared, so the error names this element and the position after
        // it.
        b.explicitLongHeader(0x0008, 0x1115, "SQ", kUndefinedLength).itemHeader(6);
        b.explicitElement(0x0008, 0x1155, "UI", uid("1.2.3"));
        const long at = b.sizeInt();
        b.itemHeader(0).sequenceDelimiter();
        add("ElementRunsPastItemLength", b, kItemOverrun, 0x0008, 0x1155, at);
    }
    {
        ByteBuilder b = explicitFile();
        b.explicitLongHeader(0x0008, 0x1115, "SQ", kUndefinedLength).itemHeader(kUndefinedLength);
        // The element is whole and the file ends where the next element or the item delimiter
        // should start, so the last tag read is the one named.
        b.explicitElement(0x0008, 0x1150, "UI", uid("1.2"));
        add("ItemOfUndefinedLengthEndsAtEndOfFile", b, kUndefinedItemEnds, 0x0008, 0x1150, -1);
    }
    {
        // An item length from 80000000H on is a defined length: the
        // delimiters that follow are read as its elements until the file
        // ends, instead of ending an item of undefined length.
        ByteBuilder b = explicitFile();
        b.explicitLongHeader(0x0008, 0x1115, "SQ", kUndefinedLength).itemHeader(0x80000010u);
        b.explicitElement(0x0008, 0x1150, "UI", uid("1.2"));
        // The delimiters count as elements of the item here, which is why the tag expected is
        // (FFFE,E0DD), the last one before the end of the file.
        b.itemDelimiter().sequenceDelimiter();
        add("ItemLengthFrom80000000HIsDefined", b, kDefinedItemEnds, 0xFFFE, 0xE0DD, -1);
    }
    {
        ByteBuilder b = explicitFile();
        // The sequence has an undefined length, so its next tag must be an item or the sequence
        // delimiter. This item delimiter is neither.
        b.explicitLongHeader(0x0008, 0x1115, "SQ", kUndefinedLength).itemDelimiter();
        const long at = b.sizeInt() - 4;
        add("ItemDelimiterWhereItemMustStart", b, kNoItemUndefined, 0x0008, 0x1115, at);
    }
    {
        ByteBuilder b = explicitFile();
        const long start = b.sizeInt();
        b.append(nestedSequences(65));
        // Sixty-four levels of 20 bytes are accepted, then the 12-byte header of the next sequence
        // is read and refused: 292 + 1280 + 12 = 1584. The depth is thus checked after the header
        // and before the first item.
        add("SequencesNested65Deep", b, kTooDeep, 0x0008, 0x1115, start + 64 * 20 + 12);
    }
    return cases;
}

class ReaderDiagnostic : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(ReaderDiagnostic, NamesMessageTagAndPosition) {
    const ErrorCase& c = GetParam();
    ScratchFile file;
    const std::string& path = file.write(c.bytes);
    const long position = c.position < 0 ? static_cast<long>(c.bytes.size()) : c.position;
    // The overload without a reader is used, so both core reads are held to the same message, tag
    // and position.
    EXPECT_EQ(openError(path), c.message + suffix(path, c.group, c.element, position));
}

// The same diagnostic as fields of the exception, which is also a
// std::exception whose what() is the message.
TEST_P(ReaderDiagnostic, FieldsGiveFileTagAndPosition) {
    const ErrorCase& c = GetParam();
    ScratchFile file;
    const std::string& path = file.write(c.bytes);
    const std::uint64_t position = c.position < 0 ? c.bytes.size() : static_cast<std::uint64_t>(c.position);
    try {
        DicomData data;
        kalep::FileReader().open(&data, path.c_str());
        FAIL() << "no exception";
    } catch (const std::exception& caught) {
        // Caught as the standard base class and then cast, which proves that code that knows
        // nothing of kalep::Exception can catch it too.
        const auto* error = dynamic_cast<const kalep::Exception*>(&caught);
        ASSERT_NE(error, nullptr);
        EXPECT_EQ(std::string(caught.what()), error->getMessage());
        EXPECT_EQ(error->getFileName(), path);
        EXPECT_TRUE(error->hasTag());
        EXPECT_EQ(error->getGroup(), c.group);
        EXPECT_EQ(error->getElement(), c.element);
        EXPECT_EQ(error->getPosition(), position);
    }
}

// The core Error of each diagnostic: its code (one per classic message),
// file, tag and byte offset.
TEST_P(ReaderDiagnostic, CoreErrorGivesCodeFileTagAndOffset) {
    const ErrorCase& c = GetParam();
    // Truncated stands for input that ended too early and Malformed for input that contradicts
    // itself. An element longer than the whole file is Malformed, while a fragment longer than the
    // rest of the file is Truncated.
    const std::pair<const char*, kalep::Errc> codes[] = {
        {kReadFile, kalep::Errc::Truncated},          {kUndefinedPlain, kalep::Errc::Malformed},
        {kBeyondFileSize, kalep::Errc::Malformed},    {kCapsuleForeignTag, kalep::Errc::Malformed},
        {kCapsuleUndefined, kalep::Errc::Malformed},  {kCapsuleBeyondFile, kalep::Errc::Truncated},
        {kNoItem, kalep::Errc::Malformed},            {kDefinedItemEnds, kalep::Errc::Truncated},
        {kItemOverrun, kalep::Errc::Malformed},       {kUndefinedItemEnds, kalep::Errc::Truncated},
        {kNoItemUndefined, kalep::Errc::Malformed},   {kTooDeep, kalep::Errc::TooDeep},
    };
    std::optional<kalep::Errc> expected;
    for (const auto& code : codes) {
        if (c.message == code.first) expected = code.second;
    }
    // A case whose message is not in the table stops here, so a new diagnostic needs a row above
    // before this test can pass.
    ASSERT_TRUE(expected.has_value()) << c.message;
    ScratchFile file;
    const std::string& path = file.write(c.bytes);
    const std::uint64_t position = c.position < 0 ? c.bytes.size() : static_cast<std::uint64_t>(c.position);
    try {
        // Reading from memory has no file name, so just the code and the offset are compared here.
        // The file read below adds the path, the tag and the classic message.
        kalep::readMemory(c.bytes.data(), c.bytes.size());
        ADD_FAILURE() << "read from memory";
    } catch (const kalep::Error& error) {
        EXPECT_EQ(error.errc(), *expected) << error.what();
        EXPECT_EQ(error.offset(), position) << error.what();
    }
    const kalep::Result<kalep::DataSet> read = kalep::tryReadFile(path);
    ASSERT_FALSE(read.hasValue());
    const kalep::Error& error = read.error();
    EXPECT_EQ(error.errc(), *expected) << error.what();
    EXPECT_EQ(error.path(), path);
    EXPECT_EQ(error.tag(), kalep::Tag(c.group, c.element)) << error.what();
    EXPECT_EQ(error.offset(), position) << error.what();
    EXPECT_EQ(error.classicMessage(), c.message + suffix(path, c.group, c.element, static_cast<long>(position)));
}

// The case name becomes part of the test name, so it has to be unique in the list and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(FileReader, ReaderDiagnostic, ::testing::ValuesIn(errorCases()),
                         [](const ::testing::TestParamInfo<ErrorCase>& info) { return info.param.name; });

TEST(FileReaderDiagnostics, PositionReadsAs340And0x154) {
    ByteBuilder b;
    b.implicitElement(0x0008, 0x0005, filled(324, 'A')).implicitHeader(0x0010, 0x0010, 0x80000000u).zeros(4);
    ScratchFile file;
    const std::string message = openError(file.write(b));
    // Just the end of the message is compared, written out as plain text. This checks the wording
    // of the position independently of suffix(), which the other tests use to build it: 332 + 8 =
    // 340 = 154H.
    const std::string tail = "タグ(0010,0010)付近、ファイル位置 340Byte目(0x154Byte目)付近)";
    // Guards the subtraction below, which would wrap around for a message shorter than the tail.
    ASSERT_GE(message.size(), tail.size());
    EXPECT_EQ(message.substr(message.size() - tail.size()), tail);
}

TEST(FileReaderDiagnostics, MissingFileFailsWithOpenMessageAndNoSuffix) {
    const std::string path = ::testing::TempDir() + "kalep_reader_no_such_file.dcm";
    EXPECT_EQ(openError(path), "FileReader.open(): ファイルを開けませんでした \"" + path + "\"");
    // An empty name and the null pointer below give the same text, with nothing between the
    // quotes.
    EXPECT_EQ(openError(""), "FileReader.open(): ファイルを開けませんでした \"\"");

    kalep::FileReader reader;
    DicomData data;
    try {
        reader.open(&data, nullptr);
        ADD_FAILURE() << "open of a null path succeeded";
    } catch (const kalep::Exception& e) {
        EXPECT_EQ(e.getMessage(), "FileReader.open(): ファイルを開けませんでした \"\"");
    }
}

TEST(FileReaderDiagnostics, MissingFileNamesTheFileButNoTag) {
    kalep::FileReader reader;
    DicomData data;
    const std::string path = "/nonexistent/kalep/missing.dcm";
    try {
        reader.open(&data, path.c_str());
        FAIL() << "no exception";
    } catch (const kalep::Exception& e) {
        EXPECT_EQ(e.getFileName(), path);
        // Nothing was read yet, so there is no tag, and the position is 0 and does not point into
        // any file.
        EXPECT_FALSE(e.hasTag());
        EXPECT_EQ(e.getPosition(), 0u);
    }
}

TEST(FileReaderDiagnostics, MissingFileLeavesDataSetCleared) {
    auto good = ScratchFile::named("good");
    DicomData data;
    readInto(data, good.write(explicitFile().explicitElement(0x0010, 0x0010, "PN", text("Doe"))));
    ASSERT_EQ(data.getElementCount(), 1);
    kalep::FileReader reader;
    // The message is not needed here; what counts is that data is cleared although the open
    // failed. A caller thus cannot take the elements of the earlier file for those of the missing
    // one.
    openError(reader, data, ::testing::TempDir() + "kalep_reader_no_such_file.dcm");
    EXPECT_EQ(data.getElementCount(), 0);
    EXPECT_EQ(data.getTransferSyntaxUid(), "");
}

// ---------------------------------------------------------------------------
// End of the file.

TEST(FileReaderEndOfFile, UpToThreeTrailingBytesEndTheDataSetQuietly) {
    // A tag takes four bytes, so up to three left over cannot start an element and are passed
    // over. A fourth byte would make a tag and, with nothing after it, an error.
    for (int trailing = 0; trailing <= 3; ++trailing) {
        SCOPED_TRACE(trailing);
        ByteBuilder b = explicitFile();
        b.explicitElement(0x0010, 0x0010, "PN", text("Doe")).raw(std::string(static_cast<std::size_t>(trailing), '\x7F'));
        auto file = ScratchFile::named(std::to_string(trailing));
        DicomData data;
        readInto(data, file.write(b));
        EXPECT_EQ(data.getElementCount(), 1);
        EXPECT_EQ(valueOf(data.search(0x0010, 0x0010)), "Doe ");
    }
}

TEST(FileReaderEndOfFile, EmptyFileFailsAtByte0WithTagZeroOnNewReader) {
    ScratchFile file;
    const std::string& path = file.write(ByteBuilder());
    // The preamble cannot be read and no tag has been seen, so the suffix holds zeros throughout.
    EXPECT_EQ(openError(path), std::string(kReadFile) + suffix(path, 0, 0, 0));
}

TEST(FileReaderEndOfFile, FileShorterThan132BytesFailsAtItsEnd) {
    // The position reported never lies past the end of the file.
    for (int size : {4, 24, 127, 128, 130, 131}) {
        SCOPED_TRACE(size);
        auto file = ScratchFile::named(std::to_string(size));
        const std::string& path = file.write(ByteBuilder().zeros(static_cast<std::size_t>(size)));
        EXPECT_EQ(openError(path), std::string(kReadFile) + suffix(path, 0, 0, size));
    }
}

TEST(FileReaderEndOfFile, DiagnosticKeepsTagOfPreviousReadOnReusedReader) {
    kalep::FileReader reader;
    DicomData data;
    auto good = ScratchFile::named("good");
    reader.open(&data, good.write(explicitFile().explicitElement(0x0010, 0x0020, "LO", text("ID"))).c_str());
    auto empty = ScratchFile::named("empty");
    const std::string& path = empty.write(ByteBuilder());
    // The tag (0010,0020) comes from the file read before: opening a new file does not reset it.
    // That makes the tag of an error before the first element a leftover and not a place in the
    // file.
    EXPECT_EQ(openError(reader, data, path), std::string(kReadFile) + suffix(path, 0x0010, 0x0020, 0));
}

TEST(FileReaderEndOfFile, FileOfExactly132BytesIsAnEmptyDataSet) {
    ScratchFile file;
    DicomData data;
    // Gives the data set a value that this file does not contain, so the empty string expected
    // below can come only from clearing.
    data.setTransferSyntaxUid("left over");
    readInto(data, file.write(ByteBuilder().preamble()));
    EXPECT_EQ(data.getElementCount(), 0);
    EXPECT_EQ(data.getMediaStorageSopClassUid(), "");
    EXPECT_EQ(data.getMediaStorageSopInstanceUid(), "");
    EXPECT_EQ(data.getTransferSyntaxUid(), "");
    EXPECT_EQ(data.getImplementationClassUid(), "");
    EXPECT_EQ(data.getImplementationVersionName(), "");
    EXPECT_EQ(data.getSourceApplicationEntityTitle(), "");
}

// ---------------------------------------------------------------------------
// File structure and transfer syntax.

TEST(FileReaderStructure, WithoutDicmTheFileIsABareImplicitDataSetFromByteZero) {
    ByteBuilder b;
    // Group 0002 elements in a bare data set still fill the meta values and
    // are read implicit, like everything else.
    b.implicitElement(0x0002, 0x0010, uid(kExplicitLittle));
    b.implicitElement(0x0002, 0x0013, text("BARE_1"));
    // The elements before it take 28 and 14 bytes, so this value runs from byte 50 to 169. Bytes
    // 128 to 131 are then 'B's and not "DICM", which is what makes the reader take the file as
    // bare.
    b.implicitElement(0x0008, 0x0005, filled(120, 'B'));  // covers byte 128
    b.implicitElement(0x0010, 0x0010, text("Doe^Jane"));
    ScratchFile file;
    kalep::FileReader reader;
    DicomData data;
    reader.open(&data, file.write(b).c_str());
    EXPECT_EQ(reader.getMode(), kalep::ImplicitNoPreamble);
    // The UID is stored but does not switch the encoding: it says explicit VR and the elements
    // after it are still read as implicit.
    EXPECT_EQ(data.getTransferSyntaxUid(), kExplicitLittle);
    EXPECT_EQ(data.getImplementationVersionName(), "BARE_1");
    // Meta elements go to the meta values and are not in the list of elements, with or without a
    // preamble.
    EXPECT_EQ(tagsOf(data), (std::vector<std::pair<int, int>>{{0x0008, 0x0005}, {0x0010, 0x0010}}));
    EXPECT_EQ(valueOf(data.search(0x0010, 0x0010)), "Doe^Jane");
}

TEST(FileReaderStructure, BareDataSetWithoutMetaLeavesMetaValuesEmpty) {
    ByteBuilder b;
    b.implicitElement(0x0008, 0x0016, uid("1.2.840.10008.5.1.4.1.1.7"));
    // The first element takes 34 bytes and this one 148, which gives the file more than the 132
    // bytes it needs and puts plain text at byte 128.
    b.implicitElement(0x0008, 0x1030, filled(140, 'S'));
    ScratchFile file;
    DicomData data;
    readInto(data, file.write(b));
    EXPECT_EQ(data.getElementCount(), 2);
    EXPECT_EQ(data.getTransferSyntaxUid(), "");
    EXPECT_EQ(data.getMediaStorageSopClassUid(), "");
}

struct SyntaxCase {
    std::string name;
    std::string transferSyntax;
    bool implicitDataSet;
};

void PrintTo(const SyntaxCase& c, std::ostream* os) { *os << c.name; }

class ReaderTransferSyntax : public ::testing::TestWithParam<SyntaxCase> {};

// The data set is encoded as the case says; reading it back proves which
// encoding the reader chose.
TEST_P(ReaderTransferSyntax, ChoosesDataSetEncoding) {
    const SyntaxCase& c = GetParam();
    ByteBuilder::Meta meta;
    meta.transferSyntax = c.transferSyntax;
    // Adds (0002,0013), so that meta elements follow the transfer syntax. A reader that switched
    // as soon as it met (0002,0010) would read them in the wrong encoding.
    meta.implementationVersion = "KALEP_01";
    ByteBuilder b;
    b.partTen(meta);
    if (c.implicitDataSet) {
        b.implicitElement(0x0008, 0x0060, text("OT")).implicitElement(0x0010, 0x0010, text("Doe^John"));
    } else {
        b.explicitElement(0x0008, 0x0060, "CS", text("OT")).explicitElement(0x0010, 0x0010, "PN", text("Doe^John"));
    }
    ScratchFile file;
    kalep::FileReader reader;
    DicomData data;
    try {
        reader.open(&data, file.write(b).c_str());
    } catch (const kalep::Exception& e) {
        FAIL() << e.getMessage();
    }
    // The data set would not come out right in the wrong encoding, but the mode is checked as
    // well, because it tells implicit VR after a meta group from a bare implicit data set.
    EXPECT_EQ(reader.getMode(), c.implicitDataSet ? kalep::ImplicitAfterMeta : kalep::ExplicitVR);
    EXPECT_EQ(data.getElementCount(), 2);
    EXPECT_EQ(valueOf(data.search(0x0008, 0x0060)), "OT");
    EXPECT_EQ(valueOf(data.search(0x0010, 0x0010)), "Doe^John");
    // (0002,0012) and (0002,0013) follow (0002,0010): still explicit.
    EXPECT_EQ(data.getImplementationClassUid(), "1.2.826.0.1.3680043.2.1143.9");
    EXPECT_EQ(data.getImplementationVersionName(), "KALEP_01");
}

// The UID has to match exactly to mean implicit VR. One more character, be it a space or a digit,
// leaves the data set explicit, and so does a syntax for compressed pixel data.
INSTANTIATE_TEST_SUITE_P(
    FileReader, ReaderTransferSyntax,
    ::testing::Values(SyntaxCase{"ImplicitLittleEndian", kImplicitLittle, true},
                      SyntaxCase{"ExplicitLittleEndian", kExplicitLittle, false},
                      SyntaxCase{"JpegLosslessIsExplicit", kJpegLossless, false},
                      SyntaxCase{"ImplicitWithTrailingSpaceIsNotImplicit", "1.2.840.10008.1.2 ", false},
                      SyntaxCase{"ImplicitPrefixIsNotImplicit", "1.2.840.10008.1.20", false}),
    [](const ::testing::TestParamInfo<SyntaxCase>& info) { return info.param.name; });

TEST(FileReaderStructure, ImplicitSyntaxPaddedWithNulSwitchesAndIsStoredWithoutPad) {
    // uid() pads the 17 characters with one 0x00 to 18 bytes.
    ASSERT_EQ(uid(kImplicitLittle).size(), 18u);
    ScratchFile file;
    DicomData data;
    // The comparison has to be made without the pad byte: with it, no properly padded file would
    // be taken as implicit and this data set would be read with the wrong headers.
    readInto(data, file.write(implicitFile().implicitElement(0x0010, 0x0010, text("Doe"))));
    EXPECT_EQ(data.getTransferSyntaxUid(), "1.2.840.10008.1.2");
    EXPECT_EQ(valueOf(data.search(0x0010, 0x0010)), "Doe ");
}

TEST(FileReaderStructure, NoTransferSyntaxElementMeansExplicit) {
    ByteBuilder b;
    // The meta group has no (0002,0000) either, so its end is found from the group of the next
    // element and not from a stored length.
    b.preamble().explicitElement(0x0002, 0x0002, "UI", uid("1.2.3"));
    b.explicitElement(0x0010, 0x0010, "PN", text("Doe"));
    ScratchFile file;
    kalep::FileReader reader;
    DicomData data;
    reader.open(&data, file.write(b).c_str());
    EXPECT_EQ(reader.getMode(), kalep::ExplicitVR);
    EXPECT_EQ(valueOf(data.search(0x0010, 0x0010)), "Doe ");
}

TEST(FileReaderStructure, ImplicitSyntaxInBareDataSetKeepsEveryElementImplicit) {
    ByteBuilder b;
    b.implicitElement(0x0002, 0x0010, uid(kImplicitLittle));
    b.implicitElement(0x0002, 0x0012, uid("1.2.3.4"));  // would break if read explicit
    b.implicitElement(0x0008, 0x0005, filled(140, 'C'));
    ScratchFile file;
    kalep::FileReader reader;
    DicomData data;
    reader.open(&data, file.write(b).c_str());
    EXPECT_EQ(reader.getMode(), kalep::ImplicitNoPreamble);
    EXPECT_EQ(data.getImplementationClassUid(), "1.2.3.4");
    // The two meta elements went to the meta values, which leaves (0008,0005) as the one stored
    // element.
    EXPECT_EQ(data.getElementCount(), 1);
}

// ---------------------------------------------------------------------------
// Undecodable transfer syntaxes are rejected where the data set begins.

struct UndecodableCase {
    std::string name;
    std::string transferSyntax;
};

void PrintTo(const UndecodableCase& c, std::ostream* os) { *os << c.name; }

class ReaderUndecodableSyntax : public ::testing::TestWithParam<UndecodableCase> {};

TEST_P(ReaderUndecodableSyntax, FailsWhereDataSetBeginsKeepingMetaValues) {
    ByteBuilder b = ByteBuilder().partTen(GetParam().transferSyntax);
    // The failure is expected at the first byte after the meta group, so this position is taken
    // before the data set is added.
    const long dataSetStart = b.sizeInt();
    // (0008,0016) UI in big-endian byte order.
    b.raw({0x00, 0x08, 0x00, 0x16, 'U', 'I', 0x00, 0x06}).raw("1.2.3\0", 6);
    ScratchFile file;
    const std::string& path = file.write(b);
    kalep::FileReader reader;
    DicomData data;
    // Counted just before the read, so a descriptor that is still open after the exception shows
    // as a difference.
    const int descriptors = openDescriptors();
    const std::string message = openError(reader, data, path);
    EXPECT_EQ(openDescriptors(), descriptors) << "the file was left open";
    EXPECT_EQ(message, "FileReader.readDataSet(): 対応していない転送構文です \"" + GetParam().transferSyntax + "\"" +
                           suffix(path, 0x0002, 0x0012, dataSetStart));
    // What the meta group gave stays in the data set, so a caller can see which syntax was
    // refused. The element count below is 0, since the data set itself was not begun.
    EXPECT_EQ(data.getTransferSyntaxUid(), GetParam().transferSyntax);
    EXPECT_EQ(data.getMediaStorageSopClassUid(), "1.2.840.10008.5.1.4.1.1.7");
    EXPECT_EQ(data.getImplementationClassUid(), "1.2.826.0.1.3680043.2.1143.9");
    EXPECT_EQ(data.getElementCount(), 0);
}

// The second case adds a space to the UID. The space does not keep the syntax from being
// recognised, yet it stays in the stored value and in the message. For implicit VR, by contrast, a
// trailing space does make the UID a different one.
INSTANTIATE_TEST_SUITE_P(FileReader, ReaderUndecodableSyntax,
                         ::testing::Values(UndecodableCase{"JpipReferencedDeflate", kJpipDeflate},
                                           UndecodableCase{"JpipPaddedWithSpace", std::string(kJpipDeflate) + " "}),
                         [](const ::testing::TestParamInfo<UndecodableCase>& info) { return info.param.name; });

TEST(FileReaderUndecodableSyntax, MetaGroupAloneFailsAtEndOfFile) {
    ByteBuilder b = ByteBuilder().partTen(kJpipDeflate);
    ScratchFile file;
    const std::string& path = file.write(b);
    DicomData data;
    kalep::FileReader reader;
    // The end of the file counts as the place where the data set would begin, so a file with
    // nothing but such a meta group is refused too and does not pass as an empty data set.
    EXPECT_EQ(openError(reader, data, path), "FileReader.readDataSet(): 対応していない転送構文です \"" +
                                                 std::string(kJpipDeflate) + "\"" +
                                                 suffix(path, 0x0002, 0x0012, b.sizeInt()));
    EXPECT_EQ(data.getTransferSyntaxUid(), kJpipDeflate);
}

TEST(FileReaderUndecodableSyntax, LaterTransferSyntaxInMetaGroupOverridesEarlier) {
    ByteBuilder b = ByteBuilder().partTen(kJpipDeflate);
    // The syntax is judged when the data set begins and not when (0002,0010) is read. The refused
    // value is replaced before that point, so the file reads normally.
    b.explicitElement(0x0002, 0x0010, "UI", uid(kExplicitLittle));
    b.explicitElement(0x0010, 0x0010, "PN", text("Doe"));
    ScratchFile file;
    DicomData data;
    readInto(data, file.write(b));
    EXPECT_EQ(data.getTransferSyntaxUid(), kExplicitLittle);
    EXPECT_EQ(valueOf(data.search(0x0010, 0x0010)), "Doe ");
}

TEST(FileReaderUndecodableSyntax, BareDataSetIsImplicitWhateverItsMetaElementsSay) {
    ByteBuilder b;
    b.implicitElement(0x0002, 0x0010, uid(kExplicitBig));
    // 140 bytes of text cover byte 128, so the file counts as bare and the transfer syntax it
    // names is stored and otherwise ignored.
    b.implicitElement(0x0008, 0x0005, filled(140, 'D'));
    ScratchFile file;
    DicomData data;
    readInto(data, file.write(b));
    EXPECT_EQ(data.getTransferSyntaxUid(), kExplicitBig);
    EXPECT_EQ(data.getElementCount(), 1);
}

TEST(FileReaderUndecodableSyntax, NestedTransferSyntaxElementDoesNotReject) {
    ByteBuilder item;
    // The element lies inside an item, where (0002,0010) is ordinary data. Just the one at the top
    // level says how the file is encoded.
    item.explicitElement(0x0002, 0x0010, "UI", uid(kExplicitBig));
    ByteBuilder b = explicitFile();
    b.explicitSequence(0x0008, 0x1115, ByteBuilder().item(item));
    b.explicitElement(0x0010, 0x0010, "PN", text("Doe"));
    ScratchFile file;
    DicomData data;
    readInto(data, file.write(b));
    EXPECT_EQ(data.getElementCount(), 2);
}

// ---------------------------------------------------------------------------
// Meta routing and top-level order.

TEST(FileReaderMeta, SixValuesRoutedGroupLengthAndVersionDropped) {
    ByteBuilder::Meta meta;
    meta.implementationVersion = "KALEP_1.0 ";  // ten characters, the last a space
    // Nine characters, so the value is written with a space as its tenth. The expected result
    // keeps that space, just as the version name keeps its own, while the UIDs are expected
    // without their NUL.
    meta.sourceAeTitle = "STATION_A";
    ScratchFile file;
    DicomData data;
    readInto(data, file.write(ByteBuilder().partTen(meta).explicitElement(0x0010, 0x0010, "PN", text("Doe"))));
    EXPECT_EQ(data.getMediaStorageSopClassUid(), meta.sopClass);
    EXPECT_EQ(data.getMediaStorageSopInstanceUid(), meta.sopInstance);
    EXPECT_EQ(data.getTransferSyntaxUid(), kExplicitLittle);
    EXPECT_EQ(data.getImplementationClassUid(), meta.implementationClass);
    EXPECT_EQ(data.getImplementationVersionName(), "KALEP_1.0 ");
    EXPECT_EQ(data.getSourceApplicationEntityTitle(), "STATION_A ");
    EXPECT_EQ(tagsOf(data), (std::vector<std::pair<int, int>>{{0x0010, 0x0010}}));
    // The group length and the version are read but stored nowhere, so a lookup finds neither of
    // them among the elements.
    EXPECT_EQ(data.search(0x0002, 0x0000), nullptr);
    EXPECT_EQ(data.search(0x0002, 0x0001), nullptr);
}

TEST(FileReaderMeta, DuplicateMetaElementOverwritesAndUnknownOnesAreDropped) {
    ByteBuilder b = explicitFile();
    // The second (0002,0003) of the file, so the value that partTen wrote is replaced by the later
    // one.
    b.explicitElement(0x0002, 0x0003, "UI", uid("9.8.7"));
    b.explicitElement(0x0002, 0x0100, "UI", uid("1.2.3"));  // private information creator UID
    b.explicitElement(0x0008, 0x0060, "CS", text("OT"));
    ScratchFile file;
    DicomData data;
    readInto(data, file.write(b));
    EXPECT_EQ(data.getMediaStorageSopInstanceUid(), "9.8.7");
    EXPECT_EQ(tagsOf(data), (std::vector<std::pair<int, int>>{{0x0008, 0x0060}}));
}

TEST(FileReaderMeta, GroupTwoInsideAnItemStaysInTheItem) {
    ByteBuilder item;
    item.explicitElement(0x0002, 0x0003, "UI", uid("5.6.7"));
    item.explicitElement(0x0008, 0x1155, "UI", uid("1.2.3"));
    ByteBuilder b = explicitFile();
    b.explicitSequenceUndefined(0x0008, 0x1115, ByteBuilder().itemUndefined(item));
    ScratchFile file;
    DicomData data;
    readInto(data, file.write(b));
    // This is the value from the file's own meta group. The one in the item must not overwrite it,
    // and the item keeps it as an element with its NUL pad.
    EXPECT_EQ(data.getMediaStorageSopInstanceUid(), "1.2.826.0.1.3680043.2.1143.1");
    ElementBase* sequence = data.search(0x0008, 0x1115);
    ASSERT_NE(sequence, nullptr);
    ASSERT_EQ(sequence->getSequenceCount(), 1);
    EXPECT_EQ(valueOf(sequence->getSequence(0)->search(0x0002, 0x0003)), uid("5.6.7"));
}

TEST(FileReaderMeta, MetaValuesOfAnEarlierFileDoNotSurvive) {
    ByteBuilder::Meta meta;
    meta.implementationVersion = "FIRST";
    auto first = ScratchFile::named("first");
    auto second = ScratchFile::named("second");
    kalep::FileReader reader;
    DicomData data;
    reader.open(&data, first.write(ByteBuilder().partTen(meta)).c_str());
    ASSERT_EQ(data.getImplementationVersionName(), "FIRST ");
    reader.open(&data, second.write(explicitFile()).c_str());
    // The second file has no (0002,0013), so nothing in it would overwrite the old value. It is
    // gone because open clears the data set first.
    EXPECT_EQ(data.getImplementationVersionName(), "");
}

TEST(FileReaderOrder, TopLevelElementsInTagOrderAndLastOccurrenceWins) {
    ByteBuilder b = explicitFile();
    b.explicitElement(0x0010, 0x0010, "PN", text("First"));
    b.explicitElement(0x0008, 0x0020, "DA", text("20240101"));
    b.explicitElement(0x0008, 0x0000, "UL", le32(10));  // other group lengths are ordinary elements
    // As a signed 16-bit number FFFAH would be negative and this element would sort before all
    // others. It is expected last.
    b.explicitElement(0xFFFA, 0x0001, "UN", "ab");      // groups compare unsigned
    b.explicitElement(0x7FE0, 0x0010, "OW", "pixels");
    b.explicitElement(0x0008, 0x0016, "UI", uid("1.2.3"));
    b.explicitElement(0x0010, 0x0010, "PN", text("Second"));
    ScratchFile file;
    DicomData data;
    readInto(data, file.write(b));
    // Seven elements are written and six are stored, because the second (0010,0010) takes the
    // place of the first.
    EXPECT_EQ(tagsOf(data), (std::vector<std::pair<int, int>>{
                                {0x0008, 0x0000}, {0x0008, 0x0016}, {0x0008, 0x0020},
                                {0x0010, 0x0010}, {0x7FE0, 0x0010}, {0xFFFA, 0x0001}}));
    EXPECT_EQ(valueOf(data.search(0x0010, 0x0010)), "Second");
}

// ---------------------------------------------------------------------------
// Element headers.

struct HeaderCase {
    const char* vr;
    bool longForm;
};

void PrintTo(const HeaderCase& c, std::ostream* os) { *os << c.vr; }

class ReaderExplicitHeader : public ::testing::TestWithParam<HeaderCase> {};

// The long form has two reserved bytes and a 32-bit length. The reserved
// bytes are set here so that a wrong form shows as a wrong length.
TEST_P(ReaderExplicitHeader, FormFollowsStandardVRSet) {
    const HeaderCase& c = GetParam();
    const std::string value = "0123456789";
    ByteBuilder b = explicitFile();
    if (c.longForm) {
        // If this header were read in the short form, the reserved bytes 4242H would be taken as a
        // length of 16962, far beyond the file.
        b.explicitLongHeader(0x0009, 0x1001, c.vr, static_cast<std::uint32_t>(value.size()), 0x4242);
    } else {
        // If this one were read in the long form, its length field would be skipped as reserved
        // bytes and the characters "0123" taken as a 32-bit length.
        b.explicitShortHeader(0x0009, 0x1001, c.vr, static_cast<std::uint16_t>(value.size()));
    }
    b.raw(value).explicitElement(0x0010, 0x0010, "PN", text("Doe"));
    EXPECT_EQ(kalep::FileReader::isLongLengthCode(c.vr), c.longForm);
    ScratchFile file;
    DicomData data;
    readInto(data, file.write(b));
    EXPECT_EQ(valueOf(data.search(0x0009, 0x1001)), value);
    // The element after it is found only if the first one was read to exactly its end.
    EXPECT_EQ(valueOf(data.search(0x0010, 0x0010)), "Doe ");
}

// The first half lists VRs with a 32-bit length and the second half VRs with a 16-bit one. VRs
// outside this list are not checked here, except SQ, whose long header the sequence tests use.
INSTANTIATE_TEST_SUITE_P(
    FileReader, ReaderExplicitHeader,
    ::testing::Values(HeaderCase{"OB", true}, HeaderCase{"OD", true}, HeaderCase{"OF", true},
                      HeaderCase{"OL", true}, HeaderCase{"OV", true}, HeaderCase{"OW", true},
                      HeaderCase{"SV", true}, HeaderCase{"UC", true}, HeaderCase{"UN", true},
                      HeaderCase{"UR", true}, HeaderCase{"UT", true}, HeaderCase{"UV", true},
                      HeaderCase{"AE", false}, HeaderCase{"CS", false}, HeaderCase{"LO", false},
                      HeaderCase{"LT", false}, HeaderCase{"PN", false}, HeaderCase{"SH", false},
                      HeaderCase{"ST", false}, HeaderCase{"UI", false}, HeaderCase{"UL", false},
                      HeaderCase{"US", false}, HeaderCase{"FD", false}, HeaderCase{"AT", false}),
    [](const ::testing::TestParamInfo<HeaderCase>& info) { return std::string(info.param.vr); });

TEST(FileReaderHeader, UnlimitedTextLongerThan64KiBIsReadWhole) {
    // More than a 16-bit length can hold. Cut down to 16 bits it would be 70000 - 65536 = 4464,
    // and the rest of the text would be read as elements.
    const std::string value = filled(70000, 'x');
    ByteBuilder b = explicitFile();
    b.explicitElement(0x0018, 0x9186, "UT", value);  // long form, 32-bit length
    b.explicitElement(0x0020, 0x000D, "UI", uid("1.2.3"));
    ScratchFile file;
    DicomData data;
    readInto(data, file.write(b));
    EXPECT_EQ(valueOf(data.search(0x0018, 0x9186)), value);
    EXPECT_EQ(valueOf(data.search(0x0020, 0x000D)), uid("1.2.3"));
}

TEST(FileReaderHeader, SequenceCodeOnlyForSQ) {
    EXPECT_TRUE(kalep::FileReader::isSequenceCode("SQ"));
    EXPECT_FALSE(kalep::FileReader::isSequenceCode("SZ"));
    EXPECT_FALSE(kalep::FileReader::isSequenceCode("UN"));
    // Two zero bytes are no VR of the long form, so such a header is read with a 16-bit length.
    EXPECT_FALSE(kalep::FileReader::isLongLengthCode("\0\0"));
}

TEST(FileReaderHeader, OddValueGainsNulAndZeroLengthValueIsEmpty) {
    ByteBuilder b = explicitFile();
    b.explicitElement(0x0009, 0x0010, "LO", "abc");
    b.explicitElement(0x0010, 0x0010, "PN", "");
    b.explicitElement(0x0010, 0x0020, "OB", "");
    ScratchFile file;
    DicomData data;
    readInto(data, file.write(b));
    // Three bytes become four, because stored values have an even length. The explicit size 4
    // keeps the NUL in the expected string.
    EXPECT_EQ(valueOf(data.search(0x0009, 0x0010)), std::string("abc\0", 4));
    // An element without a value is still present with length 0. That is different from a missing
    // element, for which search gives null.
    ASSERT_NE(data.search(0x0010, 0x0010), nullptr);
    EXPECT_EQ(data.search(0x0010, 0x0010)->length(), 0);
    EXPECT_EQ(data.search(0x0010, 0x0020)->length(), 0);
}

TEST(FileReaderHeader, ExplicitPrivateSQIsASequence) {
    ByteBuilder item;
    item.explicitElement(0x0009, 0x1002, "LO", text("inner"));
    ByteBuilder b = explicitFile();
    // The tag is private, so no dictionary entry can say that this is a sequence: the VR in the
    // header decides.
    b.explicitSequenceUndefined(0x0009, 0x1010, ByteBuilder().itemUndefined(item));
    ScratchFile file;
    DicomData data;
    readInto(data, file.write(b));
    ElementBase* sequence = data.search(0x0009, 0x1010);
    ASSERT_NE(sequence, nullptr);
    ASSERT_EQ(sequence->getSequenceCount(), 1);
    EXPECT_EQ(valueOf(sequence->getSequence(0)->search(0x0009, 0x1002)), "inner ");
}

// ---------------------------------------------------------------------------
// Sequences and items.

TEST(FileReaderSequence, EmptySequencesHaveNoItems) {
    ByteBuilder b = explicitFile();
    b.explicitSequence(0x0008, 0x1110, ByteBuilder());
    // The first sequence ends because its length is 0 and this one because the delimiter follows
    // at once. Both have to end in the right place for (0010,0010) to be found.
    b.explicitSequenceUndefined(0x0008, 0x1115, ByteBuilder());
    b.explicitElement(0x0010, 0x0010, "PN", text("Doe"));
    ScratchFile file;
    DicomData data;
    readInto(data, file.write(b));
    ASSERT_NE(data.search(0x0008, 0x1110), nullptr);
    ASSERT_NE(data.search(0x0008, 0x1115), nullptr);
    EXPECT_EQ(data.search(0x0008, 0x1110)->getSequenceCount(), 0);
    EXPECT_EQ(data.search(0x0008, 0x1115)->getSequenceCount(), 0);
    EXPECT_EQ(data.getElementCount(), 3);
}

TEST(FileReaderSequence, ItemsInFileOrderDelimitersNotStored) {
    auto referenced = [](const char* uidValue, const char* classValue) {
        ByteBuilder e;
        // File order inside the item is reversed; the item keeps tag order.
        e.explicitElement(0x0008, 0x1155, "UI", uid(uidValue));
        e.explicitElement(0x0008, 0x1150, "UI", uid(classValue));
        return e;
    };
    // The four items differ in how they end: by delimiter or by length, and with or without
    // content. The reader has to return to the same loop after each of them.
    ByteBuilder items;
    items.itemUndefined(referenced("1.1", "2.1"));
    items.itemHeader(0);                           // empty item of defined length
    items.itemUndefined(ByteBuilder());            // empty item of undefined length
    items.item(referenced("1.4", "2.4"));          // item of defined length
    ByteBuilder b = explicitFile();
    b.explicitSequenceUndefined(0x0008, 0x1115, items);
    b.explicitElement(0x0010, 0x0010, "PN", text("Doe"));
    ScratchFile file;
    DicomData data;
    readInto(data, file.write(b));
    ElementBase* sequence = data.search(0x0008, 0x1115);
    ASSERT_NE(sequence, nullptr);
    // Empty items count, so later items keep their index in the file.
    ASSERT_EQ(sequence->getSequenceCount(), 4);
    const std::vector<std::pair<int, int>> expected{{0x0008, 0x1150}, {0x0008, 0x1155}};
    EXPECT_EQ(tagsOf(*sequence->getSequence(0)), expected);
    EXPECT_EQ(valueOf(sequence->getSequence(0)->search(0x0008, 0x1155)), uid("1.1"));
    EXPECT_EQ(sequence->getSequence(1)->getElementCount(), 0);
    EXPECT_EQ(sequence->getSequence(2)->getElementCount(), 0);
    EXPECT_EQ(tagsOf(*sequence->getSequence(3)), expected);
    EXPECT_EQ(valueOf(sequence->getSequence(3)->search(0x0008, 0x1150)), uid("2.4"));
    EXPECT_EQ(valueOf(data.search(0x0010, 0x0010)), "Doe ");
}

TEST(FileReaderSequence, NestedUndefinedLengthSequencesInImplicitVR) {
    // Implicit headers hold no SQ code, so both sequences have to be recognised from tag and
    // length alone, one of them inside an item of the other.
    ByteBuilder inner;
    inner.implicitElement(0x0008, 0x1155, uid("1.2.3.4.5"));
    ByteBuilder outerItem;
    outerItem.implicitSequenceUndefined(0x0008, 0x1140, ByteBuilder().itemUndefined(inner));
    ByteBuilder b = implicitFile();
    b.implicitSequenceUndefined(0x0008, 0x1115, ByteBuilder().itemUndefined(outerItem));
    b.implicitElement(0x0010, 0x0010, text("Doe"));
    ScratchFile file;
    DicomData data;
    readInto(data, file.write(b));
    ElementBase* outer = data.search(0x0008, 0x1115);
    ASSERT_NE(outer, nullptr);
    ASSERT_EQ(outer->getSequenceCount(), 1);
    ElementBase* middle = outer->getSequence(0)->search(0x0008, 0x1140);
    ASSERT_NE(middle, nullptr);
    ASSERT_EQ(middle->getSequenceCount(), 1);
    EXPECT_EQ(middle->getSequence(0)->getString(0x0008, 0x1155), "1.2.3.4.5");
}

TEST(FileReaderSequence, DefinedLengthSequenceWhoseItemOverrunsIsRefusedAndKeptWhenLenient) {
    ByteBuilder items;
    items.item(ByteBuilder().explicitElement(0x0008, 0x1155, "UI", uid("1.2.3")));
    ByteBuilder b = explicitFile();
    // The item takes 8 + 14 = 22 bytes, so it ends at 292 + 12 + 22 = 326. This has to be computed
    // before the sequence is appended, while b.size() is still the place where its header starts.
    const long itemEnd = static_cast<long>(b.size() + 12 + items.size());
    b.explicitLongHeader(0x0008, 0x1115, "SQ", 4).append(items);  // declares less than the item takes
    b.explicitElement(0x0010, 0x0010, "PN", text("Doe"));
    ScratchFile file;
    const std::string path = file.write(b);
    // Strict: refused where the item ends, naming the sequence.
    EXPECT_EQ(openError(path), "FileReader.readSequence(): 項目がシーケンスの長さを超えています" +
                                   suffix(path, 0x0008, 0x1115, itemEnd));
    // Lenient: the item is kept whole, the read goes on after it, and the
    // overrun is a warning.
    kalep::FileReader reader;
    // The file is read again with the lenient setting, through the classic reader alone.
    reader.setLenient(true);
    DicomData data;
    reader.open(&data, path.c_str());
    ASSERT_NE(data.search(0x0008, 0x1115), nullptr);
    EXPECT_EQ(data.search(0x0008, 0x1115)->getSequenceCount(), 1);
    EXPECT_EQ(valueOf(data.search(0x0010, 0x0010)), "Doe ");
    ASSERT_EQ(reader.getReadIssues().size(), 1u);
    // A warning does not count as a read error, so a caller can tell a repaired read from one that
    // was cut short.
    EXPECT_FALSE(reader.hasReadError());
    EXPECT_EQ(reader.getReadIssues()[0].code, kalep::ReadIssue::Code::ItemBeyondSequence);
    EXPECT_EQ(reader.getReadIssues()[0].position, static_cast<std::uint64_t>(itemEnd));
}

TEST(FileReaderSequence, SixtyFourLevelsAreRead) {
    ByteBuilder b = explicitFile();
    b.append(nestedSequences(kalep::FileReader::maxNestingDepth));
    ScratchFile file;
    DicomData data;
    readInto(data, file.write(b));
    const SequenceBase* item = &data;
    // Goes down one item at a time. The pointers belong to data, and the ASSERTs stop the walk
    // before a missing level is followed.
    for (int level = 0; level < kalep::FileReader::maxNestingDepth; ++level) {
        const ElementBase* sequence = item->search(0x0008, 0x1115);
        ASSERT_NE(sequence, nullptr) << "level " << level;
        ASSERT_EQ(sequence->getSequenceCount(), 1) << "level " << level;
        item = sequence->getSequence(0);
    }
    EXPECT_EQ(item->getString(0x0008, 0x1155), "1.2.3");
}

TEST(FileReaderSequence, HundredThousandLevelsFailInOrder) {
    ByteBuilder b = explicitFile();
    const long start = b.sizeInt();
    // About 3.6 MB of nested headers and delimiters. A reader that called itself once per level
    // without a limit would run out of stack, so this shows that the limit stops it at the 65th
    // header, as it does for 65 levels.
    b.append(nestedSequences(100000));
    ScratchFile file;
    const std::string& path = file.write(b);
    EXPECT_EQ(openError(path), std::string(kTooDeep) + suffix(path, 0x0008, 0x1115, start + 64 * 20 + 12));
}

TEST(FileReaderSequence, DepthIsCountedAfreshForEverySequence) {
    // Sequences 64 deep one after another are all fine; each ends its levels.
    ByteBuilder b = explicitFile();
    // If the depth were not counted down when a sequence ends, the second copy would exceed the
    // limit at its very first level.
    for (int i = 0; i < 3; ++i) b.append(nestedSequences(kalep::FileReader::maxNestingDepth));
    b.explicitElement(0x0010, 0x0010, "PN", text("Doe"));
    ScratchFile file;
    DicomData data;
    readInto(data, file.write(b));
    // The three copies have the same tag, so the last one replaces the others and a single
    // sequence is left.
    EXPECT_EQ(tagsOf(data), (std::vector<std::pair<int, int>>{{0x0008, 0x1115}, {0x0010, 0x0010}}));
}

// ---------------------------------------------------------------------------
// Encapsulated pixel data.

TEST(FileReaderEncapsulated, FragmentsBecomeItemsWithEmptyOffsetTableFirst) {
    ByteBuilder b = explicitFile();
    // The literal is split after \xC3 because the hex escape would otherwise take in the letters
    // "abcd", which are hex digits too.
    b.encapsulatedPixelData({"", "\xFF\xD8\xFF\xC3" "abcd", "xyz"});
    ScratchFile file;
    DicomData data;
    readInto(data, file.write(b));
    ElementBase* pixels = data.search(0x7FE0, 0x0010);
    ASSERT_NE(pixels, nullptr);
    // The element itself has no bytes: the data is in its items, the offset table as item 0 and
    // the fragments after it. An empty table is kept as an item, so that the fragments always
    // start at index 1.
    EXPECT_EQ(pixels->length(), 0);
    ASSERT_EQ(pixels->getSequenceCount(), 3);
    EXPECT_EQ(pixels->getSequence(0)->length(), 0);
    EXPECT_EQ(valueOf(pixels->getSequence(1)), "\xFF\xD8\xFF\xC3" "abcd");
    EXPECT_EQ(valueOf(pixels->getSequence(2)), std::string("xyz\0", 4));
    // Fragments hold bytes and are not parsed, even though they are kept in the same kind of
    // object as the items of a sequence.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(pixels->getSequence(static_cast<unsigned>(i))->getElementCount(), 0);
}

TEST(FileReaderEncapsulated, OffsetTableAndFragmentsInImplicitVR) {
    ByteBuilder b = implicitFile();
    b.implicitHeader(0x7FE0, 0x0010, kUndefinedLength);
    // The table is stored as its 8 raw bytes, and the two fragments become items of their own
    // whatever offsets it holds.
    b.fragment(le32(0) + le32(6)).fragment("frame1").fragment("frame2").sequenceDelimiter();
    ScratchFile file;
    DicomData data;
    readInto(data, file.write(b));
    ElementBase* pixels = data.search(0x7FE0, 0x0010);
    ASSERT_NE(pixels, nullptr);
    ASSERT_EQ(pixels->getSequenceCount(), 3);
    EXPECT_EQ(valueOf(pixels->getSequence(0)), le32(0) + le32(6));
    EXPECT_EQ(valueOf(pixels->getSequence(2)), "frame2");
}

TEST(FileReaderEncapsulated, ShortFormLengthFFFFOnPixelDataStartsEncapsulatedReading) {
    ByteBuilder b = explicitFile();
    // Neither the unknown VR nor the short header matters: the tag of the pixel data together with
    // an undefined length starts the reading of fragments. On a plain element the same length is
    // an error.
    b.explicitShortHeader(0x7FE0, 0x0010, "XX", 0xFFFF).fragment("").fragment("ab").sequenceDelimiter();
    ScratchFile file;
    DicomData data;
    readInto(data, file.write(b));
    ASSERT_NE(data.search(0x7FE0, 0x0010), nullptr);
    EXPECT_EQ(data.search(0x7FE0, 0x0010)->getSequenceCount(), 2);
}

TEST(FileReaderEncapsulated, FragmentLoaderNeverAskedBeyondTheFile) {
    ByteBuilder b = explicitFile();
    b.explicitLongHeader(0x7FE0, 0x0010, "OB", kUndefinedLength).fragment("").itemHeader(0x7FFFFFF0u).zeros(8);
    ScratchFile file;
    RecordingReader reader;
    DicomData data;
    const std::string message = openError(reader, data, file.write(b));
    // rfind with position 0 looks at the start of the string only, so this tests for the beginning
    // of the message and leaves out the suffix.
    EXPECT_EQ(message.rfind(kCapsuleBeyondFile, 0), 0u) << message;
    // The six meta values and the empty offset table; never the long fragment.
    EXPECT_EQ(reader.lengths, (std::vector<std::uint32_t>{4, 2, 26, 28, 20, 28, 0}));
}

// ---------------------------------------------------------------------------
// Values longer than what is left of the file.

TEST(FileReaderBounds, ElementLoaderNeverAskedBeyondTheFile) {
    ByteBuilder b = explicitFile();
    // The file has 292 + 12 + 40 = 344 bytes, so the length set below is 336. That is under the
    // file size and passes the first check, but just 40 bytes are left, which the reader has to
    // notice before it asks for the value.
    b.explicitLongHeader(0x7FE0, 0x0010, "OW", 0).zeros(40);
    // Declares 8 bytes less than the whole file: within the file size, far
    // beyond what is left.
    b.patch32(b.size() - 44, static_cast<std::uint32_t>(b.size() - 8));
    ScratchFile file;
    const std::string& path = file.write(b);
    RecordingReader reader;
    DicomData data;
    EXPECT_EQ(openError(reader, data, path), std::string(kReadFile) + suffix(path, 0x7FE0, 0x0010, b.sizeInt()));
    EXPECT_EQ(reader.lengths, (std::vector<std::uint32_t>{4, 2, 26, 28, 20, 28}));  // the meta values only
}

TEST(FileReaderBounds, ValueLoadersRejectLengthsBeyondTheFileBeforeReading) {
    ScratchFile file;
    const std::string& path = file.write(ByteBuilder().zeros(100));
    StepReader reader(kalep::ExplicitVR);
    reader.attach(path);
    // The element starts with a value, so the test can tell whether a refused load has already
    // touched it.
    Element element(0x0010, 0x0010, "keep", 4);
    std::uint64_t consumed = 0;
    try {
        // One byte more than the file has. The loader is called directly here, without the checks
        // that readElement makes before it, so the refusal is its own.
        reader.readElementValue(element, consumed, 101);
        ADD_FAILURE() << "no exception";
    } catch (const kalep::Exception& e) {
        EXPECT_EQ(e.getMessage(), std::string(kReadFile) + suffix(path, 0, 0, 100));
    }
    // The byte count and the old value are both unchanged after the exception: a load that fails
    // does not leave half a result.
    EXPECT_EQ(consumed, 0);
    EXPECT_EQ(valueOf(&element), "keep");

    StepReader fragments(kalep::ExplicitVR);
    fragments.attach(path);
    Sequence item;
    EXPECT_THROW(fragments.readFragmentValue(item, consumed, 0x7FFFFFFF), kalep::Exception);
    // Near the top of the 32-bit range, adding even 4 gives 0 again, so a check that added up in
    // 32 bits would let this length pass.
    EXPECT_THROW(fragments.readFragmentValue(item, consumed, 0xFFFFFFFCu), kalep::Exception);
    EXPECT_EQ(consumed, 0);
}

// ---------------------------------------------------------------------------
// Failure state: what was stored stays, the file is closed, the reader can
// be used again.

TEST(FileReaderFailure, KeepsWhatWasStoredClosesFileAndReaderIsReusable) {
    ByteBuilder::Meta meta;
    meta.implementationVersion = "BROKEN";
    ByteBuilder bad = ByteBuilder().partTen(meta);
    bad.explicitElement(0x0008, 0x0060, "CS", text("OT"));
    bad.explicitElement(0x0010, 0x0010, "PN", text("Doe"));
    // The header comes after two good elements, and its length is beyond the file, so the read
    // fails with those two already stored.
    bad.explicitLongHeader(0x0010, 0x0020, "OB", 0x80000000u);
    auto badFile = ScratchFile::named("bad");
    auto goodFile = ScratchFile::named("good");
    const std::string& goodPath = goodFile.write(explicitFile().explicitElement(0x0020, 0x0010, "SH", text("S1")));

    kalep::FileReader reader;
    DicomData data;
    const int descriptors = openDescriptors();
    const std::string message = openError(reader, data, badFile.write(bad));
    EXPECT_EQ(message.rfind(kBeyondFileSize, 0), 0u) << message;
    EXPECT_EQ(openDescriptors(), descriptors) << "the file was left open";
    // Elements are stored as they are read, so the ones before the damage are still there. The
    // damaged one is not among them.
    EXPECT_EQ(tagsOf(data), (std::vector<std::pair<int, int>>{{0x0008, 0x0060}, {0x0010, 0x0010}}));
    EXPECT_EQ(data.getImplementationVersionName(), "BROKEN");

    // The same reader and data set are used straight after the failure. The checks below show that
    // neither elements nor meta values of the bad file remain.
    reader.open(&data, goodPath.c_str());
    EXPECT_EQ(tagsOf(data), (std::vector<std::pair<int, int>>{{0x0020, 0x0010}}));
    EXPECT_EQ(data.getImplementationVersionName(), "");
    EXPECT_EQ(reader.getMode(), kalep::ExplicitVR);
}

TEST(FileReaderFailure, FileIsClosedAfterSuccessToo) {
    ScratchFile file;
    const std::string& path = file.write(explicitFile().explicitElement(0x0010, 0x0010, "PN", text("Doe")));
    const int descriptors = openDescriptors();
    DicomData data;
    // readInto makes one classic and two core reads, so the count below covers the read that
    // leaves values in the file as well, once its result is gone.
    readInto(data, path);
    EXPECT_EQ(openDescriptors(), descriptors);
}

// ---------------------------------------------------------------------------
// Byte counts and the primitive reads, one operation at a time.

struct ConsumedCase {
    std::string name;
    kalep::EncodingMode mode;
    ByteBuilder bytes;
    int consumed;
};

void PrintTo(const ConsumedCase& c, std::ostream* os) { *os << c.name; }

std::vector<ConsumedCase> consumedCases() {
    // 100 bytes of items: an item of undefined length holding a 76-byte
    // element (8 + 76 + 8 + 8 = 100).
    ByteBuilder hundred;
    // The item is made to come to a round 100 bytes, so the expected counts below differ by the
    // sequence's own header and delimiter alone.
    hundred.itemUndefined(ByteBuilder().explicitElement(0x0008, 0x0100, "SH", filled(76, 'V')));
    ByteBuilder hundredImplicit;
    hundredImplicit.itemUndefined(ByteBuilder().implicitElement(0x0008, 0x0100, filled(76, 'V')));
    // The counts are written as sums of header and content. An undefined length adds the 8-byte
    // delimiter, hence 108. The encapsulated case is 12 for the header, 8 for the empty table, 12
    // for the fragment and 8 for the delimiter, 40 in all. Delimiters take 8 bytes in explicit
    // mode too, as they carry no VR.
    return {
        {"ExplicitShortForm", kalep::ExplicitVR, ByteBuilder().explicitElement(0x0010, 0x0010, "PN", "Doe "), 8 + 4},
        {"ExplicitLongForm", kalep::ExplicitVR, ByteBuilder().explicitElement(0x0009, 0x0010, "OB", "ab"), 12 + 2},
        {"Implicit", kalep::ImplicitNoPreamble, ByteBuilder().implicitElement(0x0010, 0x0010, "Doe "), 8 + 4},
        {"ZeroLengthShort", kalep::ExplicitVR, ByteBuilder().explicitElement(0x0010, 0x0010, "PN", ""), 8},
        {"ZeroLengthLong", kalep::ExplicitVR, ByteBuilder().explicitElement(0x0010, 0x0010, "UN", ""), 12},
        {"UndefinedSequenceExplicit", kalep::ExplicitVR,
         ByteBuilder().explicitSequenceUndefined(0x0008, 0x1115, hundred), 12 + 108},
        {"UndefinedSequenceImplicit", kalep::ImplicitAfterMeta,
         ByteBuilder().implicitSequenceUndefined(0x0008, 0x1115, hundredImplicit), 8 + 108},
        {"DefinedSequence", kalep::ExplicitVR, ByteBuilder().explicitSequence(0x0008, 0x1115, hundred), 12 + 100},
        {"EncapsulatedFragments", kalep::ExplicitVR, ByteBuilder().encapsulatedPixelData({"", "abcd"}), 12 + 8 + 12 + 8},
        {"ItemDelimiterAsElementExplicit", kalep::ExplicitVR, ByteBuilder().itemDelimiter(), 8},
        {"ItemDelimiterAsElementImplicit", kalep::ImplicitNoPreamble, ByteBuilder().itemDelimiter(), 8},
    };
}

class ReaderConsumed : public ::testing::TestWithParam<ConsumedCase> {};

TEST_P(ReaderConsumed, CountsTheBytesOfOneElement) {
    const ConsumedCase& c = GetParam();
    ByteBuilder b = c.bytes;
    // Two bytes that must stay unread. They are too few for a tag, so the second read below ends
    // quietly and not with an error.
    b.raw("XY");  // not part of the element
    ScratchFile file;
    StepReader reader(c.mode);
    reader.attach(file.write(b));
    Element element(0x1234, 0x5678);
    // Starts at a value that no read gives, so a count that was not set at all would show.
    int consumed = -1;
    ASSERT_TRUE(reader.readElement(element, consumed));
    EXPECT_EQ(consumed, c.consumed);
    // The step reader starts at byte 0, so the file position has to equal the count. A reader that
    // miscounted, or read ahead without going back, would differ here.
    EXPECT_EQ(reader.position(), c.consumed);
    EXPECT_FALSE(reader.readElement(element, consumed));
    // At the end of the data the count is set to 0 and does not keep the number of the element
    // before.
    EXPECT_EQ(consumed, 0);
}

INSTANTIATE_TEST_SUITE_P(FileReader, ReaderConsumed, ::testing::ValuesIn(consumedCases()),
                         [](const ::testing::TestParamInfo<ConsumedCase>& info) { return info.param.name; });

TEST(FileReaderPrimitives, LengthFieldsReadLittleEndianWithUndefinedAsMinusOne) {
    ByteBuilder b;
    b.raw({0xFF, 0xFF, 0xFE, 0xFF, 0x34, 0x12}).raw({0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x80, 0x78, 0x56, 0x34, 0x12});
    ScratchFile file;
    StepReader reader(kalep::ExplicitVR);
    reader.attach(file.write(b));
    EXPECT_EQ(reader.readLength16(), -1);
    // FE FF is one below the undefined value and stays an ordinary length, 65534. Only FFFFH
    // itself turns into -1.
    EXPECT_EQ(reader.readLength16(), 65534);
    EXPECT_EQ(reader.readLength16(), 0x1234);
    EXPECT_EQ(reader.readLength32(), -1);
    // 80000000H does not fit a signed 32-bit int and comes out as its smallest value. It is
    // written as a difference because the literal 2147483648 is itself too large for an int.
    EXPECT_EQ(reader.readLength32(), -2147483647 - 1);
    EXPECT_EQ(reader.readLength32(), 0x12345678);
}

TEST(FileReaderPrimitives, ReadFileOfZeroSucceedsAndShortReadKeepsWhatWasRead) {
    ScratchFile file;
    const std::string& path = file.write(ByteBuilder().raw("abc"));
    StepReader reader(kalep::ExplicitVR);
    reader.attach(path);
    char buffer[8] = {};
    EXPECT_NO_THROW(reader.readFile(buffer, 0));
    EXPECT_EQ(reader.position(), 0);
    try {
        // Four bytes are asked for and three exist. The three are copied and the position moves to
        // the end before the exception is thrown, so the buffer is partly filled.
        reader.readFile(buffer, 4);
        ADD_FAILURE() << "no exception";
    } catch (const kalep::Exception& e) {
        EXPECT_EQ(e.getMessage(), std::string(kReadFile) + suffix(path, 0, 0, 3));
    }
    EXPECT_EQ(std::string(buffer, 3), "abc");
    EXPECT_EQ(reader.position(), 3);
}

TEST(FileReaderPrimitives, ReadingWithoutAnOpenFileFailsInOrder) {
    kalep::FileReader reader;
    DicomData data;
    try {
        // The reader was not given a file, which is treated like a source without bytes: a short
        // read at position 0 with an empty name, and no crash.
        reader.readDataSet(&data);
        ADD_FAILURE() << "no exception";
    } catch (const kalep::Exception& e) {
        EXPECT_EQ(e.getMessage(), std::string(kReadFile) + suffix("", 0, 0, 0));
    }
    Element element(0, 0);
    // At an element boundary no bytes simply mean the end, so this returns false. Inside a length
    // field, as in the next line, the same lack of bytes is an error.
    EXPECT_FALSE(reader.readElement(element));
    EXPECT_THROW(reader.readLength32(), kalep::Exception);
}

TEST(FileReaderPrimitives, DirectoryFailsAsAShortRead) {
    const std::string path = ::testing::TempDir();
    // The failure is a short read and not the open message, so the directory was opened and its
    // reading failed. The position 128 is where the reader looks for "DICM".
    EXPECT_EQ(openError(path), std::string(kReadFile) + suffix(path, 0, 0, 128));
}

TEST(FileReaderPrimitives, ElementTagReadingSetsTheDiagnosticTag) {
    ScratchFile file;
    const std::string& path = file.write(ByteBuilder().explicitShortHeader(0x0028, 0x0010, "US", 2));
    StepReader reader(kalep::ExplicitVR);
    reader.attach(path);
    Element element(0, 0);
    try {
        reader.readElement(element);
        ADD_FAILURE() << "no exception";
    } catch (const kalep::Exception& e) {
        // The element was created as (0000,0000), so the tag in the message comes from the file.
        // The position 8 is the end of the file, right after the header, where the 2 value bytes
        // are missing.
        EXPECT_EQ(e.getMessage(), std::string(kReadFile) + suffix(path, 0x0028, 0x0010, 8));
    }
}

TEST(FileReaderPrimitives, ImplicitSyntaxSwitchesOnlyWhenThereIsAPreamble) {
    // The meta group's (0002,0010) switches the data set to implicit VR; in a
    // bare data set a (0002,0010) element changes nothing.
    struct Case {
        const char* name;
        ByteBuilder bytes;
        kalep::EncodingMode mode;
    };
    // In the bare case the first two elements take 26 and 12 bytes, so the last value runs from
    // byte 46 to 165 and covers the place of "DICM". Without it the file would be too short to be
    // read at all.
    const Case cases[] = {
        {"preamble", ByteBuilder().partTen(kImplicitLittle).implicitElement(0x0010, 0x0010, text("Doe")),
         kalep::ImplicitAfterMeta},
        {"bare", ByteBuilder()
                     .implicitElement(0x0002, 0x0010, uid(kImplicitLittle))
                     .implicitElement(0x0010, 0x0010, text("Doe"))
                     .implicitElement(0x0010, 0x0020, filled(120, 'A')),
         kalep::ImplicitNoPreamble},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kalep::FileReader reader;
        DicomData data;
        // Read from memory, so no scratch file is needed. The last argument is the name that a
        // message would carry in place of a path.
        reader.read(&data, c.bytes.data(), c.bytes.size(), c.name);
        EXPECT_EQ(reader.getMode(), c.mode);
        ASSERT_NE(data.search(0x0010, 0x0010), nullptr);
        // getString keeps the space that text() added, so the expected value is the padded one.
        EXPECT_EQ(data.search(0x0010, 0x0010)->getString(), text("Doe"));
    }
}

}  // namespace
