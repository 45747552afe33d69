#pragma once
// What the clean (C) action keeps of free text: a value made only of words
// known to describe an acquisition (modality, anatomy, technique, view,
// contrast) stays; any other value is replaced. Also the coding schemes
// whose code meanings are defined text, not text an operator typed.

#include <string>

namespace kalep {

// Whether text holds only words of the built-in vocabulary, compared
// without case, between separators (anything but letters and digits), or
// small sizes such as "5mm" or "2.5CM". Digits alone never pass (an age,
// a date, an identifier). Empty text passes.
bool isKnownSafeText(const std::string& text);

// Whether designator (the Coding Scheme Designator, without padding) names
// a published coding scheme (DCM, SCT, LN, UCUM, ...), as opposed to a
// private or local one ("99..." and "L..." designators, anything unknown).
bool isPublishedCodingScheme(const std::string& designator);

}  // namespace kalep
