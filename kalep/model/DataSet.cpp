// DataSet: the ordered element list (appends in order in constant time,
// others settled in batches), lookups, typed reading and writing of values.

#include "kalep/model/DataSet.h"

#include "kalep/text/CharacterSet.h"
#include "kalep/Element.h"
#include "kalep/Exception.h"
#include "kalep/Sequence.h"
#include "kalep/text/TextValue.h"
#include "kalep/core/Error.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <type_traits>
#include <utility>

namespace kalep {

namespace {

// The tag as one number, so that ascending order is one comparison.
std::uint32_t tagKey(const ElementBase& element) {
    // The group fills the high 16 bits and the element the low 16, so (0008,0005) becomes
    // 0x00080005. searchElement and eraseElement pack their arguments the same way, and the three
    // must stay alike or lookups compare unlike numbers.
    return (static_cast<std::uint32_t>(element.groupID()) << 16) | element.elementID();
}

// Strict order: of two elements with the same tag neither comes before the other, as the standard
// sorts require.
bool tagBefore(const std::unique_ptr<ElementBase>& left, const std::unique_ptr<ElementBase>& right) {
    return tagKey(*left) < tagKey(*right);
}

// An element this close to the end of the list is inserted at once: moving
// so few costs no more than sorting it in later.
constexpr std::ptrdiff_t nearEnd = 64;

// Settling one data set at a time is enough: it runs once per doubling of
// the waiting elements, and a const lookup with none waiting never takes
// the lock.
std::mutex& settleMutex() {
    // One non-recursive lock is shared by all data sets, so nothing run while it is held may
    // settle another data set that has elements waiting.
    static std::mutex mutex;
    return mutex;
}

const FileMeta& noMeta() {
    // A single shared instance, so that const meta() can return a reference without allocating
    // anything in a data set that has no file meta.
    static const FileMeta empty;
    return empty;
}

}  // namespace

// ---- construction -------------------------------------------------------------

DataSet::DataSet() = default;

// Deep copy. The source is settled first, so the copy starts in tag order with nothing waiting.
// holder is not copied: a copied item has no enclosing data set until it is given one, and then no
// longer inherits a character set.
DataSet::DataSet(const DataSet& other)
    : elements(), fileMeta(other.fileMeta ? std::make_unique<FileMeta>(*other.fileMeta) : nullptr) {
    const ElementList& source = *other.elementList();
    elements.reserve(source.size());
    for (const auto& element : source) {
        elements.push_back(element->clone());
        elements.back()->owner_ = this;
    }
}

// Takes the list over without sorting it. The elements stay where they are on the heap, so
// pointers to them remain valid, and only their owner changes. holder stays behind, since the new
// object is not in the other one's place.
DataSet::DataSet(DataSet&& other) noexcept
    : elements(std::move(other.elements)), fileMeta(std::move(other.fileMeta)) {
    // The count has to travel with the list: without it the unsorted tail would pass for ordered
    // and binary searches would miss elements. Relaxed access is enough, as a move changes both
    // lists without a lock and so already needs them to itself.
    waiting.store(other.waiting.load(std::memory_order_relaxed), std::memory_order_relaxed);
    other.elements.clear();
    other.waiting.store(0, std::memory_order_relaxed);
    adoptAll();
}

DataSet& DataSet::operator=(const DataSet& other) {
    if (this != &other) {
        // The copy is complete before the present elements are dropped, so an exception while
        // cloning leaves this data set as it was, and other may even be an item somewhere inside
        // it.
        DataSet copy(other);
        *this = std::move(copy);
    }
    return *this;
}

// The elements held so far are destroyed, and file meta is replaced even when the other has none.
// holder is left alone: an item assigned to keeps its place in its sequence.
DataSet& DataSet::operator=(DataSet&& other) noexcept {
    if (this != &other) {
        elements = std::move(other.elements);
        waiting.store(other.waiting.load(std::memory_order_relaxed), std::memory_order_relaxed);
        fileMeta = std::move(other.fileMeta);
        other.elements.clear();
        other.waiting.store(0, std::memory_order_relaxed);
        adoptAll();
    }
    return *this;
}

// Defined here because destroying the list needs ElementBase to be a complete type. Elements still
// waiting are released without being sorted.
DataSet::~DataSet() = default;

void DataSet::adopt(ElementBase& element) { element.owner_ = this; }

// Each element stores the address of its data set, so this must run whenever the list passes to
// another object. It walks the raw list, waiting elements included, and does not settle: settling
// allocates, and the noexcept moves calling this must not throw.
void DataSet::adoptAll() {
    for (const auto& element : elements) {
        element->owner_ = this;
    }
}

// ---- the classic list operations ------------------------------------------------

ElementBase* DataSet::searchElement(std::uint16_t group, std::uint16_t element) const {
    const std::uint32_t key = (static_cast<std::uint32_t>(group) << 16) | element;
    // Settles first, so even a const lookup may reorder the list. Both searches below rely on
    // ascending tags without repeats.
    const ElementList& list = *elementList();
    // Short lists (most items) are walked; long ones searched in halves.
    if (list.size() <= 16) {
        for (const auto& candidate : list) {
            const std::uint32_t candidateKey = tagKey(*candidate);
            // The first key not below the wanted one decides. Looking for 0x00100010 among
            // 0x00080005 and 0x00100020, the walk stops at the second and returns null without
            // reading further.
            if (candidateKey >= key) {
                return candidateKey == key ? candidate.get() : nullptr;
            }
        }
        return nullptr;
    }
    const auto position = std::lower_bound(
        list.begin(), list.end(), key,
        [](const std::unique_ptr<ElementBase>& stored, std::uint32_t wanted) { return tagKey(*stored) < wanted; });
    // lower_bound gives the first element not below the key, which may be the end or a greater
    // tag, so both are ruled out before it counts as found.
    return position != list.end() && tagKey(**position) == key ? position->get() : nullptr;
}

// The way to the list for code that needs it in order. The pointer is to the mutable member
// itself, so whoever changes the list through it must keep the tags ascending and unique and set
// the owner of what is added.
DataSet::ElementList* DataSet::elementList() const {
    settle();
    return &elements;
}

void DataSet::clearElements() {
    elements.clear();
    // Reset together with the list: a stale count would mark elements added later, already in
    // order, as waiting.
    waiting.store(0, std::memory_order_relaxed);
}

void DataSet::settle() const {
    // Pairs with the release store below: a thread that reads zero here also sees the finished
    // list. This covers concurrent const readers only. insertElement changes the list without the
    // lock, so writers need the data set to themselves.
    if (waiting.load(std::memory_order_acquire) == 0) {
        return;
    }
    const std::lock_guard<std::mutex> lock(settleMutex());
    // Asked again under the lock, as another thread may have settled this list while this one
    // waited for it.
    if (waiting.load(std::memory_order_relaxed) != 0) {
        settleLocked();
        // Cleared only once the list is complete. If settleLocked throws on its allocation, the
        // count stands and the next call tries again.
        waiting.store(0, std::memory_order_release);
    }
}

// Needs settleMutex held and does not reset the count itself. A shortened example: 10 30 50 in
// place, then 40 20 40' waiting. The tail is sorted to 20 40 40', reduced to 20 40', and merged to
// 10 20 30 40' 50.
void DataSet::settleLocked() const {
    // The elements before the waiting ones are in order, with no tag twice
    // (insertElement replaces those in place); the waiting ones may be in
    // any order and repeat a tag, the last added winning.
    const std::size_t count = std::min(waiting.load(std::memory_order_relaxed), elements.size());
    // The one allocation comes first: should it fail, the list is as it was.
    ElementList merged;
    merged.reserve(elements.size());
    const auto placedEnd = elements.end() - static_cast<std::ptrdiff_t>(count);
    // Files and callers that go against tag order mostly go straight down:
    // that run is reversed, not sorted.
    const bool fallingStrictly =
        std::adjacent_find(placedEnd, elements.end(), [](const auto& left, const auto& right) {
            // Equal neighbours also count as not falling: reversing them would put the older one
            // last, and the last of a run is the one kept. A single waiting element has no
            // neighbours and takes the reversing path, which leaves it as it is.
            return tagKey(*left) <= tagKey(*right);
        }) == elements.end();
    if (fallingStrictly) {
        std::reverse(placedEnd, elements.end());
    } else {
        // The sort has to be stable, so that among equal tags the last added stays last for the
        // step below.
        std::stable_sort(placedEnd, elements.end(), tagBefore);
    }
    // Closes the gaps that repeated tags leave. run to next spans one tag, next - 1 is the last
    // added of it, and kept is where it goes. With 20 40 40', 20 stays, then 40' moves over 40,
    // and kept ends two places past placedEnd.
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
    // The added run ends at kept, not at the end of the list: the places beyond hold superseded
    // elements or pointers already emptied, which tagKey must not dereference.
    while (placed != placedEnd && added != kept) {
        const std::uint32_t placedKey = tagKey(**placed);
        const std::uint32_t addedKey = tagKey(**added);
        if (placedKey < addedKey) {
            merged.push_back(std::move(*placed++));
        } else {
            if (placedKey == addedKey) {
                // The older element is only stepped over here. It stays in the old list and is
                // destroyed with it.
                ++placed;
            }
            merged.push_back(std::move(*added++));
        }
    }
    // At most one of the two runs still has elements, and the order of these two calls does not
    // matter. The space reserved at the start covers them, so nothing is allocated here.
    std::move(placed, placedEnd, std::back_inserter(merged));
    std::move(added, kept, std::back_inserter(merged));
    // merged now holds the old storage, with its emptied pointers and passed-over elements, and
    // frees it on return. Iterators taken before this are no longer valid, while pointers to the
    // surviving elements are.
    elements.swap(merged);
}

// Adds the element, or replaces the one with its tag. There are four ways: append when it belongs
// last, replace in place, insert near the end, or leave it waiting at the end for settle(). A null
// pointer is ignored.
void DataSet::insertElement(std::unique_ptr<ElementBase> element) {
    if (!element) {
        return;
    }
    adopt(*element);
    // Tests the capacity, not the size, so a cleared list goes on using the storage it has.
    if (elements.capacity() == 0) {
        // Most items hold a handful of elements: one allocation instead of
        // growing one by one.
        elements.reserve(8);
    }
    const std::uint32_t key = tagKey(*element);
    const std::size_t waitingCount = std::min(waiting.load(std::memory_order_relaxed), elements.size());
    // The append path needs nothing waiting: the waiting elements must remain one unbroken run at
    // the end, so while there are some, even a greater tag joins them instead of counting as
    // placed.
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
                                   // Only the ordered part is searched. An element of the same tag
                                   // among the waiting ones goes unnoticed here, and settling
                                   // later keeps the newer of the two.
                                   return tagKey(*stored) < wanted;
                               });
    // Replacing changes neither the order nor the count, so it is done even while others wait. The
    // old element is destroyed at once, and pointers to it end here.
    if (position != placedEnd && tagKey(**position) == key) {
        *position = std::move(element);
        return;
    }
    // Among 100 elements, one that belongs at index 36 moves 64 pointers and is inserted now,
    // while one for index 35 would move 65 and waits. With others waiting this path is closed, as
    // it would also shift the whole waiting run.
    if (waitingCount == 0 && elements.end() - position <= nearEnd) {
        elements.insert(position, std::move(element));
        return;
    }
    // Far from the end: it waits, and the waiting ones are put in place
    // together once there are as many as are in place.
    elements.push_back(std::move(element));
    const std::size_t nowWaiting = waitingCount + 1;
    waiting.store(nowWaiting, std::memory_order_release);
    // The subtraction gives the number in place. With 100 in place, the batch is settled when the
    // 164th element waits. The merge then walks 264 elements, less than twice the batch, so the
    // cost per added element stays bounded however long the list grows.
    if (nowWaiting >= elements.size() - nowWaiting + nearEnd) {
        settle();
    }
}

