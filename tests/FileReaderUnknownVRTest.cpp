// Every reader (the classic ones and the core readFile) on elements that carried UN although the dictionary knows
// their tag: a sequence tag's value read as implicit VR little endian items
// (defined and undefined length, nested, in every transfer syntax), any
// other tag's bytes kept under the dictionary's VR, and a value that is no
// items kept as UN byte for byte; then written back as a sequence.

#include "BothReaders.h"
#include "ByteBuilder.h"
#include "EncodingBuilders.h"
#include "ScratchFile.h"

#include "kalep/Element.h"
#include "kalep/Exception.h"
#include "kalep/FileWriter.h"
#include "kalep/Sequence.h"
#include "kalep/io/Read.h"
#include "kalep/core/TransferSyntax.h"
#include "kalep/io/Write.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace kalep_test;
using kalep::DataElement;
using kalep::DataSet;
using kalep::ElementBase;
using kalep::Tag;
using kalep::VR;

namespace {

// Both UIDs are 29 characters long. expectPlanSequence compares against these constants directly,
// so the text read back must carry no padding.
const char* const kPlanClass = "1.2.840.10008.5.1.4.1.1.481.5";
const char* const kPlanInstance = "1.2.826.0.1.3680043.2.1143.77";

// The item of a Referenced RT Plan Sequence, implicit VR; with nested, it
// also holds a Referenced Series Sequence (0008,1115) with one item.
ByteBuilder planItemElements(bool nested) {
    ByteBuilder elements;
    elements.implicitElement(0x0008, 0x1150, uid(kPlanClass));
    if (nested) {
        // Built from the inside out: the inner elements must be complete before an item wraps
        // them, and the item before the sequence does.
        ByteBuilder inner;
        inner.implicitElement(0x0008, 0x1155, uid("1.2.3.9"));
        ByteBuilder innerItems;
        innerItems.item(inner);
        elements.implicitSequence(0x0008, 0x1115, innerItems);
    }
    elements.implicitElement(0x0008, 0x1155, uid(kPlanInstance));
    return elements;
}

// The encoding of the data set around the UN element. The bytes inside the UN value are implicit
// VR little endian in each of them.
enum class Encoding { ExplicitLittle, ExplicitBig, Deflated };
enum class Form { Defined, Undefined, Nested };

// One file to build. The name becomes part of the test's name, so it may hold only letters, digits
// and underscores.
struct UnknownSequenceCase {
    const char* name;
    Encoding encoding;
    Form form;
};

// GoogleTest finds this through the argument's namespace and prints the case by name instead of
// dumping the struct's bytes.
void PrintTo(const UnknownSequenceCase& c, std::ostream* os) { *os << c.name; }

// (300C,0002) as UN, then (300E,0002) Approval Status, in the case's encoding.
ByteBuilder unknownSequenceFile(const UnknownSequenceCase& c) {
    const ByteBuilder elements = planItemElements(c.form == Form::Nested);
    ByteBuilder value;
    // In the undefined form neither the UN element nor its item states a length, so the end of the
    // value is found only by walking the items to the delimiters. The other forms state the exact
    // size.
    if (c.form == Form::Undefined) {
        value.itemUndefined(elements).sequenceDelimiter();
    } else {
        value.item(elements);
    }
    const std::uint32_t length =
        c.form == Form::Undefined ? kUndefinedLength : static_cast<std::uint32_t>(value.size());
    if (c.encoding == Encoding::ExplicitBig) {
        BigEndianBuilder big;
        // Only the tag, VR and length are written big endian; the value goes in unswapped. A
        // reader must therefore change both byte order and VR mode on entering the value, and
        // change back for the next element.
        big.header(0x300C, 0x0002, "UN", length).raw(value);
        big.element(0x300E, 0x0002, "CS", text("APPROVED"));
        return ByteBuilder().partTen(kExplicitBig).append(big.bytes);
    }
    ByteBuilder dataSet;
    dataSet.explicitLongHeader(0x300C, 0x0002, "UN", length).append(value);
    // The element after the sequence is there to show that reading resumed at the right byte and
    // in the file's own encoding.
    dataSet.explicitElement(0x300E, 0x0002, "CS", text("APPROVED"));
    if (c.encoding == Encoding::Deflated) {
        // Only the data set is compressed. The file meta information stays plain, because a reader
        // learns from it that the rest is deflated.
        return ByteBuilder().partTen(kDeflated).raw(deflate(dataSet));
    }
    return ByteBuilder().partTen(kExplicitLittle).append(dataSet);
}

// The ASSERT lines return from this helper only, not from the calling test, and they require it to
// return void. They guard the pointers and the item index used after them.
void expectPlanSequence(const DataSet& data, bool nested) {
    const DataElement* plans = data.find(Tag(0x300C, 0x0002));
    ASSERT_NE(plans, nullptr);
    EXPECT_EQ(plans->vr(), VR::SQ);
    EXPECT_EQ(plans->kind(), DataElement::Kind::Items);
    // The value is held as items and not as bytes, so the length is expected to be 0 even where
    // the file gave a defined length.
    EXPECT_EQ(plans->length(), 0u);
    ASSERT_EQ(plans->items().size(), 1u);
    const DataSet& item = plans->items()[0];
    EXPECT_EQ(item.text(Tag(0x0008, 0x1150)), kPlanClass);
    EXPECT_EQ(item.text(Tag(0x0008, 0x1155)), kPlanInstance);
    if (nested) {
        const DataElement* series = item.find(Tag(0x0008, 0x1115));
        ASSERT_NE(series, nullptr);
        ASSERT_EQ(series->items().size(), 1u);
        EXPECT_EQ(series->items()[0].text(Tag(0x0008, 0x1155)), "1.2.3.9");
    }
    EXPECT_EQ(bytesAt(data, Tag(0x300E, 0x0002)), "APPROVED");
}

class UnSequence : public ::testing::TestWithParam<std::tuple<ReaderKind, UnknownSequenceCase>> {};

TEST_P(UnSequence, IsReadAsImplicitLittleEndianItems) {
    const ReaderKind kind = std::get<0>(GetParam());
    const UnknownSequenceCase& c = std::get<1>(GetParam());
    ScratchFile file;
    const std::string& path = file.write(unknownSequenceFile(c));
    // A sequence carried as UN counts as valid input, so strict reading must not throw and lenient
    // reading must not record an issue. Both give the same tree.
    for (const bool lenient : {false, true}) {
        SCOPED_TRACE(lenient ? "lenient" : "strict");
        const Reading reading = readWith(kind, path, lenient);
        ASSERT_FALSE(reading.threw) << reading.message;
        EXPECT_TRUE(reading.issues.empty());
        expectPlanSequence(reading.tree(), c.form == Form::Nested);
    }
}

INSTANTIATE_TEST_SUITE_P(
    BothReaders, UnSequence,
    ::testing::Combine(::testing::ValuesIn(allReaderKinds()),
                       ::testing::Values(UnknownSequenceCase{"definedLength", Encoding::ExplicitLittle, Form::Defined},
                                         UnknownSequenceCase{"undefinedLength", Encoding::ExplicitLittle, Form::Undefined},
                                         UnknownSequenceCase{"nested", Encoding::ExplicitLittle, Form::Nested},
                                         UnknownSequenceCase{"bigEndian", Encoding::ExplicitBig, Form::Nested},
                                         UnknownSequenceCase{"bigEndianUndefined", Encoding::ExplicitBig, Form::Undefined},
                                         UnknownSequenceCase{"deflated", Encoding::Deflated, Form::Nested})),
    [](const ::testing::TestParamInfo<UnSequence::ParamType>& info) {
        // Joins the reader's name and the case's name. The pair has to be unique within the suite,
        // so a new case needs a name of its own.
        return std::string(readerName(std::get<0>(info.param))) + "_" + std::get<1>(info.param).name;
    });

// Values that do not parse as items: each stays a UN value, byte for byte.
struct NotItemsCase {
    const char* name;
    // A std::string rather than a C string, because the values contain NUL bytes.
    std::string value;
};

void PrintTo(const NotItemsCase& c, std::ostream* os) { *os << c.name; }

// The order of the returned list matters: the two UnSequenceNotItemsWritten tests take index 1,
// the item with stray bytes. Add new cases at the end or adjust those tests.
std::vector<NotItemsCase> notItemsCases() {
    const ByteBuilder elements = planItemElements(false);
    ByteBuilder whole;
    whole.item(elements);
    ByteBuilder truncated;
    // With N bytes of elements the header claims N + 8, so the item runs 8 bytes past the end of
    // the value.
    truncated.itemHeader(static_cast<std::uint32_t>(elements.size() + 8)).append(elements);
    ByteBuilder stray = whole;
    // The item before these bytes is well formed. Four bytes are too few for another item header,
    // which takes 8: a 4-byte tag and a 4-byte length.
    stray.raw({0x01, 0x02, 0x03, 0x04});
    ByteBuilder shortItem;  // every byte there, but the last element ends past its item
    shortItem.itemHeader(static_cast<std::uint32_t>(elements.size() - 2)).append(elements);
    ByteBuilder deep;  // an item whose element is an item header
    // The lengths agree, since the outer item claims 8 bytes and the inner header is exactly 8.
    // Only the item tag in an element's place makes this unreadable.
    deep.itemHeader(8).itemHeader(0);
    // The last value is the item tag alone, without its length. Its size of 4 is passed explicitly
    // because the literal contains a NUL, at which a plain conversion would stop after two bytes.
    return {
        {"itemLongerThanTheValue", truncated.str()},
        {"strayBytesAfterTheItem", stray.str()},
        {"elementLongerThanItsItem", shortItem.str()},
        {"elementsWithoutAnItem", elements.str()},
        {"itemTagWhereAnElementStands", deep.str()},
        {"halfAHeader", std::string("\xFE\xFF\x00\xE0", 4)},
    };
}

class UnSequenceNotItems : public ::testing::TestWithParam<std::tuple<ReaderKind, NotItemsCase>> {};

TEST_P(UnSequenceNotItems, StaysUnByteForByteWithoutAnIssue) {
    const ReaderKind kind = std::get<0>(GetParam());
    const NotItemsCase& c = std::get<1>(GetParam());
    ByteBuilder b = ByteBuilder().partTen(kExplicitLittle);
    // The length is defined, so the reader can step over the value to the next element even when
    // the content does not parse as items.
    b.explicitLongHeader(0x300C, 0x0002, "UN", static_cast<std::uint32_t>(c.value.size())).raw(c.value);
    b.explicitElement(0x300E, 0x0002, "CS", text("APPROVED"));
    ScratchFile file;
    const std::string& path = file.write(b);
    for (const bool lenient : {false, true}) {
        SCOPED_TRACE(lenient ? "lenient" : "strict");
        const Reading reading = readWith(kind, path, lenient);
        ASSERT_FALSE(reading.threw) << reading.message;
        EXPECT_TRUE(reading.issues.empty());
        const DataElement* plans = reading.tree().find(Tag(0x300C, 0x0002));
        ASSERT_NE(plans, nullptr);
        EXPECT_EQ(plans->vr(), VR::UN);
        EXPECT_EQ(plans->kind(), DataElement::Kind::Bytes);
        // No items may remain from an attempt to parse the value that failed partway, as with a
        // good first item followed by stray bytes.
        EXPECT_TRUE(plans->items().empty());
        std::string expected = c.value;
        // A value of odd size would be expected back with one NUL appended.
        if (expected.size() % 2 != 0) expected.push_back('\0');
        EXPECT_EQ(bytesOf(plans), expected);
        EXPECT_EQ(bytesAt(reading.tree(), Tag(0x300E, 0x0002)), "APPROVED");
    }
}

// Written back, such a value stays UN in explicit VR; implicit VR, where a
// reader would take it for items, is refused before anything is written.
TEST(UnSequenceNotItemsWritten, KeptInExplicitVRAndRefusedInImplicitVR) {
    // Index 1 is strayBytesAfterTheItem: a complete item with four bytes behind it.
    const std::string value = notItemsCases()[1].value;
    ByteBuilder b = ByteBuilder().partTen(kExplicitLittle);
    b.explicitLongHeader(0x300C, 0x0002, "UN", static_cast<std::uint32_t>(value.size())).raw(value);
    ScratchFile source = ScratchFile::named("source");
    const Reading reading = readWith(ReaderKind::Full, source.write(b), false);
    ASSERT_FALSE(reading.threw) << reading.message;

    kalep::FileWriter explicitWriter;
    explicitWriter.setImplicitVR(0);
    explicitWriter.setTransferSyntaxUid(kExplicitLittle);
    std::vector<std::uint8_t> written;
    explicitWriter.write(reading.data.get(), written);
    ScratchFile output = ScratchFile::named("explicit");
    const Reading back = readWith(ReaderKind::Full, output.write(written), false);
    ASSERT_FALSE(back.threw) << back.message;
    ASSERT_NE(back.data->search(0x300C, 0x0002), nullptr);
    EXPECT_EQ(back.data->search(0x300C, 0x0002)->getVR(), "UN");
    EXPECT_EQ(bytesOf(back.data->search(0x300C, 0x0002)), value);

    // Nothing is set on this writer, so the test relies on implicit VR being its default.
    kalep::FileWriter implicitWriter;
    // Recognisable content, so that the check at the end can tell whether the refused write
    // cleared or extended the caller's buffer.
    std::vector<std::uint8_t> untouched{1, 2, 3};
    try {
        implicitWriter.write(reading.data.get(), untouched);
        // Reached only if the write did not throw. ADD_FAILURE records the failure and lets the
        // test go on to the buffer check.
        ADD_FAILURE() << "an implicit-VR write of a UN value of a sequence tag succeeded";
    } catch (const kalep::Exception& error) {
        // The whole message is compared, including the tag in lower-case hex. It says that a
        // sequence tag whose value cannot be read as items cannot be written in implicit VR.
        EXPECT_EQ(error.getMessage(),
                  "FileWriter.write(): 項目として読めない値を持つシーケンスのタグは暗黙的VRで書き込めません (300c,0002)");
    }
    EXPECT_EQ(untouched, (std::vector<std::uint8_t>{1, 2, 3}));
}

// Through the core: writeMemory keeps such a value UN in explicit VR and
// refuses implicit VR (CannotEncode) without a byte.
TEST(UnSequenceNotItemsWritten, CoreKeepsItInExplicitVRAndRefusesImplicitVR) {
    const std::string value = notItemsCases()[1].value;
    ByteBuilder b = ByteBuilder().partTen(kExplicitLittle);
    b.explicitLongHeader(0x300C, 0x0002, "UN", static_cast<std::uint32_t>(value.size())).raw(value);
    // Kept in a local so that the pointer and size passed to readMemory refer to one string that
    // lives to the end of the test.
    const std::string bytes = b.str();
    const DataSet data = kalep::readMemory(bytes.data(), bytes.size());

    const DataSet back = kalep::readMemory(
        kalep::writeMemory(data, kalep::WriteOptions().transferSyntax(kalep::TransferSyntax::ExplicitVRLittleEndian)));
    ASSERT_NE(back.find(Tag(0x300C, 0x0002)), nullptr);
    EXPECT_EQ(back.find(Tag(0x300C, 0x0002))->vr(), VR::UN);
    EXPECT_EQ(bytesAt(back, Tag(0x300C, 0x0002)), value);

    try {
        kalep::writeMemory(data, kalep::WriteOptions().transferSyntax(kalep::TransferSyntax::ImplicitVRLittleEndian));
        ADD_FAILURE() << "an implicit-VR write of a UN value of a sequence tag succeeded";
    } catch (const kalep::Error& error) {
        EXPECT_EQ(error.errc(), kalep::Errc::CannotEncode) << error.what();
        // The error must also name the element at fault, so a caller can tell which one stopped
        // the write.
        EXPECT_EQ(error.tag(), Tag(0x300C, 0x0002)) << error.what();
    }
}

// ValuesIn copies the returned vector, so the temporary need not outlive this statement.
INSTANTIATE_TEST_SUITE_P(BothReaders, UnSequenceNotItems,
                         ::testing::Combine(::testing::ValuesIn(allReaderKinds()),
                                            ::testing::ValuesIn(notItemsCases())),
                         [](const ::testing::TestParamInfo<UnSequenceNotItems::ParamType>& info) {
                             return std::string(readerName(std::get<0>(info.param))) + "_" +
                                    std::get<1>(info.param).name;
                         });

// Only the reader kind varies here; each test builds its own files.
class UnValue : public ::testing::TestWithParam<ReaderKind> {};

// A tag the dictionary gives another VR keeps its bytes and reports that VR;
// in big endian its numbers are in the file's order, so they are swapped as
// the dictionary VR's numbers are.
TEST_P(UnValue, ReportsTheDictionaryVRWithTheBytesAsTheyWere) {
    ByteBuilder little = ByteBuilder().partTen(kExplicitLittle);
    little.explicitElement(0x0010, 0x0010, "UN", text("Doe^Jane"));
    little.explicitElement(0x0028, 0x0010, "UN", le16(512));
    // A lookup table longer than an on-demand read keeps in memory: it stays
    // in the file and is swapped when read.
    std::string table;
    std::string tableLittle;
    // 40000 entries of 2 bytes make 80000 bytes, above the 65536 an on-demand read keeps in
    // memory, and each index still fits in 16 bits. Entry 300 (0x012C) is 01 2C in the big endian
    // table and 2C 01 in the little endian one.
    for (std::uint32_t i = 0; i < 40000; ++i) {
        table += std::string{static_cast<char>(i >> 8), static_cast<char>(i & 0xFF)};
        tableLittle += le16(static_cast<std::uint16_t>(i));
    }
    little.explicitElement(0x0028, 0x1201, "UN", tableLittle);
    BigEndianBuilder big;
    big.element(0x0010, 0x0010, "UN", text("Doe^Jane"));
    // 512 in big endian, the counterpart of le16(512), which is 00 02. The size is explicit
    // because the second byte is NUL.
    big.element(0x0028, 0x0010, "UN", std::string("\x02\x00", 2));
    big.element(0x0028, 0x1201, "UN", table);
    const ByteBuilder bigFile = ByteBuilder().partTen(kExplicitBig).append(big.bytes);
    // The cast gives both pointers the same type. Without it the list would mix ByteBuilder* and
    // const ByteBuilder*, and its element type could not be deduced.
    for (const ByteBuilder* bytes : {static_cast<const ByteBuilder*>(&little), &bigFile}) {
        SCOPED_TRACE(bytes == &little ? "little endian" : "big endian");
        ScratchFile file = ScratchFile::named(bytes == &little ? "little" : "big");
        const Reading reading = readWith(GetParam(), file.write(*bytes), false);
        ASSERT_FALSE(reading.threw) << reading.message;
        const DataElement* name = reading.tree().find(Tag(0x0010, 0x0010));
        const DataElement* rows = reading.tree().find(Tag(0x0028, 0x0010));
        ASSERT_NE(name, nullptr);
        ASSERT_NE(rows, nullptr);
        EXPECT_EQ(name->vr(), VR::PN);
        EXPECT_EQ(bytesOf(name), "Doe^Jane");
        EXPECT_EQ(rows->vr(), VR::US);
        // The same expectation serves both files: numbers come back in little endian order
        // whatever the file used, while the name above is text and is never swapped.
        EXPECT_EQ(bytesOf(rows), le16(512));
        EXPECT_EQ(rows->number<std::uint16_t>(), 512);
        const DataElement* lookup = reading.tree().find(Tag(0x0028, 0x1201));
        ASSERT_NE(lookup, nullptr);
        EXPECT_EQ(lookup->vr(), VR::OW);
        EXPECT_EQ(lookup->length(), tableLittle.size());
        // Compared inside EXPECT_TRUE because EXPECT_EQ would print both 80000-byte strings on a
        // mismatch.
        EXPECT_TRUE(bytesOf(lookup) == tableLittle);
        // Past 64 KiB, an on-demand read leaves it in the file.
        const bool onDemand = GetParam() == ReaderKind::OnDemand || GetParam() == ReaderKind::CoreOnDemand;
        // Checked after bytesOf has read the value, so it also shows that reading the bytes does
        // not leave them loaded in the element.
        EXPECT_EQ(lookup->inMemory(), !onDemand);
    }
}

// The writer writes the sequence as SQ, its items in the output's encoding,
// and the written file reads back to the same items.
TEST_P(UnValue, SequenceIsWrittenAsSQ) {
    ScratchFile source = ScratchFile::named("source");
    const Reading reading =
        readWith(GetParam(), source.write(unknownSequenceFile({"nested", Encoding::ExplicitLittle, Form::Nested})),
                 false);
    ASSERT_FALSE(reading.threw) << reading.message;
    for (const int implicitVR : {1, 0}) {
        SCOPED_TRACE(implicitVR ? "implicit VR" : "explicit VR");
        std::vector<std::uint8_t> written;
        if (isCore(GetParam())) {
            // The core writer, then the core reader from memory.
            written = kalep::writeMemory(
                reading.tree(), kalep::WriteOptions().transferSyntax(implicitVR
                                                                         ? kalep::TransferSyntax::ImplicitVRLittleEndian
                                                                         : kalep::TransferSyntax::ExplicitVRLittleEndian));
        } else {
            kalep::FileWriter writer;
            writer.setImplicitVR(implicitVR);
            // The VR flag and the transfer syntax UID are set as a pair, so that the UID in the
            // file matches how its data set is encoded.
            writer.setTransferSyntaxUid(implicitVR ? kImplicitLittle : kExplicitLittle);
            writer.write(reading.data.get(), written);
        }
        // Implicit VR writes no VR into the stream, so the bytes can be checked for it only in
        // explicit VR; otherwise the read-back below has to suffice.
        if (!implicitVR) {
            // Tag (300C,0002) in little endian followed by its VR. The size of 6 is needed because
            // the fourth byte is NUL. Had the element been written as UN, this pattern would not
            // match.
            const std::string sqHeader("\x0C\x30\x02\x00SQ", 6);
            EXPECT_NE(std::search(written.begin(), written.end(), sqHeader.begin(), sqHeader.end()), written.end());
        }
        if (isCore(GetParam())) {
            expectPlanSequence(kalep::readMemory(written), true);
            continue;
        }
        ScratchFile output = ScratchFile::named("output");
        // The full reader is used here whichever classic reader loaded the source, so the varying
        // part is the tree handed to the writer.
        const Reading back = readWith(ReaderKind::Full, output.write(written), false);
        ASSERT_FALSE(back.threw) << back.message;
        expectPlanSequence(back.tree(), true);
    }
}

INSTANTIATE_TEST_SUITE_P(BothReaders, UnValue, ::testing::ValuesIn(allReaderKinds()),
                         [](const ::testing::TestParamInfo<ReaderKind>& info) { return readerName(info.param); });

}  // namespace
