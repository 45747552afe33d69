#pragma once
// A ReadIssue is one thing a lenient read found: a correction it made (the
// encoding it chose where the file meta named none or the wrong one, an item
// kept whole beyond its sequence) or the error that stopped it. The reader
// collects them in order; the library never prints them.

#include <cstdint>
#include <string>
#include <vector>

namespace kalep {

struct ReadIssue {
    // A warning: the read went on. An error: the read stopped there.
    enum class Severity { Warning, Error };
    // What was found.
    enum class Code {
        MissingTransferSyntax,  // the file meta has no (0002,0010): the encoding was told from the data set
        WrongEncoding,          // the data set is not encoded as (0002,0010) says: read as it is
        BigEndianDataSet,       // a bare data set in big-endian order
        ItemBeyondSequence,     // an item ends beyond its sequence's defined length (or an element beyond its item): kept
        UnexpectedEnd,          // the data ends inside an element, item or header
        Malformed,              // any other error that stopped the read
    };

    // How grave it is, and what it is.
    Severity severity;
    Code code;
    // The whole text, as the exception of a strict read would have it: the
    // operation, the file, the tag and the byte position.
    std::string message;
    // The tag being read, when one had been read.
    bool hasTag;
    std::uint16_t group;
    std::uint16_t element;
    // The byte position in the file.
    std::uint64_t position;
    // One element on the way down to the damage: its tag, and the 1-based
    // number of its item (or fragment) that was being read.
    struct Step {
        std::uint16_t group;    // the element's group number
        std::uint16_t element;  // the element's element number
        std::uint32_t item;     // the item (or fragment) being read
    };
    // For the error: the elements kept although the data ended inside them,
    // outermost first. Empty when the damaged element was dropped whole.
    std::vector<Step> truncated;

    // Whether this is the error that stopped the read.
    bool isError() const { return severity == Severity::Error; }
};

}  // namespace kalep
