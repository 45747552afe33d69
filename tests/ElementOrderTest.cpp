// Tag order of items with many elements added in any order: elements far
// from the end wait and are put in place together, so every way of looking
// at the item (lookup, count, iteration, copy, removal, the list itself)
// must show exactly what adding them one by one in order would give, the
// last element of a tag winning and the replaced ones freed, and both
// readers must build such items from files in any tag order.

#include "BothReaders.h"
#include "ByteBuilder.h"
#include "ScratchFile.h"

#include "kalep/DicomData.h"
#include "kalep/Element.h"
#include "kalep/FileReader.h"
#include "kalep/OnDemandDicomData.h"
#include "kalep/OnDemandFileReader.h"
#include "kalep/Sequence.h"
#include "kalep/TagDictionary.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using kalep::Element;
using kalep::Sequence;
using kalep_test::ByteBuilder;
using Tag = std::pair<std::uint16_t, std::uint16_t>;

std::vector<Tag> tagsOf(const kalep::SequenceBase& item) {
    std::vector<Tag> tags;
    for (const auto& element : *item.getElements()) tags.emplace_back(element->groupID(), element->elementID());
    return tags;
}

std::vector<Tag> tagsOf(const std::map<Tag, std::string>& model) {
    std::vector<Tag> tags;
    for (const auto& entry : model) tags.push_back(entry.first);
    return tags;
}

// The i-th of n distinct tags in ascending order, spread over groups and
// both halves of the element numbers (unsigned order matters).
Tag nthTag(std::size_t i) {
    return {static_cast<std::uint16_t>(0x0008 + 2 * (i / 3000)), static_cast<std::uint16_t>(0x7000 + (i % 3000) * 11)};
}

// The value bytes as they are stored.
std::string valueOf(const kalep::ElementBase& element) {
    std::string bytes(static_cast<std::size_t>(element.length()), '\0');
    bytes.resize(static_cast<std::size_t>(element.getPart(&bytes[0], 0, element.length())));
    return bytes;
}

// The value ("V<i>", padded to even length) of the i-th add, so the winner shows.
std::string numberedText(std::size_t i) {
    std::string text = "V" + std::to_string(i);
    if (text.size() % 2 != 0) text += ' ';
    return text;
}

std::unique_ptr<Element> numbered(const Tag& tag, std::size_t i) {
    auto element = std::make_unique<Element>(tag.first, tag.second);
    const std::string text = numberedText(i);
    element->setData(text.data(), static_cast<int>(text.size()));
    return element;
}

struct OrderCase {
    const char* name;
    std::vector<std::size_t> order;  // indexes into nthTag, repeats allowed
    // Look one tag up after every this many adds (0: only at the end).
    std::size_t lookupEvery;
};

std::vector<OrderCase> orderCases() {
    constexpr std::size_t n = 6000;
    std::vector<OrderCase> cases;
    OrderCase descending{"descending", {}, 0};
    for (std::size_t i = n; i-- > 0;) descending.order.push_back(i);
    cases.push_back(descending);
    // 7919 is prime to n: every index once, scattered.
    OrderCase scattered{"scattered", {}, 0};
    for (std::size_t i = 0; i < n; ++i) scattered.order.push_back((i * 7919) % n);
    cases.push_back(scattered);
    // Every tag two or three times, the repeats interleaved with new tags,
    // so that a waiting element is replaced by a later waiting one.
    OrderCase repeated{"repeated tags", {}, 0};
    for (std::size_t i = 0; i < n; ++i) {
        repeated.order.push_back((i * 7919) % n);
        if (i % 2 == 0) repeated.order.push_back(((i / 2) * 7919) % n);
        if (i % 5 == 0) repeated.order.push_back(n - 1 - i);
    }
    cases.push_back(repeated);
    // In order, then the same tags again from the top down (replacements of
    // placed elements), then new tags below them all.
    OrderCase replaced{"ascending, replaced descending, then new in front", {}, 0};
    for (std::size_t i = 2000; i < n; ++i) replaced.order.push_back(i);
    for (std::size_t i = n; i-- > 2000;) replaced.order.push_back(i);
    for (std::size_t i = 2000; i-- > 0;) replaced.order.push_back(i);
    cases.push_back(replaced);
    OrderCase looked{"descending with lookups in between", descending.order, 97};
    cases.push_back(looked);
    return cases;
}