void DataSet::eraseElement(std::uint16_t group, std::uint16_t element) {
    // Settling comes first so that the tag occurs once at most. Otherwise an older element of the
    // same tag could remain and show up again after the erase.
    settle();
    const std::uint32_t key = (static_cast<std::uint32_t>(group) << 16) | element;
    const auto position = std::lower_bound(
        elements.begin(), elements.end(), key,
        [](const std::unique_ptr<ElementBase>& stored, std::uint32_t wanted) { return tagKey(*stored) < wanted; });
    if (position != elements.end() && tagKey(**position) == key) {
        elements.erase(position);
    }
}

// ---- the core face -------------------------------------------------------------------

DataSet::iterator DataSet::begin() { return iterator(elementList()->cbegin()); }
// Both ends settle, so begin() does the work and end() finds the list ready. These are vector
// iterators: adding or removing elements inside a loop over them invalidates them.
DataSet::iterator DataSet::end() { return iterator(elementList()->cend()); }
DataSet::const_iterator DataSet::begin() const { return const_iterator(elementList()->cbegin()); }
DataSet::const_iterator DataSet::end() const { return const_iterator(elementList()->cend()); }

// Has to settle before counting, because waiting elements may repeat a tag and would be counted
// twice.
std::size_t DataSet::size() const { return elementList()->size(); }

