#pragma once
// Pixels: the decoded frames of a data set's image as numpy arrays, decoded
// without the interpreter lock.

#include "DatasetHandle.h"

#include <pybind11/numpy.h>

#include <cstdint>

namespace kalep::python {

// Every frame as one array (frames, rows, columns, samples); squeeze drops
// the frame axis of a single frame and the sample axis of one sample.
pybind11::array pixelArray(const DatasetHandle& handle, bool squeeze);
// Frame index (from 0) as (rows, columns[, samples]).
pybind11::array frameArray(const DatasetHandle& handle, std::int64_t index);
// The image attributes as a dict (rows, columns, samples_per_pixel,
// bits_allocated, bits_stored, pixel_representation, number_of_frames,
// photometric_interpretation of the decoded frames).
pybind11::dict imageInfo(const DatasetHandle& handle);

}  // namespace kalep::python
