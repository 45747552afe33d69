// transcode: the choice between keeping the values, decoding into native
// Pixel Data and encoding for a codec, and the native decode itself.

#include "kalep/image/Transcode.h"

#include "kalep/DicomData.h"
#include "kalep/Element.h"
#include "kalep/Exception.h"
#include "kalep/image/FrameWorkers.h"
#include "kalep/io/LittleEndian.h"
#include "kalep/text/TextPadding.h"
#include "kalep/core/TransferSyntax.h"
#include "kalep/image/ImageFrames.h"
#include "kalep/image/PixelEncoding.h"

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace kalep {

namespace {

// Builds a copy of a data set in another transfer syntax, by the cheapest route that gives the
// right pixel form. convert makes the choice: copy the values, decode all frames into one native
// value, or hand the work to the encoder. It reaches the source's copy and the encoder through two
// callables, so both public overloads share the same decisions and error wrapping while each keeps
// its own way of copying. The source is only read, and results are built in a separate object.
constexpr std::uint16_t pixelGroup = 0x7FE0;

void putText(DicomData& data, std::uint16_t group, std::uint16_t element, const std::string& text) {
    Element value(group, element);
    value.setString(text.c_str());
    data.addElement(value);
}

// The copy of the source that the new values go into.
using SourceCopy = std::function<std::unique_ptr<DicomData>()>;

// Every frame of source decoded into one native Pixel Data value.
std::unique_ptr<DicomData> decodeToNative(const DataSet& source, const SourceCopy& copySource, const std::string& uid,
                                          unsigned threads) {
    const ImageFrames frames(source);
    const ImageAttributes& a = frames.attributes();
    const std::uint64_t frameSize = frames.frameSize();
    const std::uint32_t count = frames.frameCount();
    const bool bits = a.bitsAllocated() == 1;
    // Single-bit frames are packed without gaps, so the bits of all frames are summed before
    // rounding up: 2 frames of 9 pixels are 18 bits, which take 3 bytes, padded to a length of 4.
    const std::uint64_t total = bits ? (a.pixelCount() * count + 7) / 8 : frameSize * count;
    // A value's length is 32 bits and even.
    const std::uint64_t length = total + total % 2;
    // 0xFFFFFFFE is the largest even 32-bit length; 0xFFFFFFFF means undefined length in DICOM.
    if (length > 0xFFFFFFFEull) {
        throw Exception(formatString("フレーム %u 個(%llu バイト)はネイティブの Pixel Data に収まりません(4 GiB 未満)",
                                     count, static_cast<unsigned long long>(total)));
    }
    auto pixelData = std::make_unique<Element>(pixelGroup, 0x0010);
    pixelData->setVR(a.bitsAllocated() <= 8 ? "OB" : "OW");
    std::uint8_t* out = pixelData->allocateValue(static_cast<std::uint32_t>(length));
    // Written before decoding, so that when the total is even and this byte belongs to the last
    // frame, the pixels simply overwrite it.
    out[length - 1] = 0;  // the pad byte of an odd length
    // Each frame has its own byte range here, so the workers can write to the shared buffer
    // without locking.
    if (!bits || a.pixelCount() % 8 == 0) {
        // Frames start at whole bytes: each decodes straight into its place.
        forEachFrame(count, threads, [&](unsigned, std::uint32_t i) {
            frames.decodeFrame(i, out + frameSize * i, static_cast<std::size_t>(frameSize));
        });
    } else {
        // 1-bit frames run on from any bit of the one before.
        std::memset(out, 0, static_cast<std::size_t>(length));
        std::vector<std::uint8_t> frame(static_cast<std::size_t>(frameSize));
        std::uint64_t bit = 0;
        // Frames are taken in order on one thread, because neighbours can share a byte. With 9
        // pixels a frame, pixel 0 of the second frame is bit 9 overall and goes to bit 1 of byte
        // 1, counting from the least significant bit.
        for (std::uint32_t i = 0; i < count; ++i) {
            frames.decodeFrame(i, frame.data(), frame.size());
            for (std::uint64_t p = 0; p < a.pixelCount(); ++p, ++bit) {
                if ((frame[p / 8] >> (p % 8)) & 1u) {
                    out[bit / 8] = static_cast<std::uint8_t>(out[bit / 8] | (1u << (bit % 8)));
                }
            }
        }
    }

    const std::string photometric = frames.decodedPhotometric();
    // The copy is made only after every frame has decoded, so a bad frame fails before that work
    // is spent.
    std::unique_ptr<DicomData> result = copySource();
    // Elements 0001 and 0002 are the Extended Offset Table and its lengths. They locate fragments,
    // which a native value does not have.
    result->removeElement(pixelGroup, 0x0001);
    result->removeElement(pixelGroup, 0x0002);
    result->addElement(std::move(pixelData));
    // Planar Configuration applies only to several samples per pixel; 0 states that they are
    // interleaved.
    if (a.samplesPerPixel() > 1) {
        std::uint8_t zero[2];
        le::writeUInt16(zero, 0);
        result->addElement(Element(0x0028, 0x0006, zero, 2));
    }
    if (photometric != a.photometricInterpretation()) {
        putText(*result, 0x0028, 0x0004, photometric);
    }
    result->setTransferSyntaxUid(uid.c_str());
    return result;
}

bool isNative(const TransferSyntax* syntax) { return syntax == nullptr || !syntax->isEncapsulated(); }

// The conversion on either face: copySource makes the result's starting
// copy, encode encodes for an encapsulated target.
std::unique_ptr<DicomData> convert(const DataSet& source, const SourceCopy& copySource,
                                   const std::function<std::unique_ptr<DicomData>(const std::string&)>& encode,
                                   const std::string& transferSyntaxUid, const TranscodeOptions& options) {
    // The trimmed UID serves both for the lookup and as the value stored in the result, so padding
    // in the argument does not carry over.
    const std::string uid = withoutTrailingPadding(transferSyntaxUid);
    const TransferSyntax* target = TransferSyntax::find(uid);
    if (target == nullptr) {
        throw Exception(formatString("transcode(): 転送構文 \"%s\" は知りません", uid.c_str()));
    }
    const std::string sourceUid = withoutTrailingPadding(source.meta().transferSyntaxUid);
    // An empty UID is a data set built in memory: native.
    const TransferSyntax* from = sourceUid.empty() ? &TransferSyntax::ExplicitVRLittleEndian
                                                    : TransferSyntax::find(sourceUid);
    const DataElement* pixelData = source.find(Tag(pixelGroup, 0x0010));
    try {
        // Tested first so that an encapsulated image already in the target syntax keeps its
        // compressed frames, without a decode or a second lossy pass.
        if (from != nullptr && *from == *target) {
            std::unique_ptr<DicomData> copy = copySource();
            copy->setTransferSyntaxUid(uid.c_str());
            return copy;
        }
        // The null test on from matters: isNative counts null as native, so without it pixel data
        // in an unknown source syntax would be copied as it stands and relabelled.
        if (pixelData == nullptr || (from != nullptr && isNative(from) && isNative(target))) {
            // A native value must be one run of bytes. Copying fragments under a native UID would
            // give a data set whose pixel form contradicts its syntax.
            if (pixelData != nullptr && pixelData->kind() != DataElement::Kind::Bytes) {
                throw Exception("Pixel Data がフラグメントに分かれていますが、元の転送構文はネイティブです");
            }
            std::unique_ptr<DicomData> copy = copySource();
            copy->setTransferSyntaxUid(uid.c_str());
            return copy;
        }
        if (isNative(target)) {
            return decodeToNative(source, copySource, uid, options.threads);
        }
        return encode(uid);
    } catch (const Exception& error) {
        // Errors from copying, decoding and encoding alike are given the target syntax here. The
        // name is printed by its length, so it needs no terminating null.
        Exception named(formatString("transcode(): 転送構文 %s (%.*s) に変換できません: %s", uid.c_str(),
                                     static_cast<int>(target->name().size()), target->name().data(),
                                     error.getMessage().c_str()));
        // The new exception starts without the tag, so it is carried over for callers that report
        // the element.
        if (error.hasTag()) {
            named.setTag(error.getGroup(), error.getElement());
        }
        throw named;
    }
}

}  // namespace

DataSet transcode(const DataSet& source, const std::string& transferSyntaxUid, const TranscodeOptions& options) {
    const auto copySource = [&source] {
        auto copy = std::make_unique<DicomData>();
        // Only the DataSet part is assigned; the DicomData around it gives convert one result type
        // for both overloads, and that part is moved out again at the end.
        static_cast<DataSet&>(*copy) = source;
        return copy;
    };
    const auto encode = [&](const std::string& uid) {
        auto encoded = std::make_unique<DicomData>();
        static_cast<DataSet&>(*encoded) = ImageEncoder::encode(source, uid, options);
        return encoded;
    };
    std::unique_ptr<DicomData> result = convert(source, copySource, encode, transferSyntaxUid, options);
    return DataSet(std::move(static_cast<DataSet&>(*result)));
}

// Nothing needs rewrapping here, since cloneData and this encode already give the owned DicomData
// that convert returns.
std::unique_ptr<DicomData> transcode(const DicomData& source, const std::string& transferSyntaxUid,
                                     const TranscodeOptions& options) {
    return convert(
        source, [&source] { return source.cloneData(); },
        [&](const std::string& uid) { return ImageEncoder::encode(source, uid, options); }, transferSyntaxUid,
        options);
}

}  // namespace kalep