TEST(ElementOrder, AnyOrderOfAddingGivesTagOrderWithTheLastOfATag) {
    const Element dictionaryKeeper(0x0000, 0x0000);
    for (const OrderCase& c : orderCases()) {
        SCOPED_TRACE(c.name);
        const int heldBefore = kalep::TagDictionary::getAcquisitionCount();
        std::map<Tag, std::string> model;
        Sequence item;
        for (std::size_t k = 0; k < c.order.size(); ++k) {
            const Tag tag = nthTag(c.order[k]);
            auto element = numbered(tag, k);
            model[tag] = valueOf(*element);
            item.addElement(std::move(element));
            if (c.lookupEvery != 0 && k % c.lookupEvery == 0) {
                const Tag probe = nthTag(c.order[k / 2]);
                const kalep::ElementBase* found = item.search(probe.first, probe.second);
                ASSERT_NE(found, nullptr) << "after add " << k;
                EXPECT_EQ(valueOf(*found), model[probe]) << "after add " << k;
                ASSERT_EQ(item.getElementCount(), static_cast<int>(model.size())) << "after add " << k;
            }
        }
        ASSERT_EQ(tagsOf(item), tagsOf(model));
        EXPECT_EQ(item.getElementCount(), static_cast<int>(model.size()));
        std::size_t wrong = 0;
        for (const auto& entry : model) {
            const kalep::ElementBase* found = item.search(entry.first.first, entry.first.second);
            if (found == nullptr || valueOf(*found) != entry.second) ++wrong;
        }
        EXPECT_EQ(wrong, 0u) << "elements without the value added last";
        // Every replaced element was freed; none of the kept ones was.
        EXPECT_EQ(kalep::TagDictionary::getAcquisitionCount(), heldBefore + static_cast<int>(model.size()));
    }
}

// An item whose last adds still wait: a copy, a removal, a range-for and
// the list pointer all see them in place.
TEST(ElementOrder, CopiesRemovalAndIterationSeeWaitingElementsInPlace) {
    Sequence item;
    for (std::size_t i = 3000; i-- > 0;) item.addElement(numbered(nthTag(i), i));
    std::vector<Tag> expected;
    for (std::size_t i = 0; i < 3000; ++i) expected.push_back(nthTag(i));

    Sequence copy(item);
    EXPECT_EQ(tagsOf(copy), expected);

    Sequence removing(item);
    const Tag gone = nthTag(5);
    removing.removeElement(gone.first, gone.second);
    EXPECT_EQ(removing.search(gone.first, gone.second), nullptr);
    EXPECT_EQ(removing.getElementCount(), 2999);

    std::vector<Tag> visited;
    for (const kalep::ElementBase& element : item) visited.emplace_back(element.groupID(), element.elementID());
    EXPECT_EQ(visited, expected);
    EXPECT_EQ(item.getElements()->size(), expected.size());
}

// Looking at a const item from several threads at once, while its elements
// still wait, must put them in place once and show every thread the same.
TEST(ElementOrder, ConstLookupsFromSeveralThreadsAgree) {
    constexpr std::size_t n = 20000;
    constexpr int threadCount = 8;
    for (int round = 0; round < 5; ++round) {
        Sequence item;
        for (std::size_t i = n; i-- > 0;) item.addElement(numbered(nthTag(i), i));
        const Sequence& shared = item;
        std::vector<int> wrong(threadCount, 0);
        std::vector<std::thread> threads;
        for (int t = 0; t < threadCount; ++t) {
            threads.emplace_back([t, &shared, &wrong] {
                const std::size_t probe = (static_cast<std::size_t>(t) * 2503) % n;
                const Tag tag = nthTag(probe);
                const kalep::ElementBase* found = shared.search(tag.first, tag.second);
                if (found == nullptr || valueOf(*found) != numberedText(probe)) ++wrong[t];
                if (shared.getElementCount() != static_cast<int>(n)) ++wrong[t];
                std::size_t k = 0;
                for (const kalep::ElementBase& element : shared) {
                    if (Tag(element.groupID(), element.elementID()) != nthTag(k++)) ++wrong[t];
                }
            });
        }
        for (std::thread& thread : threads) thread.join();
        for (int t = 0; t < threadCount; ++t) EXPECT_EQ(wrong[t], 0) << "thread " << t << ", round " << round;
    }
}

