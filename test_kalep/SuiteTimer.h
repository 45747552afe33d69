#pragma once
// The millisecond ticks that time a suite run from its init to its cleanup.

#include <cstdint>

namespace kalep::check {

// A monotonic millisecond count, taken modulo 2 to the 32nd.
std::uint32_t currentTick();

// Prints the milliseconds since start as "\n%dmsec\n".
void printElapsed(std::uint32_t start);

}  // namespace kalep::check
