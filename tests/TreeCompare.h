#pragma once
// Compares two element trees (a data set or an item each) the way a round
// trip must preserve them: the same tags in the same order, the same VRs
// (optional: an implicit-VR file does not carry them), the same value bytes,
// the same items and, in each item, the same value (a fragment) and the same
// elements. Every difference is reported with its place in the tree, e.g.
// "(0008,1115) item 1 (0008,1155): value differs at byte 4 of 8 ...", so a
// failing round trip says what changed without a debugger.
//
// No test framework is needed: the fuzz target uses it as the unit tests do.
//   TreeDifferences d = compareTrees(original, readBack, options);
//   EXPECT_TRUE(d.empty()) << d;

#include "kalep/Element.h"
#include "kalep/Sequence.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

namespace kalep_test {

struct TreeCompareOptions {
    // Compare getVR() of every element.
    bool compareVRs = true;
    // Leave group length elements (gggg,0000) out of the expected tree at
    // every level, as the writer never writes them.
    bool skipExpectedGroupLengths = false;
    // Leave group 0002 out of the expected tree's top level: the writer
    // builds the file meta group itself, and a reader keeps it apart.
    bool skipExpectedTopLevelMeta = false;
    // Compare only the lengths of directory record offsets ((0004,1200),
    // (0004,1202), (0004,1400), (0004,1420)): the writer moves them to where
    // it puts the records.
    bool directoryOffsetsMove = false;
    // Stop collecting after this many differences.
    std::size_t maxDifferences = 20;
};

class TreeDifferences {
public:
    bool empty() const { return lines.empty(); }
    std::size_t size() const { return lines.size(); }
    const std::vector<std::string>& all() const { return lines; }
    bool full(const TreeCompareOptions& options) const { return lines.size() >= options.maxDifferences; }
    void add(std::string line) { lines.push_back(std::move(line)); }

