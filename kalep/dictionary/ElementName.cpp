// elementName: the shown name of an element.

#include "kalep/dictionary/ElementName.h"

#include "kalep/Element.h"
#include "kalep/dictionary/PrivateDictionary.h"

namespace kalep {

std::string elementName(const ElementBase& element, const PrivateCreators& creators) {
    std::string name = element.getExplanation();
    if (!name.empty()) {
        return name;
    }
    const std::uint16_t group = element.groupID();
    const std::uint16_t number = element.elementID();
    if (isPrivateCreatorTag(group, number)) {
        return "Private Creator";
    }
    if (const PrivateTagInfo* info = creators.lookup(group, number)) {
        return info->name;
    }
    if (number == 0x0000) {
        return "Group Length";
    }
    return std::string();
}

}  // namespace kalep
