// ImageEncoder: frame by frame decode, encode and encapsulation.

#include "kalep/image/ImageEncoder.h"

#include "kalep/DicomData.h"
#include "kalep/Element.h"
#include "kalep/Exception.h"
#include "kalep/LittleEndian.h"
#include "kalep/Sequence.h"
#include "kalep/image/ImageFrames.h"
#include "kalep/image/Htj2kCodec.h"
#include "kalep/image/Jpeg2000Codec.h"
#include "kalep/image/JpegLosslessCodec.h"
#include "kalep/image/JpegXlCodec.h"
#include "kalep/image/PixelEncoding.h"
#include "kalep/image/RleCodec.h"

#include <climits>
#include <cstdio>
#include <vector>

namespace kalep {

namespace {

// A text value of the source without its padding; empty when absent.
std::string textOf(const DicomData& data, std::uint16_t group, std::uint16_t element) {
    const ElementBase* found = data.search(group, element);
    if (found == nullptr || found->valueLength() == 0) {
        return {};
    }
    std::string text(found->valueLength(), '\0');
    text.resize(found->readValue(&text[0], 0, text.size()));
    while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) {
        text.pop_back();
    }
    return text;
}

// Sets a text element, padded with a space to even length; a value the
// source has keeps its values first (the history of lossy steps).
void setText(DicomData& data, std::uint16_t group, std::uint16_t element, const std::string& earlier,
             const std::string& value) {
    std::string text = earlier.empty() ? value : earlier + "\\" + value;
    if (text.size() % 2 != 0) {
        text += ' ';
    }
    data.addElement(Element(group, element, text.data(), static_cast<int>(text.size())));
}

}  // namespace

std::unique_ptr<DicomData> ImageEncoder::encode(const DicomData& source, const std::string& transferSyntaxUid) {
    return encode(source, transferSyntaxUid, Options());
}

