// resolveAmbiguousVRs: VR choices for implicit-VR data.

#include "kalep/model/AmbiguousVR.h"

#include "kalep/Element.h"
#include "kalep/io/LittleEndian.h"
#include "kalep/dictionary/PrivateDictionary.h"
#include "kalep/Sequence.h"
#include "kalep/TagDictionary.h"
#include "kalep/core/VRSets.h"
#include "kalep/core/VR.h"

#include <cstdint>
#include <cstring>

namespace kalep {

namespace {

// The items from the one being resolved out to the data set, innermost
// first, for finding the attribute in effect.
struct Enclosing {
    const SequenceBase& item;
    const Enclosing* outer;
};

// The first 16-bit value of the nearest (group,element) in effect; false
// when no enclosing item has one with a value.
bool unsignedInEffect(const Enclosing* where, std::uint16_t group, std::uint16_t element,
                      std::uint16_t& found) {
    for (; where != nullptr; where = where->outer) {
        const ElementBase* candidate = where->item.search(group, element);
        std::uint8_t bytes[2];
        if (candidate != nullptr && candidate->getPart(bytes, 0, 2) == 2) {
            found = le::readUInt16(bytes);
            return true;
        }
    }
    return false;
}

const char* wordOrByte(const Enclosing* where, std::uint16_t bitsGroup, std::uint16_t bitsElement) {
    std::uint16_t bits = 0;
    if (unsignedInEffect(where, bitsGroup, bitsElement, bits)) {
        return bits > 8 ? "OW" : "OB";
    }
    // Without the bit depth the word form is the one that keeps the bytes'
    // meaning in either case.
    return "OW";
}

// The VR for a tag the standard gives several VRs; null when this toolkit
// has no rule for it and the dictionary VR stands.
const char* chosenVR(const ElementBase& element, const Enclosing* where) {
    const std::uint16_t group = element.groupID();
    const std::uint16_t number = element.elementID();
    const bool pixelData = (group & 0xFF00) == 0x7F00 && number == 0x0010;
    if (pixelData || (group == 0x0014 && (number == 0x3050 || number == 0x3070))) {
        if (element.getSequenceCount() > 0) {
            return "OB";  // encapsulated
        }
        return wordOrByte(where, 0x0028, 0x0100);
    }
    if (group == 0x5400 &&
        (number == 0x0110 || number == 0x0112 || number == 0x100A || number == 0x1010)) {
        return wordOrByte(where, 0x5400, 0x1004);
    }
    const std::uint16_t repeatingBase = group & 0xFF00;
    if (((repeatingBase == 0x6000 || repeatingBase == 0x5000) && number == 0x3000) ||
        (repeatingBase == 0x5000 && number == 0x200C) ||
        (group == 0x0028 && (number == 0x3006 || number == 0x1200))) {
        return "OW";
    }
    const char* dictionaryVR = element.vrCode();
    if (std::strcmp(dictionaryVR, "US") == 0 || std::strcmp(dictionaryVR, "SS") == 0) {
        std::uint16_t representation = 0;
        unsignedInEffect(where, 0x0028, 0x0103, representation);
        return representation == 1 ? "SS" : "US";
    }
    return nullptr;
}

// Bytes per value of the VRs whose values are fixed-size numbers; 0 for the others.
std::uint32_t valueSize(const char* code) {
    const std::optional<VR> vr = code != nullptr ? parseVR(code) : std::nullopt;
    return vr ? traitsOf(*vr).valueSize : 0;
}

// Gives an element of unknown VR the VR a table names for it, where its
// value can be read and written in that VR: a sequence only when it was
// read as one (or is empty), a number only when its length is a whole
// number of values, a VR with a 16-bit explicit length only when the value
// fits one. Otherwise it stays UN and its bytes are kept as they are. The
// length is taken as written, padded to even, so that a written file is
// resolved as its source was.
void applyTableVR(ElementBase& element, const char* code) {
    if (element.hasKeptVR() || std::strcmp(code, "UN") == 0) {
        return;
    }
    const std::uint64_t length = element.valueLength() + std::uint64_t{element.valueLength() % 2};
    if (vr::isSequence(code)) {
        if (element.getSequenceCount() > 0 || length == 0) {
            element.setVR(code);
        }
        return;
    }
    const std::uint32_t size = valueSize(code);
    if (element.getSequenceCount() > 0 || (size != 0 && length % size != 0) ||
        (!vr::isLongLength(code) && length > 0xFFFE)) {
        return;
    }
    element.setVR(code);
}

void resolveItem(SequenceBase& item, const Enclosing* outer) {
    const Enclosing here{item, outer};
    const PrivateCreators creators(item);
    for (ElementBase& element : item) {
        const std::uint16_t group = element.groupID();
        const std::uint16_t number = element.elementID();
        if (isPrivateCreatorTag(group, number)) {
            // Items were read only where the element was taken as a sequence.
            element.setVR(element.getSequenceCount() > 0 ? "SQ" : "LO");
        } else if (isPrivateDataTag(group, number)) {
            if (const PrivateTagInfo* info = creators.lookup(group, number)) {
                applyTableVR(element, info->vr);
            }
        } else if (number == 0x0000) {
            // A group length the dictionaries lack (setVR leaves known tags alone).
            applyTableVR(element, "UL");
        } else if (allowsSeveralVRs(group, number)) {
            if (const char* chosen = chosenVR(element, &here)) {
                element.setVR(chosen);
            }
        }
        for (const auto& nested : *element.getSequences()) {
            resolveItem(*nested, &here);
        }
    }
}

}  // namespace

void resolveAmbiguousVRs(SequenceBase& dataSet) { resolveItem(dataSet, nullptr); }

}  // namespace kalep