// Needs no settling: merging repeated tags can shorten the list but cannot empty it.
bool DataSet::empty() const { return elements.empty(); }

const DataElement* DataSet::find(Tag tag) const { return searchElement(tag.group(), tag.element()); }

// Elements are owned one by one on the heap, so the pointer outlives sorting and the adding of
// other tags. It ends when its own element is replaced or removed.
DataElement* DataSet::find(Tag tag) { return searchElement(tag.group(), tag.element()); }

bool DataSet::remove(Tag tag) {
    // Looked up beforehand only for the return value, since eraseElement does not say whether it
    // found anything.
    if (find(tag) == nullptr) {
        return false;
    }
    eraseElement(tag.group(), tag.element());
    return true;
}

const FileMeta& DataSet::meta() const { return fileMeta ? *fileMeta : noMeta(); }

// On a non-const data set even a mere read comes here and creates the FileMeta. Reading through a
// const reference avoids that.
FileMeta& DataSet::meta() {
    if (!fileMeta) {
        fileMeta = std::make_unique<FileMeta>();
    }
    return *fileMeta;
}

// Two steps up: from this item to the element whose items hold it, then to the data set owning
// that element.
const DataSet* DataSet::enclosing() const { return holder != nullptr ? holder->owner() : nullptr; }

CharacterSet DataSet::characterSet() const {
    // Resolved from the outside in: the outermost data set starts from the default CharacterSet,
    // and each result is the fallback for the level below. Nothing is remembered between calls, so
    // each call climbs the whole chain again.
    const DataSet* outer = enclosing();
    // Depth is bounded by the reader's nesting limit; the walk up is a loop
    // in effect, as each level asks its enclosing one once.
    return CharacterSet::of(*this, outer != nullptr ? outer->characterSet() : CharacterSet());
}

