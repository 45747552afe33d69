#pragma once
// An item (a "sequence" in this toolkit): an ordered set of elements, kept in
// ascending tag order by addElement, with an optional value of its own (used
// for the fragments of encapsulated pixel data). Sequence is also the base of
// the data-set classes. The elements are stored by the core DataSet it
// derives from; these are the classic operations on them.

#include "kalep/model/ValueHolder.h"
#include "kalep/model/DataSet.h"

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace kalep {

class ElementBase;
class ValueStorage;
class DicomFile;

// The abstract type of every item and data set: its elements in tag order, and the value operations its kinds
// implement.
class SequenceBase : public DataSet {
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
    ElementBase* search(std::uint16_t group, std::uint16_t element) { return searchElement(group, element); }
    const ElementBase* search(std::uint16_t group, std::uint16_t element) const {
        return searchElement(group, element);
    }
    // The list, in tag order. A pointer kept from an earlier call shows
    // elements added since in order only once the item has been asked
    // again (any lookup, count or iteration); see addElement.
    ElementList* getElements() { return elementList(); }
    const ElementList* getElements() const { return elementList(); }
    int getElementCount() const;
    // Stores a clone in tag order; an element with the same tag is replaced
    // in place.
    void addElement(const ElementBase& element);
    // The same, taking the element itself; a null pointer changes nothing.
    // Appending in ascending tag order (as readers mostly do) costs constant
    // time per element and a replacement a binary search. An element that
    // belongs far from the end waits at the end of the list until the item
    // is next looked at, or until as many wait as are in place; then all
    // that wait are put in order at once (a stable sort in which the last
    // of equal tags wins, then a merge), so that any order of adding costs
    // O(log n) per element. Lookups on a const item may do that too; they
    // take a lock to do it, so reading one item from several threads stays
    // safe.
    void addElement(std::unique_ptr<ElementBase> element) { insertElement(std::move(element)); }
    void removeElement(std::uint16_t group, std::uint16_t element);

    // getString() of the element with that tag, "" when there is none.
    std::string getString(std::uint16_t group, std::uint16_t element) const;

    // The elements in their stored order.
    iterator begin() { return iterator(getElements()->begin()); }
    iterator end() { return iterator(getElements()->end()); }
    const_iterator begin() const { return const_iterator(getElements()->begin()); }
    const_iterator end() const { return const_iterator(getElements()->end()); }

protected:
    SequenceBase() = default;
    // A copy with the elements cloned.
    SequenceBase(const SequenceBase& other);
    SequenceBase& operator=(const SequenceBase&) = delete;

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
    // Installs an in-memory value that shares length bytes of block at
    // offset instead of copying them (see ValueHolder::shareSlice).
    void shareValue(const ByteBlock& block, std::size_t offset, std::uint32_t length);

    const ValueStorage& getValue() const override { return value.get(); }

private:
    ValueHolder value;
};

}  // namespace kalep
