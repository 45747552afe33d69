#pragma once
// The private attributes that Retain Safe Private may keep: the list kept
// in the repository (kalep/deid/SafePrivate.tsv, compiled into the library)
// and the check that a value is of the kind its entry promises.

#include <cstdint>
#include <string>
#include <vector>

namespace kalep {

class ElementBase;

// A private attribute that Retain Safe Private keeps: the element of the
// given low byte in the block its creator reserves in group (odd).
struct SafePrivateAttribute {
    std::uint16_t group;   // the odd group
    std::string creator;   // the private creator value, without padding
    std::uint8_t element;  // the low byte of the element number in its block
    // The VR the value must fit (a numeric VR or CS); empty for no check.
    std::string vr = "";
};

// The repository's list: numeric and code-string attributes known to hold
// acquisition parameters, never names, dates, UIDs or free text.
const std::vector<SafePrivateAttribute>& knownSafePrivateAttributes();

// Whether the value of element is of the kind vr promises, so that text
// stored where a number belongs is not kept: DS and IS only digits, signs,
// points, exponents, spaces and backslashes; CS only upper-case letters,
// digits, spaces, underscores and backslashes; a binary VR a whole number
// of values. An empty vr accepts any value.
bool fitsSafeVr(const ElementBase& element, const std::string& vr);

}  // namespace kalep
