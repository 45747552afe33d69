// The one tree walk: order, paths, the data set each element is in, and the
// visitor's control of items and stopping.

#include "kalep/model/DataSet.h"
#include "kalep/core/Tags.h"
#include "kalep/model/Walk.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kalep {
namespace {

// (0008,0005); (0008,1115) with two items, the first holding (0008,1140)
// with one item; (0010,0010).
DataSet nested() {
    DataSet ds;
    // PatientName goes in first although its tag (0010,0010) is the greatest at this level, so the
    // order the tests expect can't come from the order of insertion.
    ds.setText(tags::PatientName, "A");
    ds.setText(tags::SpecificCharacterSet, "ISO_IR 192");
    DataSet& first = ds.addItem(tags::ReferencedSeriesSequence);
    first.setText(tags::SeriesInstanceUID, "1.1");
    first.addItem(tags::ReferencedImageSequence).setText(tags::ReferencedSOPInstanceUID, "1.1.1");
    // This adds a second item to the same sequence; first is not used after this point.
    ds.addItem(tags::ReferencedSeriesSequence).setText(tags::SeriesInstanceUID, "1.2");
    return ds;
}

// Each step gives its sequence tag and item index, as in "(0008,1115)[0]". An element of the top
// level has an empty path and so gets no prefix.
std::string pathText(const std::vector<PathStep>& path) {
    std::string text;
    for (const PathStep& step : path) text += step.sequence.toString() + "[" + std::to_string(step.item) + "]";
    return text;
}

TEST(Walk, EveryElementInOrderWithItsPathAndDataSet) {
    const DataSet ds = nested();
    std::vector<std::string> seen;
    const bool finished = walk(ds, [&](const ElementVisit& visit) {
        seen.push_back(pathText(visit.path) + visit.element.tag().toString());
        // Addresses are compared here, not contents: the visit has to hand out the very element
        // and data set of the tree.
        EXPECT_EQ(visit.element.owner(), &visit.dataSet);
        EXPECT_EQ(visit.dataSet.find(visit.element.tag()), &visit.element);
        EXPECT_EQ(visit.depth(), visit.path.size());
        return WalkControl::Continue;
    });
    EXPECT_TRUE(finished);
    // A sequence comes before the contents of its items, and items count from 0. The whole first
    // item, nested sequence included, comes before the second.
    EXPECT_EQ(seen, (std::vector<std::string>{
                        "(0008,0005)",
                        "(0008,1115)",
                        "(0008,1115)[0](0008,1140)",
                        "(0008,1115)[0](0008,1140)[0](0008,1155)",
                        "(0008,1115)[0](0020,000E)",
                        "(0008,1115)[1](0020,000E)",
                        "(0010,0010)",
                    }));
}

TEST(Walk, TheVisitorSkipsItemsOrStops) {
    const DataSet ds = nested();
    std::vector<Tag> skipped;
    // SkipItems leaves out only what lies below that sequence. The walk goes on to (0010,0010) and
    // still returns true.
    EXPECT_TRUE(walk(ds, [&](const ElementVisit& visit) {
        skipped.push_back(visit.element.tag());
        return visit.element.tag() == tags::ReferencedSeriesSequence ? WalkControl::SkipItems : WalkControl::Continue;
    }));
    EXPECT_EQ(skipped, (std::vector<Tag>{tags::SpecificCharacterSet, tags::ReferencedSeriesSequence, tags::PatientName}));

    std::size_t visited = 0;
    EXPECT_FALSE(walk(ds, [&](const ElementVisit& visit) {
        ++visited;
        return visit.element.tag() == tags::ReferencedImageSequence ? WalkControl::Stop : WalkControl::Continue;
    }));
    // The three are (0008,0005), (0008,1115) and (0008,1140) in the first item. Nothing after the
    // stopping element is visited, not even its own item.
    EXPECT_EQ(visited, 3u);
}

}  // namespace
}  // namespace kalep
