#pragma once
// The transfer syntaxes kalep knows, as a registry: each one's UID, name and
// encoding (VR form, byte order, deflate, encapsulated pixel data, loss).

#include <cstddef>
#include <string_view>

namespace kalep {

// The byte order of numbers in the data set.
enum class ByteOrderKind { LittleEndian, BigEndian };

// Whether decoded pixel data equals what was encoded.
enum class Fidelity {
    Lossless,  // always exact
    Lossy,     // never promised exact
    Either     // lossless or lossy, as the encoder chose
};

class TransferSyntax {
public:
    // The syntax of a UID, trailing NUL and space padding ignored; null when
    // the registry does not hold it.
    static const TransferSyntax* find(std::string_view uid);
    // The syntax of a short name ("explicit", "jpeg-ls", "htj2k", ...);
    // null when no syntax has that name.
    static const TransferSyntax* findByName(std::string_view shortName);
    // The registry in UID order: [begin, begin + count).
    static const TransferSyntax* const* all();
    static std::size_t count();

    // The UID, the standard's name and the short name of the command line.
    constexpr std::string_view uid() const { return uid_; }
    constexpr std::string_view name() const { return name_; }
    constexpr std::string_view shortName() const { return shortName_; }
    // VRs written in the headers, and the byte order of the numbers.
    constexpr bool isExplicitVR() const { return explicitVR_; }
    constexpr ByteOrderKind byteOrder() const { return byteOrder_; }
    constexpr bool isBigEndian() const { return byteOrder_ == ByteOrderKind::BigEndian; }
    // The data set after the file meta group is deflated as a whole.
    constexpr bool isDeflated() const { return deflated_; }
    // Pixel Data is encapsulated: an offset table and fragments.
    constexpr bool isEncapsulated() const { return encapsulated_; }
    constexpr Fidelity fidelity() const { return fidelity_; }
    constexpr bool isLossless() const { return fidelity_ == Fidelity::Lossless; }
    constexpr bool isRetired() const { return retired_; }

    // The same syntax: the same UID.
    friend constexpr bool operator==(const TransferSyntax& a, const TransferSyntax& b) { return a.uid_ == b.uid_; }
    friend constexpr bool operator!=(const TransferSyntax& a, const TransferSyntax& b) { return a.uid_ != b.uid_; }

    // The syntaxes of the registry, named as the standard's keywords are.
    // JPEGXLJPEGRecompression holds lossy JPEG frames recompressed without
    // further loss, so it is Lossy.
    static const TransferSyntax ImplicitVRLittleEndian;
    static const TransferSyntax ExplicitVRLittleEndian;
    static const TransferSyntax EncapsulatedUncompressedExplicitVRLittleEndian;
    static const TransferSyntax DeflatedExplicitVRLittleEndian;
    static const TransferSyntax ExplicitVRBigEndian;
    static const TransferSyntax JPEGBaseline8Bit;
    static const TransferSyntax JPEGExtended12Bit;
    static const TransferSyntax JPEGSpectralSelection;
    static const TransferSyntax JPEGFullProgression;
    static const TransferSyntax JPEGLossless;
    static const TransferSyntax JPEGLosslessSV1;
    static const TransferSyntax JPEGLSLossless;
    static const TransferSyntax JPEGLSNearLossless;
    static const TransferSyntax JPEG2000Lossless;
    static const TransferSyntax JPEG2000;
    static const TransferSyntax JPEGXLLossless;
    static const TransferSyntax JPEGXLJPEGRecompression;
    static const TransferSyntax JPEGXL;
    static const TransferSyntax HTJ2KLossless;
    static const TransferSyntax HTJ2KLosslessRPCL;
    static const TransferSyntax HTJ2K;
    static const TransferSyntax RLELossless;
    static const TransferSyntax DeflatedImageFrameCompression;

private:
    enum Form : unsigned { Implicit = 0, Explicit = 1, Big = 2, Deflate = 4, Encapsulated = 8, Retired = 16 };

    constexpr TransferSyntax(const char* uid, const char* name, const char* shortName, unsigned form,
                             Fidelity fidelity)
        : uid_(uid),
          name_(name),
          shortName_(shortName),
          explicitVR_((form & Explicit) != 0),
          byteOrder_((form & Big) != 0 ? ByteOrderKind::BigEndian : ByteOrderKind::LittleEndian),
          deflated_((form & Deflate) != 0),
          encapsulated_((form & Encapsulated) != 0),
          retired_((form & Retired) != 0),
          fidelity_(fidelity) {}