std::unique_ptr<DicomData> ImageEncoder::encode(const DicomData& source, const std::string& transferSyntaxUid,
                                                const Options& options) {
    const PixelEncoding target = pixelEncodingOf(transferSyntaxUid);
    std::string uid = transferSyntaxUid;
    while (!uid.empty() && (uid.back() == ' ' || uid.back() == '\0')) {
        uid.pop_back();
    }
    const bool lossy = uid == jpeg2000Uid || uid == htj2kUid;
    // Both JPEG 2000 families: the same colour transforms and attributes.
    const auto isJpeg2000 = [](PixelEncoding encoding) {
        return encoding == PixelEncoding::Jpeg2000 || encoding == PixelEncoding::Htj2k;
    };
    if (lossy && !(options.compressionRatio > 1.0 && options.compressionRatio <= 10000.0)) {
        throw Exception(formatString("ImageEncoder.encode(): 圧縮率 %g は使えません(1 より大きく 10000 以下)",
                                     options.compressionRatio));
    }
    const bool jpegXl = uid == jpegXlLosslessUid;
    if (target != PixelEncoding::Rle && target != PixelEncoding::JpegLossless && !isJpeg2000(target) && !jpegXl) {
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
        values.photometricInterpretation = a.photometricInterpretation();
        values.numberOfFrames = a.numberOfFrames();
    }
    // JPEG 2000's colour transforms are undone in decoding, so the frames
    // of such a source are RGB; encoded with the transform, they are
    // YBR_RCT (reversible) or YBR_ICT (irreversible) again.
    const std::string& sourcePhotometric = frames.attributes().photometricInterpretation();
    if (isJpeg2000(frames.encoding()) &&
        (sourcePhotometric == "YBR_RCT" || sourcePhotometric == "YBR_ICT")) {
        values.photometricInterpretation = "RGB";
    }
    if (isJpeg2000(target) && values.samplesPerPixel == 3 && values.photometricInterpretation == "RGB") {
        values.photometricInterpretation = lossy ? "YBR_ICT" : "YBR_RCT";
    }
    // RLE keeps the source's value (its segments are planes either way, and
    // some image types allow only 0); JPEG and JPEG 2000 interleave their
    // components.
    const bool planar = target == PixelEncoding::Rle && frames.attributes().planarConfiguration() == 1;
    values.planarConfiguration = planar ? 1 : 0;
    const ImageAttributes attributes(values);

    Element pixelData(0x7FE0, 0x0010);
    std::vector<std::uint8_t> offsets(4ull * frames.frameCount());
    std::uint64_t offset = 0;
    std::uint64_t encodedTotal = 0;
    std::vector<std::uint8_t> frame(static_cast<std::size_t>(frames.frameSize()));
    std::vector<std::unique_ptr<SequenceBase>> fragments;
    for (std::uint32_t i = 0; i < frames.frameCount(); ++i) {
        frames.decodeFrame(i, frame.data(), frame.size(), SampleLayout::Interleaved);
        std::vector<std::uint8_t> encoded;
        try {
            if (target == PixelEncoding::Rle) {
                encoded = RleCodec::encode(frame.data(), frame.size(), attributes, SampleLayout::Interleaved);
            } else if (target == PixelEncoding::JpegLossless) {
                encoded = JpegLosslessCodec::encode(frame.data(), frame.size(), attributes, SampleLayout::Interleaved);
            } else if (jpegXl) {
                encoded = JpegXlCodec::encode(frame.data(), frame.size(), attributes, SampleLayout::Interleaved);
            } else if (target == PixelEncoding::Jpeg2000) {
                encoded = Jpeg2000Codec::encode(frame.data(), frame.size(), attributes, SampleLayout::Interleaved,
                                                lossy ? options.compressionRatio : 0.0);
            } else {
                encoded = Htj2kCodec::encode(frame.data(), frame.size(), attributes, SampleLayout::Interleaved,
                                             lossy ? options.compressionRatio : 0.0);
            }
        } catch (const Exception& error) {
            throw Exception(formatString("ImageEncoder.encode(): フレーム %u: %s", i, error.getMessage().c_str()));
        }
        if (encoded.size() > static_cast<std::size_t>(INT_MAX) - 1 || offset > 0xFFFFFFFFull) {
            throw Exception(formatString("ImageEncoder.encode(): フレーム %u: 符号化したデータが大きすぎます", i));
        }
        le::writeUInt32(offsets.data() + 4 * i, static_cast<std::uint32_t>(offset));
        // A fragment of odd length gains its 0x00 pad byte.
        offset += 8 + encoded.size() + encoded.size() % 2;
        encodedTotal += encoded.size();
        fragments.push_back(std::make_unique<Sequence>(encoded.data(), static_cast<int>(encoded.size())));
    }
    if (offset > 0xFFFFFFFFull + 8) {
        throw Exception("ImageEncoder.encode(): 符号化したフレームの合計が 4 GiB を超えます");
    }
    pixelData.addSequence(std::make_unique<Sequence>(offsets.data(), static_cast<int>(offsets.size())));
    for (auto& fragment : fragments) {
        pixelData.addSequence(std::move(fragment));
    }

    std::unique_ptr<DicomData> result = source.cloneData();
    result->removeElement(0x7FE0, 0x0001);
    result->removeElement(0x7FE0, 0x0002);
    result->addElement(pixelData);
    if (values.samplesPerPixel > 1) {
        const std::uint16_t planarValue = planar ? 1 : 0;
        std::uint8_t bytes[2];
        le::writeUInt16(bytes, planarValue);
        result->addElement(Element(0x0028, 0x0006, bytes, 2));
    }
    if (values.photometricInterpretation != sourcePhotometric) {
        setText(*result, 0x0028, 0x0004, std::string(), values.photometricInterpretation);
    }
    if (lossy) {
        // The ratio reached: the decoded frames' bytes over the encoded ones.
        char ratio[32];
        const double reached = static_cast<double>(frames.frameSize()) * frames.frameCount() /
                               static_cast<double>(encodedTotal == 0 ? 1 : encodedTotal);
        std::snprintf(ratio, sizeof ratio, "%.2f", reached);
        setText(*result, 0x0028, 0x2110, std::string(), "01");
        setText(*result, 0x0028, 0x2112, textOf(source, 0x0028, 0x2112), ratio);
        setText(*result, 0x0028, 0x2114, textOf(source, 0x0028, 0x2114),
                target == PixelEncoding::Htj2k ? "ISO_15444_15" : "ISO_15444_1");
    }
    result->setTransferSyntaxUid(transferSyntaxUid.c_str());
    return result;
}

}  // namespace kalep
