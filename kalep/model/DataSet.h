#pragma once
// DataSet: the elements of a data set or of an item, in tag order, with the
// file meta values of a data set read from a file. It is the storage of the
// toolkit: the classic item classes (SequenceBase, Sequence, DicomData)
// derive from it. Values stay bytes until asked for; text decodes by the
// Specific Character Set in effect, found through the enclosing items.

#include "kalep/model/DataElement.h"
#include "kalep/model/FileMeta.h"
#include "kalep/core/Tag.h"
#include "kalep/core/VR.h"
#include "kalep/model/Values.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kalep {

class ElementBase;
class CharacterSet;

// Iterates a list of owned elements as references to the elements, so that
// `for (const DataElement& element : dataSet)` works without the smart pointers.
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
    pointer operator->() const { return &**position; }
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

// A data set or item: its elements in tag order (see the header comment).
class DataSet {
public:
    // The owned elements, and the iterators over them as DataElement references.
    using ElementList = std::vector<std::unique_ptr<ElementBase>>;
    using iterator = ElementIterator<DataElement, ElementList::const_iterator>;
    using const_iterator = ElementIterator<const DataElement, ElementList::const_iterator>;

    DataSet();
    // Copies are deep: elements, items and file meta values (values held in
    // memory share their bytes).
    DataSet(const DataSet& other);
    DataSet(DataSet&& other) noexcept;
    DataSet& operator=(const DataSet& other);
    DataSet& operator=(DataSet&& other) noexcept;
    ~DataSet();

    // ---- elements ----------------------------------------------------------
    // The elements in tag order, and how many there are.
    iterator begin();
    iterator end();
    const_iterator begin() const;
    const_iterator end() const;
    std::size_t size() const;
    bool empty() const;
    // The element of the tag, null when absent (binary search).
    const DataElement* find(Tag tag) const;
    DataElement* find(Tag tag);
    bool contains(Tag tag) const { return find(tag) != nullptr; }
    // Removes the element of the tag; whether there was one.
    bool remove(Tag tag);

    // ---- typed reading (empty / nullopt when the element is absent) ---------
    std::string text(Tag tag) const;
    std::vector<std::string> texts(Tag tag) const;
    template <class T>
    std::optional<T> number(Tag tag, std::size_t index = 0) const;
    template <class T>
    std::vector<T> numbers(Tag tag) const;
    std::vector<Tag> tagValues(Tag tag) const;
    std::optional<PersonName> personName(Tag tag, std::size_t index = 0) const;
    std::optional<Date> date(Tag tag, std::size_t index = 0) const;
    std::optional<Time> time(Tag tag, std::size_t index = 0) const;
    std::optional<DateTime> dateTime(Tag tag, std::size_t index = 0) const;
    std::vector<std::uint8_t> bytes(Tag tag) const;

    // ---- writing values ------------------------------------------------------
    // Each replaces the element of the tag, or adds it. The VR is the
    // dictionary's; the overloads with a VR are for tags it does not know
    // (private ones) or that allow several. Text is UTF-8, encoded by the
    // character set in effect; what it cannot hold throws kalep::Error
    // (CannotEncode) and leaves the data set as it was.
    DataElement& setText(Tag tag, std::string_view utf8);
    DataElement& setText(Tag tag, VR vr, std::string_view utf8);
    DataElement& setTexts(Tag tag, const std::vector<std::string>& values);
    // Numbers: binary VRs take them little endian (a value the VR cannot
    // hold throws CannotEncode); IS and DS write them as text.
    template <class T>
    DataElement& setNumber(Tag tag, T value);
    template <class T>
    DataElement& setNumbers(Tag tag, const std::vector<T>& values);
    DataElement& setNumber(Tag tag, VR vr, double value);
    DataElement& setTagValues(Tag tag, const std::vector<Tag>& values);
    DataElement& setBytes(Tag tag, VR vr, const std::vector<std::uint8_t>& bytes);
    // An item appended to the sequence of the tag (made if absent).
    DataSet& addItem(Tag tag);

    // ---- file meta -----------------------------------------------------------
    // What the file meta group said; all empty for items and new data sets.
    const FileMeta& meta() const;
    FileMeta& meta();

    // The Specific Character Set in effect here: this data set's own
    // (0008,0005), else that of the enclosing items.
    CharacterSet characterSet() const;
    // The data set of the item holding this one's sequence, null for a top
    // level data set.
    const DataSet* enclosing() const;

protected:
    // The classic list operations, kept under their classic names by
    // SequenceBase.
    ElementBase* searchElement(std::uint16_t group, std::uint16_t element) const;
    ElementList* elementList() const;
    void insertElement(std::unique_ptr<ElementBase> element);
    void eraseElement(std::uint16_t group, std::uint16_t element);
    void clearElements();

private:
    friend class ElementBase;
    friend class DataElement;
    void adopt(ElementBase& element);
    void adoptAll();
    void settle() const;
    void settleLocked() const;
    ElementBase& replaceOrAdd(std::unique_ptr<ElementBase> element);

    mutable ElementList elements;
    // How many elements at the end still wait to be put in tag order.
    mutable std::atomic<std::size_t> waiting{0};
    std::unique_ptr<FileMeta> fileMeta;
    // The element whose items hold this one, while it does.
    const DataElement* holder = nullptr;
};

}  // namespace kalep

// The element and item classes the iterators above give references to.
#include "kalep/Element.h"
#include "kalep/Sequence.h"