std::string DataSet::text(Tag tag) const {
    // An absent element and one with empty text both give an empty string; contains() tells them
    // apart.
    const DataElement* found = find(tag);
    return found != nullptr ? found->text() : std::string();
}

std::vector<std::string> DataSet::texts(Tag tag) const {
    const DataElement* found = find(tag);
    return found != nullptr ? found->texts() : std::vector<std::string>();
}

template <class T>
std::optional<T> DataSet::number(Tag tag, std::size_t index) const {
    const DataElement* found = find(tag);
    return found != nullptr ? found->number<T>(index) : std::nullopt;
}

template <class T>
std::vector<T> DataSet::numbers(Tag tag) const {
    const DataElement* found = find(tag);
    return found != nullptr ? found->numbers<T>() : std::vector<T>();
}

std::vector<Tag> DataSet::tagValues(Tag tag) const {
    const DataElement* found = find(tag);
    return found != nullptr ? found->tagValues() : std::vector<Tag>();
}

std::optional<PersonName> DataSet::personName(Tag tag, std::size_t index) const {
    const DataElement* found = find(tag);
    return found != nullptr ? found->personName(index) : std::nullopt;
}

std::optional<Date> DataSet::date(Tag tag, std::size_t index) const {
    const DataElement* found = find(tag);
    return found != nullptr ? found->date(index) : std::nullopt;
}

std::optional<Time> DataSet::time(Tag tag, std::size_t index) const {
    const DataElement* found = find(tag);
    return found != nullptr ? found->time(index) : std::nullopt;
}

std::optional<DateTime> DataSet::dateTime(Tag tag, std::size_t index) const {
    const DataElement* found = find(tag);
    return found != nullptr ? found->dateTime(index) : std::nullopt;
}

// Returns a vector of its own, so changing it does not change the element.
std::vector<std::uint8_t> DataSet::bytes(Tag tag) const {
    const DataElement* found = find(tag);
    return found != nullptr ? found->bytes() : std::vector<std::uint8_t>();
}

// ---- writing values --------------------------------------------------------------------

namespace {

// Returns the error instead of throwing it, so that the throw stands at the place that refuses the
// value.
Error cannotEncode(Tag tag, const std::string& what) {
    Error error(Errc::CannotEncode, what);
    error.withTag(tag);
    return error;
}

std::unique_ptr<Element> newElement(Tag tag, std::optional<VR> vr) {
    // The element is built apart from any data set, so an error here or in a setter before
    // replaceOrAdd leaves the data set untouched. Without a VR, the one the Element constructor
    // settles on is kept.
    auto made = std::make_unique<Element>(tag.group(), tag.element());
    if (vr) {
        const std::string code(codeOf(*vr));
        made->setVR(code.c_str());
        // setVR keeps a VR the dictionary allows for the tag, and any VR
        // for a tag it does not know.
        if (made->getVR() != code) {
            throw Error(Errc::CannotEncode, "the dictionary gives the tag the VR " + made->getVR() + ", not " + code)
                .withTag(tag);
        }
    }
    return made;
}

// DICOM values have an even length, and the byte that fills an odd one depends on the VR. Five
// bytes become six; an empty value stays empty.
void padToEvenWith(std::string& bytes, VR vr) {
    if (bytes.size() % 2 != 0) {
        bytes.push_back(traitsOf(vr).padding);
    }
}

// The bytes as the element's value; a 32-bit length, so values past 2 GiB
// (which the classic int setter cannot take) are stored whole too.
void storeValue(Element& element, const std::string& bytes) {
    std::uint8_t* value = element.allocateValue(static_cast<std::uint32_t>(bytes.size()));
    if (!bytes.empty()) {
        std::memcpy(value, bytes.data(), bytes.size());
    }
}

void requireLength(Tag tag, std::size_t size) {
    // The limit is the largest even 32-bit number, so padding cannot pass it: an odd size is at
    // most 0xFFFFFFFD and grows to 0xFFFFFFFE. storeValue relies on this check when it narrows the
    // size to 32 bits.
    if (size > 0xFFFFFFFEu) {
        throw cannotEncode(tag, "the value is longer than an element can hold");
    }
}

}  // namespace

