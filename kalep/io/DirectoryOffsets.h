#pragma once
// A directory (a data set whose top level holds the Directory Record Sequence
// (0004,1220)) finds its records by their byte offsets in its file. When the
// writer lays the file out anew the records move; this rewrites the offsets
// to the records' new places.

#include "kalep/Element.h"
#include "kalep/Sequence.h"
#include "kalep/model/DataSet.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace kalep {

// The Directory Record Sequence at the top level of data, or null.
const ElementBase* directoryRecords(const DataSet& data);

// A copy of data whose offsets (0004,1200), (0004,1202), and (0004,1400),
// (0004,1420) of each record name the byte offsets in recordOffsets, one
// per record in order, where the writer puts the records. Null when data
// has no nonzero offset to move. The offsets a file holds are the places of
// its records, which follow one another in the sequence's order: the n-th
// smallest offset names the n-th record. Throws kalep::Exception when the
// distinct offsets are not one per record, so that no record can be told.
std::unique_ptr<DataSet> relocateDirectoryOffsets(const DataSet& data,
                                                  const std::vector<std::uint64_t>& recordOffsets);

}  // namespace kalep
