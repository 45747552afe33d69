// The private dictionary: lookups by creator and tag, the creators of an
// item, and the VRs and names private elements of implicit-VR files get
// from it (both classic readers and the core readFile), kept when written
// in explicit VR.

#include "BothReaders.h"
#include "PrivateTagFixture.h"
#include "ScratchFile.h"

#include "kalep/kalep.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace {

using kalep_test::ByteBuilder;
using kalep_test::le16;
using kalep_test::text;

// One row of the lookup table below. A null vr means the lookup has to return null, and name is
// then not looked at, so such rows leave both null.
struct LookupCase {
    const char* creator;
    std::uint16_t group;
    std::uint16_t element;
    const char* vr;  // null: no entry
    const char* name;
};

TEST(PrivateDictionaryTest, LookupByCreatorAndTag) {
    // The high byte of the element number is the block and only the low byte selects the entry:
    // 0x1008 ends in 08, while 0x1109 ends in 09 and finds the version entry although it lies in
    // block 0x11. The rows with vr null each break one condition of a match, so a new lookup rule
    // needs a row on both sides.
    const LookupCase cases[] = {
        {"SIEMENS CSA HEADER", 0x0029, 0x1008, "CS", "CSA Image Header Type"},
        {"SIEMENS CSA HEADER", 0x0029, 0x1109, "LO", "CSA Image Header Version"},  // any block
        {"SIEMENS CSA HEADER", 0x0029, 0xFF10, "OB", "CSA Image Header Info"},
        {"SIEMENS CSA HEADER ", 0x0029, 0x1008, "CS", "CSA Image Header Type"},    // padding trimmed
        {" SIEMENS CSA HEADER", 0x0029, 0x1008, "CS", "CSA Image Header Type"},
        {"DLX_ANNOT_01", 0x7001, 0x1004, "ST", "Text_annotation"},                 // 70xx entry
        {"DLX_ANNOT_01", 0x70FF, 0x2004, "ST", "Text_annotation"},
        {"PAPYRUS 3.0", 0x0041, 0x1010, "SQ", "Pointer Sequence"},
        {"TOSHIBA_MEC_OT3", 0x7019, 0x1080, "OB", "Original image data on area of original LR mark"},
        {"SIEMENS CSA HEADER", 0x0029, 0x1007, nullptr, nullptr},  // no such low byte
        {"SIEMENS CSA HEADER", 0x0019, 0x1008, nullptr, nullptr},  // another group
        {"SIEMENS CSA HEADER", 0x0029, 0x0008, nullptr, nullptr},  // a creator slot, not a data element
        {"SIEMENS CSA HEADER", 0x0028, 0x1008, nullptr, nullptr},  // even group
        {"siemens csa header", 0x0029, 0x1008, nullptr, nullptr},  // creators are case-sensitive
        {"SIEMENS CSA", 0x0029, 0x1008, nullptr, nullptr},         // a prefix is another creator
        {"", 0x0029, 0x1008, nullptr, nullptr},
        {"GEMS_ACQU_01", 0x0019, 0x1000, nullptr, nullptr},        // "001910xx" entries are unreachable
    };
    for (const LookupCase& c : cases) {
        // std::to_string prints decimal, so a failure at (0029,1008) is labelled "41,4104".
        SCOPED_TRACE(std::string(c.creator) + " " + std::to_string(c.group) + "," + std::to_string(c.element));
        const kalep::PrivateTagInfo* info = kalep::lookupPrivateTag(c.creator, c.group, c.element);
        // Rows that expect no entry end here, since there is no info whose fields could be
        // compared.
        if (c.vr == nullptr) {
            EXPECT_EQ(info, nullptr);
            continue;
        }
        // A fatal check, because the next lines dereference info. It leaves the whole test, so the
        // rows after a failing one are not tried.
        ASSERT_NE(info, nullptr);
        EXPECT_STREQ(info->vr, c.vr);
        EXPECT_STREQ(info->name, c.name);
    }
}

