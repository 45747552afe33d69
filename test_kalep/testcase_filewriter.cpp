// Suite "testFileWriter": write data sets with FileWriter and read them back
// with FileReader; group lengths of a Sequence built in memory; edited
// values and fragments; both encodings.

#include "CheckAssert.h"
#include "Registration.h"
#include "SuiteTimer.h"

#include "kalep/kalep.h"

#include <cstdint>
#include <cstring>

using kalep::DicomData;
using kalep::Element;
using kalep::ElementBase;
using kalep::FileReader;
using kalep::FileWriter;
using kalep::Sequence;
using kalep::SequenceBase;

namespace {

// Set by the suite's init and read by its cleanup, so the printed time covers all checks of the
// suite.
std::uint32_t writerSuiteStartTick = 0;

// Runs one reading or writing step; a toolkit exception is reported and
// recorded as the unconditional failure, which ends the check.
template <typename Step>
void guardedStep(Step step) {
    // The step is a lambda that captures by reference and so works on the caller's own reader,
    // writer and data sets. Only toolkit exceptions are handled here; one of another type passes
    // through to the caller.
    try {
        step();
    } catch (const kalep::Exception& exception) {
        kalep::check::reportException(exception);
        CU_ASSERT_TRUE(0);
    }
}

// An element or item the check relies on that is not there: recorded as the
// unconditional failure instead of following a null pointer.
template <typename T>
T* present(T* pointer) {
    if (pointer == nullptr) {
        CU_ASSERT_TRUE(0);
    }
    return pointer;
}

// Steps 5 to 14 of test_01, shared with test_02: the sample's facts after a
// write and a read back.
void assertGspsFacts(DicomData& file_data) {
    // The transfer syntax is left to the callers, because test_01 and test_02 write different
    // ones.
    CU_ASSERT_NSTRING_EQUAL(file_data.getMediaStorageSopClassUid(),"1.2.840.10008.5.1.4.1.1.11.1",28);

    ElementBase* e = present(file_data.search(0x0018, 0x1600));
    CU_ASSERT_NSTRING_EQUAL(e->data(),"RECTANGULAR ",12);
    CU_ASSERT_EQUAL(e->groupID(),0x0018);
    CU_ASSERT_EQUAL(e->elementID(),0x1600);

    e = present(file_data.search(0x0008, 0x1115));
    SequenceBase* s = e->getSequence(0);
    CU_ASSERT_PTR_NOT_NULL(s);
    e = present(s->search(0x0020, 0x000E));
    CU_ASSERT_NSTRING_EQUAL(e->data(),"3285862275359441965518310819367381011862462274320",49);

    e = file_data.search(0x1234, 0x5678);
    CU_ASSERT_PTR_NULL(e);

    // The media storage SOP class UID was returned by the getter above, yet its tag must not be
    // found in the data set: reading back keeps the meta group apart from the other elements.
    ElementBase* e2 = file_data.search(0x0002, 0x0002);
    CU_ASSERT_PTR_EQUAL(e2,NULL);

    e2 = present(file_data.search(0x0018, 0x1600));
    CU_ASSERT_NSTRING_EQUAL(e2->data(),"RECTANGULAR ",12);
    CU_ASSERT_EQUAL(e2->groupID(),0x0018);
    CU_ASSERT_EQUAL(e2->elementID(),0x1600);

    e2 = present(file_data.search(0x0008, 0x1115));
    s = e2->getSequence(0);
    CU_ASSERT_PTR_NOT_NULL(s);
    e2 = present(s->search(0x0020, 0x000E));
    CU_ASSERT_NSTRING_EQUAL(e2->data(),"3285862275359441965518310819367381011862462274320",49);

    // The source file has 38 elements as well, as the read suites assert, so writing may neither
    // drop an element nor add one.
    CU_ASSERT_EQUAL(file_data.getElements()->size(),38);

    present(file_data.search(0x0008, 0x0016));
    present(file_data.search(0x0018, 0x1622));
    // An implicit VR file, as test_01 writes it, stores no VR, so there this answer has to be
    // derived from the tag.
    CU_ASSERT_TRUE(file_data.search( 0x0008, 0x0016 )->isStringVR());
    CU_ASSERT_FALSE(file_data.search( 0x0018, 0x1622 )->isStringVR());
}

// Write and read back with the default writer (implicit VR).
void test_01() {
    FileWriter writer;
    FileReader reader;
    DicomData source;
    DicomData file_data;

    guardedStep([&] { reader.open(&source, "../test_data/gspstest.pre"); });
    guardedStep([&] { writer.write(&source, "../test_data/gspstest_save.pre"); });
    // The source is emptied before the read back, and the result goes into a second data set, so
    // the facts checked below can come only from the written file.
    source.clear();
    guardedStep([&] { reader.open(&file_data, "../test_data/gspstest_save.pre"); });

    // This is the UID of implicit VR little endian. Nothing was set on the writer, so it is the
    // writer's default.
    CU_ASSERT_STRING_EQUAL(file_data.getTransferSyntaxUid(),"1.2.840.10008.1.2");
    assertGspsFacts(file_data);
}

// Write and read back in explicit VR with the writer's own meta values.
void test_02() {
    FileWriter writer;
    FileReader reader;
    DicomData source;
    DicomData file_data;

    guardedStep([&] { reader.open(&source, "../test_data/gspstest.pre"); });
    guardedStep([&] {
        // The encoding and the UID that names it are separate settings and have to be changed
        // together: 1.2.840.10008.1.2.1 stands for explicit VR little endian.
        writer.setImplicitVR(0);
        writer.setTransferSyntaxUid("1.2.840.10008.1.2.1");
        writer.setImplementationClassUid("987.654.321");
        writer.setImplementationVersionName("KALEPTEST");
        writer.write(&source, "../test_data/gspstest_save_ex.pre");
    });
    source.clear();
    guardedStep([&] { reader.open(&file_data, "../test_data/gspstest_save_ex.pre"); });

    CU_ASSERT_STRING_EQUAL(file_data.getTransferSyntaxUid(),"1.2.840.10008.1.2.1");
    CU_ASSERT_STRING_EQUAL(file_data.getImplementationClassUid(),"987.654.321");
    // The name was set with 9 characters and comes back with 10, as a space pads it to an even
    // length. The 11-character class UID above compares equal without any visible padding.
    CU_ASSERT_STRING_EQUAL(file_data.getImplementationVersionName(),"KALEPTEST ");
    assertGspsFacts(file_data);
}

// calcGroupLen on a Sequence built in memory.
void test_03() {
    FileWriter writer;
    Sequence temp;
    unsigned char image[256];
    for (int i = 0; i < 256; ++i) {
        image[i] = static_cast<unsigned char>(i);
    }

    const std::uint8_t zero[4] = {0, 0, 0, 0};
    // This is the group length element itself. A group length counts only what follows that
    // element, so the result stays 0 although the group is not empty.
    temp.addElement(Element(0x0002, 0x0000, zero, 4));
    CU_ASSERT_EQUAL(0,writer.calcGroupLen( 0x0002, false, &temp ));

    const std::uint8_t version[2] = {0x00, 0x01};
    temp.addElement(Element(0x0002, 0x0001, version, 2));
    // In implicit VR the tag takes 4 bytes, the length 4 and the value 2, which makes 10. Explicit
    // VR gives this element the long header of 12 bytes, hence 14.
    CU_ASSERT_EQUAL(10,writer.calcGroupLen( 0x0002, false, &temp ));
    CU_ASSERT_EQUAL(14,writer.calcGroupLen( 0x0002, true, &temp ));

    // The UID has 17 characters; a length of 18 takes in the literal's closing null as padding. A
    // UID has an 8-byte header in both encodings, so both sums grow by 26, to 36 and 40.
    temp.addElement(Element(0x0002, 0x0010, "1.2.840.10008.1.2", 18));
    CU_ASSERT_EQUAL(36,writer.calcGroupLen( 0x0002, false, &temp ));
    CU_ASSERT_EQUAL(40,writer.calcGroupLen( 0x0002, true, &temp ));
    // 0xFFFF stands for all groups and also counts the group length element left out before: 40
    // plus a header of 8 and a value of 4 make 52.
    CU_ASSERT_EQUAL(52,writer.calcGroupLen( 0xFFFF, true, &temp ));

    CU_ASSERT_EQUAL(0,writer.calcGroupLen( 0x0008, false, &temp ));
    CU_ASSERT_EQUAL(0,writer.calcGroupLen( 0x0008, true, &temp ));

    temp.addElement(Element(0x0008, 0x0020, "20050627", 8));
    // A date has an 8-byte header in both encodings, so 8 and 8 make 16 each time.
    CU_ASSERT_EQUAL(16,writer.calcGroupLen( 0x0008, false, &temp ));
    CU_ASSERT_EQUAL(16,writer.calcGroupLen( 0x0008, true, &temp ));

    Element working(0x0008, 0x0082);
    Sequence first;
    first.addElement(Element(0x0010, 0x0010, "Sample^Person ", 14));
    first.addElement(Element(0x0010, 0x0020, "0001", 4));
    working.addSequence(first);
    Sequence second;
    second.addElement(Element(0x0010, 0x0010, "Sample^Test ", 12));
    second.addElement(Element(0x0010, 0x0020, "0002", 4));
    working.addSequence(second);
    temp.addElement(working);
    // The first item holds 22 + 12 = 34 bytes and the second 20 + 12 = 32. Each gets an 8-byte
    // item header and an 8-byte delimiter, making 50 and 48. With the element header of 8 and the
    // closing sequence delimiter of 8 that is 114, and the date's 16 bring it to 130. Explicit VR
    // lengthens only the sequence's own header, by 4.
    CU_ASSERT_EQUAL(130,writer.calcGroupLen( 0x0008, false, &temp ));
    CU_ASSERT_EQUAL(134,writer.calcGroupLen( 0x0008, true, &temp ));

    // The variable is reused for another element. The sequence added above is a copy inside temp,
    // so clearing this one leaves it alone.
    working.clear();
    working.setGroupID(0x7FE0);
    working.setElementID(0x0010);
    working.addSequence(Sequence(image, 32));
    working.addSequence(Sequence(image, 16));
    working.addSequence(Sequence(image, 20));
    temp.addElement(working);
    // The sum follows the pattern of the sequence above: 8 + (16 + 32) + (16 + 16) + (16 + 20) + 8
    // = 132, and the long explicit header adds 4 again.
    CU_ASSERT_EQUAL(132,writer.calcGroupLen( 0x7fe0, false, &temp ));
    CU_ASSERT_EQUAL(136,writer.calcGroupLen( 0x7fe0, true, &temp ));
}

// Write and read back an MR image.
void test_04() {
    FileWriter writer;
    FileReader reader;
    DicomData source;

    guardedStep([&] { reader.open(&source, "../test_data/MR.6779.1.dcm"); });
    guardedStep([&] { writer.write(&source, "../test_data/MR.6779.1_save.dcm"); });
    source.clear();
    DicomData data;
    // No values are compared here: the check passes when opening, writing and opening again raise
    // no exception.
    guardedStep([&] { reader.open(&data, "../test_data/MR.6779.1_save.dcm"); });
}

// The facts of XA000115 after a write and a read back, all but the transfer
// syntax, which the caller asserts between the meta getters.
void assertXaFragments(DicomData& data) {
    std::uint8_t buf[32] = {};
    const std::uint8_t expect_data[10] = {0xFF, 0xD8, 0xFF, 0xC3, 0x00, 0x0B, 0x08, 0x02, 0x00, 0x02};

    ElementBase* e = present(data.search(0x7FE0, 0x0010));
    // One offset table and 119 fragments, the same count as in the source file: writing must not
    // join or split fragments.
    CU_ASSERT_EQUAL(e->getSequences()->size(),120);

    CU_ASSERT_STRING_EQUAL(data.getString( 0x0008, 0x0070 ),"Manufacturer  ");

    e = present(data.search(0x0008, 0x1050));
    CU_ASSERT_EQUAL(e->length(),10);
    CU_ASSERT_EQUAL(e->size(),10);
    CU_ASSERT_EQUAL(e->getPart( buf, 0, 3 ),3);
    CU_ASSERT_NSTRING_EQUAL(buf,"Per",3);
    // Only one byte of the ten is left at offset 9, so 1 is returned for a request of 3, and only
    // that byte is compared next.
    CU_ASSERT_EQUAL(e->getPart( buf, 9, 3 ),1);
    CU_ASSERT_NSTRING_EQUAL(buf," ",1);
    CU_ASSERT_EQUAL(e->getPart( buf, 10, 5 ),0);
    CU_ASSERT_EQUAL(e->getPart( buf, 30, 1 ),0);
    CU_ASSERT_EQUAL(e->getPart( buf, -1, 3 ),0);

    e = present(data.search(0x7FE0, 0x0010));
    CU_ASSERT_EQUAL((*e->getSequences())[1]->getPart( buf, 0, 10 ),10);
    CU_ASSERT_NSTRING_EQUAL(buf,expect_data,10);

    // The offset table must still end at byte 476: from 473 there are 3 bytes, from 474 two, from
    // 475 one and from 476 none.
    CU_ASSERT_EQUAL((*e->getSequences())[0]->getPart( buf, 473, 3 ),3);
    CU_ASSERT_EQUAL((*e->getSequences())[0]->getPart( buf, 474, 3 ),2);
    CU_ASSERT_EQUAL((*e->getSequences())[0]->getPart( buf, 475, 3 ),1);
    CU_ASSERT_EQUAL((*e->getSequences())[0]->getPart( buf, 476, 3 ),0);
    CU_ASSERT_EQUAL((*e->getSequences())[0]->getPart( buf, 500, 1 ),0);
    CU_ASSERT_EQUAL((*e->getSequences())[0]->getPart( buf, -1, 3 ),0);

    CU_ASSERT_STRING_EQUAL(e->getExplanation(),"Pixel Data");
}

// Encapsulated pixel data written in implicit VR.
void test_05() {
    FileWriter writer;
    FileReader reader;
    DicomData source;
    DicomData data;

    guardedStep([&] { reader.open(&source, "../test_data/data/XA000115"); });
    guardedStep([&] {
        writer.setImplementationClassUid("987.654.321");
        writer.write(&source, "../test_data/data/XA000115_save");
    });
    source.clear();
    guardedStep([&] { reader.open(&data, "../test_data/data/XA000115_save"); });

    // Neither of these two UIDs was set on the writer, so they must be carried over from the
    // source.
    CU_ASSERT_STRING_EQUAL(data.getMediaStorageSopClassUid(),"1.2.840.10008.5.1.4.1.1.12.1");
    CU_ASSERT_STRING_EQUAL(data.getMediaStorageSopInstanceUid(),"387603395610544201041881281124");
    // The source file names 1.2.840.10008.1.2.4.70; the written file must name the writer's own
    // default instead.
    CU_ASSERT_STRING_EQUAL(data.getTransferSyntaxUid(),"1.2.840.10008.1.2");
    CU_ASSERT_STRING_EQUAL(data.getImplementationClassUid(),"987.654.321");
    assertXaFragments(data);
}

// Encapsulated pixel data written in explicit VR.
void test_06() {
    FileWriter writer;
    FileReader reader;
    DicomData source;
    DicomData data;

    guardedStep([&] { reader.open(&source, "../test_data/data/XA000115"); });
    guardedStep([&] {
        writer.setImplicitVR(0);
        // The fragments are written as they were read, so the file has to keep naming the source's
        // JPEG lossless syntax. DICOM encodes data sets of the compressed syntaxes in explicit VR,
        // which the call above selects.
        writer.setTransferSyntaxUid("1.2.840.10008.1.2.4.70");
        writer.setImplementationClassUid("987.654.321");
        writer.setImplementationVersionName("KALEPTEST");
        writer.write(&source, "../test_data/data/XA000115_save_ex");
    });
    source.clear();
    guardedStep([&] { reader.open(&data, "../test_data/data/XA000115_save_ex"); });

    CU_ASSERT_STRING_EQUAL(data.getMediaStorageSopClassUid(),"1.2.840.10008.5.1.4.1.1.12.1");
    CU_ASSERT_STRING_EQUAL(data.getMediaStorageSopInstanceUid(),"387603395610544201041881281124");
    CU_ASSERT_STRING_EQUAL(data.getTransferSyntaxUid(),"1.2.840.10008.1.2.4.70");
    CU_ASSERT_STRING_EQUAL(data.getImplementationClassUid(),"987.654.321");
    assertXaFragments(data);
}

// Edited values and fragments survive writing.
void test_07() {
    FileWriter writer;
    FileReader reader;
    DicomData temp;
    DicomData file_data;
    unsigned char image[256];

    guardedStep([&] { reader.open(&temp, "../test_data/gspstest.pre"); });
    // The old values are asserted first, so that the new ones found after the read back must stem
    // from the edits below.
    CU_ASSERT_STRING_EQUAL(temp.getString( 0x0008, 0x0020 ),"20050909");
    CU_ASSERT_STRING_EQUAL(temp.getString( 0x0008, 0x0030 ),"000000");

    // Two ways to change a value: in place through the element found, and by adding an element
    // whose tag is already there, which must take the place of the old one.
    present(temp.search(0x0008, 0x0020))->setString("20050628");
    temp.addElement(Element(0x0008, 0x0030, "154900", 6));

    for (int i = 0; i < 256; ++i) {
        // Each byte equals its index, so a shifted or shortened fragment would differ from the
        // array in the comparisons below.
        image[i] = static_cast<unsigned char>(i);
    }
    Element pixelData(0x0000, 0x0000);
    pixelData.setGroupID(0x7FE0);
    pixelData.setElementID(0x0010);
    pixelData.addSequence(Sequence(image, 32));
    // An empty item holds place 1 and gets its data only after the element has been stored.
    pixelData.addSequence(Sequence());
    temp.addElement(pixelData);

    // Adding stored a copy, so later edits must go through the element found in temp; changes to
    // pixelData would no longer reach it.
    ElementBase* stored = present(temp.search(0x7FE0, 0x0010));
    present(stored->getSequence(1))->setData(image, 16);
    // 23 bytes is an odd length on purpose of the padding test below, which expects 24 after the
    // read back.
    stored->addSequence(Sequence(image, 23));

    guardedStep([&] { writer.write(&temp, "../test_data/gspstest_save_1.pre"); });
    temp.clear();
    guardedStep([&] { reader.open(&file_data, "../test_data/gspstest_save_1.pre"); });

    CU_ASSERT_STRING_EQUAL(file_data.getString( 0x0008, 0x0020 ),"20050628");
    CU_ASSERT_STRING_EQUAL(file_data.getString( 0x0008, 0x0030 ),"154900");

    ElementBase* e = present(file_data.search(0x7FE0, 0x0010));
    SequenceBase* cs = present(e->getSequence(0));
    CU_ASSERT_EQUAL(cs->length(),32);
    CU_ASSERT_TRUE(memcmp( cs->data(), &image, 32 ) == 0);

    cs = present(e->getSequence(1));
    CU_ASSERT_EQUAL(cs->length(),16);
    CU_ASSERT_TRUE(memcmp( cs->data(), &image, 16 ) == 0);

    cs = present(e->getSequence(2));
    CU_ASSERT_EQUAL(cs->length(),24);
    CU_ASSERT_TRUE(memcmp( cs->data(), &image, 23 ) == 0);
    // The first 23 bytes must match. Byte 23 is padding in the file but has the value 23 in the
    // array, so comparing 24 bytes must find a difference.
    CU_ASSERT_TRUE(memcmp( cs->data(), &image, 24 ) != 0);
}

// A colour image written in both encodings.
void test_08() {
    FileWriter writer;
    FileReader reader;
    DicomData source;

    guardedStep([&] { reader.open(&source, "../test_data/color.dcm"); });
    guardedStep([&] {
        // The order matters: settings stay on the writer, so the implicit file is written before
        // the writer is switched to explicit VR. The second write also needs the source to be
        // intact after the first.
        writer.write(&source, "../test_data/color_implicit_save.dcm");
        writer.setImplicitVR(0);
        writer.setTransferSyntaxUid("1.2.840.10008.1.2.1");
        writer.write(&source, "../test_data/color_explicit_save.dcm");
    });
    DicomData data;
    guardedStep([&] {
        reader.open(&data, "../test_data/color_implicit_save.dcm");
        // The second file is opened into the data set that still holds the first, with no clear in
        // between. If the first open raises an exception, this one is skipped, as both share one
        // step.
        reader.open(&data, "../test_data/color_explicit_save.dcm");
    });
}

int initWriterSuite() {
    writerSuiteStartTick = kalep::check::currentTick();
    // CUnit takes 0 as success; any other value would keep the checks of this suite from running.
    return 0;
}

int cleanupWriterSuite() {
    kalep::check::printElapsed(writerSuiteStartTick);
    return 0;
}

}  // namespace

void registerFileWriterSuite() {
    using kalep::check::guarded;
    CU_pSuite suite = CU_add_suite("testFileWriter", initWriterSuite, cleanupWriterSuite);
    // The checks run in this order but do not depend on it: each one writes files of its own, and
    // none reads a file written by another.
    CU_add_test(suite, "test_01", guarded<test_01>);
    CU_add_test(suite, "test_02", guarded<test_02>);
    CU_add_test(suite, "test_03", guarded<test_03>);
    CU_add_test(suite, "test_04", guarded<test_04>);
    CU_add_test(suite, "test_05", guarded<test_05>);
    CU_add_test(suite, "test_06", guarded<test_06>);
    CU_add_test(suite, "test_07", guarded<test_07>);
    CU_add_test(suite, "test_08", guarded<test_08>);
}
