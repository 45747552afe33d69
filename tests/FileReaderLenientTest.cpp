// Lenient reading in both classic readers and through the core readFile: each damaged or mislabelled file keeps
// what was read before the damage, the encoding told from the data set where
// the file meta is missing or wrong (with a warning), and the error that
// stopped the read given exactly as a strict read throws it. Well-formed
// files read the same either way.

#include "BothReaders.h"
#include "ByteBuilder.h"
#include "EncodingBuilders.h"
#include "ScratchFile.h"
#include "TreeCompare.h"

#include "kalep/Element.h"
#include "kalep/Sequence.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace kalep_test;
using kalep::DataElement;
using kalep::DataSet;
using kalep::ReadIssue;
using kalep::Tag;
using Code = kalep::ReadIssue::Code;

namespace {

// A file meta group without (0002,0010), as some writers leave it.
ByteBuilder metaWithoutTransferSyntax() {
    // The elements after (0002,0000) are built first, because the group length is their size in
    // bytes: (12 + 2) + (8 + 26) + (8 + 28) = 84.
    ByteBuilder body;
    // The length 2 is given because the literal starts with a NUL, where a plain C string would
    // end at once and leave the value empty.
    body.explicitElement(0x0002, 0x0001, "OB", std::string("\x00\x01", 2));
    body.explicitElement(0x0002, 0x0002, "UI", uid("1.2.840.10008.5.1.4.1.1.7"));
    body.explicitElement(0x0002, 0x0003, "UI", uid("1.2.826.0.1.3680043.2.1143.1"));
    ByteBuilder b;
    b.preamble().explicitElement(0x0002, 0x0000, "UL", le32(static_cast<std::uint32_t>(body.size())));
    return b.append(body);
}

// Patient's Name, Rows and a small sequence, implicit VR.
ByteBuilder implicitDataSet() {
    // The elements are written out of tag order, (0010,0010) before (0008,1115), so the checks on
    // this data set look elements up by tag and do not rely on file order.
    ByteBuilder item;
    item.implicitElement(0x0008, 0x1155, uid("1.2.3.4"));
    ByteBuilder b;
    b.implicitElement(0x0010, 0x0010, text("Doe^Jane"));
    b.implicitSequenceUndefined(0x0008, 0x1115, ByteBuilder().itemUndefined(item));
    b.implicitElement(0x0028, 0x0010, le16(512));
    return b;
}

void expectImplicitDataSet(const DataSet& data) {
    EXPECT_EQ(data.text(Tag(0x0010, 0x0010)), "Doe^Jane");
    EXPECT_EQ(bytesAt(data, Tag(0x0028, 0x0010)), le16(512));
    const DataElement* series = data.find(Tag(0x0008, 0x1115));
    ASSERT_NE(series, nullptr);
    ASSERT_EQ(series->items().size(), 1u);
    EXPECT_EQ(series->items()[0].text(Tag(0x0008, 0x1155)), "1.2.3.4");
}

// An RT plan's beams: beam 1 whole, beam 2 with two control points, in
// explicit VR with undefined lengths; cut, it ends inside control point 2.
ByteBuilder beamFile() {
    // A control point takes 20 bytes, two short-form elements of 8 + 2 bytes, because text() pads
    // one character to two with a space. The case that cuts this file counts back over these
    // sizes.
    const auto controlPoint = [](const char* index) {
        ByteBuilder point;
        point.explicitElement(0x300A, 0x0112, "IS", text(index));
        point.explicitElement(0x300A, 0x0114, "DS", text("6"));
        return point;
    };
    ByteBuilder points;
    points.itemUndefined(controlPoint("0")).itemUndefined(controlPoint("1"));
    ByteBuilder beam1;
    beam1.explicitElement(0x300A, 0x00C0, "IS", text("1"));
    ByteBuilder beam2;
    beam2.explicitElement(0x300A, 0x00C0, "IS", text("2"));
    beam2.explicitSequenceUndefined(0x300A, 0x0111, points);
    ByteBuilder beams;
    beams.itemUndefined(beam1).itemUndefined(beam2);
    ByteBuilder b = ByteBuilder().partTen(kExplicitLittle);
    b.explicitElement(0x0010, 0x0010, "PN", text("Doe^Jane"));
    b.explicitSequenceUndefined(0x300A, 0x00B0, beams);
    // This last element takes 16 bytes and lies after the beam sequence. A read that stops inside
    // the sequence must not show it, and cutting a few bytes off the file damages nothing else.
    b.explicitElement(0x300E, 0x0002, "CS", text("APPROVED"));
    return b;
}

// The cases fill this struct by position, so a field added or moved here has to be added or moved
// in each entry of lenientCases().
struct LenientCase {
    const char* name;
    // A function and not the bytes, so the file is built when the test runs and not when the list
    // of cases is set up.
    std::function<ByteBuilder()> bytes;
    // Whether a strict read of the file throws, and the core Error's code.
    bool strictThrows;
    // Compared for the core readers only, and only when the strict read threw.
    kalep::Errc strictError;
    // The warnings a lenient read gives, in order, and whether it ends in an error.
    std::vector<Code> warnings;
    bool error;
    // Looked at only when error is true. In the cases that end with warnings alone it is a filler
    // and so is the empty truncated list.
    Code errorCode;
    // The path to the place of the cut, outermost sequence first. Items count from 1: {0x300A,
    // 0x00B0, 2} followed by {0x300A, 0x0111, 2} is the second control point of the second beam.
    std::vector<ReadIssue::Step> truncated;
    std::function<void(const DataSet&)> check;
};

// GoogleTest finds this through the argument's namespace and prints the case name in place of a
// dump of the struct's bytes, so it has to stay in the same namespace as the type.
void PrintTo(const LenientCase& c, std::ostream* os) { *os << c.name; }

std::vector<LenientCase> lenientCases() {
    std::vector<LenientCase> cases;
    // The OW value declares 64 bytes and 24 are left after the cut. 64 is still below the size of
    // the whole file, so the length itself is accepted and the read runs into the end of the file:
    // Truncated, not Malformed.
    cases.push_back({"cutInsidePixelData",
                     [] {
                         ByteBuilder b = ByteBuilder().partTen(kExplicitLittle);
                         b.explicitElement(0x0010, 0x0010, "PN", text("Doe^Jane"));
                         b.explicitElement(0x0028, 0x0010, "US", le16(4));
                         b.explicitElement(0x7FE0, 0x0010, "OW", filled(64, '\x5A'));
                         return b.truncate(b.size() - 40);
                     },
                     true,
                     kalep::Errc::Truncated,
                     {},
                     true,
                     Code::UnexpectedEnd,
                     {},
                     [](const DataSet& data) {
                         EXPECT_EQ(bytesAt(data, Tag(0x0010, 0x0010)), "Doe^Jane");
                         EXPECT_EQ(bytesAt(data, Tag(0x0028, 0x0010)), le16(4));
                         EXPECT_EQ(data.find(Tag(0x7FE0, 0x0010)), nullptr);  // the damaged element is dropped
                         EXPECT_EQ(data.meta().transferSyntaxUid, kExplicitLittle);
                     }});
    // The cut takes the 8-byte sequence delimiter and 20 bytes of the last fragment, which leaves
    // 12 of its 32 bytes. The path names item 3, since the empty offset table counts as item 1,
    // while fragment(1) in the check counts from 0 and means the second item.
    cases.push_back({"cutInsideEncapsulatedPixelData",
                     [] {
                         ByteBuilder b = ByteBuilder().partTen(kJpegLossless);
                         b.explicitElement(0x0010, 0x0010, "PN", text("Doe^Jane"));
                         b.encapsulatedPixelData({"", filled(16, '\x11'), filled(32, '\x22')});
                         return b.truncate(b.size() - 8 - 20);
                     },
                     true,
                     kalep::Errc::Truncated,
                     {},
                     true,
                     Code::UnexpectedEnd,
                     {{0x7FE0, 0x0010, 3}},
                     [](const DataSet& data) {
                         EXPECT_EQ(bytesAt(data, Tag(0x0010, 0x0010)), "Doe^Jane");
                         const DataElement* pixels = data.find(Tag(0x7FE0, 0x0010));
                         ASSERT_NE(pixels, nullptr);
                         EXPECT_EQ(pixels->kind(), DataElement::Kind::Fragments);
                         ASSERT_EQ(pixels->fragmentCount(), 2u);  // the offset table and fragment 1
                         const std::vector<std::uint8_t> fragment = pixels->fragment(1);
                         EXPECT_EQ(std::string(fragment.begin(), fragment.end()), filled(16, '\x11'));
                     }});
    cases.push_back({"cutInsideANestedSequenceOfAnRTPlan",
                     [] {
                         // Going back from the end, the cut below removes the 16 bytes of
                         // (300E,0002), then the delimiters of the beam sequence, beam 2, the
                         // control point sequence and control point 2 at 8 bytes each, and last
                         // one byte of the two-byte value "6 ".
                         ByteBuilder b = beamFile();
                         // Into control point 2 of beam 2: its (300A,0114) value lacks a byte.
                         return b.truncate(b.size() - 16 - 8 - 8 - 8 - 8 - 1);
                     },
                     true,
                     kalep::Errc::Truncated,
                     {},
                     true,
                     Code::UnexpectedEnd,
                     {{0x300A, 0x00B0, 2}, {0x300A, 0x0111, 2}},
                     [](const DataSet& data) {
                         EXPECT_EQ(bytesAt(data, Tag(0x0010, 0x0010)), "Doe^Jane");
                         EXPECT_EQ(data.find(Tag(0x300E, 0x0002)), nullptr);
                         const DataElement* beams = data.find(Tag(0x300A, 0x00B0));
                         ASSERT_NE(beams, nullptr);
                         ASSERT_EQ(beams->items().size(), 2u);
                         EXPECT_EQ(bytesAt(beams->items()[0], Tag(0x300A, 0x00C0)), "1 ");
                         const DataSet& beam2 = beams->items()[1];
                         EXPECT_EQ(bytesAt(beam2, Tag(0x300A, 0x00C0)), "2 ");
                         const DataElement* points = beam2.find(Tag(0x300A, 0x0111));
                         ASSERT_NE(points, nullptr);
                         ASSERT_EQ(points->items().size(), 2u);
                         EXPECT_EQ(bytesAt(points->items()[0], Tag(0x300A, 0x0114)), "6 ");
                         const DataSet& cut = points->items()[1];
                         // The item that was open at the cut stays, with the elements read whole
                         // before it. The element whose value is short is left out and not stored
                         // with half a value.
                         EXPECT_EQ(bytesAt(cut, Tag(0x300A, 0x0112)), "1 ");
                         EXPECT_EQ(cut.find(Tag(0x300A, 0x0114)), nullptr);
                     }});
    // Without (0002,0010) a strict read takes the data set as explicit VR, which fails on these
    // implicit elements. The lenient read tells the encoding from the elements, but the meta value
    // stays empty: what was found out is not written into it.
    cases.push_back({"metaWithoutTransferSyntaxImplicitDataSet",
                     [] { return metaWithoutTransferSyntax().append(implicitDataSet()); },
                     true,
                     kalep::Errc::Malformed,
                     {Code::MissingTransferSyntax},
                     false,
                     Code::Malformed,
                     {},
                     [](const DataSet& data) {
                         expectImplicitDataSet(data);
                         EXPECT_EQ(data.meta().mediaStorageSopClassUid, "1.2.840.10008.5.1.4.1.1.7");
                         EXPECT_EQ(data.meta().transferSyntaxUid, "");
                     }});
    // In the first element the length 08 00 00 00 lies where explicit VR has its VR and 16-bit
    // length. Taken as a short header that is length 0, so the value "Doe^Jane" would be parsed as
    // the next header, with "ne" as its length, 656EH = 25966 bytes, far more than the file holds.
    cases.push_back({"metaSaysExplicitDataSetIsImplicit",
                     [] { return ByteBuilder().partTen(kExplicitLittle).append(implicitDataSet()); },
                     true,
                     kalep::Errc::Malformed,
                     {Code::WrongEncoding},
                     false,
                     Code::Malformed,
                     {},
                     [](const DataSet& data) { expectImplicitDataSet(data); }});
    // The opposite mix-up. Read as implicit VR, the bytes 'P' 'N' 08 00 of the first header form
    // the 32-bit length 00084E50H = 544336, which is beyond this small file, so the strict read
    // gives Malformed.
    cases.push_back({"metaSaysImplicitDataSetIsExplicit",
                     [] {
                         ByteBuilder b = ByteBuilder().partTen(kImplicitLittle);
                         b.explicitElement(0x0010, 0x0010, "PN", text("Doe^Jane"));
                         b.explicitElement(0x0028, 0x0010, "US", le16(512));
                         return b;
                     },
                     true,
                     kalep::Errc::Malformed,
                     {Code::WrongEncoding},
                     false,
                     Code::Malformed,
                     {},
                     [](const DataSet& data) {
                         EXPECT_EQ(bytesAt(data, Tag(0x0010, 0x0010)), "Doe^Jane");
                         EXPECT_EQ(bytesAt(data, Tag(0x0028, 0x0010)), le16(512));
                     }});
    // There is no preamble here, and the 128 pixel bytes with their headers take the file past the
    // 132 bytes a shorter file fails on. The lenient read swaps values to little endian by the
    // size of their VR: US 02 00 becomes 00 02, still 512, and OW 01 02 03 04 becomes 02 01 04 03,
    // while the text of CS and PN keeps its order.
    cases.push_back({"bareExplicitBigEndianDataSet",
                     [] {
                         BigEndianBuilder big;
                         big.element(0x0008, 0x0060, "CS", text("OT"));
                         big.element(0x0010, 0x0010, "PN", text("Doe^Jane"));
                         big.element(0x0028, 0x0010, "US", std::string("\x02\x00", 2));
                         big.element(0x7FE0, 0x0010, "OW", std::string("\x01\x02\x03\x04", 4) + filled(124));
                         return big.bytes;
                     },
                     true,
                     kalep::Errc::NotDicom,
                     {Code::BigEndianDataSet},
                     false,
                     Code::Malformed,
                     {},
                     [](const DataSet& data) {
                         EXPECT_EQ(bytesAt(data, Tag(0x0008, 0x0060)), "OT");
                         EXPECT_EQ(bytesAt(data, Tag(0x0010, 0x0010)), "Doe^Jane");
                         EXPECT_EQ(bytesAt(data, Tag(0x0028, 0x0010)), le16(512));
                         EXPECT_EQ(bytesAt(data, Tag(0x7FE0, 0x0010)), std::string("\x02\x01\x04\x03", 4) + filled(124));
                     }});
    // The group 0001 is lower than the meta group, so the end of the meta group cannot be taken
    // from a rising group number. The length FF FF FF FF also stands where explicit VR has its VR
    // and length, so the encoding has to be told from a header with no readable length.
    cases.push_back({"undefinedLengthGroup0001ElementFirstWithoutTransferSyntax",
                     [] {
                         ByteBuilder item;
                         item.implicitElement(0x0008, 0x0060, text("OT"));
                         ByteBuilder b = metaWithoutTransferSyntax();
                         b.implicitSequenceUndefined(0x0001, 0x0010, ByteBuilder().itemUndefined(item));
                         b.implicitElement(0x0010, 0x0010, text("Doe^Jane"));
                         return b;
                     },
                     true,
                     kalep::Errc::Malformed,
                     {Code::MissingTransferSyntax},
                     false,
                     Code::Malformed,
                     {},
                     [](const DataSet& data) {
                         const DataElement* first = data.find(Tag(0x0001, 0x0010));
                         ASSERT_NE(first, nullptr);
                         ASSERT_EQ(first->items().size(), 1u);
                         EXPECT_EQ(bytesAt(first->items()[0], Tag(0x0008, 0x0060)), "OT");
                         EXPECT_EQ(bytesAt(data, Tag(0x0010, 0x0010)), "Doe^Jane");
                     }});
    cases.push_back({"elementLongerThanItsItem",
                     [] {
                         ByteBuilder inner;
                         inner.explicitElement(0x0008, 0x1155, "UI", uid("1.2.3.4"));
                         ByteBuilder items;
                         // The item declares 10 bytes and its element takes 8 + 8 = 16. The
                         // sequence is written with its true length of 24, so the element passes
                         // the end of the item by 6 bytes and ends just where the sequence does.
                         // That lets the lenient read keep it and go on with (0010,0010).
                         items.itemHeader(10).append(inner);  // the item ends inside its element
                         ByteBuilder b = ByteBuilder().partTen(kExplicitLittle);
                         b.explicitSequence(0x0008, 0x1115, items);
                         b.explicitElement(0x0010, 0x0010, "PN", text("Doe^Jane"));
                         return b;
                     },
                     true,
                     kalep::Errc::Malformed,
                     {Code::ItemBeyondSequence},
                     false,
                     Code::Malformed,
                     {},
                     [](const DataSet& data) {
                         const DataElement* series = data.find(Tag(0x0008, 0x1115));
                         ASSERT_NE(series, nullptr);
                         ASSERT_EQ(series->items().size(), 1u);
                         EXPECT_EQ(series->items()[0].text(Tag(0x0008, 0x1155)), "1.2.3.4");
                         EXPECT_EQ(bytesAt(data, Tag(0x0010, 0x0010)), "Doe^Jane");
                     }});
    return cases;
}

class LenientRead : public ::testing::TestWithParam<std::tuple<ReaderKind, LenientCase>> {};

// The file is read strictly first, because the strict failure is the pattern the lenient error is
// compared with further down. The lenient read must not throw at all: what stopped it is the last
// entry of its issues.
TEST_P(LenientRead, KeepsWhatWasReadAndReportsTheRest) {
    const ReaderKind kind = std::get<0>(GetParam());
    const LenientCase& c = std::get<1>(GetParam());
    ScratchFile file;
    const std::string& path = file.write(c.bytes());

    const Reading strict = readWith(kind, path, false);
    EXPECT_EQ(strict.threw, c.strictThrows) << strict.message;
    // A strict read reports by throwing, so its list of issues is empty even for a damaged file.
    EXPECT_TRUE(strict.issues.empty());
    if (isCore(kind) && strict.threw) {
        ASSERT_TRUE(strict.errc.has_value());
        EXPECT_EQ(*strict.errc, c.strictError) << strict.message;
    }

    const Reading lenient = readWith(kind, path, true);
    ASSERT_FALSE(lenient.threw) << lenient.message;
    // An ASSERT, because the loop and back() below index the list and would reach outside it if an
    // issue were missing.
    ASSERT_EQ(lenient.issues.size(), c.warnings.size() + (c.error ? 1 : 0));
    for (std::size_t i = 0; i < c.warnings.size(); ++i) {
        EXPECT_EQ(lenient.issues[i].severity, ReadIssue::Severity::Warning) << i;
        EXPECT_EQ(lenient.issues[i].code, c.warnings[i]) << i;
        EXPECT_NE(lenient.issues[i].message.find(path), std::string::npos) << lenient.issues[i].message;
    }
    if (c.error) {
        // The error is the one a strict read throws: message, tag, position.
        const ReadIssue& error = lenient.issues.back();
        // These fields are compared with those of the strict read of the same reader kind, so the
        // wording may differ from reader to reader but not between the two ways of reading.
        EXPECT_TRUE(error.isError());
        EXPECT_EQ(error.code, c.errorCode);
        EXPECT_EQ(error.message, strict.message);
        EXPECT_EQ(error.hasTag, strict.hasTag);
        EXPECT_EQ(error.group, strict.group);
        EXPECT_EQ(error.element, strict.element);
        EXPECT_EQ(error.position, strict.position);
        ASSERT_EQ(error.truncated.size(), c.truncated.size());
        for (std::size_t i = 0; i < c.truncated.size(); ++i) {
            EXPECT_EQ(error.truncated[i].group, c.truncated[i].group) << i;
            EXPECT_EQ(error.truncated[i].element, c.truncated[i].element) << i;
            EXPECT_EQ(error.truncated[i].item, c.truncated[i].item) << i;
        }
    }
    // Runs for warnings and errors alike, since both must leave a usable tree.
    c.check(lenient.tree());
}

// Each reader kind is combined with each case. The name joins the two, because test names have to
// be unique within the suite and may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(BothReaders, LenientRead,
                         ::testing::Combine(::testing::ValuesIn(allReaderKinds()),
                                            ::testing::ValuesIn(lenientCases())),
                         [](const ::testing::TestParamInfo<LenientRead::ParamType>& info) {
                             return std::string(readerName(std::get<0>(info.param))) + "_" +
                                    std::get<1>(info.param).name;
                         });

