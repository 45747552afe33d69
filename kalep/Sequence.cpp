// SequenceBase and Sequence: an item's elements in tag order, and the item's
// own value (the bytes of an encapsulated fragment).

#include "kalep/Sequence.h"

#include "kalep/Element.h"
#include "kalep/FileBackedValue.h"
#include "kalep/ValueStorage.h"

#include <algorithm>
#include <utility>

namespace kalep {

// ---- SequenceBase -----------------------------------------------------------

SequenceBase::SequenceBase(const SequenceBase& other) : elements() {
    elements.reserve(other.elements.size());
    for (const auto& element : other.elements) {
        elements.push_back(element->clone());
    }
}

SequenceBase::~SequenceBase() = default;

void SequenceBase::clear() { elements.clear(); }

ElementBase* SequenceBase::search(std::uint16_t group, std::uint16_t element) {
    for (const auto& candidate : elements) {
        if (candidate->groupID() == group && candidate->elementID() == element) {
            return candidate.get();
        }
    }
    return nullptr;
}

const ElementBase* SequenceBase::search(std::uint16_t group, std::uint16_t element) const {
    for (const auto& candidate : elements) {
        if (candidate->groupID() == group && candidate->elementID() == element) {
            return candidate.get();
        }
    }
    return nullptr;
}

std::uint32_t SequenceBase::valueLength() const { return getValue().valueLength(); }

std::size_t SequenceBase::readValue(void* buffer, std::uint64_t offset, std::size_t count) const {
    return getValue().readValue(buffer, offset, count);
}

int SequenceBase::getElementCount() const { return static_cast<int>(elements.size()); }

namespace {

// The tag as one number, so that ascending order is one comparison.
std::uint32_t tagKey(const ElementBase& element) {
    return (static_cast<std::uint32_t>(element.groupID()) << 16) | element.elementID();
}

}  // namespace

void SequenceBase::addElement(const ElementBase& element) { addElement(element.clone()); }

void SequenceBase::addElement(std::unique_ptr<ElementBase> element) {
    if (!element) {
        return;
    }
    if (elements.capacity() == 0) {
        // Most items hold a handful of elements: one allocation instead of
        // growing one by one.
        elements.reserve(8);
    }
    const std::uint32_t key = tagKey(*element);
    if (elements.empty() || tagKey(*elements.back()) < key) {
        elements.push_back(std::move(element));
        return;
    }
    // The first element whose tag is not below the new one: the same one is
    // replaced, a greater one gets the new element in front of it.
    const auto position = std::lower_bound(
        elements.begin(), elements.end(), key,
        [](const std::unique_ptr<ElementBase>& stored, std::uint32_t wanted) {
            return tagKey(*stored) < wanted;
        });
    if (position != elements.end() && tagKey(**position) == key) {
        *position = std::move(element);
    } else {
        elements.insert(position, std::move(element));
    }
}

void SequenceBase::removeElement(std::uint16_t group, std::uint16_t element) {
    for (auto position = elements.begin(); position != elements.end(); ++position) {
        if ((*position)->groupID() == group && (*position)->elementID() == element) {
            elements.erase(position);
            return;
        }
    }
}

std::string SequenceBase::getString(std::uint16_t group, std::uint16_t element) const {
    const ElementBase* found = search(group, element);
    return found ? found->getString() : std::string();
}

// ---- Sequence ---------------------------------------------------------------

Sequence::Sequence() : SequenceBase(), value() {}

Sequence::Sequence(const void* bytes, int count) : SequenceBase(), value(bytes, count) {}

Sequence::Sequence(const Sequence& other) : SequenceBase(other), value(other.value) {}

std::unique_ptr<SequenceBase> Sequence::clone() const { return std::make_unique<Sequence>(*this); }

Sequence::~Sequence() = default;

void Sequence::clear() {
    SequenceBase::clear();
    value.clear();
}

int Sequence::length() const { return value.length(); }

void Sequence::setData(const void* bytes, int count) { value.setData(bytes, count); }

const std::uint8_t* Sequence::data() { return value.data(); }

int Sequence::getPart(void* buffer, int offset, int count) const {
    return value.getPart(buffer, offset, count);
}

void Sequence::setFileValue(const DicomFile* file, int offset, int length) {
    value.setFileValue(file, offset, length);
}

void Sequence::setFileValue(const FileBackedValue& fileValue) { value.setFileValue(fileValue); }

void Sequence::setFileValue(std::shared_ptr<const std::string> path, std::uint64_t offset,
                        std::uint32_t length) {
    value.setFileValue(std::move(path), offset, length);
}

std::uint8_t* Sequence::allocateValue(std::uint32_t length) { return value.allocate(length); }

}  // namespace kalep
