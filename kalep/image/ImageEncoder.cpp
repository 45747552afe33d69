// ImageEncoder: frame by frame decode, encode and encapsulation.

#include "kalep/image/ImageEncoder.h"

#include "kalep/DicomData.h"
#include "kalep/Element.h"
#include "kalep/Exception.h"
#include "kalep/image/FrameWorkers.h"
#include "kalep/io/LittleEndian.h"
#include "kalep/Sequence.h"
#include "kalep/text/TextPadding.h"
#include "kalep/image/DeflateFrameCodec.h"
#include "kalep/image/ImageFrames.h"
#include "kalep/image/Htj2kCodec.h"
#include "kalep/image/Jpeg2000Codec.h"
#include "kalep/image/JpegCodec.h"
#include "kalep/image/JpegLosslessCodec.h"
#include "kalep/image/JpegLsCodec.h"
#include "kalep/image/JpegXlCodec.h"
#include "kalep/image/PixelEncoding.h"
#include "kalep/image/RleCodec.h"

#include <climits>
#include <cstdio>
#include <functional>
#include <vector>

namespace kalep {

namespace {

// Re-encodes each frame of an image for a target transfer syntax and puts the fragments, led by a
// Basic Offset Table, into a copy of the source. The public encode overloads differ in how that
// copy is made: each hands a copying function to encodeFrames, which does the work. There the
// syntax and options are checked first, then workers decode and encode frames into slots indexed
// by frame number, and the copy is made and changed only after that. A frame that fails therefore
// throws before a result exists.
void putText(DicomData& data, std::uint16_t group, std::uint16_t element, const std::string& text) {
    Element value(group, element);
    value.setString(text.c_str());
    data.addElement(value);
}

// Marks a lossy result: Lossy Image Compression "01", this compression's
// ratio and method added after those of an earlier lossy compression.
void markLossy(DicomData& data, double ratio, const char* method) {
    // Gives an empty string for an absent element, so absent and empty values are treated alike
    // below.
    const auto existing = [&](std::uint16_t element) {
        const ElementBase* found = data.search(0x0028, element);
        return found != nullptr ? withoutTrailingPadding(found->getString()) : std::string();
    };
    // Read before putText overwrites the same elements at the end; the old values would be lost
    // otherwise.
    const bool wasLossy = existing(0x2110) == "01";
    char ratioText[32];
    std::snprintf(ratioText, sizeof ratioText, "%.2f", ratio);
    std::string ratios = ratioText;
    std::string methods = method;
    // The two lists are extended only when both are there, so that the n-th ratio keeps belonging
    // to the n-th method. With "5.00" and "ISO_10918_1" present, a new ratio of 10 gives
    // "5.00\10.00" and a second method after the first. If either list is missing, both are
    // replaced by the new single values.
    if (wasLossy && !existing(0x2112).empty() && !existing(0x2114).empty()) {
        ratios = existing(0x2112) + "\\" + ratios;
        methods = existing(0x2114) + "\\" + methods;
    }
    putText(data, 0x0028, 0x2110, "01");
    putText(data, 0x0028, 0x2112, ratios);
    putText(data, 0x0028, 0x2114, methods);
}

// The copy of the source that the new values go into, made once every
// frame is encoded.
using SourceCopy = std::function<std::unique_ptr<DicomData>()>;

// Declared ahead of its definition so that the public overloads between the two can call it.
std::unique_ptr<DicomData> encodeFrames(const DataSet& source, const SourceCopy& copySource,
                                        const std::string& transferSyntaxUid, const ImageEncoder::Options& options);

}  // namespace

DataSet ImageEncoder::encode(const DataSet& source, const std::string& transferSyntaxUid) {
    return encode(source, transferSyntaxUid, Options());
}

DataSet ImageEncoder::encode(const DataSet& source, const std::string& transferSyntaxUid, const Options& options) {
    std::unique_ptr<DicomData> result = encodeFrames(
        source,
        [&source] {
            auto copy = std::make_unique<DicomData>();
            // Only the DataSet part is assigned; the DicomData around it exists so that
            // encodeFrames can work on one result type for both kinds of source.
            static_cast<DataSet&>(*copy) = source;
            return copy;
        },
        transferSyntaxUid, options);
    // Moves the DataSet part out of the temporary DicomData instead of copying the encoded frames
    // again.
    return DataSet(std::move(static_cast<DataSet&>(*result)));
}

std::unique_ptr<DicomData> ImageEncoder::encode(const DicomData& source, const std::string& transferSyntaxUid) {
    return encode(source, transferSyntaxUid, Options());
}

std::unique_ptr<DicomData> ImageEncoder::encode(const DicomData& source, const std::string& transferSyntaxUid,
                                                const Options& options) {
    // The reference captured here is used only while encodeFrames runs, when source is still
    // alive.
    return encodeFrames(source, [&source] { return source.cloneData(); }, transferSyntaxUid, options);
}

namespace {

std::unique_ptr<DicomData> encodeFrames(const DataSet& source, const SourceCopy& copySource,
                                        const std::string& transferSyntaxUid, const ImageEncoder::Options& options) {
    // The encoding names a codec family; the trimmed UID then tells apart the members of a family
    // that differ in being lossy.
    const PixelEncoding target = pixelEncodingOf(transferSyntaxUid);
    const std::string uid = withoutTrailingPadding(transferSyntaxUid);
    const bool baseline = uid == jpegBaselineUid;
    const bool jpegLs = target == PixelEncoding::JpegLs;
    // The near-lossless bound applies to its own UID alone, so lossless JPEG-LS ignores
    // options.jpegLsNear. A bound of 0 also means that the result is not marked as lossy further
    // down.
    const int near = uid == jpegLsNearLosslessUid ? options.jpegLsNear : 0;
    // Both JPEG 2000 families: the same colour transforms and attributes.
    const bool wavelet = target == PixelEncoding::Jpeg2000 || target == PixelEncoding::Htj2k;
    const bool waveletLossy = uid == jpeg2000Uid || uid == htj2kUid;
    const bool jpegXl = uid == jpegXlLosslessUid;
    const bool deflated = target == PixelEncoding::DeflatedFrames;
    const bool uncompressed = target == PixelEncoding::EncapsulatedUncompressed;
    // Written as a negated range so that a NaN ratio, for which each comparison is false, is
    // rejected too. The ratio is not looked at for other syntaxes.
    if (waveletLossy && !(options.compressionRatio > 1.0 && options.compressionRatio <= 10000.0)) {
        throw Exception(formatString("ImageEncoder.encode(): 圧縮率 %g は使えません(1 より大きく 10000 以下)",
                                     options.compressionRatio));
    }
    // The dispatch to the codecs below relies on this list: its last branch takes whatever is left
    // for JPEG lossless. A new target needs an entry here and a branch there. The test comes
    // before the source is examined.
    if (target != PixelEncoding::Rle && target != PixelEncoding::JpegLossless && !baseline && !jpegLs && !wavelet &&
        !jpegXl && !deflated && !uncompressed) {
        throw Exception(formatString("ImageEncoder.encode(): 転送構文 %s には符号化できません", transferSyntaxUid.c_str()));
    }
    const ImageFrames frames(source);
    ImageAttributes::Values values;
    {
        const ImageAttributes& a = frames.attributes();
        values.rows = a.rows();
        values.columns = a.columns();
        values.samplesPerPixel = a.samplesPerPixel();
        values.bitsAllocated = a.bitsAllocated();
        values.bitsStored = a.bitsStored();
        values.highBit = a.highBit();
        values.pixelRepresentation = a.pixelRepresentation();
        // What the frames hold once decoded (RGB from a YCbCr JPEG).
        values.photometricInterpretation = frames.decodedPhotometric();
        values.numberOfFrames = a.numberOfFrames();
    }
    // Naming the transform here serves twice: the codec is given these attributes, and the value
    // is written to the result. Three-sample data of another kind, such as YBR_FULL, keeps its
    // name.
    if (wavelet && values.samplesPerPixel == 3 && values.photometricInterpretation == "RGB") {
        values.photometricInterpretation = waveletLossy ? "YBR_ICT" : "YBR_RCT";
    }
    // RLE keeps the source's value (its segments are planes either way, and
    // some image types allow only 0); JPEG interleaves its components.
    const bool planar = target == PixelEncoding::Rle && frames.attributes().planarConfiguration() == 1;
    // This describes the written stream, not the frame buffers, which are interleaved for every
    // codec and passed with their own layout argument.
    values.planarConfiguration = planar ? 1 : 0;
    const ImageAttributes attributes(values);

    // Each worker decodes into a frame buffer of its own; the encoded frames
    // become their fragments at once, in frame order whatever the workers.
    const std::uint32_t frameCount = frames.frameCount();
    // Must be computed from the same thread option and frame count as forEachFrame gets, because
    // its worker number indexes buffers.
    const unsigned workers = frameWorkerCount(options.threads, frameCount);
    std::vector<std::vector<std::uint8_t>> buffers(workers);
    // Sized in advance so that each frame has its own slot: workers write different elements and
    // the vectors never grow meanwhile.
    std::vector<std::unique_ptr<SequenceBase>> fragments(frameCount);
    std::vector<std::uint64_t> encodedSizes(frameCount);
    forEachFrame(frameCount, options.threads, [&](unsigned worker, std::uint32_t i) {
        std::vector<std::uint8_t>& frame = buffers[worker];
        // Frames are all the same size, so a worker's buffer is allocated for its first frame and
        // reused afterwards.
        frame.resize(static_cast<std::size_t>(frames.frameSize()));
        frames.decodeFrame(i, frame.data(), frame.size(), SampleLayout::Interleaved);
        std::vector<std::uint8_t> encoded;
        // Covers the encoding only, because errors from decodeFrame already carry the frame
        // number.
        try {
            if (target == PixelEncoding::Rle) {
                encoded = RleCodec::encode(frame.data(), frame.size(), attributes, SampleLayout::Interleaved);
            } else if (baseline) {
                encoded = JpegCodec::encode(frame.data(), frame.size(), attributes, SampleLayout::Interleaved,
                                            options.jpegQuality);
            } else if (jpegLs) {
                encoded = JpegLsCodec::encode(frame.data(), frame.size(), attributes, SampleLayout::Interleaved, near);
            } else if (target == PixelEncoding::Jpeg2000) {
                encoded = Jpeg2000Codec::encode(frame.data(), frame.size(), attributes, SampleLayout::Interleaved,
                                                waveletLossy ? options.compressionRatio : 0.0);
            } else if (target == PixelEncoding::Htj2k) {
                // A ratio of 0 asks the codec for its lossless mode, so the option is passed on
                // for the lossy UID only.
                encoded = Htj2kCodec::encode(frame.data(), frame.size(), attributes, SampleLayout::Interleaved,
                                             waveletLossy ? options.compressionRatio : 0.0);
            } else if (jpegXl) {
                encoded = JpegXlCodec::encode(frame.data(), frame.size(), attributes, SampleLayout::Interleaved);
            } else if (deflated) {
                encoded = DeflateFrameCodec::encode(frame.data(), frame.size(), attributes, SampleLayout::Interleaved);
            } else if (uncompressed) {
                // A copy, since the worker's buffer is needed again for its next frame.
                encoded = frame;
            } else {
                encoded = JpegLosslessCodec::encode(frame.data(), frame.size(), attributes, SampleLayout::Interleaved);
            }
        } catch (const Exception& error) {
            throw Exception(formatString("ImageEncoder.encode(): フレーム %u: %s", i, error.getMessage().c_str()));
        }
        // The fragment length is passed as an int. INT_MAX is odd, so the limit one below it keeps
        // the length within int even after an odd size is padded to even.
        if (encoded.size() > static_cast<std::size_t>(INT_MAX) - 1) {
            throw Exception(formatString("ImageEncoder.encode(): フレーム %u: 符号化したデータが大きすぎます", i));
        }
        encodedSizes[i] = encoded.size();
        fragments[i] = std::make_unique<Sequence>(encoded.data(), static_cast<int>(encoded.size()));
    });

    auto pixelData = std::make_unique<Element>(0x7FE0, 0x0010);
    std::vector<std::uint8_t> offsets(4ull * frameCount);
    // Offsets count from the first fragment's item header, and each fragment takes 8 header bytes
    // plus its padded data. Encoded sizes of 101 and 50 give offsets 0 and 110, and a final value
    // of 168.
    std::uint64_t offset = 0;
    std::uint64_t encodedTotal = 0;
    for (std::uint32_t i = 0; i < frameCount; ++i) {
        // Table entries are 32 bits wide, so a frame starting beyond that range is refused before
        // the cast would cut its offset.
        if (offset > 0xFFFFFFFFull) {
            throw Exception(formatString("ImageEncoder.encode(): フレーム %u: 符号化したデータが大きすぎます", i));
        }
        le::writeUInt32(offsets.data() + 4 * i, static_cast<std::uint32_t>(offset));
        // A fragment of odd length gains its 0x00 pad byte.
        offset += 8 + encodedSizes[i] + encodedSizes[i] % 2;
        // Counts codec output without headers and padding, for the ratio below.
        encodedTotal += encodedSizes[i];
    }
    // The loop tests where frames start; the end of the last one is tested here.
    if (offset > 0xFFFFFFFFull + 8) {
        throw Exception("ImageEncoder.encode(): 符号化したフレームの合計が 4 GiB を超えます");
    }
    // The table has to be added first: readers take item 0 as the offset table and frames from
    // item 1 on.
    pixelData->addSequence(std::make_unique<Sequence>(offsets.data(), static_cast<int>(offsets.size())));
    for (auto& fragment : fragments) {
        pixelData->addSequence(std::move(fragment));
    }

    std::unique_ptr<DicomData> result = copySource();
    // The Extended Offset Table and its lengths describe the source's fragments. ImageFrames
    // prefers that table to the basic one, so leaving it would map the new frames wrongly or make
    // them unreadable.
    result->removeElement(0x7FE0, 0x0001);
    result->removeElement(0x7FE0, 0x0002);
    result->addElement(std::move(pixelData));
    if (values.samplesPerPixel > 1) {
        const std::uint16_t planarValue = planar ? 1 : 0;
        std::uint8_t bytes[2];
        le::writeUInt16(bytes, planarValue);
        result->addElement(Element(0x0028, 0x0006, bytes, 2));
    }
    // Three-sample baseline JPEG is labelled this way whatever the decoded frames were called.
    if (baseline && values.samplesPerPixel == 3) {
        putText(*result, 0x0028, 0x0004, "YBR_FULL_422");
    } else if (values.photometricInterpretation != frames.attributes().photometricInterpretation()) {
        // Written only on a change: an RGB source becomes YBR_RCT in lossless JPEG 2000, and a
        // YBR_RCT source becomes RGB in RLE.
        putText(*result, 0x0028, 0x0004, values.photometricInterpretation);
    }
    if (baseline || near > 0 || waveletLossy) {
        // Decoded bytes over encoded bytes for all frames together: ten frames of 524288 bytes
        // encoded into 524288 bytes give 10.00. The substitute divisor of 1 avoids a division by
        // zero.
        const double ratio = static_cast<double>(frames.frameSize()) * frames.frameCount() /
                             static_cast<double>(encodedTotal == 0 ? 1 : encodedTotal);
        markLossy(*result, ratio,
                  baseline ? "ISO_10918_1" : near > 0 ? "ISO_14495_1" : target == PixelEncoding::Htj2k ? "ISO_15444_15" : "ISO_15444_1");
    }
    result->setTransferSyntaxUid(transferSyntaxUid.c_str());
    return result;
}

}  // namespace

}  // namespace kalep