// Takes just the two classic readers, as the test reuses one reader object for two files, which
// the core's free functions do not have.
class LenientReader : public ::testing::TestWithParam<ReaderKind> {};

// A well-formed file reads to the same tree with no issue, and a reader
// reused after a damaged file forgets that file's issues.
TEST_P(LenientReader, WellFormedFilesReadAsStrictly) {
    ScratchFile damaged = ScratchFile::named("damaged");
    // Three bytes less leave 5 of the 8 bytes of "APPROVED", so a lenient read of this file ends
    // in an error.
    damaged.write(ByteBuilder(beamFile()).truncate(beamFile().size() - 3));
    std::vector<std::string> paths;
    ScratchFile beams = ScratchFile::named("beams");
    paths.push_back(beams.write(beamFile()));
    ScratchFile implicitFile = ScratchFile::named("implicit");
    paths.push_back(implicitFile.write(ByteBuilder().partTen(kImplicitLittle).append(implicitDataSet())));
    for (const char* sample : {"gspstest.pre", "MR.6779.1.dcm", "color.dcm"}) {
        paths.push_back(std::string(KALEP_TEST_DATA_DIR) + "/" + sample);
    }
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        const Reading strict = readWith(GetParam(), path, false);
        ASSERT_FALSE(strict.threw) << strict.message;
        // The lenient reader read the damaged file first.
        kalep::FileReader plain;
        kalep::OnDemandFileReader onDemand;
        // The settings and the issues are reached through the common base class, whichever reader
        // is under test. Opening is done by the lambda below, because the on-demand reader fills
        // its own kind of data set.
        kalep::FileReader& reader = GetParam() == ReaderKind::Full ? plain : onDemand;
        reader.setLenient(true);
        std::unique_ptr<kalep::DicomData> data;
        kalep::OnDemandDicomData onDemandData;
        kalep::DicomData plainData;
        const auto open = [&](const std::string& file) -> kalep::DicomData& {
            if (GetParam() == ReaderKind::Full) {
                reader.open(&plainData, file.c_str());
                return plainData;
            }
            onDemand.open(onDemandData, file.c_str());
            return onDemandData;
        };
        open(damaged.path());
        // Without this check the empty issue list below would prove nothing: the reader must have
        // had an error to forget.
        EXPECT_TRUE(reader.hasReadError());
        // The same data set object is filled again, so the comparison also shows that nothing of
        // the damaged file is left in it.
        const kalep::DicomData& lenient = open(path);
        EXPECT_TRUE(reader.getReadIssues().empty());
        EXPECT_FALSE(reader.hasReadError());
        EXPECT_EQ(reader.getMode(), strict.mode);
        const TreeDifferences differences = compareTrees(*strict.data, lenient, TreeCompareOptions());
        EXPECT_TRUE(differences.empty()) << differences;
    }
}

