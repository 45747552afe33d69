// SequenceBase and Sequence: an item's elements in tag order, and the item's
// own value (the bytes of an encapsulated fragment).

#include "kalep/Sequence.h"

#include "kalep/Element.h"
#include "kalep/FileBackedValue.h"
#include "kalep/ValueStorage.h"

#include <utility>

namespace kalep {

// ---- SequenceBase -----------------------------------------------------------

SequenceBase::SequenceBase(const SequenceBase& other) : DataSet(other) {}

SequenceBase::~SequenceBase() = default;

void SequenceBase::clear() { clearElements(); }

std::uint32_t SequenceBase::valueLength() const { return getValue().valueLength(); }

std::size_t SequenceBase::readValue(void* buffer, std::uint64_t offset, std::size_t count) const {
    return getValue().readValue(buffer, offset, count);
}

int SequenceBase::getElementCount() const { return static_cast<int>(getElements()->size()); }

void SequenceBase::addElement(const ElementBase& element) { insertElement(element.clone()); }

void SequenceBase::removeElement(std::uint16_t group, std::uint16_t element) { eraseElement(group, element); }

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

void Sequence::shareValue(const ByteBlock& block, std::size_t offset, std::uint32_t length) {
    value.shareSlice(block, offset, length);
}

}  // namespace kalep
