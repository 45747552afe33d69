// The value check of the safe private attributes.

#include "kalep/deid/SafePrivate.h"

#include "kalep/Element.h"

#include <algorithm>
#include <cstring>

namespace kalep {

namespace {

bool onlyOf(const std::string& text, const char* allowed) {
    return std::all_of(text.begin(), text.end(), [allowed](char c) { return c != '\0' && std::strchr(allowed, c); });
}

}  // namespace

bool fitsSafeVr(const ElementBase& element, const std::string& vr) {
    if (vr.empty()) {
        return true;
    }
    const std::uint32_t length = element.valueLength();
    if (vr == "US" || vr == "SS") return length % 2 == 0;
    if (vr == "UL" || vr == "SL" || vr == "FL") return length % 4 == 0;
    if (vr == "FD") return length % 8 == 0;
    // The text VRs: a short value read whole (DS, IS and CS values are short).
    if (length > 1024) {
        return false;
    }
    std::string text(length, '\0');
    text.resize(element.readValue(&text[0], 0, length));
    while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) {
        text.pop_back();
    }
    if (vr == "DS" || vr == "IS") return onlyOf(text, "0123456789+-.eE \\");
    if (vr == "CS") return onlyOf(text, "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 _\\");
    return false;
}

}  // namespace kalep
