// A registry of its own for the console runner's transcript tests: checks
// that pass in every assertion kind, fail in every kind, throw, a suite whose
// init fails, a suite without fixtures, one without checks and two suites
// whose names differ only in case. The real test_kalep is never touched.
//
// The failure list in transcripts/demo quotes line numbers of this file:
// after moving the checks below, update them there.
//
// "--no-registry" runs the console without a registry and exits 0 only when
// the console has set the framework error CUE_NOREGISTRY.

#include "CheckAssert.h"
#include "ConsoleRunner.h"

#include "kalep/Exception.h"

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>

namespace {

bool stepAfterFailureRan = false;
bool localOfFailedCheckDestroyed = false;

struct DestructionWitness {
    ~DestructionWitness() { localOfFailedCheckDestroyed = true; }
};

int value = 7;
int* const nullPointer = nullptr;
const char* const nullText = nullptr;
const std::uint8_t marker[] = {'D', 'I', 'C', 'M', 0};

void failureEndsCheck() {
    DestructionWitness witness;
    CU_ASSERT_TRUE(1);
    CU_ASSERT_EQUAL(1 + 1, 3);
    stepAfterFailureRan = true;
    CU_ASSERT_TRUE(1);
}

// Runs after failureEndsCheck in a full run or a run of its suite.
void laterStepsDidNotRun() {
    CU_ASSERT_FALSE(stepAfterFailureRan);
    CU_ASSERT_TRUE(localOfFailedCheckDestroyed);
}

void failTrue() { CU_ASSERT_TRUE(0); }
void failFalse() { CU_ASSERT_FALSE(value == 7); }
void failPtrNull() { CU_ASSERT_PTR_NULL(&value); }
void failPtrNotNull() { CU_ASSERT_PTR_NOT_NULL(nullPointer); }
void failPtrEqual() { CU_ASSERT_PTR_EQUAL(&value, nullPointer); }
void failStringEqual() { CU_ASSERT_STRING_EQUAL(std::string("ABC"), "ABD"); }
void failStringEqualOnNull() { CU_ASSERT_STRING_EQUAL(nullText, ""); }
void failNStringEqual() { CU_ASSERT_NSTRING_EQUAL(marker, "DICX", 4); }

void caughtToolkitException() {
    try {
        throw kalep::Exception("FileReader.open(): ファイルが開けません");
    } catch (const kalep::Exception& exception) {
        kalep::check::reportException(exception);
        CU_ASSERT_TRUE(0);
    }
}

void escapedToolkitException() { throw kalep::Exception("DicomFile.read(): 読めません"); }
void escapedStdException() { throw std::runtime_error("not a toolkit failure"); }

void allKindsPass() {
    const int* const pointer = &value;
    CU_ASSERT_TRUE(pointer);
    CU_ASSERT_FALSE(0);
    CU_ASSERT_EQUAL(value, 7);
    CU_ASSERT_PTR_NULL(nullPointer);
    CU_ASSERT_PTR_NOT_NULL(pointer);
    CU_ASSERT_PTR_EQUAL(pointer, &value);
    CU_ASSERT_STRING_EQUAL(std::string("ISO_IR 100"), "ISO_IR 100");
    CU_ASSERT_STRING_EQUAL(marker, std::string("DICM"));
    CU_ASSERT_NSTRING_EQUAL(marker, "DICOM", 3);
    // strncmp stops at the first zero byte: the differing tails never count.
    CU_ASSERT_NSTRING_EQUAL("AB\0CD", "AB\0XY", 5);
}

void passes() { CU_ASSERT_TRUE(1); }

int succeed() { return 0; }
int fail() { return 1; }

void registerSuites() {
    CU_pSuite suite = CU_add_suite("passingChecks", succeed, succeed);
    CU_add_test(suite, "allKindsPass", kalep::check::guarded<allKindsPass>);

    suite = CU_add_suite("failingChecks", succeed, succeed);
    CU_add_test(suite, "failureEndsCheck", kalep::check::guarded<failureEndsCheck>);
    CU_add_test(suite, "laterStepsDidNotRun", kalep::check::guarded<laterStepsDidNotRun>);
    CU_add_test(suite, "failTrue", kalep::check::guarded<failTrue>);
    CU_add_test(suite, "failFalse", kalep::check::guarded<failFalse>);
    CU_add_test(suite, "failPtrNull", kalep::check::guarded<failPtrNull>);
    CU_add_test(suite, "failPtrNotNull", kalep::check::guarded<failPtrNotNull>);
    CU_add_test(suite, "failPtrEqual", kalep::check::guarded<failPtrEqual>);
    CU_add_test(suite, "failStringEqual", kalep::check::guarded<failStringEqual>);
    CU_add_test(suite, "failStringEqualOnNull", kalep::check::guarded<failStringEqualOnNull>);
    CU_add_test(suite, "failNStringEqual", kalep::check::guarded<failNStringEqual>);
    CU_add_test(suite, "caughtToolkitException", kalep::check::guarded<caughtToolkitException>);
    CU_add_test(suite, "escapedToolkitException", kalep::check::guarded<escapedToolkitException>);
    CU_add_test(suite, "escapedStdException", kalep::check::guarded<escapedStdException>);
    CU_add_test(suite, "passesAfterFailures", kalep::check::guarded<passes>);

    suite = CU_add_suite("initFails", fail, succeed);
    CU_add_test(suite, "neverRuns", kalep::check::guarded<failTrue>);

    suite = CU_add_suite("noFixtures", nullptr, nullptr);
    CU_add_test(suite, "passes", kalep::check::guarded<passes>);

    CU_add_suite("aSuiteWhoseNameIsLongerThanThirtyThreeCharacters", succeed, succeed);

    suite = CU_add_suite("caseTwin", succeed, succeed);
    CU_add_test(suite, "first", kalep::check::guarded<passes>);
    suite = CU_add_suite("CASETWIN", succeed, succeed);
    CU_add_test(suite, "second", kalep::check::guarded<passes>);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--no-registry") == 0) {
        kalep::console::run();
        return CU_get_error() == CUE_NOREGISTRY ? 0 : 1;
    }
    if (CU_initialize_registry() != CUE_SUCCESS) {
        return 1;
    }
    registerSuites();
    kalep::console::run();
    CU_cleanup_registry();
    return 0;
}