// Builds an item by hand with four candidate creators, two of them unfit, then asks for elements
// in each block. The block is the high byte of the element number: 0x11FF belongs to the creator
// stored at (0029,0011).
TEST(PrivateDictionaryTest, CreatorsAreThoseOfTheItemAndTheirBlock) {
    kalep::Sequence item;
    item.addElement(kalep::Element(0x0029, 0x0010, "SIEMENS CSA HEADER", 18));
    // The length 10 counts the two trailing NULs after the eight characters of the name. They have
    // to be part of the value, as the test expects them to be trimmed from the creator.
    item.addElement(kalep::Element(0x0029, 0x0011, "ACME 1.0\0\0", 10));
    item.addElement(kalep::Element(0x0029, 0x0012, "   ", 3));  // only padding: no creator
    // This element sits where a creator for block 0x10 of group 0x0031 would be, but it holds a
    // sequence in place of text, so (0031,1008) must come out without a creator.
    kalep::Element sequenceCreator(0x0031, 0x0010);
    sequenceCreator.addSequence(kalep::Sequence());
    item.addElement(sequenceCreator);  // a sequence names no block

    const kalep::PrivateCreators creators(item);
    EXPECT_EQ(creators.creatorOf(0x0029, 0x1008), "SIEMENS CSA HEADER");
    EXPECT_EQ(creators.creatorOf(0x0029, 0x11FF), "ACME 1.0");
    // Block 0x12 has a creator element that is empty once trimmed, and block 0x13 on the next line
    // has none at all. Both give the same empty string, so callers cannot tell the two apart.
    EXPECT_EQ(creators.creatorOf(0x0029, 0x1208), "");
    EXPECT_EQ(creators.creatorOf(0x0029, 0x1308), "");
    EXPECT_EQ(creators.creatorOf(0x0031, 0x1008), "");
    EXPECT_EQ(creators.creatorOf(0x0029, 0x0010), "");  // the creator itself is no data element
    // Guards the dereference on the next line, which repeats the lookup.
    ASSERT_NE(creators.lookup(0x0029, 0x1008), nullptr);
    EXPECT_STREQ(creators.lookup(0x0029, 0x1008)->vr, "CS");
    EXPECT_EQ(creators.lookup(0x0029, 0x1108), nullptr);  // ACME 1.0 is not in the dictionary
    // A default-constructed PrivateCreators knows no blocks, so even a tag that resolved above
    // finds nothing.
    EXPECT_EQ(kalep::PrivateCreators().lookup(0x0029, 0x1008), nullptr);
}

// The element at a path of tags and 0-based item numbers; null when absent.
const kalep::ElementBase* at(const kalep::SequenceBase& top, std::uint16_t group, std::uint16_t element,
                             int item = -1, std::uint16_t innerGroup = 0, std::uint16_t innerElement = 0) {
    // With the default item of -1 the inner tag is ignored and the top-level element itself is
    // returned. The sign is tested before the cast to unsigned below, which would turn -1 into a
    // huge item number.
    const kalep::ElementBase* found = top.search(group, element);
    if (found == nullptr || item < 0) {
        return found;
    }
    // A null here means there is no such item, and it is passed on as null, so callers check one
    // pointer whichever step failed.
    const kalep::SequenceBase* nested = found->getSequence(static_cast<unsigned>(item));
    return nested ? nested->search(innerGroup, innerElement) : nullptr;
}

// One expected element of the private tag fixture. When item is not negative, group and element
// name the enclosing sequence, and the inner pair names the element whose vr and name are checked.
struct ResolvedCase {
    std::uint16_t group, element;
    int item;  // -1: top level; else the item of (0008,1115) holding inner
    std::uint16_t innerGroup, innerElement;
    const char* vr;
    const char* name;     // elementName
    const char* rendered;  // getString(), null: not checked
};

