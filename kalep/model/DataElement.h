#pragma once
// DataElement: one element of a data set as the core API sees it: its tag,
// VR and length, and exactly one of a value's bytes, items or fragments,
// with typed reading decoded on request by the character set in effect.
// Every DataElement is the core face of a stored element (the classic
// ElementBase derives from it); it is never made on its own.

#include "kalep/core/Tag.h"
#include "kalep/core/VR.h"
#include "kalep/model/Values.h"

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kalep {

class DataSet;
class ElementBase;
class SequenceBase;
class CharacterSet;

// The items of a sequence (or the fragments of encapsulated pixel data),
// iterated as data sets.
template <class Set, class List>
class ItemRange {
public:
    // Steps through the items as data set references.
    class iterator {
    public:
        // The standard iterator types.
        using iterator_category = std::forward_iterator_tag;
        using value_type = Set;
        using difference_type = std::ptrdiff_t;
        using pointer = Set*;
        using reference = Set&;
        iterator() = default;
        // An iterator at a place of the item list.
        explicit iterator(typename List::const_iterator at) : at_(at) {}
        // The item, and the usual forward iterator steps and comparisons.
        reference operator*() const { return **at_; }
        pointer operator->() const { return &**at_; }
        iterator& operator++() {
            ++at_;
            return *this;
        }
        iterator operator++(int) {
            iterator before = *this;
            ++at_;
            return before;
        }
        bool operator==(const iterator& other) const { return at_ == other.at_; }
        bool operator!=(const iterator& other) const { return at_ != other.at_; }

    private:
        typename List::const_iterator at_{};
    };
    // A range over the list, which must outlive it.
    explicit ItemRange(const List& list) : list_(&list) {}
    // The items, their count, and item number index.
    iterator begin() const { return iterator(list_->begin()); }
    iterator end() const { return iterator(list_->end()); }
    std::size_t size() const { return list_->size(); }
    bool empty() const { return list_->empty(); }
    Set& operator[](std::size_t index) const { return *(*list_)[index]; }

private:
    const List* list_;
};

class DataElement {
public:
    // What the element holds.
    enum class Kind { Bytes, Items, Fragments };
    // The stored items.
    using ItemList = std::vector<std::unique_ptr<SequenceBase>>;

    // The tag.
    Tag tag() const;
    // The VR: the one the file or caller gave where it was kept, else the
    // dictionary's (UN for a tag neither dictionary knows).
    VR vr() const;
    // Bytes of the value (0 for items and fragments: see items()).
    std::uint64_t length() const;
    // Items for SQ and for any other element holding items (a UN sequence of
    // undefined length); Fragments for Pixel Data holding items (encapsulated
    // pixel data); Bytes otherwise.
    Kind kind() const;

    // Items of a sequence; empty for other kinds.
    ItemRange<const DataSet, ItemList> items() const;
    ItemRange<DataSet, ItemList> items();
    // Fragments of encapsulated pixel data, the Basic Offset Table first;
    // each fragment's bytes are its item's value.
    std::size_t fragmentCount() const;
    std::vector<std::uint8_t> fragment(std::size_t index) const;
    // The byte count of fragment index, without reading it (a fragment left
    // in the file stays there). Both throw kalep::Error (NotFound) for an
    // index past the fragments.
    std::uint64_t fragmentLength(std::size_t index) const;
    // Up to count bytes of fragment index from offset, without reading the
    // rest of it (a fragment left in the file is read there); the count
    // read. Throws kalep::Error (NotFound) for an index past the fragments.
    std::size_t readFragment(std::size_t index, void* buffer, std::uint64_t offset, std::size_t count) const;

    // The whole value, read from the file if it stayed there. Throws
    // kalep::Error (Io) when the file no longer gives it.
    std::vector<std::uint8_t> bytes() const;
    // Up to count bytes from offset; the count read.
    std::size_t read(void* buffer, std::uint64_t offset, std::size_t count) const;
    // Whether the bytes are in memory (memoryBytes() gives them), or in a file.
    bool inMemory() const;
    const std::uint8_t* memoryBytes() const;

    // The value as UTF-8 by the character set in effect, values joined by
    // '\', padding removed. Throws kalep::Error for a binary VR.
    std::string text() const;
    // The values of a text VR, split on '\' (not for LT, ST, UT, UR, which
    // have one value), each without padding.
    std::vector<std::string> texts() const;
    // Value number index as T: binary VRs (US, SS, UL, SL, UV, SV, FL, FD,
    // OB, OW, OL, OV, OF, OD) little endian, IS and DS parsed. Absent
    // (index past the values) is nullopt; a value that is no number or does
    // not fit T throws kalep::Error (Malformed).
    template <class T>
    std::optional<T> number(std::size_t index = 0) const;
    template <class T>
    std::vector<T> numbers() const;
    // The values of an AT element.
    std::vector<Tag> tagValues() const;
    // Typed text values; value number index.
    std::optional<PersonName> personName(std::size_t index = 0) const;
    std::optional<Date> date(std::size_t index = 0) const;
    std::optional<Time> time(std::size_t index = 0) const;
    std::optional<DateTime> dateTime(std::size_t index = 0) const;

    // The data set holding this element, null when it is in none (or was
    // moved between data sets through the classic element lists).
    const DataSet* owner() const { return owner_; }

protected:
    DataElement() = default;
    // A copy belongs to no data set until added to one.
    DataElement(const DataElement&) noexcept {}
    DataElement& operator=(const DataElement&) = delete;
    ~DataElement() = default;

private:
    friend class DataSet;
    const ElementBase& stored() const;
    ElementBase& stored();
    CharacterSet characterSet() const;
    const DataSet* owner_ = nullptr;
};

}  // namespace kalep