    std::string_view uid_;
    std::string_view name_;
    std::string_view shortName_;
    bool explicitVR_;
    ByteOrderKind byteOrder_;
    bool deflated_;
    bool encapsulated_;
    bool retired_;
    Fidelity fidelity_;
};

// Explicit VR little endian with encapsulated pixel data: the form of most
// compressed syntaxes.
#define KALEP_ENCAPSULATED_LE (TransferSyntax::Explicit | TransferSyntax::Encapsulated)

inline constexpr TransferSyntax TransferSyntax::ImplicitVRLittleEndian{
    "1.2.840.10008.1.2", "Implicit VR Little Endian", "implicit", Implicit, Fidelity::Lossless};
inline constexpr TransferSyntax TransferSyntax::ExplicitVRLittleEndian{
    "1.2.840.10008.1.2.1", "Explicit VR Little Endian", "explicit", Explicit, Fidelity::Lossless};
inline constexpr TransferSyntax TransferSyntax::EncapsulatedUncompressedExplicitVRLittleEndian{
    "1.2.840.10008.1.2.1.98", "Encapsulated Uncompressed Explicit VR Little Endian", "encapsulated",
    KALEP_ENCAPSULATED_LE, Fidelity::Lossless};
inline constexpr TransferSyntax TransferSyntax::DeflatedExplicitVRLittleEndian{
    "1.2.840.10008.1.2.1.99", "Deflated Explicit VR Little Endian", "deflate", Explicit | Deflate,
    Fidelity::Lossless};
inline constexpr TransferSyntax TransferSyntax::ExplicitVRBigEndian{
    "1.2.840.10008.1.2.2", "Explicit VR Big Endian", "explicit-big", Explicit | Big | Retired, Fidelity::Lossless};
inline constexpr TransferSyntax TransferSyntax::JPEGBaseline8Bit{
    "1.2.840.10008.1.2.4.50", "JPEG Baseline (Process 1)", "jpeg-baseline", KALEP_ENCAPSULATED_LE, Fidelity::Lossy};
inline constexpr TransferSyntax TransferSyntax::JPEGExtended12Bit{
    "1.2.840.10008.1.2.4.51", "JPEG Extended (Process 2 and 4)", "jpeg-extended", KALEP_ENCAPSULATED_LE,
    Fidelity::Lossy};
inline constexpr TransferSyntax TransferSyntax::JPEGSpectralSelection{
    "1.2.840.10008.1.2.4.53", "JPEG Spectral Selection, Non-Hierarchical (Process 6 and 8)", "jpeg-spectral",
    KALEP_ENCAPSULATED_LE | Retired, Fidelity::Lossy};
inline constexpr TransferSyntax TransferSyntax::JPEGFullProgression{
    "1.2.840.10008.1.2.4.55", "JPEG Full Progression, Non-Hierarchical (Process 10 and 12)", "jpeg-progressive",
    KALEP_ENCAPSULATED_LE | Retired, Fidelity::Lossy};
inline constexpr TransferSyntax TransferSyntax::JPEGLossless{
    "1.2.840.10008.1.2.4.57", "JPEG Lossless, Non-Hierarchical (Process 14)", "jpeg-lossless-p14",
    KALEP_ENCAPSULATED_LE, Fidelity::Lossless};
inline constexpr TransferSyntax TransferSyntax::JPEGLosslessSV1{
    "1.2.840.10008.1.2.4.70",
    "JPEG Lossless, Non-Hierarchical, First-Order Prediction (Process 14 [Selection Value 1])", "jpeg-lossless",
    KALEP_ENCAPSULATED_LE, Fidelity::Lossless};
inline constexpr TransferSyntax TransferSyntax::JPEGLSLossless{
    "1.2.840.10008.1.2.4.80", "JPEG-LS Lossless Image Compression", "jpeg-ls", KALEP_ENCAPSULATED_LE,
    Fidelity::Lossless};
inline constexpr TransferSyntax TransferSyntax::JPEGLSNearLossless{
    "1.2.840.10008.1.2.4.81", "JPEG-LS Lossy (Near-Lossless) Image Compression", "jpeg-ls-near",
    KALEP_ENCAPSULATED_LE, Fidelity::Lossy};
inline constexpr TransferSyntax TransferSyntax::JPEG2000Lossless{
    "1.2.840.10008.1.2.4.90", "JPEG 2000 Image Compression (Lossless Only)", "j2k", KALEP_ENCAPSULATED_LE,
    Fidelity::Lossless};
inline constexpr TransferSyntax TransferSyntax::JPEG2000{
    "1.2.840.10008.1.2.4.91", "JPEG 2000 Image Compression", "j2k-lossy", KALEP_ENCAPSULATED_LE, Fidelity::Either};
inline constexpr TransferSyntax TransferSyntax::JPEGXLLossless{
    "1.2.840.10008.1.2.4.110", "JPEG XL Lossless", "jpegxl-lossless", KALEP_ENCAPSULATED_LE, Fidelity::Lossless};
inline constexpr TransferSyntax TransferSyntax::JPEGXLJPEGRecompression{
    "1.2.840.10008.1.2.4.111", "JPEG XL JPEG Recompression", "jpegxl-recompression", KALEP_ENCAPSULATED_LE,
    Fidelity::Lossy};
inline constexpr TransferSyntax TransferSyntax::JPEGXL{
    "1.2.840.10008.1.2.4.112", "JPEG XL", "jpegxl", KALEP_ENCAPSULATED_LE, Fidelity::Either};
inline constexpr TransferSyntax TransferSyntax::HTJ2KLossless{
    "1.2.840.10008.1.2.4.201", "High-Throughput JPEG 2000 Image Compression (Lossless Only)", "htj2k",
    KALEP_ENCAPSULATED_LE, Fidelity::Lossless};
inline constexpr TransferSyntax TransferSyntax::HTJ2KLosslessRPCL{
    "1.2.840.10008.1.2.4.202", "High-Throughput JPEG 2000 with RPCL Options Image Compression (Lossless Only)",
    "htj2k-rpcl", KALEP_ENCAPSULATED_LE, Fidelity::Lossless};
inline constexpr TransferSyntax TransferSyntax::HTJ2K{
    "1.2.840.10008.1.2.4.203", "High-Throughput JPEG 2000 Image Compression", "htj2k-lossy", KALEP_ENCAPSULATED_LE,
    Fidelity::Either};
inline constexpr TransferSyntax TransferSyntax::RLELossless{
    "1.2.840.10008.1.2.5", "RLE Lossless", "rle", KALEP_ENCAPSULATED_LE, Fidelity::Lossless};
inline constexpr TransferSyntax TransferSyntax::DeflatedImageFrameCompression{
    "1.2.840.10008.1.2.8.1", "Deflated Image Frame Compression", "deflate-frames", KALEP_ENCAPSULATED_LE,
    Fidelity::Lossless};

#undef KALEP_ENCAPSULATED_LE

}  // namespace kalep
