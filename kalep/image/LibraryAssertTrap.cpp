// LibraryAssertTrap: the C library's assertion handler, replaced by one that
// throws while a trap is set on the calling thread and otherwise hands the
// failure to the C library's own handler (message and abort, as before).
// This file must not include <assert.h>: its declaration of the handler
// says it never throws.

#include "kalep/image/LibraryAssertTrap.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include <dlfcn.h>

namespace kalep {

namespace {

thread_local bool trapping = false;

}  // namespace

LibraryAssertTrap::LibraryAssertTrap() : previous(trapping) { trapping = true; }

LibraryAssertTrap::~LibraryAssertTrap() { trapping = previous; }

}  // namespace kalep

// Defined under another name and given the handler's symbol: compilers
// that know the handler by name take it for one that never throws, and
// would end the process at the first exception leaving it.
extern "C" [[noreturn]] __attribute__((visibility("default"))) void kalepTrappingAssertFail(
    const char* assertion, const char* file, unsigned int line, const char* function) __asm__("__assert_fail");

extern "C" void kalepTrappingAssertFail(const char* assertion, const char* file, unsigned int line,
                                        const char* function) {
    if (kalep::trapping) {
        throw kalep::LibraryAssertion(std::string(assertion != nullptr ? assertion : "?"));
    }
    using Handler = void (*)(const char*, const char*, unsigned int, const char*);
    const auto next = reinterpret_cast<Handler>(dlsym(RTLD_NEXT, "__assert_fail"));
    if (next != nullptr) {
        next(assertion, file, line, function);
    }
    std::fprintf(stderr, "%s:%u: %s: Assertion `%s' failed.\n", file, line, function, assertion);
    std::abort();
}
