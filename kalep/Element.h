#pragma once
// An element is one DICOM data element in memory: its tag, its value and,
// for a sequence element (or encapsulated pixel data), its items. Its VR is
// the dictionary VR of its tag ("UN" when the tag is unknown), except where
// the dictionary cannot decide alone: there the element keeps the VR its
// file carried (setVR). Every element holds a counted reference to the tag
// dictionary, so the dictionary exists exactly while at least one element
// does. The value itself lives in a ValueHolder, shared with items. The
// core DataElement it derives from is its typed, read-only face.

#include "kalep/model/ValueHolder.h"
#include "kalep/model/DataElement.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kalep {

class SequenceBase;
class TagDictionary;
class ValueStorage;
class DicomFile;

// The abstract type of every element: tag, items and the value operations its kinds implement.
class ElementBase : public DataElement {
public:
    // The owned items of an element, in order.
    using ItemList = std::vector<std::unique_ptr<SequenceBase>>;

    // A deep copy: tag, items (cloned) and value (its bytes shared).
    virtual std::unique_ptr<ElementBase> clone() const = 0;
    virtual ~ElementBase();
    // Tag (0000,0000), every item deleted.
    virtual void clear();
    virtual int length() const = 0;
    virtual void setData(const void* bytes, int count) = 0;
    // The value bytes; a value not in memory is loaded once first.
    virtual const std::uint8_t* data() = 0;
    virtual int getPart(void* buffer, int offset, int count) const = 0;
    // Where and how the value is stored (in memory, in a file).
    virtual const ValueStorage& getValue() const = 0;

    // The exact value length and a read at any offset, for values beyond
    // the reach of the int accessors (which clamp lengths to INT_MAX).
    std::uint32_t valueLength() const;
    std::size_t readValue(void* buffer, std::uint64_t offset, std::size_t count) const;

    // The tag: group and element numbers.
    std::uint16_t groupID() const { return group; }
    std::uint16_t elementID() const { return element; }
    // A new tag forgets the kept VR, which belonged to the old one.
    void setGroupID(std::uint16_t number) {
        group = number;
        keptVR = 0;
    }
    void setElementID(std::uint16_t number) {
        element = number;
        keptVR = 0;
    }

    // The same as length().
    int size() const { return length(); }

    // Items, in the order they were added.
    int getSequenceCount() const;
    SequenceBase* getSequence(unsigned index);
    const SequenceBase* getSequence(unsigned index) const;
    ItemList* getSequences() { return &items; }
    const ItemList* getSequences() const { return &items; }
    // Appends a clone of the item.
    void addSequence(const SequenceBase& item);
    // Appends the item itself; a null pointer changes nothing.
    void addSequence(std::unique_ptr<SequenceBase> item);
    // Deletes the item at index; an index out of range changes nothing.
    void removeSequence(unsigned index);

    // Records the VR an explicit-VR header carried, where the dictionary
    // does not decide the VR alone: for a tag the dictionary does not know,
    // and for a tag the standard allows several VRs for, where only one of
    // those (OB or OW; US or SS; US, SS or OW for lookup table data) is
    // kept. A private creator (odd group, element 0x0010-0x00FF) is always
    // "LO", unless carried as "SQ". Any other call, and a code that is no
    // VR, changes nothing.
    void setVR(const char* vr);
    // Keeps UN as the VR whatever the dictionary says: for a value that
    // carried UN and could not be read by the dictionary's VR.
    void keepUnknownVR();
    // Keeps the VR a file carried where it disagrees with the dictionary's
    // in kind (binary numbers for text, or text for binary), so that the
    // bytes are never read, shown or written back as the other kind.
    void keepFileVR(const char* vr);
    bool hasKeptVR() const { return keptVR != 0; }

    // The kept VR when there is one, else the dictionary VR of the tag,
    // "UN" when the tag is not in the dictionary. Encapsulated Pixel Data
    // (Pixel Data with items) is always "OB", its only form.
    std::string getVR() const;
    // The same as a two-letter code that stays valid while the element and
    // the dictionary exist: no string is built.
    const char* vrCode() const;
    // Dictionary name of the tag, "" when the tag is not in the dictionary.
    std::string getExplanation() const;
    bool isStringVR() const;
    static bool isStringVR(const char* vr);
    bool isSequenceVR() const;
    bool isLongLengthVR() const;

    // Text value, padded with a space to even length.
    void setString(const char* text);
    // UID value, padded with 0x00 to even length.
    void setUid(const char* text);
    // The value rendered as text: text VRs as text up to the first 0x00,
    // numeric VRs as backslash-separated numbers, everything else as up to
    // ten hex bytes in brackets.
    std::string getString() const;

protected:
    // An element with the tag, no items; copies share the value and clone the items.
    ElementBase(std::uint16_t group, std::uint16_t element);
    ElementBase(const ElementBase& other);
    ElementBase& operator=(const ElementBase&) = delete;

private:
    void clearTagAndItems();

    std::uint16_t group;
    std::uint16_t element;
    // The number (vr::indexOf) of the kept VR, 0 for none.
    std::uint8_t keptVR;
    ItemList items;
    TagDictionary* dictionary;
};

class Element : public ElementBase {
public:
    // Empty value, not in memory.
    Element(std::uint16_t group, std::uint16_t element);
    // In-memory copy of count bytes (odd counts gain a 0x00 byte).
    Element(std::uint16_t group, std::uint16_t element, const void* bytes, int count);
    // Deep copy of the items; the value bytes are shared.
    Element(const Element& other);
    Element& operator=(const Element&) = delete;

    // A copy sharing the value bytes, with the items cloned.
    std::unique_ptr<ElementBase> clone() const override;
    ~Element() override;
    void clear() override;
    int length() const override;
    void setData(const void* bytes, int count) override;
    const std::uint8_t* data() override;
    int getPart(void* buffer, int offset, int count) const override;

    // Installs a value that stays in file at (offset, length).
    void setFileValue(const DicomFile* file, int offset, int length);
    void setFileValue(std::shared_ptr<const std::string> path, std::uint64_t offset,
                      std::uint32_t length);
    // Installs a value that stays in its file, as made.
    void setFileValue(const FileBackedValue& fileValue);
    // Installs a fresh in-memory value of length bytes and returns them, so
    // that a reader can fill them in place (see ValueHolder::allocate).
    std::uint8_t* allocateValue(std::uint32_t length);
    // Installs an in-memory value that shares length bytes of block at
    // offset instead of copying them (see ValueHolder::shareSlice).
    void shareValue(const ByteBlock& block, std::size_t offset, std::uint32_t length);

    const ValueStorage& getValue() const override { return value.get(); }

private:
    ValueHolder value;
};

}  // namespace kalep
