// Assertion recording and the guard around every check.

#include "CheckAssert.h"

#include "kalep/Exception.h"

#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

namespace kalep::check {
namespace {

// Thrown by a failed assertion, caught only by runGuarded: it carries
// nothing, CUnit has already recorded the failure.
struct CheckEnded {};

void recordFailure(unsigned line, const std::string& condition) {
    CU_assertImplementation(CU_FALSE, line, condition.c_str(), __FILE__, "", CU_FALSE);
}

}  // namespace

void assertion(bool value, unsigned line, const char* condition, const char* file) {
    CU_assertImplementation(value ? CU_TRUE : CU_FALSE, line, condition, file, "", CU_FALSE);
    if (!value) {
        throw CheckEnded{};
    }
}

// An exception must not unwind into CUnit, which is C: whatever leaves the
// check ends here, and anything but the end signal counts as a failure.
void runGuarded(void (*check)()) {
    try {
        check();
    } catch (const CheckEnded&) {
    } catch (const kalep::Exception& exception) {
        reportException(exception);
        recordFailure(__LINE__, "uncaught kalep::Exception: " + exception.getMessage());
    } catch (const std::exception& exception) {
        recordFailure(__LINE__, std::string("uncaught exception: ") + exception.what());
    } catch (...) {
        recordFailure(__LINE__, "uncaught exception");
    }
}

void reportException(const kalep::Exception& exception) {
    std::printf("[例外発生] %s\n", exception.getMessage().c_str());
}

bool stringEqual(const char* a, const char* b) {
    return a != nullptr && b != nullptr && std::strcmp(a, b) == 0;
}

bool stringEqual(const char* a, const char* b, std::size_t count) {
    return a != nullptr && b != nullptr && std::strncmp(a, b, count) == 0;
}

}  // namespace kalep::check