    // One difference a line.
    std::string report() const {
        std::string text;
        for (const std::string& line : lines) text += line + "\n";
        return text;
    }

private:
    std::vector<std::string> lines;
};

inline std::ostream& operator<<(std::ostream& out, const TreeDifferences& differences) {
    return out << differences.report();
}

namespace tree_compare_detail {

inline std::string tagText(std::uint16_t group, std::uint16_t element) {
    char text[16];
    std::snprintf(text, sizeof text, "(%04x,%04x)", group, element);
    return text;
}

inline std::string tagText(const kalep::ElementBase& element) {
    return tagText(element.groupID(), element.elementID());
}

// The whole value of an element or an item, read part by part (a value left
// in its file is read as a writer would read it). A short read ends it.
template <class Holder>
std::vector<std::uint8_t> valueBytes(const Holder& holder) {
    const int total = holder.length();
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(std::max(total, 0)));
    int offset = 0;
    while (offset < total) {
        const int got = holder.getPart(bytes.data() + offset, offset, total - offset);
        if (got <= 0) break;
        offset += got;
    }
    bytes.resize(static_cast<std::size_t>(offset));
    return bytes;
}

inline std::string hexAround(const std::vector<std::uint8_t>& bytes, std::size_t at) {
    const std::size_t begin = at < 4 ? 0 : at - 4;
    const std::size_t end = std::min(bytes.size(), begin + 12);
    std::string text;
    char hex[4];
    for (std::size_t i = begin; i < end; ++i) {
        std::snprintf(hex, sizeof hex, "%02x", bytes[i]);
        if (!text.empty()) text += ' ';
        if (i == at) text += '[';
        text += hex;
        if (i == at) text += ']';
    }
    if (begin == end) text = "-";
    return text;
}

// "" when equal, else what differs.
inline std::string valueDifference(const std::vector<std::uint8_t>& expected, const std::vector<std::uint8_t>& actual,
                                   int expectedLength, int actualLength) {
    if (expectedLength != actualLength) {
        return "length " + std::to_string(actualLength) + ", expected " + std::to_string(expectedLength);
    }
    if (expected.size() != static_cast<std::size_t>(expectedLength) ||
        actual.size() != static_cast<std::size_t>(actualLength)) {
        return "value could not be read in full (" + std::to_string(actual.size()) + " of " +
               std::to_string(actualLength) + " bytes, expected side " + std::to_string(expected.size()) + ")";
    }
    const auto mismatch = std::mismatch(expected.begin(), expected.end(), actual.begin());
    if (mismatch.first == expected.end()) return "";
    const std::size_t at = static_cast<std::size_t>(mismatch.first - expected.begin());
    return "value differs at byte " + std::to_string(at) + " of " + std::to_string(expected.size()) + ": " +
           hexAround(actual, at) + ", expected " + hexAround(expected, at);
}

inline bool keptInExpected(const kalep::ElementBase& element, bool topLevel, const TreeCompareOptions& options) {
    if (options.skipExpectedGroupLengths && element.elementID() == 0x0000) return false;
    if (options.skipExpectedTopLevelMeta && topLevel && element.groupID() == 0x0002) return false;
    return true;
}

inline std::uint32_t tagKey(const kalep::ElementBase& element) {
    return (static_cast<std::uint32_t>(element.groupID()) << 16) | element.elementID();
}

void compareItems(const std::string& where, const kalep::SequenceBase& expected, const kalep::SequenceBase& actual,
                  bool topLevel, const TreeCompareOptions& options, TreeDifferences& differences);

inline void compareElement(const std::string& here, const kalep::ElementBase& expected,
                           const kalep::ElementBase& actual, const TreeCompareOptions& options,
                           TreeDifferences& differences) {
    if (options.compareVRs && expected.getVR() != actual.getVR()) {
        differences.add(here + ": VR " + actual.getVR() + ", expected " + expected.getVR());
    }
    const std::uint16_t number = expected.elementID();
    const bool movedOffset = options.directoryOffsetsMove && expected.groupID() == 0x0004 &&
                             (number == 0x1200 || number == 0x1202 || number == 0x1400 || number == 0x1420);
    const std::string value =
        movedOffset ? (expected.length() == actual.length()
                           ? std::string()
                           : "length " + std::to_string(actual.length()) + ", expected " +
                                 std::to_string(expected.length()))
                    : valueDifference(valueBytes(expected), valueBytes(actual), expected.length(), actual.length());
    if (!value.empty()) differences.add(here + ": " + value);
    const int expectedItems = expected.getSequenceCount();
    const int actualItems = actual.getSequenceCount();
    if (expectedItems != actualItems) {
        differences.add(here + ": " + std::to_string(actualItems) + " items, expected " +
                        std::to_string(expectedItems));
        return;
    }
    for (int k = 0; k < expectedItems && !differences.full(options); ++k) {
        const kalep::SequenceBase& expectedItem = *expected.getSequence(static_cast<unsigned>(k));
        const kalep::SequenceBase& actualItem = *actual.getSequence(static_cast<unsigned>(k));
        const std::string item = here + " item " + std::to_string(k);
        const std::string fragment = valueDifference(valueBytes(expectedItem), valueBytes(actualItem),
                                                     expectedItem.length(), actualItem.length());
        if (!fragment.empty()) differences.add(item + " (its own value): " + fragment);
        compareItems(item, expectedItem, actualItem, false, options, differences);
    }
}

// Walks both element lists in step by tag, so that one missing element is
// reported as missing and the rest still compared.
inline void compareItems(const std::string& where, const kalep::SequenceBase& expected,
                         const kalep::SequenceBase& actual, bool topLevel, const TreeCompareOptions& options,
                         TreeDifferences& differences) {
    std::vector<const kalep::ElementBase*> wanted;
    for (const auto& element : *expected.getElements()) {
        if (keptInExpected(*element, topLevel, options)) wanted.push_back(element.get());
    }
    const auto& got = *actual.getElements();
    const std::string prefix = where.empty() ? "" : where + " ";
    std::size_t w = 0;
    std::size_t g = 0;
    while ((w < wanted.size() || g < got.size()) && !differences.full(options)) {
        if (g == got.size() || (w < wanted.size() && tagKey(*wanted[w]) < tagKey(*got[g]))) {
            differences.add(prefix + tagText(*wanted[w]) + ": missing");
            ++w;
        } else if (w == wanted.size() || tagKey(*got[g]) < tagKey(*wanted[w])) {
            differences.add(prefix + tagText(*got[g]) + ": not expected");
            ++g;
        } else {
            compareElement(prefix + tagText(*wanted[w]), *wanted[w], *got[g], options, differences);
            ++w;
            ++g;
        }
    }
}

}  // namespace tree_compare_detail

// Every difference of actual from expected, up to options.maxDifferences.
inline TreeDifferences compareTrees(const kalep::SequenceBase& expected, const kalep::SequenceBase& actual,
                                    const TreeCompareOptions& options = TreeCompareOptions()) {
    TreeDifferences differences;
    tree_compare_detail::compareItems("", expected, actual, true, options, differences);
    return differences;
}

}  // namespace kalep_test
