#pragma once
// Assertions for the checks of test_kalep. Each assertion is recorded with
// CUnit under the plain text of the assertion as written in the check
// ("CU_ASSERT_EQUAL(e->getSequenceCount(),3)"), and a failed one ends the
// running check at once. The check is left by a C++ exception, never by a
// longjmp, so destructors of the check's locals run; guarded() catches it
// before control returns into CUnit.
//
// Usage in a check source (testcase_*.cpp):
//
//   #include "CheckAssert.h"   // brings in <CUnit/CUnit.h> as well
//
//   namespace {
//   void test_01() {
//       kalep::Sequence root;
//       ...
//       CU_ASSERT_PTR_NOT_NULL(e);              // a failure ends test_01 here
//       CU_ASSERT_EQUAL(e->getSequenceCount(),3);
//   }
//   int initSuite() { return 0; }
//   int cleanupSuite() { return 0; }
//   }  // namespace
//
//   void registerSomething() {
//       CU_pSuite suite = CU_add_suite("testSomething", initSuite, cleanupSuite);
//       CU_add_test(suite, "test_01", kalep::check::guarded<test_01>);
//   }
//
// Rules:
// - Register every check through guarded<check>; a check registered bare
//   would let the end-of-check exception run into CUnit's C code.
// - Never write catch (...) in a check: it would swallow the end of the
//   check. Catch kalep::Exception (and report it with reportException) only.
// - A toolkit exception that escapes a check is caught by guarded(): it is
//   reported like a caught one and recorded as a failure of the check.
// - The recorded condition text is built from the macro arguments as
//   written, blanks after the macro's own commas dropped: CU_ASSERT_PTR_NULL(
//   root.search( 0x0008, 0x0020 )) records
//   "CU_ASSERT_PTR_NULL(root.search( 0x0008, 0x0020 ))".
//
// The kinds (CUnit's own assertion macros are removed from this point on, so
// that none of them can be used by mistake: they would not end the check):
//   CU_ASSERT_TRUE(x)               x is non-zero
//   CU_ASSERT_FALSE(x)              x is zero
//   CU_ASSERT_EQUAL(a,b)            a == b
//   CU_ASSERT_PTR_NULL(p)           p is null
//   CU_ASSERT_PTR_NOT_NULL(p)       p is not null
//   CU_ASSERT_PTR_EQUAL(p,q)        p and q are the same address
//   CU_ASSERT_STRING_EQUAL(a,b)     strcmp(a, b) == 0
//   CU_ASSERT_NSTRING_EQUAL(a,b,n)  strncmp(a, b, n) == 0
// The string kinds take std::string, const char* or const unsigned char*
// (e->data() is a const std::uint8_t*) in any mix; a null pointer never
// equals anything, so it fails the assertion instead of crashing the program.
// CU_ASSERT_TRUE(0) is the unconditional failure.

#include <CUnit/CUnit.h>

#include <cstddef>
#include <string>

namespace kalep {
class Exception;
}

namespace kalep::check {

// Records one assertion; when value is false the running check ends.
void assertion(bool value, unsigned line, const char* condition, const char* file);

// Runs one check and catches the signal of a failed assertion (and any
// exception that would otherwise leave the check).
void runGuarded(void (*check)());

// The function to register with CU_add_test for the check Check.
template <void (*Check)()>
void guarded() {
    runGuarded(Check);
}

// Prints the exception report line "[例外発生] <message>\n" for a caught
// toolkit exception.
void reportException(const kalep::Exception& exception);

// Argument adapters of the string and pointer kinds.
inline const char* text(const char* value) { return value; }
inline const char* text(const unsigned char* value) {
    return reinterpret_cast<const char*>(value);
}
inline const char* text(const std::string& value) { return value.c_str(); }
inline const void* address(const void* pointer) { return pointer; }

bool stringEqual(const char* a, const char* b);
bool stringEqual(const char* a, const char* b, std::size_t count);

}  // namespace kalep::check