ElementBase& DataSet::replaceOrAdd(std::unique_ptr<ElementBase> element) {
    // The reference is taken before the pointer is given away. It stays good even if the insertion
    // settles the list, since the element itself does not move and, as the last added of its tag,
    // is the one kept. The argument must not be null.
    ElementBase& added = *element;
    insertElement(std::move(element));
    return added;
}

namespace {

// The VR an element of the tag already has: a new value keeps it.
std::optional<VR> existingVR(const DataSet& ds, Tag tag) {
    // The lookup settles the list, so a run of setters coming through here does not build up a
    // waiting batch: each finds the earlier elements in place.
    const DataElement* found = ds.find(tag);
    return found != nullptr ? std::optional<VR>(found->vr()) : std::nullopt;
}

}  // namespace

DataElement& DataSet::setText(Tag tag, std::string_view utf8) {
    // UN stands for no VR chosen: the overload below turns it into none, and the new element then
    // keeps the VR it is made with. Passing UN explicitly, or replacing an element whose VR is UN,
    // has the same effect.
    return setText(tag, existingVR(*this, tag).value_or(VR::UN), utf8);
}

DataElement& DataSet::setText(Tag tag, VR vr, std::string_view utf8) {
    std::unique_ptr<Element> made = newElement(tag, vr == VR::UN ? std::nullopt : std::optional<VR>(vr));
    // Reads the VR back from the element, because with none requested this is the first place it
    // is known.
    const std::optional<VR> actual = parseVR(made->vrCode()[0], made->vrCode()[1]);
    if (!actual || traitsOf(*actual).kind != VRKind::Text) {
        throw cannotEncode(tag, "the VR " + made->getVR() + " does not hold text");
    }
    // The character set in effect is the one the data set will have: a new
    // (0008,0005) itself is written in the default repertoire.
    const CharacterSet set = tag == Tag(0x0008, 0x0005) ? CharacterSet() : characterSet();
    std::string encoded;
    try {
        encoded = set.encode(std::string(utf8), made->getVR());
    } catch (const Exception& error) {
        throw cannotEncode(tag, "the text cannot be written in the character set " + set.getName() + ": " +
                                    error.getMessage());
    }
    // Measured on the encoded bytes, whose number can differ from that of the UTF-8 input.
    requireLength(tag, encoded.size());
    padToEvenWith(encoded, *actual);
    storeValue(*made, encoded);
    // The only step that touches the data set. The VR, the encoding and the length have been
    // checked by now, so a refused text leaves the old element in place.
    return replaceOrAdd(std::move(made));
}

DataElement& DataSet::setTexts(Tag tag, const std::vector<std::string>& values) {
    std::string joined;
    for (std::size_t i = 0; i < values.size(); ++i) {
        // The backslash separates values in DICOM text, so a value containing one would read back
        // as two.
        if (values[i].find('\\') != std::string::npos) {
            throw cannotEncode(tag, "a value holds the delimiter '\\'");
        }
        // No delimiter stands before the first value: A, B and an empty value give A\B\. An empty
        // list and a list of one empty string both give empty text.
        joined += (i ? "\\" : "") + values[i];
    }
    return setText(tag, joined);
}

