// elementName: the shown name of an element.

#include "kalep/dictionary/ElementName.h"

#include "kalep/Element.h"
#include "kalep/dictionary/PrivateDictionary.h"

namespace kalep {

std::string elementName(const DataElement& stored, const PrivateCreators& creators) {
    // Every element of a data set is stored as a classic element, which
    // knows the dictionary its tag is named by.
    const ElementBase& element = static_cast<const ElementBase&>(stored);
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
