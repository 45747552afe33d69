// Pixels: frames decoded by the image layer into numpy arrays.
#include "Pixels.h"

#include "NativeError.h"

#include <memory>
#include <shared_mutex>
#include <string>
#include <vector>

namespace py = pybind11;

namespace kalep::python {

namespace {

// Decodes frames into a byte vector and gives it to numpy without another copy. pixelArray and
// frameArray refuse items and call decode, which finds and unpacks the frames with the interpreter
// lock released and the document's lock shared; they then work out the shape and let arrayOf wrap
// the bytes. A Decoded value carries frames and bytes between these steps, so the attributes stay
// at hand after the lock is gone. imageInfo reads the attributes without decoding.
Document& topLevel(const DatasetHandle& handle) {
    if (!handle.isTopLevel()) {
        throw NativeError(Errc::NotFound, "pixel data is decoded for a top-level data set only, not for an item");
    }
    return handle.document();
}

// The numpy type of the decoded samples: unsigned or signed integers of
// Bits Allocated (1-bit samples unpacked to one byte each).
py::dtype dtypeOf(const ImageAttributes& attributes) {
    const bool isSigned = attributes.isSigned();
    switch (attributes.bitsAllocated()) {
        // Signedness plays no part for 1-bit samples, as decodeFrames writes a 0 or 1 into each
        // byte.
        case 1: return py::dtype("u1");
        case 8: return py::dtype(isSigned ? "i1" : "u1");
        case 16: return py::dtype(isSigned ? "<i2" : "<u2");
        case 32: return py::dtype(isSigned ? "<i4" : "<u4");
        case 64: return py::dtype(isSigned ? "<i8" : "<u8");
        default:
            throw NativeError(Errc::UnsupportedTransferSyntax,
                              "no array type for " + std::to_string(attributes.bitsAllocated()) + " bits allocated");
    }
}

// Bytes of one frame in the array.
std::size_t arrayFrameBytes(const ImageAttributes& attributes) {
    // A 1-bit image needs one byte per sample here, so 10 samples take 10 bytes though they pack
    // into 2.
    const std::uint64_t samples = attributes.pixelCount() * attributes.samplesPerPixel();
    return static_cast<std::size_t>(attributes.bitsAllocated() == 1 ? samples : attributes.frameSize());
}

// Decodes frames [first, first + count) into out, one array frame after the
// other; bits are unpacked to bytes.
void decodeFrames(const ImageFrames& frames, std::uint32_t first, std::uint32_t count, std::uint8_t* out) {
    const ImageAttributes& attributes = frames.attributes();
    const std::size_t step = arrayFrameBytes(attributes);
    // Kept outside the loop so that one buffer serves the 1-bit frames in turn.
    std::vector<std::uint8_t> packed;
    for (std::uint32_t i = 0; i < count; ++i) {
        std::uint8_t* target = out + step * i;
        if (attributes.bitsAllocated() == 1) {
            packed.resize(static_cast<std::size_t>(frames.frameSize()));
            frames.decodeFrame(first + i, packed.data(), packed.size());
            for (std::size_t bit = 0; bit < step; ++bit) {
                // Lowest bit first: sample 9 is bit 1 of packed[1], and a byte 0x05 unpacks to 1,
                // 0, 1, 0, 0, 0, 0, 0.
                target[bit] = static_cast<std::uint8_t>((packed[bit / 8] >> (bit % 8)) & 1u);
            }
        } else {
            frames.decodeFrame(first + i, target, step);
        }
    }
}

struct Decoded {
    // Shared, so the attributes stay valid after decode returns even if the document lets its
    // frames go.
    std::shared_ptr<const ImageFrames> frames;
    std::unique_ptr<std::vector<std::uint8_t>> bytes;
};

// Finds the frames and decodes count of them from first (count 0: all),
// without the interpreter lock; failures become NativeError.
Decoded decode(Document& document, std::int64_t first, bool all) {
    Decoded decoded;
    // Released before the document's lock is taken, and taken back after guard is gone, so a
    // thread that holds the interpreter lock while waiting to edit cannot deadlock with this one.
    py::gil_scoped_release unlocked;
    std::shared_lock<std::shared_mutex> guard(document.lock());
    try {
        decoded.frames = document.frames();
        const std::uint32_t total = decoded.frames->frameCount();
        // Negative indexes are refused, not counted from the end as in Python lists. The
        // comparison is made in 64 bits, so the cast to 32 bits below loses nothing.
        if (!all && (first < 0 || first >= static_cast<std::int64_t>(total))) {
            throw NativeError(Errc::NotFound, "frame " + std::to_string(first) + " of " + std::to_string(total) +
                                                  " frames (frames count from 0)");
        }
        const std::uint32_t start = all ? 0 : static_cast<std::uint32_t>(first);
        const std::uint32_t count = all ? total : 1;
        decoded.bytes = std::make_unique<std::vector<std::uint8_t>>(arrayFrameBytes(decoded.frames->attributes()) *
                                                                    count);
        decodeFrames(*decoded.frames, start, count, decoded.bytes->data());
    } catch (...) {
        // Also catches the range error above and adds the source as its path.
        throw currentError(document.source());
    }
    return decoded;
}

// An array over the decoded bytes (which it then owns) of the given shape.
py::array arrayOf(Decoded decoded, std::vector<py::ssize_t> shape) {
    // Comes before release(), so an unsupported sample size throws while decoded still owns the
    // bytes.
    const py::dtype type = dtypeOf(decoded.frames->attributes());
    std::vector<std::uint8_t>* bytes = decoded.bytes.release();
    py::capsule owner(bytes, [](void* pointer) { delete static_cast<std::vector<std::uint8_t>*>(pointer); });
    // Without strides numpy assumes C order, which fits frames written one after another. With
    // owner as its base the array uses the bytes in place, and they are freed when the last
    // reference to the capsule goes.
    return py::array(type, shape, {}, bytes->data(), owner);
}

}  // namespace

py::array pixelArray(const DatasetHandle& handle, bool squeeze) {
    Decoded decoded = decode(topLevel(handle), 0, true);
    const ImageAttributes& a = decoded.frames->attributes();
    std::vector<py::ssize_t> shape;
    // A single grey frame of 512 by 512 gives (512, 512) with squeeze and (1, 512, 512, 1)
    // without.
    if (!squeeze || a.numberOfFrames() != 1) shape.push_back(a.numberOfFrames());
    shape.push_back(a.rows());
    shape.push_back(a.columns());
    if (!squeeze || a.samplesPerPixel() != 1) shape.push_back(a.samplesPerPixel());
    return arrayOf(std::move(decoded), shape);
}

py::array frameArray(const DatasetHandle& handle, std::int64_t index) {
    Decoded decoded = decode(topLevel(handle), index, false);
    const ImageAttributes& a = decoded.frames->attributes();
    std::vector<py::ssize_t> shape{a.rows(), a.columns()};
    if (a.samplesPerPixel() != 1) shape.push_back(a.samplesPerPixel());
    return arrayOf(std::move(decoded), shape);
}

py::dict imageInfo(const DatasetHandle& handle) {
    Document& document = topLevel(handle);
    std::shared_ptr<const ImageFrames> frames;
    try {
        frames = document.frames();
    } catch (...) {
        throw currentError(document.source());
    }
    const ImageAttributes& a = frames->attributes();
    py::dict info;
    info["rows"] = a.rows();
    info["columns"] = a.columns();
    info["samples_per_pixel"] = a.samplesPerPixel();
    info["bits_allocated"] = a.bitsAllocated();
    info["bits_stored"] = a.bitsStored();
    info["pixel_representation"] = a.pixelRepresentation();
    info["number_of_frames"] = a.numberOfFrames();
    info["photometric_interpretation"] = frames->decodedPhotometric();
    info["encapsulated"] = frames->isEncapsulated();
    return info;
}

}  // namespace kalep::python
