#pragma once
// Values: data element values as Python objects, and Python objects as data
// element values. str, int, float and lists of them for text and number
// VRs, PersonName for PN, datetime.date/time/datetime for DA/TM/DT (the
// text where it does not parse), bytes for the other binary VRs, a list of
// Dataset for a sequence.

#include "DatasetHandle.h"

#include <pybind11/pybind11.h>

namespace kalep::python {

// The Python classes the values are made of, given by the package when it
// is imported: Dataset (called with a DatasetHandle) and PersonName (called
// with the value's text).
void setValueClasses(pybind11::object datasetClass, pybind11::object personNameClass);

// The value of element, a member of handle's data set.
pybind11::object valueOf(const DataElement& element, const DatasetHandle& handle);

// Stores value as the element of tag; vr (a code, or empty) is needed only
// for a tag the dictionary does not know. None stores an empty value.
void assignValue(const DatasetHandle& handle, Tag tag, const pybind11::handle& value, const std::string& vr);

// The VR of tag as the dictionary gives it ("UN" for a tag it lacks).
VR dictionaryVR(Tag tag);

}  // namespace kalep::python
