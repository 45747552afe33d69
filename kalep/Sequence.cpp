// SequenceBase and Sequence: an item's elements in tag order, and the item's
// own value (the bytes of an encapsulated fragment).

#include "kalep/Sequence.h"

#include "kalep/Element.h"
#include "kalep/FileBackedValue.h"
#include "kalep/ValueStorage.h"

#include <algorithm>
#include <mutex>
#include <utility>

namespace kalep {

// ---- SequenceBase -----------------------------------------------------------

SequenceBase::SequenceBase(const SequenceBase& other) : elements() {
    const ElementList& source = *other.getElements();
    elements.reserve(source.size());
    for (const auto& element : source) {
        elements.push_back(element->clone());
    }
}

SequenceBase::~SequenceBase() = default;

void SequenceBase::clear() {
    elements.clear();
    waiting.store(0, std::memory_order_relaxed);
}

ElementBase* SequenceBase::search(std::uint16_t group, std::uint16_t element) {
    for (const auto& candidate : *getElements()) {
        if (candidate->groupID() == group && candidate->elementID() == element) {
            return candidate.get();
        }
    }
    return nullptr;
}

const ElementBase* SequenceBase::search(std::uint16_t group, std::uint16_t element) const {
    for (const auto& candidate : *getElements()) {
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

int SequenceBase::getElementCount() const { return static_cast<int>(getElements()->size()); }

namespace {

// The tag as one number, so that ascending order is one comparison.
std::uint32_t tagKey(const ElementBase& element) {
    return (static_cast<std::uint32_t>(element.groupID()) << 16) | element.elementID();
}

bool tagBefore(const std::unique_ptr<ElementBase>& left, const std::unique_ptr<ElementBase>& right) {
    return tagKey(*left) < tagKey(*right);
}

// An element this close to the end of the list is inserted at once: moving
// so few costs no more than sorting it in later.
constexpr std::ptrdiff_t nearEnd = 64;

// Settling one item at a time is enough: it runs once per doubling of the
// waiting elements, and a const lookup of an item with none waiting never
// takes the lock.
std::mutex& settleMutex() {
    static std::mutex mutex;
    return mutex;
}

}  // namespace

void SequenceBase::settle() const {
    if (waiting.load(std::memory_order_acquire) == 0) {
        return;
    }
    const std::lock_guard<std::mutex> lock(settleMutex());
    if (waiting.load(std::memory_order_relaxed) != 0) {
        settleLocked();
        waiting.store(0, std::memory_order_release);
    }
}

void SequenceBase::settleLocked() const {
    // The elements before the waiting ones are in order, with no tag twice
    // (addElement replaces those in place); the waiting ones may be in any
    // order and repeat a tag, the last added winning.
    const std::size_t count = std::min(waiting.load(std::memory_order_relaxed), elements.size());
    // The one allocation comes first: should it fail, the list is as it was.
    ElementList merged;
    merged.reserve(elements.size());
    const auto placedEnd = elements.end() - static_cast<std::ptrdiff_t>(count);
    // Files and callers that go against tag order mostly go straight down:
    // that run is reversed, not sorted.
    const bool fallingStrictly =
        std::adjacent_find(placedEnd, elements.end(), [](const auto& left, const auto& right) {
            return tagKey(*left) <= tagKey(*right);
        }) == elements.end();
    if (fallingStrictly) {
        std::reverse(placedEnd, elements.end());
    } else {
        std::stable_sort(placedEnd, elements.end(), tagBefore);
    }
    auto kept = placedEnd;
    for (auto run = placedEnd; run != elements.end();) {
        auto next = run + 1;
        while (next != elements.end() && tagKey(**next) == tagKey(**run)) {
            ++next;
        }
        if (kept != next - 1) {
            *kept = std::move(*(next - 1));  // drops a replaced element, if one stood there
        }
        ++kept;
        run = next;
    }
    // One merge of the two ordered runs; an equal tag in both keeps the
    // waiting (later) element.
    auto placed = elements.begin();
    auto added = placedEnd;
    while (placed != placedEnd && added != kept) {
        const std::uint32_t placedKey = tagKey(**placed);
        const std::uint32_t addedKey = tagKey(**added);
        if (placedKey < addedKey) {
            merged.push_back(std::move(*placed++));
        } else {
            if (placedKey == addedKey) {
                ++placed;
            }
            merged.push_back(std::move(*added++));
        }
    }
    std::move(placed, placedEnd, std::back_inserter(merged));
    std::move(added, kept, std::back_inserter(merged));
    elements.swap(merged);
}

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
    const std::size_t waitingCount = std::min(waiting.load(std::memory_order_relaxed), elements.size());
    if (waitingCount == 0 && (elements.empty() || tagKey(*elements.back()) < key)) {
        elements.push_back(std::move(element));
        return;
    }
    // Among the elements in place, the first whose tag is not below the new
    // one: the same one is replaced, a greater one gets the new element in
    // front of it.
    const auto placedEnd = elements.end() - static_cast<std::ptrdiff_t>(waitingCount);
    // Below the first element (the usual case of a falling run) there is
    // nothing to search.
    const auto position =
        placedEnd != elements.begin() && key < tagKey(*elements.front())
            ? elements.begin()
            : std::lower_bound(elements.begin(), placedEnd, key,
                               [](const std::unique_ptr<ElementBase>& stored, std::uint32_t wanted) {
                                   return tagKey(*stored) < wanted;
                               });
    if (position != placedEnd && tagKey(**position) == key) {
        *position = std::move(element);
        return;
    }
    if (waitingCount == 0 && elements.end() - position <= nearEnd) {
        elements.insert(position, std::move(element));
        return;
    }
    // Far from the end: it waits, and the waiting ones are put in place
    // together once there are as many as are in place.
    elements.push_back(std::move(element));
    const std::size_t nowWaiting = waitingCount + 1;
    waiting.store(nowWaiting, std::memory_order_release);
    if (nowWaiting >= elements.size() - nowWaiting + nearEnd) {
        settle();
    }
}

void SequenceBase::removeElement(std::uint16_t group, std::uint16_t element) {
    settle();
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

void Sequence::shareValue(const ByteBlock& block, std::size_t offset, std::uint32_t length) {
    value.shareSlice(block, offset, length);
}

}  // namespace kalep
