#pragma once
// The fixed VR sets that the reader, the writer and value rendering decide
// by. This is the one place that knows them.

namespace kalep {
namespace vr {

// Text VRs, rendered as text by getString().
bool isText(const char* code);
// The sequence VR.
bool isSequence(const char* code);
// VRs whose explicit-VR header has two reserved bytes and a 32-bit length:
// OB, OD, OF, OL, OV, OW, SQ, SV, UC, UN, UR, UT, UV.
bool isLongLength(const char* code);
// The same test on the two VR characters of an explicit-VR header.
bool isLongLength(char first, char second);

// Every VR code has a small number, 1 and up, so that an element can keep a
// VR in one byte: 0 for a code that is not a VR (or null).
int indexOf(const char* code);
// The code of a number from indexOf; null for 0 or a number out of range.
const char* codeAt(int index);

}  // namespace vr
}  // namespace kalep
