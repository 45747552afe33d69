// Text values as UTF-8, on top of CharacterSet: finding the set in effect
// from the items, reading and writing element values, and converting a
// whole data set to UTF-8.

#include "kalep/text/TextValue.h"

#include "kalep/Element.h"
#include "kalep/Exception.h"
#include "kalep/Sequence.h"

#include <string>
#include <utility>

namespace kalep {

namespace {

// VRs whose values are text; (0008,0005) and UIDs are left alone.
bool isConvertedVR(const std::string& vr) {
    static const char* const text[] = {"AE", "AS", "CS", "DA", "DS", "DT", "IS", "LO",
                                       "LT", "PN", "SH", "ST", "TM", "UC", "UR", "UT"};
    // The comparison is exact, so SQ, UI, UN and other codes outside the table return false and
    // their bytes are never re-encoded.
    for (const char* code : text) {
        if (vr == code) {
            return true;
        }
    }
    return false;
}

// Reads the raw value bytes, with no decoding and with their padding still on. A length of zero or
// below gives an empty string, which the callers decode like any other value.
std::string valueBytes(const ElementBase& element) {
    const int length = element.length();
    if (length <= 0) {
        return std::string();
    }
    std::string bytes(static_cast<std::size_t>(length), '\0');
    // The buffer is cut to the count getPart() reports, so a short read leaves no NUL filler
    // behind; a zero or negative count gives an empty string.
    const int read = element.getPart(&bytes[0], 0, length);
    bytes.resize(static_cast<std::size_t>(read > 0 ? read : 0));
    return bytes;
}

// Adds one space to an odd count: 7 bytes become 8, while 0 or 8 stay as they are. Call it on
// encoded bytes, since the count of characters can differ.
void padToEven(std::string& bytes) {
    if (bytes.size() % 2 != 0) {
        bytes.push_back(' ');
    }
}

// Shared by both findItem() overloads, with Item const or not. The character set is carried down
// beside the item, because an item cannot tell what encloses it. An empty path gives dataSet
// itself with its own set.
template <typename Item>
Item* walk(Item& dataSet, const ItemPath& path, CharacterSet* inEffect) {
    CharacterSet set = CharacterSet::of(dataSet);
    Item* item = &dataSet;
    for (const ItemStep& step : path) {
        auto* element = item->search(step.group, step.element);
        if (element == nullptr) {
            return nullptr;
        }
        item = element->getSequence(step.index);
        if (item == nullptr) {
            return nullptr;
        }
        // An item without its own (0008,0005) keeps the set of the level above, so the steps must
        // be taken from the top down.
        set = CharacterSet::of(*item, set);
    }
    // Written only once the whole path is found; on a null result the caller's set is untouched.
    if (inEffect != nullptr) {
        *inEffect = set;
    }
    return item;
}

// A new value held back until the whole data set has been decoded. The element pointer is borrowed
// from the data set, so no element may be removed or replaced before the change is applied.
struct PendingChange {
    ElementBase* element;
    std::string bytes;
};

// Walks the item and its nested items depth first and only records what has to change. Nothing is
// modified here, so an exception from any depth leaves the data set as it was.
void collectChanges(SequenceBase& item, const CharacterSet& enclosing, std::vector<PendingChange>& changes,
                    std::vector<SequenceBase*>& declaringItems) {
    const CharacterSet set = CharacterSet::of(item, enclosing);
    if (item.search(0x0008, 0x0005) != nullptr) {
        declaringItems.push_back(&item);
    }
    for (const auto& element : *item.getElements()) {
        for (int index = 0; index < element->getSequenceCount(); ++index) {
            collectChanges(*element->getSequence(static_cast<unsigned>(index)), set, changes, declaringItems);
        }
        const std::string vr = element->getVR();
        // (0008,0005) is itself a CS value and would pass the VR test, so it is excluded by tag;
        // convertToUtf8() replaces it separately.
        if (!isConvertedVR(vr) || (element->groupID() == 0x0008 && element->elementID() == 0x0005)) {
            continue;
        }
        const std::string bytes = valueBytes(*element);
        const DecodedText decoded = set.decode(bytes, vr);
        if (!decoded.complete) {
            throw Exception(formatString(
                "TextValue.convertToUtf8(): (%04X,%04X) の値は文字集合 \"%s\" として読めません: %s",
                element->groupID(), element->elementID(), set.getName().c_str(),
                decoded.problems.empty() ? "" : decoded.problems.front().message.c_str()))
                .setTag(element->groupID(), element->elementID())
                .setCode(Errc::Malformed, "the value cannot be read in the character set \"" + set.getName() + "\"");
        }
        // The decoded text has lost its trailing padding, so the raw bytes must lose theirs before
        // the two are compared. "DOE " then equals "DOE" and is skipped, keeping its original
        // padding. "Müller" in ISO_IR 100 is 6 bytes but 7 in UTF-8, so it is recorded, padded to
        // 8.
        std::string unpadded = bytes;
        while (!unpadded.empty() && (unpadded.back() == ' ' || unpadded.back() == '\0')) {
            unpadded.pop_back();
        }
        if (unpadded == decoded.text) {
            continue;  // already the same bytes in UTF-8
        }
        std::string utf8 = decoded.text;
        padToEven(utf8);
        changes.push_back({element.get(), std::move(utf8)});
    }
}

}  // namespace

DecodedText getText(const ElementBase& element, const CharacterSet& inEffect) {
    return inEffect.decode(valueBytes(element), element.getVR());
}

DecodedText getText(const SequenceBase& item, std::uint16_t group, std::uint16_t element,
                    const CharacterSet& enclosing) {
    const ElementBase* found = item.search(group, element);
    if (found == nullptr) {
        return DecodedText();
    }
    return getText(*found, CharacterSet::of(item, enclosing));
}

DecodedText getText(const SequenceBase& dataSet, const ItemPath& path, std::uint16_t group, std::uint16_t element) {
    CharacterSet set;
    // findItem() fills in the set with every level of the path taken into account, so the element
    // is decoded directly with it.
    const SequenceBase* item = findItem(dataSet, path, &set);
    if (item == nullptr) {
        return DecodedText();
    }
    const ElementBase* found = item->search(group, element);
    return found == nullptr ? DecodedText() : getText(*found, set);
}

const SequenceBase* findItem(const SequenceBase& dataSet, const ItemPath& path, CharacterSet* inEffect) {
    return walk(dataSet, path, inEffect);
}

SequenceBase* findItem(SequenceBase& dataSet, const ItemPath& path, CharacterSet* inEffect) {
    return walk(dataSet, path, inEffect);
}

void setText(ElementBase& element, const std::string& utf8, const CharacterSet& inEffect) {
    std::string bytes;
    try {
        // Encoding comes before setData(), so a character the set lacks leaves the old value in
        // place. The error is thrown again with the tag, which encode() does not know, and keeps
        // its code and description.
        bytes = inEffect.encode(utf8, element.getVR());
    } catch (const Exception& error) {
        throw Exception(formatString("TextValue.setText(): (%04X,%04X) の値: %s", element.groupID(),
                                     element.elementID(), error.getMessage().c_str()))
            .setTag(element.groupID(), element.elementID())
            .setCode(error.getCode(), error.getDescription());
    }
    padToEven(bytes);
    element.setData(bytes.data(), static_cast<int>(bytes.size()));
}

void setText(SequenceBase& item, std::uint16_t group, std::uint16_t element, const std::string& utf8,
             const CharacterSet& enclosing) {
    const CharacterSet set = CharacterSet::of(item, enclosing);
    if (ElementBase* found = item.search(group, element)) {
        setText(*found, utf8, set);
        return;
    }
    // The new element joins the item only after its text was encoded, so a failure does not leave
    // an empty element behind.
    Element added(group, element);
    setText(added, utf8, set);
    item.addElement(added);
}

void convertToUtf8(SequenceBase& dataSet, const CharacterSet& enclosing) {
    std::vector<PendingChange> changes;
    std::vector<SequenceBase*> declaringItems;
    // The collecting pass must finish before the first setData(): it can throw, and it reads the
    // old declarations that are replaced below.
    collectChanges(dataSet, enclosing, changes, declaringItems);
    for (const PendingChange& change : changes) {
        change.element->setData(change.bytes.data(), static_cast<int>(change.bytes.size()));
    }
    const char utf8Term[] = "ISO_IR 192";
    // The terminating NUL is left out of the length; the 10 characters that remain are already
    // even and need no padding.
    const Element specificCharacterSet(0x0008, 0x0005, utf8Term, static_cast<int>(sizeof utf8Term - 1));
    for (SequenceBase* item : declaringItems) {
        item->addElement(specificCharacterSet);
    }
    // The top level gets the term even if it declared none. Otherwise its new UTF-8 bytes, and
    // those of items that inherit from it, would be read in the default or enclosing set.
    dataSet.addElement(specificCharacterSet);
}

}  // namespace kalep
