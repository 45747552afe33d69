// SequenceBase and Sequence: an item's elements in tag order, and the item's
// own value (the bytes of an encapsulated fragment).

#include "kalep/Sequence.h"

#include "kalep/Element.h"
#include "kalep/FileBackedValue.h"
#include "kalep/ValueStorage.h"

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

int SequenceBase::getElementCount() const { return static_cast<int>(elements.size()); }

void SequenceBase::addElement(const ElementBase& element) {
    std::unique_ptr<ElementBase> copy = element.clone();
    const std::uint16_t group = copy->groupID();
    const std::uint16_t number = copy->elementID();
    for (auto position = elements.begin(); position != elements.end(); ++position) {
        const std::uint16_t otherGroup = (*position)->groupID();
        const std::uint16_t otherNumber = (*position)->elementID();
        if (otherGroup > group || (otherGroup == group && otherNumber > number)) {
            elements.insert(position, std::move(copy));
            return;
        }
        if (otherGroup == group && otherNumber == number) {
            *position = std::move(copy);
            return;
        }
    }
    elements.push_back(std::move(copy));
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

Sequence::Sequence() : SequenceBase(), value(std::make_unique<FileBackedValue>()) {}

Sequence::Sequence(const void* bytes, int count)
    : SequenceBase(), value(std::make_unique<MemoryValue>(bytes, count)) {}

Sequence::Sequence(const Sequence& other) : SequenceBase(other), value(other.value->clone()) {}

std::unique_ptr<SequenceBase> Sequence::clone() const { return std::make_unique<Sequence>(*this); }

Sequence::~Sequence() { value.reset(); }

void Sequence::clear() {
    SequenceBase::clear();
    value->clear();
}

int Sequence::length() const { return value->size(); }

void Sequence::setData(const void* bytes, int count) {
    value = std::make_unique<MemoryValue>(bytes, count);
}

const std::uint8_t* Sequence::data() {
    if (!value->isInMemory()) {
        value = MemoryValue::copyOf(*value);
    }
    return value->data();
}

int Sequence::getPart(void* buffer, int offset, int count) const {
    return value->getPart(buffer, offset, count);
}

void Sequence::setFileValue(DicomFile* file, int offset, int length) {
    value = std::make_unique<FileBackedValue>(file, offset, length);
}

}  // namespace kalep
