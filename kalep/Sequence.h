#pragma once
// An item (a "sequence" in this toolkit): an ordered set of elements, kept in
// ascending tag order by addElement, with an optional value of its own (used
// for the fragments of encapsulated pixel data). Sequence is also the base of
// the data-set classes.

#include "kalep/ValueHolder.h"

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace kalep {

class ElementBase;
class ValueStorage;
class DicomFile;

// Iterates a list of owned elements as references to the elements, so that
// `for (ElementBase& element : item)` works without the smart pointers.
template <class Value, class ListIterator>
class ElementIterator {
public:
    // The standard iterator types.
    using iterator_category = std::forward_iterator_tag;
    using value_type = Value;
    using difference_type = std::ptrdiff_t;
    using pointer = Value*;
    using reference = Value&;

    ElementIterator() = default;
    // An iterator at a place of the owned list.
    explicit ElementIterator(ListIterator position) : position(position) {}

    // The element, and the usual forward iterator steps.
    reference operator*() const { return **position; }
    pointer operator->() const { return position->get(); }
    ElementIterator& operator++() {
        ++position;
        return *this;
    }
    ElementIterator operator++(int) {
        ElementIterator before = *this;
        ++position;
        return before;
    }
    // Whether two iterators are at the same place.
    bool operator==(const ElementIterator& other) const { return position == other.position; }
    bool operator!=(const ElementIterator& other) const { return position != other.position; }

private:
    ListIterator position{};
};

// The abstract type of every item and data set: its elements in tag order, and the value operations its kinds
// implement.
class SequenceBase {
public:
    // The owned elements, in tag order, and the iterators over them as references.
    using ElementList = std::vector<std::unique_ptr<ElementBase>>;
    using iterator = ElementIterator<ElementBase, ElementList::iterator>;
    using const_iterator = ElementIterator<const ElementBase, ElementList::const_iterator>;

    // A deep copy: elements cloned, value bytes shared.
    virtual std::unique_ptr<SequenceBase> clone() const = 0;
    virtual ~SequenceBase();
    // Every element deleted.
    virtual void clear();
    virtual int length() const = 0;
    virtual void setData(const void* bytes, int count) = 0;
    virtual const std::uint8_t* data() = 0;
    virtual int getPart(void* buffer, int offset, int count) const = 0;
    // Where and how the item's own value is stored.
    virtual const ValueStorage& getValue() const = 0;

    // The exact value length and a read at any offset (see ElementBase).
    std::uint32_t valueLength() const;
    std::size_t readValue(void* buffer, std::uint64_t offset, std::size_t count) const;

    // The element with that tag, or null.
    ElementBase* search(std::uint16_t group, std::uint16_t element);
    const ElementBase* search(std::uint16_t group, std::uint16_t element) const;
    ElementList* getElements() { return &elements; }
    const ElementList* getElements() const { return &elements; }
    int getElementCount() const;
    // Stores a clone in tag order; an element with the same tag is replaced
    // in place.
    void addElement(const ElementBase& element);
    // The same, taking the element itself; a null pointer changes nothing.
    // The new tag is compared with the last element first, so appending in
    // ascending tag order (as readers do) costs constant time per element.
    void addElement(std::unique_ptr<ElementBase> element);
    void removeElement(std::uint16_t group, std::uint16_t element);

    // getString() of the element with that tag, "" when there is none.
    std::string getString(std::uint16_t group, std::uint16_t element) const;

    // The elements in their stored order.
    iterator begin() { return iterator(elements.begin()); }
    iterator end() { return iterator(elements.end()); }
    const_iterator begin() const { return const_iterator(elements.begin()); }
    const_iterator end() const { return const_iterator(elements.end()); }

protected:
    SequenceBase() = default;
    // A copy with the elements cloned.
    SequenceBase(const SequenceBase& other);
    SequenceBase& operator=(const SequenceBase&) = delete;

private:
    ElementList elements;
};

class Sequence : public SequenceBase {
public:
    Sequence();
    // An item with its own value (a fragment), or a copy of an item.
    Sequence(const void* bytes, int count);
    Sequence(const Sequence& other);
    Sequence& operator=(const Sequence&) = delete;

    // A copy sharing the value bytes, with the elements cloned.
    std::unique_ptr<SequenceBase> clone() const override;
    ~Sequence() override;
    void clear() override;
    int length() const override;
    void setData(const void* bytes, int count) override;
    const std::uint8_t* data() override;
    int getPart(void* buffer, int offset, int count) const override;

    // Installs a value that stays in its file at (offset, length).
    void setFileValue(const DicomFile* file, int offset, int length);
    void setFileValue(std::shared_ptr<const std::string> path, std::uint64_t offset,
                      std::uint32_t length);
    // Installs a value that stays in its file, as made.
    void setFileValue(const FileBackedValue& fileValue);
    // Installs a fresh in-memory value of length bytes and returns them to be filled.
    std::uint8_t* allocateValue(std::uint32_t length);

    const ValueStorage& getValue() const override { return value.get(); }

private:
    ValueHolder value;
};

}  // namespace kalep
