#pragma once
// Attributes the profile removes (X) that an IOD requires: for these the
// de-identification writes a dummy (type 1) or an empty value (type 2)
// instead, so that the instance stays valid.

#include "kalep/deid/ConfidentialityProfile.h"

#include <cstdint>
#include <string>

namespace kalep {

// The action that replaces X for the tag at the top level of an instance
// of sopClassUid: D where its IOD makes the attribute type 1, Z where
// type 2; None where removing it keeps the instance valid.
ProfileAction iodRequiredAction(std::uint16_t group, std::uint16_t element, const std::string& sopClassUid);

}  // namespace kalep