// Shared by the classic, core and write-back checks, so a change to the fixture has to be matched
// here once. Name and VR are resolved separately: (0009,1027) stays UN because its 6 bytes do not
// divide into 4-byte numbers, yet it keeps its dictionary name. Rendered text includes the
// padding, as in "IMAGE NUM 4 ", where a space brings 11 characters to 12.
const ResolvedCase resolvedCases[] = {
    {0x0008, 0x0000, -1, 0, 0, "UL", "Group Length", "26"},
    {0x0011, 0x0000, -1, 0, 0, "UL", "Group Length", "128"},
    {0x0009, 0x0010, -1, 0, 0, "LO", "Private Creator", "GEMS_IDEN_01"},
    {0x0009, 0x1002, -1, 0, 0, "SH", "Suite id", "CT01"},
    {0x0009, 0x101A, -1, 0, 0, "US", "Unknown", "7"},
    {0x0009, 0x1027, -1, 0, 0, "UN", "Image actual date", nullptr},  // 6 bytes are no SL values
    {0x0009, 0x1099, -1, 0, 0, "UN", "", nullptr},
    {0x0009, 0x1102, -1, 0, 0, "UN", "Unknown", nullptr},
    {0x0009, 0x1203, -1, 0, 0, "UN", "", nullptr},
    {0x0019, 0x100E, -1, 0, 0, "FD", "DiffusionGradientDirection", nullptr},
    {0x0029, 0x1008, -1, 0, 0, "CS", "CSA Image Header Type", "IMAGE NUM 4 "},
    {0x0029, 0x1009, -1, 0, 0, "LO", "CSA Image Header Version", "20100114"},
    {0x0029, 0x1010, -1, 0, 0, "OB", "CSA Image Header Info", nullptr},
    {0x0041, 0x1010, -1, 0, 0, "SQ", "Pointer Sequence", nullptr},
    {0x0041, 0x1010, 0, 0x0041, 0x1011, "UN", "", nullptr},  // no creator in that item
    {0x0043, 0x1001, -1, 0, 0, "SS", "Bitmap of prescan options", "-1"},
    {0x7001, 0x1004, -1, 0, 0, "ST", "Text_annotation", "arrow "},
    {0x0008, 0x1115, 0, 0x0029, 0x1008, "CS", "CSA Image Header Type", "IMAGE NUM 4 "},
    {0x0008, 0x1115, 0, 0x0019, 0x100E, "UN", "", nullptr},  // the data set's creator is not the item's
};

// Takes the base type so that the loaded and the on-demand data sets go through the same checks. A
// failing ASSERT returns from this helper only, and the calling test carries on.
void expectResolved(const kalep::DicomData& data, bool checkNames) {
    for (const ResolvedCase& c : resolvedCases) {
        SCOPED_TRACE(std::to_string(c.group) + "," + std::to_string(c.element) + " item " + std::to_string(c.item) +
                     " " + std::to_string(c.innerGroup) + "," + std::to_string(c.innerElement));
        const kalep::ElementBase* element = at(data, c.group, c.element, c.item, c.innerGroup, c.innerElement);
        ASSERT_NE(element, nullptr);
        EXPECT_EQ(element->getVR(), c.vr);
        if (c.rendered != nullptr) {
            EXPECT_EQ(element->getString(), c.rendered);
        }
        if (checkNames) {
            // Names depend on the creators of the item that directly holds the element, so those
            // are gathered from the nested item and not from the data set. Rows with an item all
            // use item 0, which is why 0 is fixed here; a row with another item number would need
            // c.item. The search cannot give null, as at() has already gone through the same
            // sequence.
            const kalep::SequenceBase& item = c.item < 0 ? static_cast<const kalep::SequenceBase&>(data)
                                                         : *data.search(c.group, c.element)->getSequence(0);
            EXPECT_EQ(kalep::elementName(*element, kalep::PrivateCreators(item)), c.name);
        }
    }
}

// Writes the data set to memory in explicit VR little endian. The VR flag and the transfer syntax
// UID are set together, because a reader relies on the UID to know how the element headers are
// encoded.
std::vector<std::uint8_t> writeExplicit(const kalep::DicomData& data) {
    kalep::FileWriter writer;
    writer.setImplicitVR(0);
    writer.setTransferSyntaxUid("1.2.840.10008.1.2.1");
    std::vector<std::uint8_t> written;
    writer.write(&data, written);
    return written;
}

