#pragma once
// One walk through a data set and its items, depth first in tag order, for
// every use that needs each element with where it is: its data set, its
// depth, and the path of sequence tags and item numbers above it.

#include "kalep/model/DataSet.h"
#include "kalep/core/Tag.h"

#include <cstddef>
#include <functional>
#include <vector>

namespace kalep {

// One step down: the item number index of the sequence with the tag.
struct PathStep {
    // The sequence's tag and the item's number in it, from 0.
    Tag sequence;
    std::size_t item = 0;
    // Whether both are the same.
    friend bool operator==(const PathStep& a, const PathStep& b) {
        return a.sequence == b.sequence && a.item == b.item;
    }
};

// An element as the walk meets it. The references live during the call.
struct ElementVisit {
    // The element met.
    const DataElement& element;
    const DataSet& dataSet;                 // the data set or item holding the element
    const std::vector<PathStep>& path;      // empty at the top level
    // How many items deep the element is.
    std::size_t depth() const { return path.size(); }
};

// What the visitor wants next: go on (into the element's items first), go
// on without its items, or stop the walk.
enum class WalkControl { Continue, SkipItems, Stop };

// Calls visit for every element, an element before its items; returns
// false when the visitor stopped it.
bool walk(const DataSet& dataSet, const std::function<WalkControl(const ElementVisit&)>& visit);

}  // namespace kalep
