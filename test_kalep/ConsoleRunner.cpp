// The console runner: menus, lists, run handlers, summary and banners.
//
// Input is read a line at a time into a 256-byte buffer. A command is the
// first character of its line; the rest of that line (at most 255 more
// characters) is read and dropped. An empty line therefore gives the newline
// as the command character (no command) and the line read that follows eats
// the next input line; a line longer than the buffer leaves its tail as the
// next input. Users of the console have long relied on these rules, so they
// stay as they are.

#include "ConsoleRunner.h"

#include <CUnit/CUnit.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

namespace kalep::console {
namespace {

enum class MenuState { Continue, MoveUp, Stop };

// The suite whose "Running Suite" line was printed last in the current run
// command; reset by every run command so that its first check always names
// its suite.
CU_pSuite runningSuite = nullptr;

constexpr int lineBufferSize = 256;

const char* const mainMenuText =
    "\n*************** CUNIT CONSOLE - MAIN MENU ***********************"
    "\n(R)un all, (S)elect suite, (L)ist suites, Show (F)ailures, (Q)uit"
    "\nEnter Command : ";

const char* const suiteMenuText =
    "\n*************** CUNIT CONSOLE - SUITE MENU *******************************"
    "\n(R)un All, (S)elect test, (L)ist tests, Show (F)ailures, (M)ove up, (Q)uit"
    "\nEnter Command : ";

const char* const goodBanner =
    "\n"
    " OOOOOOOOOOOOOOOOOOOOOOOOOOOOOOOOOOOO\n"
    " O                                  O\n"
    " O  GGGG   OOOO   OOOO  DDDD    !!  O\n"
    " O G      O    O O    O D   DD  !!  O\n"
    " O G  GGG O    O O    O D    D  !!  O\n"
    " O G    G O    O O    O D   D       O\n"
    " O  GGGG   OOOO   OOOO  DDDD    !!  O\n"
    " O                                  O\n"
    " OOOOOOOOOOOOOOOOOOOOOOOOOOOOOOOOOOOO\n";

const char* const badBanner =
    "\n"
    " XXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXX\n"
    " X                                  X\n"
    " X BBBBB   AAAA  DDDD    XX      XX X\n"
    " X B    B A    A D   DD    XX  XX   X\n"
    " X BBBBB  AAAAAA D    D      XX     X\n"
    " X B    B A    A D   DD    XX  XX   X\n"
    " X BBBBBB A    A DDDD    XX      XX X\n"
    " X                                  X\n"
    " XXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXX\n";

const char* textOrEmpty(const char* text) { return text != nullptr ? text : ""; }

// The command character of the next input line in lower case, or EOF when
// the input has ended.
int readCommand() {
    const int command = std::getchar();
    if (command == EOF) {
        return EOF;
    }
    char rest[lineBufferSize];
    if (std::fgets(rest, sizeof rest, stdin) == nullptr) {
        // The input ended right after the command character: the command
        // still counts, the next read reports the end.
    }
    return std::tolower(command);
}

// Prints the prompt and reads a name: the characters of the next input line
// before its newline. False for an empty line or the end of input.
bool readName(const char* prompt, std::string& name) {
    std::fputs(prompt, stdout);
    char line[lineBufferSize];
    if (std::fgets(line, sizeof line, stdin) == nullptr) {
        return false;
    }
    name.assign(line, std::strcspn(line, "\n"));
    return !name.empty();
}

bool sameNameIgnoringCase(const std::string& wanted, const char* candidate) {
    if (candidate == nullptr || wanted.size() != std::strlen(candidate)) {
        return false;
    }
    for (std::size_t i = 0; i < wanted.size(); ++i) {
        const auto a = static_cast<unsigned char>(wanted[i]);
        const auto b = static_cast<unsigned char>(candidate[i]);
        if (std::tolower(a) != std::tolower(b)) {
            return false;
        }
    }
    return true;
}

CU_pSuite selectSuite(CU_pTestRegistry registry) {
    std::string name;
    if (!readName("\n\nEnter Suite Name : ", name)) {
        return nullptr;
    }
    for (CU_pSuite suite = registry->pSuite; suite != nullptr; suite = suite->pNext) {
        if (sameNameIgnoringCase(name, suite->pName)) {
            return suite;
        }
    }
    return nullptr;
}

CU_pTest selectTest(CU_pSuite suite) {
    std::string name;
    if (!readName("\nEnter Test Name : ", name)) {
        return nullptr;
    }
    for (CU_pTest test = suite->pTest; test != nullptr; test = test->pNext) {
        if (sameNameIgnoringCase(name, test->pName)) {
            return test;
        }
    }
    return nullptr;
}

void listSuites(CU_pTestRegistry registry) {
    if (registry->uiNumberOfSuites == 0) {
        std::printf("\nNo suites registered.\n");
        return;
    }
    std::printf("\n--------------------- Registered Suites --------------------------");
    std::printf("\n     Suite Name                          Init?  Cleanup?  # Tests\n");
    int number = 1;
    for (CU_pSuite suite = registry->pSuite; suite != nullptr; suite = suite->pNext, ++number) {
        std::printf("\n%3d. %-34.33s   %3s     %3s       %3d", number, textOrEmpty(suite->pName),
                    suite->pInitializeFunc != nullptr ? "YES" : "NO",
                    suite->pCleanupFunc != nullptr ? "YES" : "NO",
                    static_cast<int>(suite->uiNumberOfTests));
    }
    std::printf("\n------------------------------------------------------------------"
                "\nTotal Number of Suites : %-d\n",
                static_cast<int>(registry->uiNumberOfSuites));
}

void listTests(CU_pSuite suite) {
    if (suite->uiNumberOfTests == 0) {
        std::printf("\nSuite %s contains no tests.\n", textOrEmpty(suite->pName));
        return;
    }
    std::printf("\n--------------- Test List ---------------------------------");
    std::printf("\n      Test Names (Suite: %s)\n", textOrEmpty(suite->pName));
    int number = 1;
    for (CU_pTest test = suite->pTest; test != nullptr; test = test->pNext, ++number) {
        std::printf("\n%3d.  %s", number, textOrEmpty(test->pName));
    }
    std::printf("\n-----------------------------------------------------------"
                "\nTotal Number of Tests : %-d\n",
                static_cast<int>(suite->uiNumberOfTests));
}

void listFailures() {
    CU_pFailureRecord failure = CU_get_failure_list();
    if (failure == nullptr) {
        std::printf("\nNo failures.\n");
        return;
    }
    std::printf("\n--------------- Test Run Failures -------------------------");
    std::printf("\n   src_file:line# : (suite:test) : failure_condition\n");
    int number = 0;
    for (; failure != nullptr; failure = failure->pNext) {
        ++number;
        std::printf("\n%d. %s:%d : (%s : %s) : %s", number, textOrEmpty(failure->strFileName),
                    static_cast<int>(failure->uiLineNumber),
                    failure->pSuite != nullptr ? textOrEmpty(failure->pSuite->pName) : "",
                    failure->pTest != nullptr ? textOrEmpty(failure->pTest->pName) : "",
                    textOrEmpty(failure->strCondition));
    }
    std::printf("\n-----------------------------------------------------------"
                "\nTotal Number of Failures : %-d\n",
                number);
}

void testStarted(const CU_pTest test, const CU_pSuite suite) {
    if (runningSuite != suite) {
        std::printf("\nRunning Suite : %s", textOrEmpty(suite->pName));
    }
    std::printf("\n\tRunning test : %s", textOrEmpty(test->pName));
    runningSuite = suite;
}

// The framework passes the check's first failure record, or null when the
// check recorded none.
void testCompleted(const CU_pTest, const CU_pSuite, const CU_pFailureRecord failure) {
    if (failure != nullptr) {
        std::printf(" *");
    }
}

void allTestsCompleted(const CU_pFailureRecord) {
    const CU_pRunSummary summary = CU_get_run_summary();
    const CU_pTestRegistry registry = CU_get_registry();
    std::printf("\n\n--Run Summary: Type      Total     Ran  Passed  Failed"
                "\n               suites %8u%8u     n/a%8u"
                "\n               tests  %8u%8u%8u%8u"
                "\n               asserts%8u%8u%8u%8u\n",
                registry->uiNumberOfSuites, summary->nSuitesRun, summary->nSuitesFailed,
                registry->uiNumberOfTests, summary->nTestsRun,
                summary->nTestsRun - summary->nTestsFailed, summary->nTestsFailed,
                summary->nAsserts, summary->nAsserts,
                summary->nAsserts - summary->nAssertsFailed, summary->nAssertsFailed);
    const bool good = summary->nSuitesFailed == 0 && summary->nTestsFailed == 0 &&
                      summary->nAssertsFailed == 0;
    std::fputs(good ? goodBanner : badBanner, stdout);
}

void suiteInitFailed(const CU_pSuite suite) {
    std::printf("\nWARNING - Suite initialization failed for %s.", textOrEmpty(suite->pName));
}

// The end of input ends the console like q; the newline keeps the shell
// prompt off the menu's last line.
MenuState endOfInput() {
    std::printf("\n");
    return MenuState::Stop;
}

MenuState runSuiteMenu(CU_pSuite suite) {
    MenuState state = MenuState::Continue;
    while (state == MenuState::Continue) {
        std::fputs(suiteMenuText, stdout);
        switch (readCommand()) {
        case EOF:
            state = endOfInput();
            break;
        case 'r':
            runningSuite = nullptr;
            CU_run_suite(suite);
            break;
        case 's':
            if (const CU_pTest test = selectTest(suite)) {
                runningSuite = nullptr;
                CU_run_test(suite, test);
            }
            break;
        case 'l':
            listTests(suite);
            break;
        case 'f':
            listFailures();
            break;
        case 'm':
            state = MenuState::MoveUp;
            break;
        case 'q':
            state = MenuState::Stop;
            break;
        default:
            break;
        }
    }
    return state;
}

void runMainMenu(CU_pTestRegistry registry) {
    MenuState state = MenuState::Continue;
    while (state == MenuState::Continue) {
        std::fputs(mainMenuText, stdout);
        switch (readCommand()) {
        case EOF:
            state = endOfInput();
            break;
        case 'r':
            runningSuite = nullptr;
            CU_run_all_tests();
            break;
        case 's':
            if (const CU_pSuite suite = selectSuite(registry)) {
                if (runSuiteMenu(suite) == MenuState::Stop) {
                    state = MenuState::Stop;
                }
            } else {
                std::printf("\nSuite not found.\n");
            }
            break;
        case 'l':
            listSuites(registry);
            break;
        case 'f':
            listFailures();
            break;
        case 'q':
            state = MenuState::Stop;
            break;
        default:
            break;
        }
    }
}

}  // namespace

void run() {
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    std::setvbuf(stderr, nullptr, _IONBF, 0);

    std::printf("\n\n     CUnit : A Unit testing framework for C."
                "\n     http://cunit.sourceforge.net/\n\n");

    const CU_pTestRegistry registry = CU_get_registry();
    if (registry == nullptr) {
        std::fprintf(stderr, "\n\nFATAL ERROR - Test registry is not initialized.\n");
        CU_set_error(CUE_NOREGISTRY);
        return;
    }

    CU_set_test_start_handler(testStarted);
    CU_set_test_complete_handler(testCompleted);
    CU_set_all_test_complete_handler(allTestsCompleted);
    CU_set_suite_init_failure_handler(suiteInitFailed);

    runMainMenu(registry);
}

}  // namespace kalep::console