namespace {

template <class Out>
bool fits(double value) {
    // NaN is settled first, as it fails any range comparison: real types can hold it, integers
    // cannot.
    if (std::isnan(value)) {
        return std::is_floating_point_v<Out>;
    }
    if constexpr (std::is_floating_point_v<Out>) {
        return std::isinf(value) ||
               (value >= -static_cast<double>(std::numeric_limits<Out>::max()) &&
                value <= static_cast<double>(std::numeric_limits<Out>::max()));
    } else {
        // The upper bound is max + 1, exclusive, because the greatest 64-bit integers have no
        // exact double: 2^64 - 1 rounds to 2^64, and <= would let 2^64 through. For 8 bits this
        // accepts 255 and refuses 256. Fractions fail the floor test and infinities the range.
        return std::floor(value) == value && value >= static_cast<double>(std::numeric_limits<Out>::min()) &&
               value < static_cast<double>(std::numeric_limits<Out>::max()) + 1.0;
    }
}

template <class Out>
void appendLittleEndian(std::string& bytes, Out value) {
    // Copies the bit pattern, so reals and integers go the same way. The 16-bit number 0x0102 is
    // appended as 02 01, and only a big endian machine has to reverse the bytes.
    std::uint8_t raw[sizeof(Out)];
    std::memcpy(raw, &value, sizeof(Out));
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    std::reverse(raw, raw + sizeof(Out));
#endif
    bytes.append(reinterpret_cast<const char*>(raw), sizeof(Out));
}

// A number as the shortest text of at most 16 characters that reads back
// as the same double (DS), or the integer (IS).
std::string numberText(Tag tag, VR vr, double value) {
    if (!std::isfinite(value)) {
        throw cannotEncode(tag, "a DS or IS value must be finite");
    }
    if (vr == VR::IS) {
        if (!fits<std::int32_t>(value)) {
            throw cannotEncode(tag, "an IS value must be a whole number in the 32-bit range");
        }
        return std::to_string(static_cast<std::int64_t>(value));
    }
    // 17 digits reproduce a double exactly, so the loop finds a match at the latest there: 0.1 is
    // done at one digit. One third first matches at 16 digits, but 0.3333333333333333 has 18
    // characters, so the second loop shortens it to 0.33333333333333, which is no longer quite the
    // same number.
    for (int precision = 1; precision <= 17; ++precision) {
        char text[40];
        std::snprintf(text, sizeof text, "%.*G", precision, value);
        if (std::strtod(text, nullptr) == value || precision == 17) {
            std::string shown(text);
            if (shown.size() <= 16) {
                return shown;
            }
            break;
        }
    }
    // Longer than a DS holds: the closest value that fits.
    for (int precision = 16; precision >= 1; --precision) {
        char text[40];
        std::snprintf(text, sizeof text, "%.*G", precision, value);
        if (std::strlen(text) <= 16) {
            return text;
        }
    }
    throw cannotEncode(tag, "the number does not fit a DS value");
}

std::string encodeNumbers(Tag tag, VR vr, const std::vector<double>& values) {
    std::string bytes;
    // These two VRs hold numbers as text, with backslashes between values. Padding is left to the
    // caller.
    if (vr == VR::IS || vr == VR::DS) {
        for (std::size_t i = 0; i < values.size(); ++i) {
            bytes += (i ? "\\" : "") + numberText(tag, vr, values[i]);
        }
        return bytes;
    }
    // One bad value throws and the bytes gathered so far are discarded. An empty list does not
    // reach the switch, so its result is empty and the VR is not examined.
    for (const double value : values) {
        bool ok = true;
        switch (vr) {
            // fits must come before the cast: converting a double outside the target's range to an
            // integer is undefined in C++.
            case VR::US: case VR::OW: ok = fits<std::uint16_t>(value); if (ok) appendLittleEndian(bytes, static_cast<std::uint16_t>(value)); break;
            case VR::SS: ok = fits<std::int16_t>(value); if (ok) appendLittleEndian(bytes, static_cast<std::int16_t>(value)); break;
            case VR::UL: case VR::OL: ok = fits<std::uint32_t>(value); if (ok) appendLittleEndian(bytes, static_cast<std::uint32_t>(value)); break;
            case VR::SL: ok = fits<std::int32_t>(value); if (ok) appendLittleEndian(bytes, static_cast<std::int32_t>(value)); break;
            case VR::UV: case VR::OV: ok = fits<std::uint64_t>(value); if (ok) appendLittleEndian(bytes, static_cast<std::uint64_t>(value)); break;
            case VR::SV: ok = fits<std::int64_t>(value); if (ok) appendLittleEndian(bytes, static_cast<std::int64_t>(value)); break;
            case VR::FL: case VR::OF: ok = fits<float>(value); if (ok) appendLittleEndian(bytes, static_cast<float>(value)); break;
            case VR::FD: case VR::OD: appendLittleEndian(bytes, value); break;
            // One byte per value, so an odd count leaves an odd length for padToEvenWith.
            case VR::OB: ok = fits<std::uint8_t>(value); if (ok) bytes.push_back(static_cast<char>(static_cast<std::uint8_t>(value))); break;
            default:
                throw cannotEncode(tag, "the VR " + std::string(codeOf(vr)) + " does not hold numbers");
        }
        if (!ok) {
            throw cannotEncode(tag, "the number does not fit the VR " + std::string(codeOf(vr)));
        }
    }
    return bytes;
}

}  // namespace

