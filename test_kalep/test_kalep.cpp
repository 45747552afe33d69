// test_kalep: checks the kalep toolkit against the sample data set below
// ../test_data through an interactive CUnit console. Arguments are ignored;
// the exit status is always 0.

#include "ConsoleRunner.h"
#include "Registration.h"

#include "kalep/Element.h"

#include <CUnit/CUnit.h>

#include <cstdio>

int main() {
    // Every element holds the tag dictionary; this one keeps it loaded from
    // the first registration to the end, instead of loading and freeing it
    // around every check. Being the first local, it is destroyed last.
    kalep::Element keeper(0x0000, 0x0000);

    if (CU_initialize_registry() != CUE_SUCCESS) {
        std::printf("\nInitialization of Test Registry failed.");
        return 0;
    }

    // The order of registration is the order of the suite list and of a full
    // run: file read, file writer, element manipulation.
    registerFileReadSuites();
    registerFileWriterSuite();
    registerElementManipulationSuite();

    kalep::console::run();
    CU_cleanup_registry();
    return 0;
}
