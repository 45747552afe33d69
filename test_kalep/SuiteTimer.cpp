// Suite timers on the steady clock.

#include "SuiteTimer.h"

#include <chrono>
#include <cstdio>

namespace kalep::check {

std::uint32_t currentTick() {
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    const auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
    return static_cast<std::uint32_t>(static_cast<unsigned long long>(milliseconds));
}

void printElapsed(std::uint32_t start) {
    // Unsigned subtraction stays right when the tick wraps between the two readings: a start of
    // 4294967290 and a current tick of 10 give 16 milliseconds.
    const std::uint32_t elapsed = currentTick() - start;
    std::printf("\n%dmsec\n", static_cast<int>(elapsed));
}

}  // namespace kalep::check