// Both readers on a file whose top-level elements, and the elements of an
// item, come in descending tag order with repeats: the same tree as the
// same elements in ascending order, each tag with the value that came last.
TEST(ElementOrder, BothReadersPutAFileInAnyOrderInTagOrder) {
    constexpr std::size_t n = 4000;
    auto value = [](std::size_t i, int pass) { return "P" + std::to_string(pass) + "-" + std::to_string(i % 10); };
    ByteBuilder itemElements;
    ByteBuilder topLevel;
    for (int pass = 0; pass < 2; ++pass) {
        for (std::size_t i = n; i-- > 0;) {
            // The second pass repeats every third tag with a new value.
            if (pass == 1 && i % 3 != 0) continue;
            const Tag tag = nthTag(i);
            topLevel.explicitElement(tag.first, tag.second, "LO", value(i, pass));
            itemElements.explicitElement(tag.first, tag.second, "LO", value(i, pass));
        }
    }
    ByteBuilder file = ByteBuilder().partTen(kalep_test::kExplicitLittle);
    file.explicitSequenceUndefined(0x0008, 0x1115, ByteBuilder().itemUndefined(itemElements));
    file.append(topLevel);
    const kalep_test::ScratchFile scratch(file);
    const std::string path = scratch.path();

    auto check = [&](const kalep::SequenceBase& item, const char* where) {
        SCOPED_TRACE(where);
        std::vector<Tag> expected;
        for (std::size_t i = 0; i < n; ++i) expected.push_back(nthTag(i));
        ASSERT_EQ(tagsOf(item), expected);
        std::size_t wrong = 0;
        for (std::size_t i = 0; i < n; ++i) {
            const kalep::ElementBase* found = item.search(nthTag(i).first, nthTag(i).second);
            if (found == nullptr || valueOf(*found) != value(i, i % 3 == 0 ? 1 : 0)) ++wrong;
        }
        EXPECT_EQ(wrong, 0u) << "elements without the value that came last";
    };
    kalep::DicomData full;
    kalep::FileReader().open(&full, path.c_str());
    kalep::OnDemandDicomData onDemand;
    kalep::OnDemandFileReader().open(onDemand, path.c_str());
    for (const kalep::DicomData* data : {static_cast<const kalep::DicomData*>(&full),
                                         static_cast<const kalep::DicomData*>(&onDemand)}) {
        ASSERT_EQ(data->getElementCount(), static_cast<int>(n) + 1);
        const kalep::ElementBase* sequence = data->search(0x0008, 0x1115);
        ASSERT_NE(sequence, nullptr);
        ASSERT_EQ(sequence->getSequenceCount(), 1);
        check(*sequence->getSequence(0), "item");
        Sequence topOnly(*static_cast<const Sequence*>(data));
        topOnly.removeElement(0x0008, 0x1115);
        check(topOnly, "top level");
    }

    // The core reads give the same order and values through the core accessors.
    auto coreCheck = [&](const kalep::DataSet& set, bool topLevel, const char* where) {
        SCOPED_TRACE(where);
        std::vector<Tag> tags;
        for (const kalep::DataElement& element : set) {
            if (topLevel && element.tag() == kalep::Tag(0x0008, 0x1115)) continue;
            tags.emplace_back(element.tag().group(), element.tag().element());
        }
        std::vector<Tag> expected;
        for (std::size_t i = 0; i < n; ++i) expected.push_back(nthTag(i));
        ASSERT_EQ(tags, expected);
        std::size_t wrong = 0;
        for (std::size_t i = 0; i < n; ++i) {
            // The bytes: some of these tags are SQ by the dictionary, whose
            // VR the element reports although the file wrote LO.
            if (kalep_test::bytesAt(set, kalep::Tag(nthTag(i).first, nthTag(i).second)) != value(i, i % 3 == 0 ? 1 : 0)) {
                ++wrong;
            }
        }
        EXPECT_EQ(wrong, 0u) << "elements without the value that came last";
    };
    for (const kalep_test::ReaderKind kind : {kalep_test::ReaderKind::Core, kalep_test::ReaderKind::CoreOnDemand}) {
        SCOPED_TRACE(kalep_test::readerName(kind));
        const kalep_test::Reading reading = kalep_test::readWith(kind, path, false);
        ASSERT_FALSE(reading.threw) << reading.message;
        ASSERT_EQ(reading.tree().size(), n + 1);
        const kalep::DataSet* item = kalep_test::itemAt(reading.tree(), kalep::Tag(0x0008, 0x1115), 0);
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(reading.tree().find(kalep::Tag(0x0008, 0x1115))->items().size(), 1u);
        coreCheck(*item, false, "item");
        coreCheck(reading.tree(), true, "top level");
    }
}

}  // namespace
