// Suites "testFileRead" and "testOnDemandRead": the same six checks of the
// reader against the sample files, once with every file read completely and
// once opened on demand. The checks reach the reader only through the
// current read strategy, so both ways of reading must answer alike.

#include "CheckAssert.h"
#include "ReadStrategy.h"
#include "Registration.h"
#include "SuiteTimer.h"

#include "kalep/kalep.h"

#include <cstdint>
#include <cstring>
#include <memory>

using kalep::DicomData;
using kalep::ElementBase;
using kalep::SequenceBase;

namespace {

// One variable serves both suites, because CUnit runs suites one after the other: each init
// overwrites it and the shared cleanup reads it.
std::uint32_t readSuiteStartTick = 0;

std::unique_ptr<DicomData> read(const char* path) {
    // The current strategy is dereferenced without a test, so a check may run only between its
    // suite's init, which installs one, and the cleanup, which removes it.
    return kalep::check::currentReadStrategy()->read(path);
}

// A step the checks take for granted (an element or item of the sample file
// being there) that went wrong: recorded as the unconditional failure, which
// ends the check instead of following a null pointer.
template <typename T>
T* present(T* pointer) {
    if (pointer == nullptr) {
        CU_ASSERT_TRUE(0);
    }
    // Handing the pointer back lets calls be nested around each step of a longer walk, as test_03
    // does.
    return pointer;
}

// gspstest.pre through tags and raw values.
void test_01() {
    std::unique_ptr<DicomData> data = read("../test_data/gspstest.pre");
    if (!data) {
        CU_ASSERT_TRUE(0);
    }
    // The UID has exactly 28 characters, so this compares the whole text but not what follows it.
    CU_ASSERT_NSTRING_EQUAL(data->getMediaStorageSopClassUid(),"1.2.840.10008.5.1.4.1.1.11.1",28);

    ElementBase* e = present(data->search(0x0018, 0x1600));
    // RECTANGULAR has 11 letters. DICOM pads values to an even length, so the stored value has 12
    // bytes and its closing space is part of the comparison.
    CU_ASSERT_NSTRING_EQUAL(e->data(),"RECTANGULAR ",12);
    CU_ASSERT_EQUAL(e->groupID(),0x0018);
    CU_ASSERT_EQUAL(e->elementID(),0x1600);

    e = present(data->search(0x0008, 0x1115));
    SequenceBase* s = e->getSequence(0);
    CU_ASSERT_PTR_NOT_NULL(s);
    e = present(s->search(0x0020, 0x000E));
    // The UID has 49 digits, an odd number, and DICOM pads UIDs with a null byte; comparing 49
    // bytes stops just before that padding.
    CU_ASSERT_NSTRING_EQUAL(e->data(),"3285862275359441965518310819367381011862462274320",49);

    // No present() here: null is the expected answer for a tag that the file does not hold.
    e = data->search(0x1234, 0x5678);
    CU_ASSERT_PTR_NULL(e);

    // (0002,0002) is the tag of the media storage SOP class UID, which the getter above did
    // return. Elements of the file meta group are thus reached through the getters and not by a
    // search of the data set.
    ElementBase* e2 = data->search(0x0002, 0x0002);
    CU_ASSERT_PTR_EQUAL(e2,NULL);

    // The look-ups are repeated after the two misses, so a search that disturbed the data set
    // would show up here.
    e2 = present(data->search(0x0018, 0x1600));
    CU_ASSERT_NSTRING_EQUAL(e2->data(),"RECTANGULAR ",12);
    CU_ASSERT_EQUAL(e2->groupID(),0x0018);
    CU_ASSERT_EQUAL(e2->elementID(),0x1600);

    e2 = present(data->search(0x0008, 0x1115));
    s = e2->getSequence(0);
    CU_ASSERT_PTR_NOT_NULL(s);
    e2 = present(s->search(0x0020, 0x000E));
    CU_ASSERT_NSTRING_EQUAL(e2->data(),"3285862275359441965518310819367381011862462274320",49);

    // The writer suite expects the same 38 after writing and reading back; a changed sample file
    // needs both numbers changed.
    CU_ASSERT_EQUAL(data->getElements()->size(),38);

    // The two macros below dereference the search result directly, so both elements are checked
    // for null first.
    present(data->search(0x0008, 0x0016));
    present(data->search(0x0018, 0x1622));
    CU_ASSERT_TRUE(data->search( 0x0008, 0x0016 )->isStringVR());
    CU_ASSERT_FALSE(data->search( 0x0018, 0x1622 )->isStringVR());
}

// The same file through the text getters.
void test_02() {
    std::unique_ptr<DicomData> data = read("../test_data/gspstest.pre");
    if (!data) {
        CU_ASSERT_TRUE(0);
    }
    CU_ASSERT_STRING_EQUAL(data->getMediaStorageSopClassUid(),"1.2.840.10008.5.1.4.1.1.11.1");

    ElementBase* e = present(data->search(0x0018, 0x1600));
    // The text getter keeps the padding space. A null padding byte, as after the 49-digit UID
    // below, simply ends the C string, so that value compares equal without it.
    CU_ASSERT_STRING_EQUAL(e->getString(),"RECTANGULAR ");
    CU_ASSERT_STRING_EQUAL(data->getString( 0x0018, 0x1600 ),"RECTANGULAR ");

    e = present(data->search(0x0008, 0x1115));
    present(e->getSequence(0));
    CU_ASSERT_STRING_EQUAL(e->getSequence( 0 )->getString( 0x0020, 0x000e ),"3285862275359441965518310819367381011862462274320");

    SequenceBase* s = e->getSequence(0);
    CU_ASSERT_PTR_NOT_NULL(s);
    e = present(s->search(0x0020, 0x000E));
    CU_ASSERT_STRING_EQUAL(e->getString(),"3285862275359441965518310819367381011862462274320");

    e = data->search(0x1234, 0x5678);
    CU_ASSERT_PTR_NULL(e);

    CU_ASSERT_STRING_EQUAL(data->getMediaStorageSopClassUid(),"1.2.840.10008.5.1.4.1.1.11.1");

    ElementBase* e2 = present(data->search(0x0018, 0x1600));
    CU_ASSERT_STRING_EQUAL(e2->getString(),"RECTANGULAR ");

    e2 = present(data->search(0x0008, 0x1115));
    s = present(e2->getSequence(0));
    CU_ASSERT_STRING_EQUAL(e2->getSequence( 0 )->getString( 0x0020, 0x000e ),"3285862275359441965518310819367381011862462274320");

    CU_ASSERT_STRING_EQUAL(data->getString( 0x0008, 0x0013 ),"000000");
}

// Several files: explicit and implicit encodings, nested items of undefined
// length, graphic annotation items.
void test_03() {
    std::unique_ptr<DicomData> data = read("../test_data/MR.6779.1.dcm");
    if (!data) {
        CU_ASSERT_TRUE(0);
    }
    // Without this reset the assignment below would run the next read first and release the old
    // data set only afterwards, holding two at once.
    data.reset();

    data = read("../test_data/ivrex_implicit.pre");
    if (!data) {
        CU_ASSERT_TRUE(0);
    }
    data.reset();

    data = read("../test_data/implicit_len.pre");
    if (!data) {
        CU_ASSERT_TRUE(0);
    }
    // Walks element, item, element, item and tests each step, so that the unguarded chain in the
    // next assertion cannot meet a null pointer on the way.
    present(present(present(present(data->search(0x0008, 0x1115))->getSequence(0))
                        ->search(0x0008, 0x1140))
                ->getSequence(0));
    CU_ASSERT_STRING_EQUAL(data->search( 0x0008, 0x1115 )->getSequence( 0 )->search( 0x0008, 0x1140 )->getSequence( 0 )->getString( 0x0008, 0x1155 ),"1.2.276.0.7230010.3.1.4.1508893268.2496.1065762015.41");
    data.reset();

    data = read("../test_data/annotation.pre");
    if (!data) {
        CU_ASSERT_TRUE(0);
    }
    ElementBase* e =
        present(present(present(data->search(0x0070, 0x0001))->getSequence(0))->search(0x0070, 0x0009));
    // Items are counted from 0, so finding item 3 means that item 1, used below without a test of
    // its own, is there too.
    present(e->getSequence(3));
    CU_ASSERT_STRING_EQUAL(e->getSequence( 3 )->getString( 0x0070, 0x0023 ),"CIRCLE");
    CU_ASSERT_STRING_EQUAL(e->getSequence( 1 )->getString( 0x0070, 0x0023 ),"POLYLINE");
}

// One file read and released.
void test_04() {
    std::unique_ptr<DicomData> data = read("../test_data/MR.6779.1.dcm");
    if (!data) {
        CU_ASSERT_TRUE(0);
    }
}

// Encapsulated pixel data, partial reads, dictionary name, all meta getters.
void test_05() {
    std::uint8_t buf[32] = {};
    const std::uint8_t expect_data[10] = {0xFF, 0xD8, 0xFF, 0xC3, 0x00, 0x0B, 0x08, 0x02, 0x00, 0x02};

    std::unique_ptr<DicomData> data = read("../test_data/data/XA000115");
    if (!data) {
        CU_ASSERT_TRUE(0);
    }
    ElementBase* e = present(data->search(0x7FE0, 0x0010));
    // In encapsulated pixel data the first item is the offset table and the fragments follow, so
    // 120 items are one table and 119 fragments.
    CU_ASSERT_EQUAL(e->getSequences()->size(),120);

    CU_ASSERT_STRING_EQUAL(data->getString( 0x0008, 0x0070 ),"Manufacturer  ");

    e = present(data->search(0x0008, 0x1050));
    // These 10 bytes are the basis of the getPart calls below, which take a buffer, an offset and
    // a count and return the number of bytes delivered.
    CU_ASSERT_EQUAL(e->length(),10);
    CU_ASSERT_EQUAL(e->size(),10);
    CU_ASSERT_EQUAL(e->getPart( buf, 0, 3 ),3);
    CU_ASSERT_NSTRING_EQUAL(buf,"Per",3);
    // Offset 9 leaves one byte of the ten, so a request for 3 is cut to 1. An offset of 10 or
    // more, or a negative one, must deliver 0 bytes and not raise an error.
    CU_ASSERT_EQUAL(e->getPart( buf, 9, 3 ),1);
    CU_ASSERT_NSTRING_EQUAL(buf," ",1);
    CU_ASSERT_EQUAL(e->getPart( buf, 10, 5 ),0);
    CU_ASSERT_EQUAL(e->getPart( buf, 30, 1 ),0);
    CU_ASSERT_EQUAL(e->getPart( buf, -1, 3 ),0);

    e = present(data->search(0x7FE0, 0x0010));
    // The list is indexed directly, with no null test, relying on the 120 items counted above.
    CU_ASSERT_EQUAL((*e->getSequences())[1]->getPart( buf, 0, 10 ),10);
    CU_ASSERT_NSTRING_EQUAL(buf,expect_data,10);

    // Item 0 is 476 bytes long, which is 119 offsets of 4 bytes. Reading 3 bytes at 473 just fits,
    // 474 leaves 2, 475 leaves 1 and 476 is the end.
    CU_ASSERT_EQUAL((*e->getSequences())[0]->getPart( buf, 473, 3 ),3);
    CU_ASSERT_EQUAL((*e->getSequences())[0]->getPart( buf, 474, 3 ),2);
    CU_ASSERT_EQUAL((*e->getSequences())[0]->getPart( buf, 475, 3 ),1);
    CU_ASSERT_EQUAL((*e->getSequences())[0]->getPart( buf, 476, 3 ),0);
    CU_ASSERT_EQUAL((*e->getSequences())[0]->getPart( buf, 500, 1 ),0);
    CU_ASSERT_EQUAL((*e->getSequences())[0]->getPart( buf, -1, 3 ),0);

    CU_ASSERT_STRING_EQUAL(e->getExplanation(),"Pixel Data");

    CU_ASSERT_STRING_EQUAL(data->getMediaStorageSopClassUid(),"1.2.840.10008.5.1.4.1.1.12.1");
    CU_ASSERT_STRING_EQUAL(data->getMediaStorageSopInstanceUid(),"387603395610544201041881281124");
    CU_ASSERT_STRING_EQUAL(data->getTransferSyntaxUid(),"1.2.840.10008.1.2.4.70");
    CU_ASSERT_STRING_EQUAL(data->getImplementationClassUid(),"998.998");
}

// Files that must not read.
void test_06() {
    std::unique_ptr<DicomData> data = read("../test_data/data/dump.txt");
    // Here a data set is the failure and null the pass. The strategy has by then reported the
    // toolkit's exception, so messages from this check do not mean that it failed.
    if (data) {
        data.reset();
        CU_ASSERT_TRUE(0);
    }
    data = read("");
    if (data) {
        data.reset();
        CU_ASSERT_TRUE(0);
    }
}

int initFileReadSuite() {
    kalep::check::installReadStrategy(std::make_unique<kalep::check::FileReadStrategy>());
    readSuiteStartTick = kalep::check::currentTick();
    // CUnit takes 0 as success; any other value would mark the init as failed and keep the suite's
    // checks from running.
    return 0;
}

int initOnDemandReadSuite() {
    kalep::check::installReadStrategy(std::make_unique<kalep::check::OnDemandReadStrategy>());
    readSuiteStartTick = kalep::check::currentTick();
    return 0;
}

int cleanupReadSuite() {
    kalep::check::printElapsed(readSuiteStartTick);
    // From here on the current strategy is null again until the next read suite's init.
    kalep::check::removeReadStrategy();
    return 0;
}

void addReadChecks(CU_pSuite suite) {
    using kalep::check::guarded;
    // CUnit wants a plain function without arguments, so the check is passed as a template
    // argument and each guarded<...> is a function of its own.
    CU_add_test(suite, "test_01", guarded<test_01>);
    CU_add_test(suite, "test_02", guarded<test_02>);
    CU_add_test(suite, "test_03", guarded<test_03>);
    CU_add_test(suite, "test_04", guarded<test_04>);
    CU_add_test(suite, "test_05", guarded<test_05>);
    CU_add_test(suite, "test_06", guarded<test_06>);
}

}  // namespace

void registerFileReadSuites() {
    // Both suites get the same check functions; only the init differs, and with it the strategy
    // that read() finds.
    addReadChecks(CU_add_suite("testFileRead", initFileReadSuite, cleanupReadSuite));
    addReadChecks(CU_add_suite("testOnDemandRead", initOnDemandReadSuite, cleanupReadSuite));
}
