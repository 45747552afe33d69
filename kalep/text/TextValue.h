#pragma once
// Text values as UTF-8: an element's value read with the character set in
// effect for it, a value written from UTF-8 into that set, and the switch of
// a whole data set to UTF-8 (ISO_IR 192). Elements do not know the item that
// holds them; these functions find the set in effect from the item (its own
// Specific Character Set, else the enclosing one's) or take it as an
// argument. The byte-exact getString() is unaffected.

#include "kalep/text/CharacterSet.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kalep {

class ElementBase;
class SequenceBase;

// One step down a data set: item index of the sequence element (group, element).
struct ItemStep {
    // The sequence element and the index of the item in it.
    std::uint16_t group;
    std::uint16_t element;
    unsigned index;
};
// The steps from a data set down to an item.
using ItemPath = std::vector<ItemStep>;

// The element's value decoded with inEffect, by the element's VR.
DecodedText getText(const ElementBase& element, const CharacterSet& inEffect);
// The element (group, element) of item (a data set or an item), decoded with
// the item's own Specific Character Set, else enclosing. Empty when absent.
DecodedText getText(const SequenceBase& item, std::uint16_t group, std::uint16_t element,
                    const CharacterSet& enclosing = CharacterSet());
// The element (group, element) of the item at path below dataSet. Empty when
// the item or the element is absent.
DecodedText getText(const SequenceBase& dataSet, const ItemPath& path, std::uint16_t group, std::uint16_t element);

// The item at path below dataSet, or null; inEffect, when given, receives
// the character set in effect for the item's elements.
const SequenceBase* findItem(const SequenceBase& dataSet, const ItemPath& path, CharacterSet* inEffect = nullptr);
SequenceBase* findItem(SequenceBase& dataSet, const ItemPath& path, CharacterSet* inEffect = nullptr);

// Sets the element's value from UTF-8, encoded in inEffect and padded with a
// space to even length. Throws kalep::Exception naming the tag and the
// character set when a character cannot be represented; the value is then
// unchanged.
void setText(ElementBase& element, const std::string& utf8, const CharacterSet& inEffect);
// The same for the element (group, element) of item, which is added when
// absent; the set in effect is the item's own, else enclosing.
void setText(SequenceBase& item, std::uint16_t group, std::uint16_t element, const std::string& utf8,
             const CharacterSet& enclosing = CharacterSet());

// Re-encodes every text value of dataSet and of its items, at any depth, in
// UTF-8 and sets Specific Character Set (0008,0005) to ISO_IR 192 in the data
// set and in every item that declares its own. Values of tags the dictionary
// does not know (VR UN) are left as they are. When some value cannot be
// decoded completely, throws kalep::Exception naming it and changes nothing.
void convertToUtf8(SequenceBase& dataSet, const CharacterSet& enclosing = CharacterSet());

}  // namespace kalep