namespace {

// 64-bit integers do not all fit a double: they are written exactly.
template <class T>
std::string encodeIntegers64(Tag tag, VR vr, const std::vector<T>& values) {
    std::string bytes;
    for (const T value : values) {
        if (vr == VR::UV || vr == VR::OV) {
            // Matters for signed T only; an unsigned value is never below zero.
            if (value < 0) throw cannotEncode(tag, "the number does not fit the VR " + std::string(codeOf(vr)));
            appendLittleEndian(bytes, static_cast<std::uint64_t>(value));
        } else if (vr == VR::SV) {
            // Refuses unsigned values from 2^63 up. A negative signed value also turns huge in the
            // cast, -1 becoming 2^64 - 1, and the value > 0 part lets it pass as the valid number
            // it is.
            if (static_cast<std::uint64_t>(value) > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) && value > 0)
                throw cannotEncode(tag, "the number does not fit the VR SV");
            appendLittleEndian(bytes, static_cast<std::int64_t>(value));
        }
    }
    return bytes;
}

}  // namespace

template <class T>
DataElement& DataSet::setNumbers(Tag tag, const std::vector<T>& values) {
    static_assert(std::is_arithmetic_v<T>, "numbers are integers or reals");
    std::unique_ptr<Element> made = newElement(tag, existingVR(*this, tag));
    const std::optional<VR> vr = parseVR(made->vrCode()[0], made->vrCode()[1]);
    if (!vr) {
        throw cannotEncode(tag, "the tag has no VR that holds numbers");
    }
    std::string bytes;
    // Chosen by size, not by name, since long has 4 bytes on some platforms and 8 on others. By
    // way of a double, 2^53 + 1 would be stored as 2^53.
    if constexpr (std::is_integral_v<T> && sizeof(T) == 8) {
        if (*vr == VR::UV || *vr == VR::OV || *vr == VR::SV) {
            bytes = encodeIntegers64(tag, *vr, values);
        } else {
            // The other VRs take the way through double: beyond 2^53 a DS or FD value may be
            // rounded, while integer VRs of 32 bits or less refuse such numbers in fits.
            bytes = encodeNumbers(tag, *vr, std::vector<double>(values.begin(), values.end()));
        }
    } else {
        // Integers of up to 32 bits and floats convert to double without loss.
        bytes = encodeNumbers(tag, *vr, std::vector<double>(values.begin(), values.end()));
    }
    requireLength(tag, bytes.size());
    padToEvenWith(bytes, *vr);
    storeValue(*made, bytes);
    return replaceOrAdd(std::move(made));
}

template <class T>
DataElement& DataSet::setNumber(Tag tag, T value) {
    // Replaces the whole value of the tag, not just the first of several numbers.
    return setNumbers<T>(tag, std::vector<T>{value});
}

DataElement& DataSet::setNumber(Tag tag, VR vr, double value) {
    // The VR given here counts, not that of an element already present. No length check is needed,
    // as one number takes 16 bytes at most.
    std::unique_ptr<Element> made = newElement(tag, vr);
    std::string bytes = encodeNumbers(tag, vr, {value});
    padToEvenWith(bytes, vr);
    storeValue(*made, bytes);
    return replaceOrAdd(std::move(made));
}

DataElement& DataSet::setTagValues(Tag tag, const std::vector<Tag>& values) {
    std::unique_ptr<Element> made = newElement(tag, VR::AT);
    std::string bytes;
    for (const Tag value : values) {
        // Group and element are written as two numbers, each little endian: (0008,0005) becomes 08
        // 00 05 00. As one 32-bit number it would be 05 00 08 00. The length is even by itself, so
        // nothing is padded.
        appendLittleEndian(bytes, value.group());
        appendLittleEndian(bytes, value.element());
    }
    requireLength(tag, bytes.size());
    storeValue(*made, bytes);
    return replaceOrAdd(std::move(made));
}

DataElement& DataSet::setBytes(Tag tag, VR vr, const std::vector<std::uint8_t>& bytes) {
    std::unique_ptr<Element> made = newElement(tag, vr);
    // The one added leaves room for the pad byte. The bytes are stored in the order given, so for
    // VRs of wider numbers the caller must supply them little endian, as the number setters do.
    requireLength(tag, bytes.size() + 1);
    std::string even(bytes.begin(), bytes.end());
    padToEvenWith(even, vr);
    storeValue(*made, even);
    return replaceOrAdd(std::move(made));
}

DataSet& DataSet::addItem(Tag tag) {
    ElementBase* sequence = searchElement(tag.group(), tag.element());
    // A present element that holds no items is replaced by a new sequence, and its value is lost.
    // An existing sequence keeps its items and gains one at the end.
    if (sequence == nullptr || sequence->kind() != DataElement::Kind::Items) {
        sequence = &replaceOrAdd(newElement(tag, VR::SQ));
    }
    sequence->addSequence(std::make_unique<Sequence>());
    return *sequence->getSequences()->back();
}

