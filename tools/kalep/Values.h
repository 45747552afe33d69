#pragma once
// What the kalep command needs to know about an element's value beyond the
// library's own rendering: the kind of value its VR stands for, its bytes
// read part by part (so a value left in its file is only read as far as
// needed), and its numbers.

#include "kalep/kalep.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kalep_tool {

enum class ValueKind {
    Text,           // AE AS CS DA DT LO LT SH ST TM UC UI UR UT
    PersonName,     // PN
    DecimalString,  // DS
    IntegerString,  // IS
    Integer,        // US SS UL SL SV UV
    Real,           // FL FD
    AttributeTag,   // AT
    Binary,         // OB OD OF OL OV OW UN and anything unknown
    Sequence,       // SQ, and any other element that holds items
    Fragments,      // encapsulated Pixel Data
};

// The kind of value shown for an element: by what it holds (items or
// fragments), else by its VR's traits.
ValueKind kindOf(const kalep::DataElement& element);
ValueKind kindOfVR(kalep::VR vr);

// Whether the data set's Pixel Data is encapsulated (held as fragments).
bool holdsEncapsulatedPixelData(const kalep::DataSet& dataSet);

// Up to limit bytes from the start of the value (all of it when limit is
// larger). Throws when a value left in its file can no longer be read there.
std::vector<std::uint8_t> readValue(const kalep::DataElement& element,
                                    std::size_t limit = static_cast<std::size_t>(-1));

// Removes trailing spaces and 0x00 bytes (the padding of text values), and
// leading spaces where the VR gives them no meaning.
std::string trimPadding(const std::string& text, kalep::VR vr);

// The values of a binary number VR as dump shows them, joined by '\': as
// many whole ones as the bytes hold (the bytes may be the start of a longer
// value), integers exactly and reals the way they are shortest written back.
std::string numberText(kalep::VR vr, const std::vector<std::uint8_t>& bytes);
// The AT values the bytes hold in whole, as "(gggg,eeee)" joined by '\'.
std::string tagValuesText(const std::vector<std::uint8_t>& bytes);

// The text of a number the way it is shortest written back exactly.
std::string formatReal(double value);

// The tag as "(gggg,eeee)" and as "ggggeeee".
std::string tagText(std::uint16_t group, std::uint16_t element);
std::string tagKey(std::uint16_t group, std::uint16_t element);

// A data set read from a file through the library's read (kalep::readFile):
// fully loaded, or on demand (Pixel Data, its fragments and values over
// 64 KiB left in the file), with how its elements were encoded. A lenient
// read keeps what was read before the damage and gives the warnings and the
// error in issues instead of throwing. A deflated data set may inflate to
// at most inflateLimit bytes. Failures are kalep::Error.
struct ReadDataSet {
    kalep::DataSet data;
    std::vector<kalep::ReadIssue> issues;
    kalep::ReadEncoding encoding;
};
ReadDataSet readDataSet(const std::string& path, bool onDemand, bool lenient = false,
                        std::uint64_t inflateLimit = kalep::ReadOptions().inflateLimit());

// The message of any exception the library or the standard library throws:
// for a read error the reader's own message, as the classic classes give it.
std::string messageOf(const std::exception_ptr& error);

}  // namespace kalep_tool
