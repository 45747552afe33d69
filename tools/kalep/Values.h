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

ValueKind kindOf(const kalep::ElementBase& element);
ValueKind kindOfVR(const std::string& vr);

// Encapsulated Pixel Data: (7FE0,0010) holding items, which are its
// fragments (the first one the basic offset table).
bool holdsFragments(const kalep::ElementBase& element);

// Up to limit bytes from the start of the value (all of it when limit is
// larger), read part by part. Throws std::runtime_error when a value left in
// its file can no longer be read there.
std::vector<std::uint8_t> readValue(const kalep::ElementBase& element,
                                    std::size_t limit = static_cast<std::size_t>(-1));
std::vector<std::uint8_t> readValue(const kalep::SequenceBase& item,
                                    std::size_t limit = static_cast<std::size_t>(-1));

// Removes trailing spaces and 0x00 bytes (the padding of text values), and
// leading spaces where the VR gives them no meaning.
std::string trimPadding(const std::string& text, const std::string& vr);

// The signed or unsigned integers of a binary integer value, as many whole
// ones as the bytes hold.
struct IntegerValue {
    bool isSigned;
    std::int64_t signedValue;
    std::uint64_t unsignedValue;
};
std::vector<IntegerValue> decodeIntegers(const std::string& vr, const std::vector<std::uint8_t>& bytes);
std::vector<double> decodeReals(const std::string& vr, const std::vector<std::uint8_t>& bytes);
// AT values as (group << 16 | element).
std::vector<std::uint32_t> decodeTags(const std::vector<std::uint8_t>& bytes);
// The same for count bytes at bytes.
std::vector<IntegerValue> decodeIntegers(const std::string& vr, const std::uint8_t* bytes, std::size_t count);
std::vector<double> decodeReals(const std::string& vr, const std::uint8_t* bytes, std::size_t count);
std::vector<std::uint32_t> decodeTags(const std::uint8_t* bytes, std::size_t count);

// Size in bytes of one binary number of the VR (2 for US, 8 for FD, ...),
// 1 for the byte-oriented VRs.
std::size_t unitSize(const std::string& vr);

// The text of a number the way it is shortest written back exactly.
std::string formatReal(double value);

// The tag as "(gggg,eeee)" and as "ggggeeee".
std::string tagText(std::uint16_t group, std::uint16_t element);
std::string tagKey(std::uint16_t group, std::uint16_t element);

// A data set read from a file: fully loaded, or on demand (Pixel Data and
// fragments left in the file), and how its elements were encoded.
// A lenient read keeps what was read before the damage and gives the
// warnings and the error in issues instead of throwing.
// A deflated data set may inflate to at most inflateLimit bytes.
struct ReadDataSet {
    std::unique_ptr<kalep::DicomData> data;
    kalep::EncodingMode mode;
    bool bigEndian;
    std::vector<kalep::ReadIssue> issues;
};
ReadDataSet readDataSet(const std::string& path, bool onDemand, bool lenient = false,
                        std::uint64_t inflateLimit = kalep::FileReader::defaultInflateLimit);

// The message of any exception the library or the standard library throws.
std::string messageOf(const std::exception_ptr& error);

}  // namespace kalep_tool
