// The attributes removed by the profile that some IODs require, by SOP
// class (a prefix covers a family of classes).

#include "kalep/deid/IodRequirements.h"

namespace kalep {

namespace {

struct IodRequirement {
    std::uint32_t tag;           // group << 16 | element
    const char* sopClassPrefix;  // the classes whose IOD requires the tag
    ProfileAction action;        // D for type 1, Z for type 2
};

// Presentation states: the Presentation State Identification module makes
// the creation date and time type 1.
const IodRequirement kRequirements[] = {
    {0x00700082, "1.2.840.10008.5.1.4.1.1.11.", ProfileAction::D},  // Presentation Creation Date
    {0x00700083, "1.2.840.10008.5.1.4.1.1.11.", ProfileAction::D},  // Presentation Creation Time
};

}  // namespace

ProfileAction iodRequiredAction(std::uint16_t group, std::uint16_t element, const std::string& sopClassUid) {
    const std::uint32_t tag = (static_cast<std::uint32_t>(group) << 16) | element;
    for (const IodRequirement& requirement : kRequirements) {
        if (requirement.tag == tag && sopClassUid.rfind(requirement.sopClassPrefix, 0) == 0) {
            return requirement.action;
        }
    }
    return ProfileAction::None;
}

}  // namespace kalep
