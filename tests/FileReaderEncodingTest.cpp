// FileReader on the encodings that files from the field use: elements of
// unknown VR with undefined length (private sequences in implicit VR, UN in
// explicit VR), group 0002 inside items, bare explicit-VR data sets,
// explicit VR big endian and deflated data sets. Every fixture is built from
// bytes in the test; big-endian and deflated bytes with the helpers below.
// Each case is also read through the core readMemory / readFile, and checked
// through the core accessors; failures there have their Error code.

#include "BothReaders.h"
#include "ByteBuilder.h"
#include "EncodingBuilders.h"
#include "ScratchFile.h"
#include "TreeCompare.h"

#include "kalep/DicomData.h"
#include "kalep/Element.h"
#include "kalep/Exception.h"
#include "kalep/FileReader.h"
#include "kalep/OnDemandDicomData.h"
#include "kalep/OnDemandFileReader.h"
#include "kalep/Sequence.h"
#include "kalep/ValueStorage.h"
#include "kalep/core/Error.h"
#include "kalep/io/Read.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using namespace kalep_test;
using kalep::DicomData;
using kalep::ElementBase;
using kalep::SequenceBase;
using kalep::Tag;

namespace {

const char* const kUndefinedPlain =
    "FileReader.readElement(): シーケンスタグでも画像タグでもない要素に、暗黙的長さがセットされています";

std::string valueOf(const ElementBase* element) {
    if (element == nullptr) return "<missing>";
    std::string bytes(static_cast<std::size_t>(element->length()), '\0');
    element->getPart(&bytes[0], 0, element->length());
    return bytes;
}

// The element at a path of (group, element, item index) steps below data;
// the last step's item index is ignored.
struct Step {
    std::uint16_t group, element;
    unsigned item;
};

const ElementBase* find(const SequenceBase& data, const std::vector<Step>& path) {
    const SequenceBase* item = &data;
    const ElementBase* element = nullptr;
    for (std::size_t i = 0; i < path.size(); ++i) {
        element = item->search(path[i].group, path[i].element);
        if (element == nullptr) return nullptr;
        if (i + 1 < path.size()) {
            item = element->getSequence(path[i].item);
            if (item == nullptr) return nullptr;
        }
    }
    return element;
}

// The same path through the core accessors.
const kalep::DataElement* find(const kalep::DataSet& data, const std::vector<Step>& path) {
    const kalep::DataSet* item = &data;
    const kalep::DataElement* element = nullptr;
    for (std::size_t i = 0; i < path.size(); ++i) {
        element = item->find(Tag(path[i].group, path[i].element));
        if (element == nullptr) return nullptr;
        if (i + 1 < path.size()) {
            item = itemAt(*item, element->tag(), path[i].item);
            if (item == nullptr) return nullptr;
        }
    }
    return element;
}

std::string valueOf(const kalep::DataElement* element) { return bytesOf(element); }

kalep::DataSet coreRead(const ByteBuilder& bytes, const kalep::ReadOptions& options = kalep::ReadOptions()) {
    return kalep::readMemory(bytes.data(), bytes.size(), options);
}

// The code of the core Error a read from memory fails with, and its
// classic message; nullopt when the bytes read.
std::optional<kalep::Errc> coreError(const ByteBuilder& bytes, std::string* classicMessage = nullptr,
                                     const kalep::ReadOptions& options = kalep::ReadOptions()) {
    try {
        coreRead(bytes, options);
    } catch (const kalep::Error& e) {
        if (classicMessage != nullptr) *classicMessage = e.classicMessage();
        return e.errc();
    }
    return std::nullopt;
}

std::string readError(const ByteBuilder& bytes) {
    try {
        DicomData data;
        kalep::FileReader().read(&data, bytes.data(), bytes.size(), "fixture");
    } catch (const kalep::Exception& e) {
        return e.getMessage();
    }
    return "(read)";
}

ByteBuilder deflatedFile(const ByteBuilder& dataSet) {
    ByteBuilder b = ByteBuilder().partTen(kDeflated);
    b.raw(deflate(dataSet));
    return b;
}

// A data set with a text, a sequence and pixel data, in explicit VR little endian.
ByteBuilder sampleDataSet() {
    ByteBuilder item;
    item.explicitElement(0x0008, 0x1150, "UI", uid("1.2.840.10008.5.1.4.1.1.7"));
    item.explicitElement(0x0008, 0x1155, "UI", uid("1.2.3.4"));
    ByteBuilder b;
    b.explicitElement(0x0008, 0x0060, "CS", text("OT"));
    b.explicitSequenceUndefined(0x0008, 0x1115, ByteBuilder().itemUndefined(item));
    b.explicitElement(0x0010, 0x0010, "PN", text("Doe^Jane"));
    b.explicitElement(0x0028, 0x0010, "US", le16(4));
    b.explicitElement(0x7FE0, 0x0010, "OW", filled(32, '\x5A'));
    return b;
}

// ---------------------------------------------------------------------------
// Elements of unknown VR with undefined length are sequences whose items are
// implicit VR little endian.

struct UnknownSequenceCase {
    std::string name;
    ByteBuilder bytes;
    std::vector<Step> path;  // to an element inside the sequence
    std::string value;       // its value
    int items;               // items of the path's first element
    std::string vr = "SQ";   // the first element's VR
};

void PrintTo(const UnknownSequenceCase& c, std::ostream* os) { *os << c.name; }

std::vector<UnknownSequenceCase> unknownSequenceCases() {
    std::vector<UnknownSequenceCase> cases;
    ByteBuilder inner;
    inner.implicitElement(0x0009, 0x1011, "ABCD");
    inner.implicitElement(0x0010, 0x0020, text("ID-7"));
    const ByteBuilder tail = ByteBuilder().implicitElement(0x0020, 0x0010, text("S1"));
    {
        ByteBuilder b = ByteBuilder().partTen(kImplicitLittle);
        b.implicitSequenceUndefined(0x0009, 0x1010, ByteBuilder().item(inner).item(inner)).append(tail);
        cases.push_back({"ImplicitPrivateWithDefinedLengthItems", b, {{0x0009, 0x1010, 1}, {0x0009, 0x1011, 0}}, "ABCD", 2});
    }
    {
        ByteBuilder b = ByteBuilder().partTen(kImplicitLittle);
        b.implicitSequenceUndefined(0x0009, 0x1010, ByteBuilder().itemUndefined(inner)).append(tail);
        cases.push_back({"ImplicitPrivateWithUndefinedLengthItem", b, {{0x0009, 0x1010, 0}, {0x0010, 0x0020, 0}}, "ID-7", 1});
    }
    {
        ByteBuilder b = ByteBuilder().partTen(kImplicitLittle);
        b.implicitSequenceUndefined(0x0009, 0x1010, ByteBuilder()).append(tail);
        cases.push_back({"ImplicitPrivateWithoutItems", b, {{0x0009, 0x1010, 0}}, "", 0});
    }
    {
        // Inside an item of a known sequence, two private levels deep.
        ByteBuilder deep;
        deep.implicitSequenceUndefined(0x0009, 0x1020, ByteBuilder().itemUndefined(inner));
        ByteBuilder b = ByteBuilder().partTen(kImplicitLittle);
        b.implicitSequence(0x0008, 0x1115, ByteBuilder().item(ByteBuilder().implicitSequenceUndefined(
                                               0x0009, 0x1010, ByteBuilder().item(deep))));
        b.append(tail);
        cases.push_back({"ImplicitPrivateNestedTwoLevels",
                         b,
                         {{0x0008, 0x1115, 0}, {0x0009, 0x1010, 0}, {0x0009, 0x1020, 0}, {0x0009, 0x1011, 0}},
                         "ABCD",
                         1});
    }
    {
        // A bare implicit data set, as scanners store them.
        ByteBuilder b;
        b.implicitElement(0x0008, 0x0005, filled(130, 'A'));
        b.implicitSequenceUndefined(0x0009, 0x1010, ByteBuilder().item(inner)).append(tail);
        cases.push_back({"BareImplicitPrivate", b, {{0x0009, 0x1010, 0}, {0x0009, 0x1011, 0}}, "ABCD", 1});
    }
    {
        // UN in explicit VR: the items are implicit VR, known sequences
        // inside them included.
        ByteBuilder items;
        items.itemUndefined(ByteBuilder(inner).implicitSequenceUndefined(
            0x0040, 0xA730, ByteBuilder().item(ByteBuilder().implicitElement(0x0040, 0xA160, text("text"))))) ;
        ByteBuilder b = ByteBuilder().partTen(kExplicitLittle);
        b.explicitLongHeader(0x0009, 0x1010, "UN", kUndefinedLength).append(items).sequenceDelimiter();
        b.explicitElement(0x0020, 0x0010, "SH", text("S1"));
        cases.push_back({"ExplicitUNWithImplicitItems",
                         b,
                         {{0x0009, 0x1010, 0}, {0x0040, 0xA730, 0}, {0x0040, 0xA160, 0}},
                         "text",
                         1,
                         "UN"});
    }
    {
        // A known sequence written as UN by a writer that did not know it.
        ByteBuilder b = ByteBuilder().partTen(kExplicitLittle);
        b.explicitLongHeader(0x0008, 0x1115, "UN", kUndefinedLength).item(inner).itemUndefined(inner).sequenceDelimiter();
        b.explicitElement(0x0020, 0x0010, "SH", text("S1"));
        cases.push_back({"KnownSequenceAsExplicitUN", b, {{0x0008, 0x1115, 1}, {0x0009, 0x1011, 0}}, "ABCD", 2});
    }
    return cases;
}

class UnknownSequence : public ::testing::TestWithParam<UnknownSequenceCase> {};

TEST_P(UnknownSequence, IsReadAsASequenceOfImplicitItems) {
    const UnknownSequenceCase& c = GetParam();
    ScratchFile file(c.bytes);
    for (const ReaderKind kind : allReaderKinds()) {
        SCOPED_TRACE(readerName(kind));
        const Reading reading = readWith(kind, file.path(), false);
        ASSERT_FALSE(reading.threw) << reading.message;
        const kalep::DataSet& data = reading.tree();
        const kalep::DataElement* sequence = data.find(Tag(c.path[0].group, c.path[0].element));
        ASSERT_NE(sequence, nullptr);
        EXPECT_EQ(sequence->kind(), kalep::DataElement::Kind::Items);
        EXPECT_EQ(sequence->items().size(), static_cast<std::size_t>(c.items));
        // Read as a sequence, it is one (an explicit UN keeps its VR).
        EXPECT_EQ(kalep::codeOf(sequence->vr()), c.vr);
        if (c.path.size() > 1) {
            EXPECT_EQ(valueOf(find(data, c.path)), c.value);
        }
        // What follows the sequence is read in the data set's own encoding.
        EXPECT_EQ(bytesAt(data, Tag(0x0020, 0x0010)), "S1");
    }
    // From memory too.
    EXPECT_EQ(valueOf(find(coreRead(c.bytes), c.path)), c.path.size() > 1 ? c.value : std::string());
}

INSTANTIATE_TEST_SUITE_P(FileReader, UnknownSequence, ::testing::ValuesIn(unknownSequenceCases()),
                         [](const ::testing::TestParamInfo<UnknownSequenceCase>& info) { return info.param.name; });

TEST(FileReaderUnknownSequence, DictionaryKnownNonSequenceWithUndefinedLengthStillFails) {
    // The tags the tests call unknown are unknown to the dictionary.
    ASSERT_EQ(kalep::Element(0x0009, 0x1010).getVR(), "UN");
    struct Case {
        const char* name;
        ByteBuilder bytes;
    };
    const Case cases[] = {
        {"implicit PN", ByteBuilder().partTen(kImplicitLittle).implicitHeader(0x0010, 0x0010, kUndefinedLength)
                            .itemHeader(0).sequenceDelimiter()},
        {"explicit OB on a private tag", ByteBuilder().partTen(kExplicitLittle)
                                             .explicitLongHeader(0x0009, 0x1010, "OB", kUndefinedLength)
                                             .itemHeader(0).sequenceDelimiter()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(readError(c.bytes).rfind(kUndefinedPlain, 0), 0u) << readError(c.bytes);
        EXPECT_EQ(coreError(c.bytes), kalep::Errc::Malformed);
    }
}

// ---------------------------------------------------------------------------
// VRs: an explicit header's VR is kept where the dictionary does not decide
// alone; implicit data has them chosen from the data set.

TEST(FileReaderVR, KeptFromExplicitHeadersAndChosenForImplicitData) {
    ByteBuilder unItem;
    unItem.implicitElement(0x0011, 0x0010, text("MAKER"));
    ByteBuilder explicitFile = ByteBuilder().partTen(kExplicitLittle);
    explicitFile.explicitElement(0x0009, 0x1001, "DS", text("1.5"));
    explicitFile.explicitLongHeader(0x0009, 0x1010, "UN", kUndefinedLength).item(unItem).sequenceDelimiter();
    explicitFile.explicitElement(0x0010, 0x0010, "LO", text("Doe"));  // the dictionary decides: PN
    explicitFile.explicitElement(0x0028, 0x0106, "SS", le16(0xFFFF));
    explicitFile.explicitElement(0x7FE0, 0x0010, "OW", filled(4));

    ByteBuilder implicitFile = ByteBuilder().partTen(kImplicitLittle);
    implicitFile.implicitElement(0x0009, 0x0010, text("MAKER"));
    implicitFile.implicitElement(0x0028, 0x0100, le16(16));
    implicitFile.implicitElement(0x0028, 0x0103, le16(1));
    implicitFile.implicitElement(0x0028, 0x0106, le16(0xFFFF));
    implicitFile.implicitElement(0x7FE0, 0x0010, filled(4));

    struct Case {
        const ByteBuilder& bytes;
        std::vector<Step> path;
        const char* vr;
    };
    const Case cases[] = {
        {explicitFile, {{0x0009, 0x1001, 0}}, "DS"},
        {explicitFile, {{0x0009, 0x1010, 0}, {0x0011, 0x0010, 0}}, "LO"},
        {explicitFile, {{0x0010, 0x0010, 0}}, "PN"},
        {explicitFile, {{0x0028, 0x0106, 0}}, "SS"},
        {explicitFile, {{0x7FE0, 0x0010, 0}}, "OW"},
        {implicitFile, {{0x0009, 0x0010, 0}}, "LO"},
        {implicitFile, {{0x0028, 0x0106, 0}}, "SS"},
        {implicitFile, {{0x7FE0, 0x0010, 0}}, "OW"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(kalep::formatString("%s (%04x,%04x)", &c.bytes == &explicitFile ? "explicit" : "implicit",
                                         c.path.back().group, c.path.back().element));
        DicomData data;
        kalep::FileReader().read(&data, c.bytes.data(), c.bytes.size(), "vr");
        const ElementBase* element = find(data, c.path);
        ASSERT_NE(element, nullptr);
        EXPECT_EQ(element->getVR(), c.vr);
        const kalep::DataSet core = coreRead(c.bytes);
        const kalep::DataElement* coreElement = find(core, c.path);
        ASSERT_NE(coreElement, nullptr);
        EXPECT_EQ(kalep::codeOf(coreElement->vr()), c.vr);
    }
}

// ---------------------------------------------------------------------------
// Group FFFE frames items: a delimiter where an element stands is passed
// over, an item tag there is refused.

TEST(FileReaderStrayDelimiters, ArePassedOverWhereverAnElementStands) {
    const ByteBuilder strays = ByteBuilder().itemDelimiter().sequenceDelimiter();
    ByteBuilder inItem;
    inItem.explicitElement(0x0008, 0x1150, "UI", uid("1.2")).append(strays);
    const ByteBuilder cases[] = {
        ByteBuilder().partTen(kExplicitLittle).explicitElement(0x0008, 0x0060, "CS", text("OT")).append(strays)
            .explicitElement(0x0010, 0x0010, "PN", text("Doe")),
        ByteBuilder().partTen(kImplicitLittle).implicitElement(0x0008, 0x0060, text("OT")).append(strays)
            .implicitElement(0x0010, 0x0010, text("Doe")),
        ByteBuilder().partTen(kExplicitLittle).explicitElement(0x0008, 0x0060, "CS", text("OT"))
            .explicitSequence(0x0008, 0x1115, ByteBuilder().item(inItem))
            .explicitElement(0x0010, 0x0010, "PN", text("Doe")),
        ByteBuilder().partTen(kExplicitLittle).explicitElement(0x0008, 0x0060, "CS", text("OT"))
            .explicitSequenceUndefined(0x0008, 0x1115,
                                       ByteBuilder().itemUndefined(ByteBuilder().sequenceDelimiter().append(inItem)))
            .explicitElement(0x0010, 0x0010, "PN", text("Doe")),
    };
    for (const ByteBuilder& bytes : cases) {
        SCOPED_TRACE(&bytes - cases);
        DicomData data;
        kalep::FileReader().read(&data, bytes.data(), bytes.size(), "strays");
        EXPECT_EQ(data.search(0xFFFE, 0xE00D), nullptr);
        EXPECT_EQ(data.search(0xFFFE, 0xE0DD), nullptr);
        EXPECT_EQ(valueOf(data.search(0x0010, 0x0010)), "Doe ");
        if (const ElementBase* sequence = data.search(0x0008, 0x1115)) {
            ASSERT_EQ(sequence->getSequenceCount(), 1);
            const SequenceBase& item = *sequence->getSequence(0);
            EXPECT_EQ(item.getElementCount(), 1);
            EXPECT_EQ(valueOf(item.search(0x0008, 0x1150)), uid("1.2"));
        } else {
            EXPECT_EQ(data.getElementCount(), 2);
        }
        const kalep::DataSet core = coreRead(bytes);
        EXPECT_FALSE(core.contains(Tag(0xFFFE, 0xE00D)));
        EXPECT_FALSE(core.contains(Tag(0xFFFE, 0xE0DD)));
        EXPECT_EQ(bytesAt(core, Tag(0x0010, 0x0010)), "Doe ");
        if (const kalep::DataSet* item = itemAt(core, Tag(0x0008, 0x1115), 0)) {
            EXPECT_EQ(core.find(Tag(0x0008, 0x1115))->items().size(), 1u);
            EXPECT_EQ(item->size(), 1u);
            EXPECT_EQ(item->text(Tag(0x0008, 0x1150)), "1.2");
        } else {
            EXPECT_EQ(core.size(), 2u);
        }
    }
}

TEST(FileReaderStrayDelimiters, AnItemTagWhereAnElementStandsIsRefused) {
    ByteBuilder b = ByteBuilder().partTen(kImplicitLittle).implicitElement(0x0008, 0x0060, text("OT"));
    b.itemHeader(4).raw("ABCD");
    const std::string message = readError(b);
    EXPECT_EQ(message.rfind("FileReader.readElement(): 要素の位置に項目のタグがあります ( \"fixture\" タグ(fffe,e000)付近", 0),
              0u)
        << message;
    std::string classic;
    EXPECT_EQ(coreError(b, &classic), kalep::Errc::Malformed);
    EXPECT_EQ(classic.rfind("FileReader.readElement(): 要素の位置に項目のタグがあります", 0), 0u) << classic;
}

// ---------------------------------------------------------------------------
// Group 0002 inside an item is an ordinary element of the item.

TEST(FileReaderNestedMeta, NestedTransferSyntaxNeitherSwitchesNorIsRoutedInEitherEncoding) {
    struct Case {
        const char* name;
        ByteBuilder bytes;
        kalep::EncodingMode mode;
        const char* syntax;
    };
    ByteBuilder explicitItem;
    explicitItem.explicitElement(0x0002, 0x0002, "UI", uid("1.2.3.9"));
    explicitItem.explicitElement(0x0002, 0x0010, "UI", uid(kImplicitLittle));
    explicitItem.explicitElement(0x0008, 0x1155, "UI", uid("1.2.3.4"));
    ByteBuilder implicitItem;
    implicitItem.implicitElement(0x0002, 0x0002, uid("1.2.3.9"));
    implicitItem.implicitElement(0x0002, 0x0010, uid(kExplicitLittle));
    implicitItem.implicitElement(0x0008, 0x1155, uid("1.2.3.4"));
    const Case cases[] = {
        {"explicit", ByteBuilder().partTen(kExplicitLittle)
                         .explicitSequence(0x0008, 0x1115, ByteBuilder().item(explicitItem))
                         .explicitElement(0x0010, 0x0010, "PN", text("Doe")),
         kalep::ExplicitVR, kExplicitLittle},
        {"implicit", ByteBuilder().partTen(kImplicitLittle)
                         .implicitSequenceUndefined(0x0008, 0x1115, ByteBuilder().itemUndefined(implicitItem))
                         .implicitElement(0x0010, 0x0010, text("Doe")),
         kalep::ImplicitAfterMeta, kImplicitLittle},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kalep::FileReader reader;
        DicomData data;
        reader.read(&data, c.bytes.data(), c.bytes.size(), c.name);
        EXPECT_EQ(reader.getMode(), c.mode);
        EXPECT_EQ(data.getTransferSyntaxUid(), c.syntax);
        EXPECT_EQ(data.getMediaStorageSopClassUid(), "1.2.840.10008.5.1.4.1.1.7");
        const SequenceBase* item = data.search(0x0008, 0x1115)->getSequence(0);
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->getElementCount(), 3);
        EXPECT_EQ(valueOf(item->search(0x0002, 0x0002)), uid("1.2.3.9"));
        EXPECT_EQ(valueOf(item->search(0x0008, 0x1155)), uid("1.2.3.4"));
        EXPECT_EQ(valueOf(data.search(0x0010, 0x0010)), "Doe ");

        const kalep::DicomDataRead core = kalep::readDicomData(c.bytes.data(), c.bytes.size());
        EXPECT_EQ(core.explicitVR, c.mode == kalep::ExplicitVR);
        const kalep::DataSet coreData = coreRead(c.bytes);
        EXPECT_EQ(coreData.meta().transferSyntaxUid, c.syntax);
        EXPECT_EQ(coreData.meta().mediaStorageSopClassUid, "1.2.840.10008.5.1.4.1.1.7");
        const kalep::DataSet* coreItem = itemAt(coreData, Tag(0x0008, 0x1115), 0);
        ASSERT_NE(coreItem, nullptr);
        EXPECT_EQ(coreItem->size(), 3u);
        EXPECT_EQ(bytesAt(*coreItem, Tag(0x0002, 0x0002)), uid("1.2.3.9"));
        EXPECT_EQ(bytesAt(*coreItem, Tag(0x0008, 0x1155)), uid("1.2.3.4"));
        EXPECT_EQ(bytesAt(coreData, Tag(0x0010, 0x0010)), "Doe ");
    }
}

// A group 0002 element at the top level after the data set began (behind a
// meta group) is an ordinary element in the data set's encoding: it neither
// switches the encoding nor replaces the meta values, and implicit data is
// still resolved as implicit (the private creator comes out LO).
TEST(FileReaderNestedMeta, LateTopLevelTransferSyntaxIsAnOrdinaryElementInEitherEncoding) {
    struct Case {
        const char* name;
        ByteBuilder bytes;
        kalep::EncodingMode mode;
        const char* syntax;
        const char* lateSyntax;
    };
    const Case cases[] = {
        {"implicit", ByteBuilder().partTen(kImplicitLittle)
                         .implicitElement(0x0009, 0x0010, text("KALEP TEST"))
                         .implicitElement(0x0002, 0x0010, uid(kExplicitLittle))
                         .implicitElement(0x0010, 0x0010, text("Doe")),
         kalep::ImplicitAfterMeta, kImplicitLittle, kExplicitLittle},
        {"explicit", ByteBuilder().partTen(kExplicitLittle)
                         .explicitElement(0x0009, 0x0010, "LO", text("KALEP TEST"))
                         .explicitElement(0x0002, 0x0010, "UI", uid(kImplicitLittle))
                         .explicitElement(0x0010, 0x0010, "PN", text("Doe")),
         kalep::ExplicitVR, kExplicitLittle, kImplicitLittle},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kalep::FileReader reader;
        DicomData data;
        reader.read(&data, c.bytes.data(), c.bytes.size(), c.name);
        EXPECT_EQ(reader.getMode(), c.mode);
        EXPECT_EQ(data.getTransferSyntaxUid(), c.syntax);
        EXPECT_EQ(valueOf(data.search(0x0002, 0x0010)), uid(c.lateSyntax));
        EXPECT_EQ(valueOf(data.search(0x0010, 0x0010)), "Doe ");
        ASSERT_NE(data.search(0x0009, 0x0010), nullptr);
        EXPECT_EQ(data.search(0x0009, 0x0010)->getVR(), "LO");

        const kalep::DataSet core = coreRead(c.bytes);
        EXPECT_EQ(core.meta().transferSyntaxUid, c.syntax);
        EXPECT_EQ(bytesAt(core, Tag(0x0002, 0x0010)), uid(c.lateSyntax));
        EXPECT_EQ(bytesAt(core, Tag(0x0010, 0x0010)), "Doe ");
        ASSERT_NE(core.find(Tag(0x0009, 0x0010)), nullptr);
        EXPECT_EQ(core.find(Tag(0x0009, 0x0010))->vr(), kalep::VR::LO);
    }
}

// ---------------------------------------------------------------------------
// Bare data sets: the first header tells explicit from implicit VR.

TEST(FileReaderBareDataSet, ExplicitVRIsRecognisedFromTheFirstHeader) {
    ByteBuilder b;
    b.explicitElement(0x0002, 0x0010, "UI", uid(kImplicitLittle));  // never switches a bare data set
    b.explicitElement(0x0008, 0x0005, "CS", text("ISO_IR 100"));
    b.explicitElement(0x0008, 0x0016, "UI", uid("1.2.840.10008.5.1.4.1.1.7"));
    b.explicitSequence(0x0008, 0x1115, ByteBuilder().item(ByteBuilder().explicitElement(0x0008, 0x1155, "UI", uid("1.2.3"))));
    b.explicitElement(0x0010, 0x0010, "PN", text("Doe^Jane"));
    b.explicitElement(0x0010, 0x1010, "AS", text("042Y"));
    b.explicitElement(0x7FE0, 0x0010, "OW", filled(100, '\x11'));
    kalep::FileReader reader;
    DicomData data;
    reader.read(&data, b.data(), b.size(), "bare");
    EXPECT_EQ(reader.getMode(), kalep::ExplicitNoPreamble);
    EXPECT_EQ(data.getTransferSyntaxUid(), kImplicitLittle);
    EXPECT_EQ(data.getElementCount(), 6);
    EXPECT_EQ(valueOf(data.search(0x0010, 0x0010)), "Doe^Jane");
    EXPECT_EQ(valueOf(find(data, {{0x0008, 0x1115, 0}, {0x0008, 0x1155, 0}})), uid("1.2.3"));
    EXPECT_EQ(valueOf(data.search(0x7FE0, 0x0010)), filled(100, '\x11'));

    const kalep::DicomDataRead read = kalep::readDicomData(b.data(), b.size());
    EXPECT_TRUE(read.explicitVR);
    EXPECT_FALSE(read.preamble);
    const kalep::DataSet core = coreRead(b);
    EXPECT_EQ(core.meta().transferSyntaxUid, kImplicitLittle);
    EXPECT_EQ(core.size(), 6u);
    EXPECT_EQ(core.text(Tag(0x0010, 0x0010)), "Doe^Jane");
    EXPECT_EQ(valueOf(find(core, {{0x0008, 0x1115, 0}, {0x0008, 0x1155, 0}})), uid("1.2.3"));
    EXPECT_EQ(bytesAt(core, Tag(0x7FE0, 0x0010)), filled(100, '\x11'));
}

TEST(FileReaderBareDataSet, WithoutAVRCodeAtBytesFourAndFiveItIsImplicit) {
    // Upper-case letters that are no VR code ("QQ"), and lower-case ones
    // that spell one ("cs"), are length bytes of an implicit header.
    for (const char* letters : {"QQ", "cs"}) {
        SCOPED_TRACE(letters);
        const std::uint32_t length = static_cast<std::uint8_t>(letters[0]) | (static_cast<std::uint8_t>(letters[1]) << 8);
        ByteBuilder b;
        b.implicitElement(0x0009, 0x1001, filled(length, 'v'));
        b.implicitElement(0x0010, 0x0010, text("Doe"));
        kalep::FileReader reader;
        DicomData data;
        reader.read(&data, b.data(), b.size(), "bare");
        EXPECT_EQ(reader.getMode(), kalep::ImplicitNoPreamble);
        EXPECT_EQ(valueOf(data.search(0x0010, 0x0010)), "Doe ");
        const kalep::DicomDataRead read = kalep::readDicomData(b.data(), b.size());
        EXPECT_FALSE(read.explicitVR);
        EXPECT_FALSE(read.preamble);
        const kalep::DataSet core = coreRead(b);
        EXPECT_EQ(bytesAt(core, Tag(0x0010, 0x0010)), "Doe ");
        // The builder pads the odd length to an even one.
        EXPECT_EQ(core.find(Tag(0x0009, 0x1001))->length(), (length + 1u) & ~1u);
        EXPECT_EQ(bytesAt(core, Tag(0x0009, 0x1001)), valueOf(data.search(0x0009, 0x1001)));
    }
}

// ---------------------------------------------------------------------------
// Explicit VR big endian: numbers are swapped into little endian by the size
// the VR gives them; everything else is kept as it is.

TEST(FileReaderBigEndian, ValuesAreSwappedByTheirVRsNumberSize) {
    struct Case {
        const char* vr;
        std::string file;    // as in the big-endian file
        std::string memory;  // as kalep keeps it
    };
    const Case cases[] = {
        {"US", hexBytes({0x00, 0x01, 0x12, 0x34}), hexBytes({0x01, 0x00, 0x34, 0x12})},
        {"SS", hexBytes({0xFF, 0xFE}), hexBytes({0xFE, 0xFF})},
        {"AT", hexBytes({0x00, 0x28, 0x00, 0x10}), hexBytes({0x28, 0x00, 0x10, 0x00})},
        {"OW", hexBytes({0x01, 0x02, 0x03, 0x04}), hexBytes({0x02, 0x01, 0x04, 0x03})},
        {"UL", hexBytes({0x01, 0x02, 0x03, 0x04}), hexBytes({0x04, 0x03, 0x02, 0x01})},
        {"SL", hexBytes({0x80, 0, 0, 1, 0, 0, 0, 2}), hexBytes({1, 0, 0, 0x80, 2, 0, 0, 0})},
        {"FL", hexBytes({0x3F, 0x80, 0x00, 0x00}), hexBytes({0x00, 0x00, 0x80, 0x3F})},
        {"OF", hexBytes({0x3F, 0x80, 0x00, 0x00}), hexBytes({0x00, 0x00, 0x80, 0x3F})},
        {"OL", hexBytes({1, 2, 3, 4}), hexBytes({4, 3, 2, 1})},
        {"FD", hexBytes({0x3F, 0xF0, 0, 0, 0, 0, 0, 0}), hexBytes({0, 0, 0, 0, 0, 0, 0xF0, 0x3F})},
        {"OD", hexBytes({1, 2, 3, 4, 5, 6, 7, 8}), hexBytes({8, 7, 6, 5, 4, 3, 2, 1})},
        {"OV", hexBytes({1, 2, 3, 4, 5, 6, 7, 8}), hexBytes({8, 7, 6, 5, 4, 3, 2, 1})},
        {"SV", hexBytes({1, 2, 3, 4, 5, 6, 7, 8}), hexBytes({8, 7, 6, 5, 4, 3, 2, 1})},
        {"UV", hexBytes({1, 2, 3, 4, 5, 6, 7, 8}), hexBytes({8, 7, 6, 5, 4, 3, 2, 1})},
        {"OB", hexBytes({1, 2, 3, 4}), hexBytes({1, 2, 3, 4})},
        {"UN", hexBytes({1, 2, 3, 4}), hexBytes({1, 2, 3, 4})},
        {"LO", "AB12", "AB12"},
        {"DS", "1.5 ", "1.5 "},
    };
    BigEndianBuilder b;
    b.raw(ByteBuilder().partTen(kExplicitBig));
    std::uint16_t element = 0x1001;
    for (const Case& c : cases) b.element(0x0009, element++, c.vr, c.file);
    kalep::FileReader reader;
    DicomData data;
    reader.read(&data, b.bytes.data(), b.bytes.size(), "big endian");
    EXPECT_TRUE(reader.isBigEndian());
    element = 0x1001;
    for (const Case& c : cases) {
        EXPECT_EQ(valueOf(data.search(0x0009, element++)), c.memory) << c.vr;
    }
    const ByteBuilder file(b.bytes);
    const kalep::DicomDataRead read = kalep::readDicomData(file.data(), file.size());
    EXPECT_TRUE(read.bigEndian);
    const kalep::DataSet core = coreRead(file);
    element = 0x1001;
    for (const Case& c : cases) {
        const kalep::DataElement* value = core.find(Tag(0x0009, element++));
        ASSERT_NE(value, nullptr) << c.vr;
        EXPECT_EQ(kalep::codeOf(value->vr()), c.vr);
        EXPECT_EQ(valueOf(value), c.memory) << c.vr;
    }
    // The typed reading sees the swapped numbers.
    EXPECT_EQ(core.numbers<std::uint16_t>(Tag(0x0009, 0x1001)), (std::vector<std::uint16_t>{1, 0x1234}));
    EXPECT_EQ(core.number<double>(Tag(0x0009, 0x100A)), 1.0);
}

TEST(FileReaderBigEndian, ItemsDelimitersAndUNSequencesInBothModes) {
    BigEndianBuilder item;
    item.element(0x0008, 0x1150, "UI", uid("1.2.3"));
    item.element(0x0028, 0x0010, "US", hexBytes({0x01, 0x00}));
    // A UN sequence of undefined length holds implicit VR little endian items.
    const ByteBuilder unItems = ByteBuilder().item(ByteBuilder().implicitElement(0x0028, 0x0011, le16(0x0102)));

    BigEndianBuilder b;
    b.raw(ByteBuilder().partTen(kExplicitBig));
    b.header(0x0008, 0x1115, "SQ", kUndefinedLength).item(kUndefinedLength).raw(item.bytes).itemDelimiter();
    b.item(static_cast<std::uint32_t>(item.bytes.size())).raw(item.bytes).sequenceDelimiter();
    b.header(0x0009, 0x1010, "UN", kUndefinedLength).raw(unItems).raw(ByteBuilder().sequenceDelimiter());
    b.element(0x0010, 0x0010, "PN", text("Doe"));
    b.element(0x7FE0, 0x0010, "OW", hexBytes({0xAB, 0xCD, 0x12, 0x34}));

    ScratchFile file(b.bytes);
    DicomData full;
    kalep::FileReader().open(&full, file.c_str());
    kalep::OnDemandDicomData onDemand;
    kalep::OnDemandFileReader().open(onDemand, file.c_str());
    for (const SequenceBase* data : {static_cast<const SequenceBase*>(&full), static_cast<const SequenceBase*>(&onDemand)}) {
        EXPECT_EQ(data->search(0x0008, 0x1115)->getSequenceCount(), 2);
        EXPECT_EQ(valueOf(find(*data, {{0x0008, 0x1115, 1}, {0x0028, 0x0010, 0}})), hexBytes({0x00, 0x01}));
        EXPECT_EQ(valueOf(find(*data, {{0x0009, 0x1010, 0}, {0x0028, 0x0011, 0}})), le16(0x0102));
        EXPECT_EQ(valueOf(data->search(0x0010, 0x0010)), "Doe ");
        EXPECT_EQ(valueOf(data->search(0x7FE0, 0x0010)), hexBytes({0xCD, 0xAB, 0x34, 0x12}));
    }
    // On demand the pixel bytes stay in the file and are swapped as they are read.
    EXPECT_FALSE(onDemand.search(0x7FE0, 0x0010)->getValue().isInMemory());
    EXPECT_TRUE(compareTrees(full, onDemand).empty()) << compareTrees(full, onDemand);

    for (const ReaderKind kind : {ReaderKind::Core, ReaderKind::CoreOnDemand}) {
        SCOPED_TRACE(readerName(kind));
        const Reading reading = readWith(kind, file.path(), false);
        ASSERT_FALSE(reading.threw) << reading.message;
        const kalep::DataSet& data = reading.tree();
        ASSERT_NE(data.find(Tag(0x0008, 0x1115)), nullptr);
        EXPECT_EQ(data.find(Tag(0x0008, 0x1115))->items().size(), 2u);
        EXPECT_EQ(valueOf(find(data, {{0x0008, 0x1115, 1}, {0x0028, 0x0010, 0}})), hexBytes({0x00, 0x01}));
        EXPECT_EQ(valueOf(find(data, {{0x0009, 0x1010, 0}, {0x0028, 0x0011, 0}})), le16(0x0102));
        EXPECT_EQ(bytesAt(data, Tag(0x0010, 0x0010)), "Doe ");
        EXPECT_EQ(bytesAt(data, Tag(0x7FE0, 0x0010)), hexBytes({0xCD, 0xAB, 0x34, 0x12}));
        EXPECT_EQ(data.find(Tag(0x7FE0, 0x0010))->inMemory(), kind == ReaderKind::Core);
        EXPECT_EQ(coreDifference(full, data), "");
    }
}

TEST(FileReaderBigEndian, EncapsulatedPixelDataIsRefused) {
    BigEndianBuilder b;
    b.raw(ByteBuilder().partTen(kExplicitBig));
    b.element(0x0010, 0x0010, "PN", text("Doe"));
    b.header(0x7FE0, 0x0010, "OB", kUndefinedLength).item(0).item(4).raw("\xFF\xD8\xFF\xD9").sequenceDelimiter();
    const std::string message = readError(b.bytes);
    EXPECT_EQ(message.rfind("FileReader.readElement(): ビッグエンディアンの転送構文にカプセル化された画像データがあります", 0), 0u)
        << message;
    EXPECT_NE(message.find("タグ(7fe0,0010)"), std::string::npos) << message;
    const ByteBuilder file(b.bytes);
    std::string classic;
    const std::optional<kalep::Errc> code = coreError(file, &classic);
    EXPECT_TRUE(code == kalep::Errc::Malformed || code == kalep::Errc::UnsupportedTransferSyntax);
    EXPECT_EQ(classic.rfind("FileReader.readElement(): ビッグエンディアンの転送構文にカプセル化された画像データがあります", 0), 0u)
        << classic;
}

// ---------------------------------------------------------------------------
// Deflated explicit VR little endian.

TEST(FileReaderDeflate, ReadsAsTheSameDataSetUndeflatedInBothModes) {
    const ByteBuilder plain = sampleDataSet();
    ByteBuilder reference = ByteBuilder().partTen(kExplicitLittle).append(plain);
    DicomData expected;
    kalep::FileReader().read(&expected, reference.data(), reference.size(), "reference");

    // DCMTK pads an odd-length stream with one byte; it is not part of it.
    for (const bool padded : {false, true}) {
        SCOPED_TRACE(padded ? "padded" : "unpadded");
        ByteBuilder deflated = deflatedFile(plain);
        if (padded) deflated.u8(0);
        ScratchFile file(deflated);
        DicomData full;
        kalep::FileReader().open(&full, file.c_str());
        EXPECT_TRUE(compareTrees(expected, full).empty()) << compareTrees(expected, full);
        EXPECT_EQ(full.getTransferSyntaxUid(), kDeflated);

        kalep::OnDemandDicomData onDemand;
        kalep::OnDemandFileReader().open(onDemand, file.c_str());
        EXPECT_TRUE(compareTrees(expected, onDemand).empty()) << compareTrees(expected, onDemand);
        EXPECT_TRUE(onDemand.search(0x7FE0, 0x0010)->getValue().isInMemory());

        // Through the core, from the file (even leaving values there: an
        // inflated data set has none in the file) and from memory.
        for (const ReaderKind kind : {ReaderKind::Core, ReaderKind::CoreOnDemand}) {
            SCOPED_TRACE(readerName(kind));
            const Reading reading = readWith(kind, file.path(), false);
            ASSERT_FALSE(reading.threw) << reading.message;
            EXPECT_EQ(reading.tree().meta().transferSyntaxUid, kDeflated);
            EXPECT_TRUE(reading.tree().find(Tag(0x7FE0, 0x0010))->inMemory());
            kalep::DataSet same = reading.tree();
            same.meta().transferSyntaxUid = kExplicitLittle;
            EXPECT_EQ(coreDifference(expected, same), "");
        }
        kalep::DataSet fromMemory = coreRead(deflated);
        fromMemory.meta().transferSyntaxUid = kExplicitLittle;
        EXPECT_EQ(coreDifference(expected, fromMemory), "");
    }
}

TEST(FileReaderDeflate, DamagedStreamsFailClearly) {
    const std::string stream = deflate(sampleDataSet());
    const std::size_t start = ByteBuilder().partTen(kDeflated).size();
    struct Case {
        const char* name;
        ByteBuilder bytes;
        const char* message;
        kalep::Errc code;
    };
    const Case cases[] = {
        {"truncated", ByteBuilder().partTen(kDeflated).raw(stream.substr(0, stream.size() / 2)),
         "FileReader.readDataSet(): deflate で圧縮されたデータセットが途中で終わっています", kalep::Errc::Truncated},
        {"nothing after the meta group but one byte", ByteBuilder().partTen(kDeflated).u8(0x00),
         "FileReader.readDataSet(): deflate で圧縮されたデータセットが途中で終わっています", kalep::Errc::Truncated},
        // Block type 3 does not exist.
        {"corrupt", ByteBuilder().partTen(kDeflated).raw(filled(64, '\xFF')),
         "FileReader.readDataSet(): deflate で圧縮されたデータセットが壊れています", kalep::Errc::Malformed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string message = readError(c.bytes);
        EXPECT_EQ(message.rfind(c.message, 0), 0u) << message;
        EXPECT_NE(message.find("\"fixture\""), std::string::npos) << message;
        std::string classic;
        EXPECT_EQ(coreError(c.bytes, &classic), c.code);
        EXPECT_EQ(classic.rfind(c.message, 0), 0u) << classic;
    }
    // Positions inside the inflated data set count from where it begins:
    // an element that runs past the end names its place in the inflated bytes.
    ByteBuilder plain = sampleDataSet();
    plain.explicitShortHeader(0x7FE1, 0x0010, "LO", 8).raw("ab");
    const std::string message = readError(deflatedFile(plain));
    const std::string position = kalep::formatString("ファイル位置 %zuByte目", start + plain.size());
    EXPECT_NE(message.find(position), std::string::npos) << message;
    try {
        coreRead(deflatedFile(plain));
        ADD_FAILURE() << "the element past the end was read";
    } catch (const kalep::Error& e) {
        EXPECT_EQ(e.errc(), kalep::Errc::Truncated) << e.what();
        EXPECT_EQ(e.offset(), start + plain.size()) << e.what();
    }
}

TEST(FileReaderDeflate, AStreamInflatingBeyondTheLimitStops) {
    // 16 MiB of zeros deflate to about 16 KiB.
    ByteBuilder plain;
    plain.explicitLongHeader(0x7FE0, 0x0010, "OB", 16u << 20).zeros(16u << 20);
    const ByteBuilder bomb = deflatedFile(plain);
    ASSERT_LT(bomb.size(), 1u << 20);

    kalep::FileReader reader;
    EXPECT_EQ(reader.getInflateLimit(), kalep::FileReader::defaultInflateLimit);
    reader.setInflateLimit(1u << 20);
    DicomData data;
    try {
        reader.read(&data, bomb.data(), bomb.size(), "bomb");
        FAIL() << "the stream was inflated";
    } catch (const kalep::Exception& e) {
        EXPECT_EQ(e.getMessage().rfind("FileReader.readDataSet(): 展開したデータセットが上限 1048576 バイトを超えます", 0), 0u)
            << e.getMessage();
    }
    // Under the default limit the same stream reads.
    kalep::FileReader().read(&data, bomb.data(), bomb.size(), "bomb");
    EXPECT_EQ(data.search(0x7FE0, 0x0010)->valueLength(), 16u << 20);

    // The core: TooLarge past the limit of the options, read under the default.
    std::string classic;
    EXPECT_EQ(coreError(bomb, &classic, kalep::ReadOptions().inflateLimit(1u << 20)), kalep::Errc::TooLarge);
    EXPECT_EQ(classic.rfind("FileReader.readDataSet(): 展開したデータセットが上限 1048576 バイトを超えます", 0), 0u) << classic;
    EXPECT_EQ(coreRead(bomb).find(Tag(0x7FE0, 0x0010))->length(), 16u << 20);
}

}  // namespace
