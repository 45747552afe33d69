// The registry: the syntaxes in UID order, looked up by a linear scan (a
// couple of dozen entries, compared by length first).

#include "kalep/core/TransferSyntax.h"

namespace kalep {

namespace {

// In the order of their UIDs' components.
constexpr const TransferSyntax* registry[] = {
    &TransferSyntax::ImplicitVRLittleEndian,
    &TransferSyntax::ExplicitVRLittleEndian,
    &TransferSyntax::EncapsulatedUncompressedExplicitVRLittleEndian,
    &TransferSyntax::DeflatedExplicitVRLittleEndian,
    &TransferSyntax::ExplicitVRBigEndian,
    &TransferSyntax::JPEGBaseline8Bit,
    &TransferSyntax::JPEGExtended12Bit,
    &TransferSyntax::JPEGSpectralSelection,
    &TransferSyntax::JPEGFullProgression,
    &TransferSyntax::JPEGLossless,
    &TransferSyntax::JPEGLosslessSV1,
    &TransferSyntax::JPEGLSLossless,
    &TransferSyntax::JPEGLSNearLossless,
    &TransferSyntax::JPEG2000Lossless,
    &TransferSyntax::JPEG2000,
    &TransferSyntax::JPEGXLLossless,
    &TransferSyntax::JPEGXLJPEGRecompression,
    &TransferSyntax::JPEGXL,
    &TransferSyntax::HTJ2KLossless,
    &TransferSyntax::HTJ2KLosslessRPCL,
    &TransferSyntax::HTJ2K,
    &TransferSyntax::RLELossless,
    &TransferSyntax::DeflatedImageFrameCompression,
};

// A UID as a value holds it, without its even-length padding.
std::string_view unpadded(std::string_view uid) {
    while (!uid.empty() && (uid.back() == '\0' || uid.back() == ' ')) {
        uid.remove_suffix(1);
    }
    return uid;
}

}  // namespace

const TransferSyntax* TransferSyntax::find(std::string_view uid) {
    uid = unpadded(uid);
    for (const TransferSyntax* syntax : registry) {
        if (syntax->uid() == uid) return syntax;
    }
    return nullptr;
}

const TransferSyntax* TransferSyntax::findByName(std::string_view shortName) {
    for (const TransferSyntax* syntax : registry) {
        if (syntax->shortName() == shortName) return syntax;
    }
    return nullptr;
}

const TransferSyntax* const* TransferSyntax::all() { return registry; }

std::size_t TransferSyntax::count() { return sizeof registry / sizeof registry[0]; }

}  // namespace kalep
