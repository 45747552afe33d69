#pragma once
// Failed assert() checks inside a codec library, turned into exceptions on
// the thread that asked for them: a library built with its assertions on
// would otherwise abort the whole process on a damaged stream.

#include <stdexcept>

namespace kalep {

// What a trapped assertion throws: the failed expression as its message.
class LibraryAssertion : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// While one is alive, a failed assertion on this thread throws
// LibraryAssertion instead of aborting; elsewhere, and on other threads,
// assertions fail as they always do. The library call must have no C
// frames between it and the assertion (a C++ library: exceptions unwind
// through its frames).
class LibraryAssertTrap {
public:
    LibraryAssertTrap();
    ~LibraryAssertTrap();
    LibraryAssertTrap(const LibraryAssertTrap&) = delete;
    LibraryAssertTrap& operator=(const LibraryAssertTrap&) = delete;

private:
    bool previous;
};

}  // namespace kalep
