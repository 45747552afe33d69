// The depth-first walk, with one path vector reused for the whole walk.

#include "kalep/model/Walk.h"

namespace kalep {

namespace {

// Returns false once the visitor stops, and each level above passes that on without visiting more.
// The path has its entry length again on every return.
bool walkInto(const DataSet& dataSet, std::vector<PathStep>& path,
              const std::function<WalkControl(const ElementVisit&)>& visit) {
    for (const DataElement& element : dataSet) {
        const WalkControl next = visit(ElementVisit{element, dataSet, path});
        if (next == WalkControl::Stop) {
            return false;
        }
        if (next == WalkControl::SkipItems) {
            continue;
        }
        std::size_t index = 0;
        for (const DataSet& item : element.items()) {
            // The step is on the path only while its item is walked. It is popped before the stop
            // test, so the path stays balanced when the walk ends early.
            path.push_back(PathStep{element.tag(), index++});
            const bool goOn = walkInto(item, path, visit);
            path.pop_back();
            if (!goOn) {
                return false;
            }
        }
    }
    return true;
}

}  // namespace

bool walk(const DataSet& dataSet, const std::function<WalkControl(const ElementVisit&)>& visit) {
    std::vector<PathStep> path;
    return walkInto(dataSet, path, visit);
}

}  // namespace kalep