// Macros, not functions, because only a macro sees the assertion's text and
// its source line and file.
#undef CU_PASS
#undef CU_ASSERT
#undef CU_ASSERT_FATAL
#undef CU_TEST
#undef CU_TEST_FATAL
#undef CU_FAIL
#undef CU_FAIL_FATAL
#undef CU_ASSERT_TRUE
#undef CU_ASSERT_TRUE_FATAL
#undef CU_ASSERT_FALSE
#undef CU_ASSERT_FALSE_FATAL
#undef CU_ASSERT_EQUAL
#undef CU_ASSERT_EQUAL_FATAL
#undef CU_ASSERT_NOT_EQUAL
#undef CU_ASSERT_NOT_EQUAL_FATAL
#undef CU_ASSERT_PTR_EQUAL
#undef CU_ASSERT_PTR_EQUAL_FATAL
#undef CU_ASSERT_PTR_NOT_EQUAL
#undef CU_ASSERT_PTR_NOT_EQUAL_FATAL
#undef CU_ASSERT_PTR_NULL
#undef CU_ASSERT_PTR_NULL_FATAL
#undef CU_ASSERT_PTR_NOT_NULL
#undef CU_ASSERT_PTR_NOT_NULL_FATAL
#undef CU_ASSERT_STRING_EQUAL
#undef CU_ASSERT_STRING_EQUAL_FATAL
#undef CU_ASSERT_STRING_NOT_EQUAL
#undef CU_ASSERT_STRING_NOT_EQUAL_FATAL
#undef CU_ASSERT_NSTRING_EQUAL
#undef CU_ASSERT_NSTRING_EQUAL_FATAL
#undef CU_ASSERT_NSTRING_NOT_EQUAL
#undef CU_ASSERT_NSTRING_NOT_EQUAL_FATAL
#undef CU_ASSERT_DOUBLE_EQUAL
#undef CU_ASSERT_DOUBLE_EQUAL_FATAL
#undef CU_ASSERT_DOUBLE_NOT_EQUAL
#undef CU_ASSERT_DOUBLE_NOT_EQUAL_FATAL

#define CU_ASSERT_TRUE(x) \
    ::kalep::check::assertion(static_cast<bool>(x), __LINE__, "CU_ASSERT_TRUE(" #x ")", __FILE__)
#define CU_ASSERT_FALSE(x) \
    ::kalep::check::assertion(!(x), __LINE__, "CU_ASSERT_FALSE(" #x ")", __FILE__)
#define CU_ASSERT_EQUAL(a, b) \
    ::kalep::check::assertion((a) == (b), __LINE__, "CU_ASSERT_EQUAL(" #a "," #b ")", __FILE__)
#define CU_ASSERT_PTR_NULL(p)                                                  \
    ::kalep::check::assertion(::kalep::check::address(p) == nullptr, __LINE__, \
                              "CU_ASSERT_PTR_NULL(" #p ")", __FILE__)
#define CU_ASSERT_PTR_NOT_NULL(p)                                              \
    ::kalep::check::assertion(::kalep::check::address(p) != nullptr, __LINE__, \
                              "CU_ASSERT_PTR_NOT_NULL(" #p ")", __FILE__)
#define CU_ASSERT_PTR_EQUAL(p, q)                                                         \
    ::kalep::check::assertion(::kalep::check::address(p) == ::kalep::check::address(q), \
                              __LINE__, "CU_ASSERT_PTR_EQUAL(" #p "," #q ")", __FILE__)
#define CU_ASSERT_STRING_EQUAL(a, b)                                                       \
    ::kalep::check::assertion(                                                             \
        ::kalep::check::stringEqual(::kalep::check::text(a), ::kalep::check::text(b)), \
        __LINE__, "CU_ASSERT_STRING_EQUAL(" #a "," #b ")", __FILE__)
#define CU_ASSERT_NSTRING_EQUAL(a, b, n)                                                  \
    ::kalep::check::assertion(                                                            \
        ::kalep::check::stringEqual(::kalep::check::text(a), ::kalep::check::text(b), \
                                    static_cast<std::size_t>(n)),                         \
        __LINE__, "CU_ASSERT_NSTRING_EQUAL(" #a "," #b "," #n ")", __FILE__)