TEST(PrivateDictionaryTest, ImplicitVRElementsGetTheVRsOfTheirCreatorsEntriesInBothReaders) {
    // Declared before the data sets and therefore destroyed after them, so the file is still there
    // when the on-demand data set is asked for values.
    const kalep_test::ScratchFile file(kalep_test::privateTagFile().bytes());
    kalep::DicomData loaded;
    kalep::FileReader().open(&loaded, file.path().c_str());
    expectResolved(loaded, true);
    kalep::OnDemandDicomData onDemand;
    kalep::OnDemandFileReader().open(onDemand, file.path().c_str());
    expectResolved(onDemand, true);
    // The bytes are kept as they were read, whatever the VR.
    EXPECT_EQ(at(loaded, 0x0009, 0x1027)->valueLength(), 6u);
    char bytes[4] = {};
    // The arguments are the buffer, the offset 0 and the count 4, and the result is the number of
    // bytes delivered. The reader that opened the file was a temporary and is already gone, so the
    // data set has to manage without it.
    EXPECT_EQ(at(onDemand, 0x0029, 0x1010)->readValue(bytes, 0, 4), 4u);
    EXPECT_EQ(std::string(bytes, 4),
              std::string("\x01\x02\x03\x04", 4));

    // The core reads resolve the same VRs, seen through the core accessors.
    for (const kalep_test::ReaderKind kind : {kalep_test::ReaderKind::Core, kalep_test::ReaderKind::CoreOnDemand}) {
        SCOPED_TRACE(kalep_test::readerName(kind));
        // The core has its own types, so expectResolved cannot be used and the table is walked
        // again with DataSet, Tag and DataElement.
        const kalep_test::Reading reading = kalep_test::readWith(kind, file.path(), false);
        ASSERT_FALSE(reading.threw) << reading.message;
        for (const ResolvedCase& c : resolvedCases) {
            SCOPED_TRACE(std::to_string(c.group) + "," + std::to_string(c.element) + " item " + std::to_string(c.item));
            // Starts at the top-level set. For a row with an item, both set and tag are moved
            // inwards, and tag is replaced only after it has served to find the item.
            const kalep::DataSet* set = &reading.tree();
            kalep::Tag tag(c.group, c.element);
            if (c.item >= 0) {
                set = kalep_test::itemAt(reading.tree(), tag, static_cast<std::size_t>(c.item));
                ASSERT_NE(set, nullptr);
                tag = kalep::Tag(c.innerGroup, c.innerElement);
            }
            const kalep::DataElement* element = set->find(tag);
            ASSERT_NE(element, nullptr);
            EXPECT_EQ(kalep::codeOf(element->vr()), c.vr);
        }
        EXPECT_EQ(reading.tree().find(kalep::Tag(0x0009, 0x1027))->length(), 6u);
        EXPECT_EQ(kalep_test::bytesAt(reading.tree(), kalep::Tag(0x0029, 0x1010)).substr(0, 4),
                  std::string("\x01\x02\x03\x04", 4));
        // The stored 16 bits are read as a signed number, matching the "-1" that the table expects
        // from the classic getString().
        EXPECT_EQ(reading.tree().number<std::int16_t>(kalep::Tag(0x0043, 0x1001)), -1);
    }
}

// Explicit VR headers carry the VR, so what the dictionary supplied on reading must show up in the
// written bytes and survive a second read.
TEST(PrivateDictionaryTest, ExplicitVRWritingKeepsTheResolvedVRs) {
    kalep::DicomData data;
    // The fixture is built twice, once for the data and once for the size, which agree only
    // because it gives the same bytes each time. Both temporaries live until the read has
    // returned.
    kalep::FileReader().read(&data, kalep_test::privateTagFile().data(), kalep_test::privateTagFile().size(),
                             "fixture");
    std::vector<std::uint8_t> written = writeExplicit(data);
    // The headers carry them (group lengths are not written).
    const std::string bytes(written.begin(), written.end());
    // A tag is stored little endian, group first: (0029,1009) becomes 29 00 09 10, followed by the
    // two letters of the VR. The explicit length 6 is needed because the zero byte would otherwise
    // end the string early.
    EXPECT_NE(bytes.find(std::string("\x29\x00\x09\x10LO", 6)), std::string::npos);
    EXPECT_NE(bytes.find(std::string("\x09\x00\x27\x10UN", 6)), std::string::npos);
    kalep::DicomData back;
    kalep::FileReader().read(&back, written.data(), written.size(), "written");
    ASSERT_EQ(back.getTransferSyntaxUid(), "1.2.840.10008.1.2.1");
    for (const ResolvedCase& c : resolvedCases) {
        // Group length elements are in the fixture but not in the written file, so for these rows
        // the right result is that nothing is found.
        if (c.element == 0x0000) {
            EXPECT_EQ(at(back, c.group, c.element), nullptr);
            continue;
        }
        SCOPED_TRACE(std::to_string(c.group) + "," + std::to_string(c.element));
        const kalep::ElementBase* element = at(back, c.group, c.element, c.item, c.innerGroup, c.innerElement);
        ASSERT_NE(element, nullptr);
        EXPECT_EQ(element->getVR(), c.vr);
    }
}

