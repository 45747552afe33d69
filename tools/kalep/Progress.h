#pragma once
// A progress line on a terminal for long runs (done/total, rate, errors,
// skipped, time left), redrawn in place on standard error a few times a
// second; nothing at all when disabled (standard error is no terminal).

#include <chrono>
#include <cstddef>
#include <ostream>
#include <string>

namespace kalep_tool {

class Progress {
public:
    // unit names what is counted ("files", "frames"). With a delay, nothing
    // is shown before it has passed, and a run that ends sooner shows no
    // line at all.
    Progress(std::ostream& err, bool enabled, std::size_t total, std::string unit = "files",
             std::chrono::milliseconds delay = std::chrono::milliseconds(0));

    // The state after done items; last draws the final line and ends it.
    void update(std::size_t done, std::size_t errors, std::size_t skipped, bool last = false);

private:
    std::ostream& err;
    bool enabled;
    std::size_t total;
    std::string unit;
    std::chrono::milliseconds delay;
    bool anyShown = false;
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point shown{};
};

}  // namespace kalep_tool
