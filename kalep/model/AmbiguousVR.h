#pragma once
// Implicit-VR data carries no VRs, so for the tags the standard allows
// several VRs for, the VR is chosen from the data set itself, as PS3.5
// Annex A describes and common toolkits do: the choice is kept in the
// element (ElementBase::setVR) so that rendering and explicit-VR writing use
// it. The reader calls this after reading an implicit-VR data set.

namespace kalep {

class SequenceBase;

// Walks the data set and every item in it:
// - "US or SS" tags: SS when the Pixel Representation (0028,0103) in effect
//   (the item's own, else the nearest enclosing one) is 1, else US;
// - Pixel Data and the other "OB or OW" image values: OB when encapsulated
//   or when the Bits Allocated (0028,0100) in effect is 8 or less, else OW;
//   waveform values the same by Waveform Bits Allocated (5400,1004);
//   overlay, curve and audio data and lookup table data: OW;
// - private creator elements: LO (SQ for one read as a sequence);
// - private data elements: the private dictionary's VR by the creator of
//   their block in the same item, group lengths (gggg,0000) the
//   dictionaries lack: UL; each only where the value fits that VR (see
//   AmbiguousVR.cpp), else the element stays UN.
void resolveAmbiguousVRs(SequenceBase& dataSet);

}  // namespace kalep