TEST(PrivateDictionaryTest, ValuesThatDoNotFitTheDictionaryVRStayUN) {
    // 0x10000 is 65536, one more than a 16-bit length field can hold.
    const std::string longText(0x10000, 'a');
    ByteBuilder b;
    // Left empty, so the element below is a sequence of undefined length without items.
    ByteBuilder notItems;
    b.partTen(kalep_test::kImplicitLittle)
        .implicitElement(0x0009, 0x0010, text("GEMS_IDEN_01"))
        .implicitSequenceUndefined(0x0009, 0x1002, notItems)  // SH by the dictionary, read as a sequence
        .implicitElement(0x0009, 0x1017, "")                  // empty: any VR fits
        .implicitElement(0x0009, 0x101A, std::string("\x01\x02\x03\x04", 4))  // two US values: fits
        .implicitElement(0x0009, 0x1020, std::string("\x01\x02\x03", 3))       // one US once padded
        .implicitElement(0x0029, 0x0010, text("SIEMENS CSA HEADER"))
        .implicitElement(0x0029, 0x1009, longText)            // LO has a 16-bit explicit length
        .implicitElement(0x0041, 0x0010, text("PAPYRUS 3.0"))
        .implicitElement(0x0041, 0x1010, std::string("\x01\x02\x03\x04", 4));  // SQ by the dictionary, but a value
    kalep::DicomData data;
    kalep::FileReader().read(&data, b.data(), b.size(), "fixture");
    // The way the value was encoded wins over the dictionary: an element read as a sequence stays
    // SQ although its entry says SH.
    EXPECT_EQ(at(data, 0x0009, 0x1002)->getVR(), "SQ");
    EXPECT_EQ(at(data, 0x0009, 0x1017)->getVR(), "LT");
    // The bytes 01 02 03 04 are two little endian numbers, 0x0201 = 513 and 0x0403 = 1027, joined
    // by a backslash.
    EXPECT_EQ(at(data, 0x0009, 0x101A)->getString(), "513\\1027");
    // Three bytes pad to four, a multiple of the two-byte US size, so the odd length does not rule
    // the VR out.
    EXPECT_EQ(at(data, 0x0009, 0x1020)->getVR(), "US");
    EXPECT_EQ(at(data, 0x0029, 0x1009)->getVR(), "UN");
    EXPECT_EQ(at(data, 0x0041, 0x1010)->getVR(), "UN");
    EXPECT_EQ(at(data, 0x0041, 0x1010)->valueLength(), 4u);
    // Each can be written in explicit VR and read back as it was.
    std::vector<std::uint8_t> written = writeExplicit(data);
    kalep::DicomData back;
    kalep::FileReader().read(&back, written.data(), written.size(), "written");
    // UN has a 32-bit length in explicit VR, so all 65536 bytes come back, which an LO header
    // could not have described.
    EXPECT_EQ(at(back, 0x0029, 0x1009)->valueLength(), 0x10000u);
    EXPECT_EQ(at(back, 0x0041, 0x1010)->getVR(), "UN");
    EXPECT_EQ(at(back, 0x0009, 0x1020)->getVR(), "US");
    // Written in implicit VR (the odd value padded), each is resolved as before.
    std::vector<std::uint8_t> implicitBytes;
    // A writer left at its defaults writes implicit VR here. No VR is stored then, so the read
    // below has to work each one out from the creators again.
    kalep::FileWriter().write(&data, implicitBytes);
    kalep::DicomData implicitBack;
    kalep::FileReader().read(&implicitBack, implicitBytes.data(), implicitBytes.size(), "written");
    for (const std::uint16_t element : {0x1002, 0x1017, 0x101A, 0x1020}) {
        EXPECT_EQ(at(implicitBack, 0x0009, element)->getVR(), at(data, 0x0009, element)->getVR()) << element;
    }
    EXPECT_EQ(at(implicitBack, 0x0029, 0x1009)->getVR(), "UN");
    EXPECT_EQ(at(implicitBack, 0x0041, 0x1010)->getVR(), "UN");
}

