// Progress: one line, rewritten with a carriage return and cleared to its
// end, at most every 200 ms.

#include "Progress.h"

#include <cstdio>
#include <utility>

namespace kalep_tool {

// Draws the state of a long run over itself on one line, with rate and time left reckoned from the
// object's construction. update keeps the time of the last drawing without a lock, so its calls
// must not overlap.
Progress::Progress(std::ostream& err, bool enabled, std::size_t total, std::string unit,
                   std::chrono::milliseconds delay)
    : err(err), enabled(enabled), total(total), unit(std::move(unit)), delay(delay) {}

void Progress::update(std::size_t done, std::size_t errors, std::size_t skipped, bool last) {
    if (!enabled) {
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    // With a delay of 500 ms, an update at 300 ms is dropped, and the last one draws only if an
    // earlier one did.
    if (delay.count() > 0 && (last ? !anyShown : now - start < delay)) {
        return;
    }
    if (!last && now - shown < std::chrono::milliseconds(200)) {
        return;
    }
    shown = now;
    anyShown = true;
    const double seconds = std::chrono::duration<double>(now - start).count();
    const double rate = seconds > 0 ? static_cast<double>(done) / seconds : 0.0;
    const char* name = unit.c_str();
    char line[200];
    // Time left needs a rate above zero: 100 of 1000 done in 10 s is 10/s, so 90 s, shown as 1:30.
    if (rate > 0 && done < total) {
        const auto left = static_cast<long long>(static_cast<double>(total - done) / rate);
        std::snprintf(line, sizeof line, "\r%zu/%zu %s, %.0f %s/s, %zu errors, %zu skipped, ETA %lld:%02lld\x1b[K", done,
                      total, name, rate, name, errors, skipped, left / 60, left % 60);
    } else {
        std::snprintf(line, sizeof line, "\r%zu/%zu %s, %.0f %s/s, %zu errors, %zu skipped\x1b[K", done, total, name,
                      rate, name, errors, skipped);
    }
    err << line;
    if (last) {
        err << '\n';
    }
    err.flush();
}

}  // namespace kalep_tool
