#pragma once
// An item (a "sequence" in this toolkit): an ordered set of elements, kept in
// ascending tag order by addElement, with an optional value of its own (used
// for the fragments of encapsulated pixel data). Sequence is also the base of
// the data-set classes.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kalep {

class ElementBase;
class ValueStorage;
class DicomFile;

class SequenceBase {
public:
    using ElementList = std::vector<std::unique_ptr<ElementBase>>;

    virtual std::unique_ptr<SequenceBase> clone() const = 0;
    virtual ~SequenceBase();
    // Every element deleted.
    virtual void clear();
    virtual int length() const = 0;
    virtual void setData(const void* bytes, int count) = 0;
    virtual const std::uint8_t* data() = 0;
    virtual int getPart(void* buffer, int offset, int count) const = 0;

    // The element with that tag, or null.
    ElementBase* search(std::uint16_t group, std::uint16_t element);
    const ElementBase* search(std::uint16_t group, std::uint16_t element) const;
    ElementList* getElements() { return &elements; }
    const ElementList* getElements() const { return &elements; }
    int getElementCount() const;
    // Stores a clone in tag order; an element with the same tag is replaced
    // in place.
    void addElement(const ElementBase& element);
    void removeElement(std::uint16_t group, std::uint16_t element);

    // getString() of the element with that tag, "" when there is none.
    std::string getString(std::uint16_t group, std::uint16_t element) const;

protected:
    SequenceBase() = default;
    SequenceBase(const SequenceBase& other);
    SequenceBase& operator=(const SequenceBase&) = delete;

private:
    ElementList elements;
};

class Sequence : public SequenceBase {
public:
    Sequence();
    Sequence(const void* bytes, int count);
    Sequence(const Sequence& other);
    Sequence& operator=(const Sequence&) = delete;

    std::unique_ptr<SequenceBase> clone() const override;
    ~Sequence() override;
    void clear() override;
    int length() const override;
    void setData(const void* bytes, int count) override;
    const std::uint8_t* data() override;
    int getPart(void* buffer, int offset, int count) const override;

    void setFileValue(DicomFile* file, int offset, int length);

    const ValueStorage& getValue() const { return *value; }

private:
    std::unique_ptr<ValueStorage> value;
};

}  // namespace kalep