// The number types the typed calls are made for.
template std::optional<std::int8_t> DataSet::number<std::int8_t>(Tag, std::size_t) const;
// The template bodies are in this source file, so other files can link only to the types listed
// here. A further number type needs all four lines.
template std::vector<std::int8_t> DataSet::numbers<std::int8_t>(Tag) const;
template DataElement& DataSet::setNumber<std::int8_t>(Tag, std::int8_t);
template DataElement& DataSet::setNumbers<std::int8_t>(Tag, const std::vector<std::int8_t>&);
template std::optional<std::uint8_t> DataSet::number<std::uint8_t>(Tag, std::size_t) const;
template std::vector<std::uint8_t> DataSet::numbers<std::uint8_t>(Tag) const;
template DataElement& DataSet::setNumber<std::uint8_t>(Tag, std::uint8_t);
template DataElement& DataSet::setNumbers<std::uint8_t>(Tag, const std::vector<std::uint8_t>&);
template std::optional<std::int16_t> DataSet::number<std::int16_t>(Tag, std::size_t) const;
template std::vector<std::int16_t> DataSet::numbers<std::int16_t>(Tag) const;
template DataElement& DataSet::setNumber<std::int16_t>(Tag, std::int16_t);
template DataElement& DataSet::setNumbers<std::int16_t>(Tag, const std::vector<std::int16_t>&);
template std::optional<std::uint16_t> DataSet::number<std::uint16_t>(Tag, std::size_t) const;
template std::vector<std::uint16_t> DataSet::numbers<std::uint16_t>(Tag) const;
template DataElement& DataSet::setNumber<std::uint16_t>(Tag, std::uint16_t);
template DataElement& DataSet::setNumbers<std::uint16_t>(Tag, const std::vector<std::uint16_t>&);
template std::optional<std::int32_t> DataSet::number<std::int32_t>(Tag, std::size_t) const;
template std::vector<std::int32_t> DataSet::numbers<std::int32_t>(Tag) const;
template DataElement& DataSet::setNumber<std::int32_t>(Tag, std::int32_t);
template DataElement& DataSet::setNumbers<std::int32_t>(Tag, const std::vector<std::int32_t>&);
template std::optional<std::uint32_t> DataSet::number<std::uint32_t>(Tag, std::size_t) const;
template std::vector<std::uint32_t> DataSet::numbers<std::uint32_t>(Tag) const;
template DataElement& DataSet::setNumber<std::uint32_t>(Tag, std::uint32_t);
template DataElement& DataSet::setNumbers<std::uint32_t>(Tag, const std::vector<std::uint32_t>&);
// long and long long are distinct types even where both have 64 bits, so both are listed.
// std::int64_t is commonly an alias of one of them, and naming it too would repeat an
// instantiation.
template std::optional<long> DataSet::number<long>(Tag, std::size_t) const;
template std::vector<long> DataSet::numbers<long>(Tag) const;
template DataElement& DataSet::setNumber<long>(Tag, long);
template DataElement& DataSet::setNumbers<long>(Tag, const std::vector<long>&);
template std::optional<unsigned long> DataSet::number<unsigned long>(Tag, std::size_t) const;
template std::vector<unsigned long> DataSet::numbers<unsigned long>(Tag) const;
template DataElement& DataSet::setNumber<unsigned long>(Tag, unsigned long);
template DataElement& DataSet::setNumbers<unsigned long>(Tag, const std::vector<unsigned long>&);
template std::optional<long long> DataSet::number<long long>(Tag, std::size_t) const;
template std::vector<long long> DataSet::numbers<long long>(Tag) const;
template DataElement& DataSet::setNumber<long long>(Tag, long long);
template DataElement& DataSet::setNumbers<long long>(Tag, const std::vector<long long>&);
template std::optional<unsigned long long> DataSet::number<unsigned long long>(Tag, std::size_t) const;
template std::vector<unsigned long long> DataSet::numbers<unsigned long long>(Tag) const;
template DataElement& DataSet::setNumber<unsigned long long>(Tag, unsigned long long);
template DataElement& DataSet::setNumbers<unsigned long long>(Tag, const std::vector<unsigned long long>&);
template std::optional<float> DataSet::number<float>(Tag, std::size_t) const;
template std::vector<float> DataSet::numbers<float>(Tag) const;
template DataElement& DataSet::setNumber<float>(Tag, float);
template DataElement& DataSet::setNumbers<float>(Tag, const std::vector<float>&);
template std::optional<double> DataSet::number<double>(Tag, std::size_t) const;
template std::vector<double> DataSet::numbers<double>(Tag) const;
template DataElement& DataSet::setNumber<double>(Tag, double);
template DataElement& DataSet::setNumbers<double>(Tag, const std::vector<double>&);

}  // namespace kalep