// The dictionary has CS and LO for these two tags, but the file says UN and SH. What the file says
// stands, even when it is UN.
TEST(PrivateDictionaryTest, ExplicitVRFilesKeepTheVRsTheyCarry) {
    ByteBuilder b;
    b.partTen(kalep_test::kExplicitLittle)
        .explicitElement(0x0029, 0x0010, "LO", text("SIEMENS CSA HEADER"))
        .explicitElement(0x0029, 0x1008, "UN", text("IMAGE NUM 4"))
        .explicitElement(0x0029, 0x1009, "SH", text("20100114"));
    kalep::DicomData data;
    kalep::FileReader().read(&data, b.data(), b.size(), "fixture");
    EXPECT_EQ(at(data, 0x0029, 0x1008)->getVR(), "UN");
    EXPECT_EQ(at(data, 0x0029, 0x1009)->getVR(), "SH");
    // The name still comes from the creator.
    EXPECT_EQ(kalep::elementName(*at(data, 0x0029, 0x1008), kalep::PrivateCreators(data)), "CSA Image Header Type");
}

// A data set read through the core gives the same names element by
// element: the creators are gathered from its DataElements, and an item's
// creators are its own.
TEST(PrivateDictionaryTest, CoreDataSetsNameTheirElementsByTheirOwnCreators) {
    // The item and the data set both claim block 0x10 of group 0x0029, with different creators. If
    // the item took over the outer creator, its (0029,1008) would wrongly be named "CSA Image
    // Header Type".
    ByteBuilder item;
    item.explicitElement(0x0029, 0x0010, "LO", text("ACME 1.0"))
        .explicitElement(0x0029, 0x1008, "CS", text("INNER"));
    ByteBuilder items;
    items.item(item);
    ByteBuilder b;
    b.partTen(kalep_test::kExplicitLittle)
        .explicitSequence(0x0008, 0x1115, items)
        .explicitElement(0x0010, 0x0020, "LO", text("ID1"))
        .explicitElement(0x0029, 0x0010, "LO", text("SIEMENS CSA HEADER"))
        .explicitElement(0x0029, 0x1008, "UN", text("IMAGE NUM 4"));
    const kalep::DataSet data = kalep::readMemory(b.data(), b.size());
    const kalep::PrivateCreators creators(data);
    std::vector<std::string> names;
    for (const kalep::DataElement& element : data) {
        names.push_back(kalep::elementName(element, creators));
    }
    // The names come out in the order in which the data set is iterated, so this also fixes that
    // order. The sequence counts as one element and its content is not visited.
    EXPECT_EQ(names, (std::vector<std::string>{"Referenced Series Sequence", "Patient ID", "Private Creator",
                                               "CSA Image Header Type"}));
    // A reference into data, which therefore has to outlive it.
    const kalep::DataSet& nested = data.find(kalep::Tag(0x0008, 0x1115))->items()[0];
    const kalep::PrivateCreators own(nested);
    EXPECT_EQ(own.creatorOf(0x0029, 0x1008), "ACME 1.0");
    // ACME 1.0 has no dictionary entries, so the name is empty even though the creator is known.
    EXPECT_EQ(kalep::elementName(*nested.find(kalep::Tag(0x0029, 0x1008)), own), "");
}

TEST(PrivateDictionaryTest, NamesOfStandardTagsAreTheDictionarysAlone) {
    const kalep::PrivateCreators none;
    // The rows mark the edges of the rule for private creators: in an odd group, 0x00FF still is
    // one, while 0x000F and 0x0100 are not. (0012,0010) has a creator's element number but an even
    // group, so it gets its standard name. (0013,1010) could only be named through a creator, and
    // none is given.
    const struct {
        std::uint16_t group, element;
        const char* name;
    } cases[] = {
        {0x0010, 0x0020, "Patient ID"},
        {0x0002, 0x0000, "Group Length"},
        {0x0000, 0x0000, "Command Group Length"},
        {0x0028, 0x0000, "Group Length"},
        {0x0011, 0x0000, "Group Length"},
        {0x0011, 0x00FF, "Private Creator"},
        {0x0011, 0x000F, ""},
        {0x0011, 0x0100, ""},
        {0x0012, 0x0010, "Clinical Trial Sponsor Name"},
        {0x0013, 0x1010, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const kalep::Element element(c.group, c.element);
        EXPECT_EQ(kalep::elementName(element, none), c.name);
    }
    // The element's own name and VR do not change for these.
    EXPECT_EQ(kalep::Element(0x0028, 0x0000).getExplanation(), "");
    // elementName() gives "Group Length" for this same tag, so that name is worked out on request
    // and the element itself stays UN.
    EXPECT_EQ(kalep::Element(0x0028, 0x0000).getVR(), "UN");
}

}  // namespace