INSTANTIATE_TEST_SUITE_P(BothReaders, LenientReader, ::testing::Values(ReaderKind::Full, ReaderKind::OnDemand),
                         [](const ::testing::TestParamInfo<ReaderKind>& info) { return readerName(info.param); });

class LenientAnyReader : public ::testing::TestWithParam<ReaderKind> {};

// Through every reader, a well-formed file reads leniently with no issue to
// the tree a strict read gives, and to the tree the classic FileReader gives.
TEST_P(LenientAnyReader, WellFormedFilesReadAsStrictly) {
    std::vector<std::string> paths;
    ScratchFile beams = ScratchFile::named("beams");
    paths.push_back(beams.write(beamFile()));
    ScratchFile implicitFile = ScratchFile::named("implicit");
    paths.push_back(implicitFile.write(ByteBuilder().partTen(kImplicitLittle).append(implicitDataSet())));
    for (const char* sample : {"gspstest.pre", "MR.6779.1.dcm", "color.dcm"}) {
        paths.push_back(std::string(KALEP_TEST_DATA_DIR) + "/" + sample);
    }
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        const Reading strict = readWith(GetParam(), path, false);
        ASSERT_FALSE(strict.threw) << strict.message;
        const Reading lenient = readWith(GetParam(), path, true);
        ASSERT_FALSE(lenient.threw) << lenient.message;
        EXPECT_TRUE(lenient.issues.empty());
        // coreDifference gives an empty string when the two trees are alike, and otherwise the
        // text that the failed check prints.
        EXPECT_EQ(coreDifference(strict.tree(), lenient.tree()), "");
        // The strict classic read serves as one common measure, so readers that agree with it also
        // agree with one another.
        const Reading classic = readWith(ReaderKind::Full, path, false);
        EXPECT_EQ(coreDifference(classic.tree(), lenient.tree()), "");
    }
}

// A file that cannot be opened is still a failure, with the same message
// (for the core, NotFound).
TEST_P(LenientAnyReader, MissingFileStillThrows) {
    // The directory does not exist either, so no reader can open the file. Lenient reading covers
    // damage inside a file and does not turn a failed open into an empty data set with an issue.
    const std::string path = "/nonexistent/kalep-lenient.dcm";
    const Reading strict = readWith(GetParam(), path, false);
    const Reading lenient = readWith(GetParam(), path, true);
    ASSERT_TRUE(strict.threw);
    ASSERT_TRUE(lenient.threw);
    EXPECT_EQ(lenient.message, strict.message);
    // The classic readers give a message but no code, so the code is checked for the core kinds
    // alone.
    if (isCore(GetParam())) {
        EXPECT_EQ(strict.errc, kalep::Errc::NotFound);
        EXPECT_EQ(lenient.errc, kalep::Errc::NotFound);
    }
}

INSTANTIATE_TEST_SUITE_P(AllReaders, LenientAnyReader, ::testing::ValuesIn(allReaderKinds()),
                         [](const ::testing::TestParamInfo<ReaderKind>& info) { return readerName(info.param); });

}  // namespace
