// ImageFrames: the frame map of native and encapsulated Pixel Data, reading
// a frame's bytes through the values' part reads, and the dispatch to the
// codecs.

#include "kalep/image/ImageFrames.h"

#include "kalep/Exception.h"
#include "kalep/image/FrameSamples.h"
#include "kalep/io/LittleEndian.h"
#include "kalep/text/TextPadding.h"
#include "kalep/model/DataSet.h"
#include "kalep/image/DeflateFrameCodec.h"
#include "kalep/image/Htj2kCodec.h"
#include "kalep/image/Jpeg2000Codec.h"
#include "kalep/image/JpegCodec.h"
#include "kalep/image/JpegLosslessCodec.h"
#include "kalep/image/JpegLsCodec.h"
#include "kalep/image/JpegXlCodec.h"
#include "kalep/image/RleCodec.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace kalep {

namespace {

// Finds the bytes of each frame in native or encapsulated Pixel Data and decodes them into a
// caller's buffer. The constructor reads the attributes and, for encapsulated syntaxes, has
// mapFragments fill spans, one entry per frame; the const methods afterwards only read that state.
// decodeFrame is the centre: it sends native data to decodeNative and otherwise joins the frame's
// fragments with encodedFrame and passes them to the codec of the encoding. pixelData points into
// the data set given to the constructor, which must therefore outlive this object.
constexpr std::uint16_t pixelGroup = 0x7FE0;
constexpr std::uint16_t pixelDataElement = 0x0010;
constexpr std::uint16_t extendedOffsetTableElement = 0x0001;
constexpr std::uint16_t extendedOffsetTableLengthsElement = 0x0002;

// decodeFrame recognises errors raised here by this prefix followed by the frame number, so the
// wording must stay in step with the check there.
[[noreturn]] void fail(const std::string& what) { throw Exception("ImageFrames: " + what); }

constexpr Tag pixelDataTag(pixelGroup, pixelDataElement);

// The whole value of an element; a value that delivers less than its length
// is truncated.
std::vector<std::uint8_t> readWhole(const DataElement& element, const char* what) {
    const std::uint32_t length = static_cast<std::uint32_t>(element.length());
    std::vector<std::uint8_t> bytes(length);
    const std::size_t read = element.read(bytes.data(), 0, length);
    if (read != length) {
        fail(formatString("%s の値が途中で終わっています(%zu / %u バイト)", what, read, length));
    }
    return bytes;
}

// Whether a fragment's first bytes begin a codec stream of the encoding.
bool beginsFrame(const std::uint8_t* head, std::size_t size, PixelEncoding encoding) {
    // RLE has no marker bytes, so its header is judged by plausibility: a segment count from 1 to
    // 15 and a first segment starting right after the 64-byte header. Three segments begin 03 00
    // 00 00 40 00 00 00.
    if (encoding == PixelEncoding::Rle) {
        if (size < 8) {
            return false;
        }
        const std::uint32_t segments = le::readUInt32(head);
        return segments >= 1 && segments <= 15 && le::readUInt32(head + 4) == 64;
    }
    // From here on the encoding is not consulted: each signature is tried for every encoding other
    // than RLE. Deflated and uncompressed frames have no signature of their own, so a scan cannot
    // find where they begin.
    if (size >= 2 && head[0] == 0xFF && head[1] == 0xD8) {
        return true;  // JPEG, JPEG-LS
    }
    if (size >= 4 && head[0] == 0xFF && head[1] == 0x4F && head[2] == 0xFF && head[3] == 0x51) {
        return true;  // JPEG 2000 codestream
    }
    if (size >= 2 && head[0] == 0xFF && head[1] == 0x0A) {
        return true;  // JPEG XL codestream
    }
    static const std::uint8_t jp2[8] = {0x00, 0x00, 0x00, 0x0C, 0x6A, 0x50, 0x20, 0x20};
    static const std::uint8_t jxl[8] = {0x00, 0x00, 0x00, 0x0C, 0x4A, 0x58, 0x4C, 0x20};
    // The size is tested first because a short fragment fills only part of the head.
    return size >= 8 && (std::memcmp(head, jp2, 8) == 0 || std::memcmp(head, jxl, 8) == 0);
}

}  // namespace

// An unsupported transfer syntax is not refused here. It is handled like an encapsulated one, so
// encodedFrame can still return its bytes, and only decodeFrame throws for it.
ImageFrames::ImageFrames(const DataSet& data)
    : imageAttributes(ImageAttributes::fromData(data)),
      pixelEncoding(pixelEncodingOf(data.meta().transferSyntaxUid)) {
    pixelData = data.find(pixelDataTag);
    if (pixelData == nullptr) {
        fail("Pixel Data (7FE0,0010) がありません");
    }
    // Used by decodeNative alone, to refuse a combination it does not handle.
    bigEndian = withoutTrailingPadding(data.meta().transferSyntaxUid) == "1.2.840.10008.1.2.2";
    // Items of any kind under Pixel Data are not a native value.
    const bool hasFragments = pixelData->kind() != DataElement::Kind::Bytes;
    // A native image leaves spans empty, which is how encodedFrame later knows that there are no
    // fragments to join.
    if (pixelEncoding == PixelEncoding::Native) {
        if (hasFragments) {
            fail("転送構文はネイティブですが Pixel Data がフラグメントに分かれています");
        }
        return;
    }
    if (!hasFragments) {
        fail(formatString("転送構文 %s ではPixel Data はフラグメントに分かれていなければなりません",
                          withoutTrailingPadding(data.meta().transferSyntaxUid).c_str()));
    }
    mapFragments(data);
}

// Tries three sources for the frame starts in order: the Extended Offset Table, the Basic Offset
// Table, then the fragments themselves. A non-empty extended table is binding and throws when
// wrong, while an unusable basic table is passed over.
void ImageFrames::mapFragments(const DataSet& data) {
    // Fragment 0 of the element is the Basic Offset Table.
    const std::size_t pieces = pixelData->fragmentCount();
    if (pieces == 0) {
        fail("Pixel Data にフラグメントがありません");
    }
    // From here on fragments are numbered from 0 without the table, so fragment k is item k + 1 of
    // the element.
    const std::size_t fragments = pieces - 1;
    const std::uint32_t frames = frameCount();
    if (fragments == 0) {
        fail("Pixel Data にフラグメントがありません");
    }
    // Each frame needs at least one fragment of its own, as no fragment is shared between frames.
    if (fragments < frames) {
        fail(formatString("フラグメント %zu 個では Number of Frames %u のフレームになりません", fragments, frames));
    }
    // Offsets count from the first fragment's item header; each item
    // header is 8 bytes.
    std::vector<std::uint64_t> starts(fragments + 1);
    std::vector<std::uint64_t> lengths(fragments);
    // Fragments of 100, 50 and 30 bytes give starts of 0, 108, 166 and 204. The extra last entry
    // is the end of the data, not a fragment, so the searches below stop one short of it.
    for (std::size_t k = 0; k < fragments; ++k) {
        lengths[k] = pixelData->fragmentLength(k + 1);
        starts[k + 1] = starts[k] + 8 + lengths[k];
    }
    auto fragmentAt = [&](std::uint64_t offset, std::uint32_t frame) -> std::size_t {
        // The binary search works because the starts rise by at least 8 each. With starts 0, 108
        // and 166, an offset of 110 finds 166, which is not equal, and so throws.
        auto found = std::lower_bound(starts.begin(), starts.end() - 1, offset);
        if (found == starts.end() - 1 || *found != offset) {
            fail(formatString("フレーム %u のオフセット %llu はフラグメントの先頭ではありません", frame,
                              static_cast<unsigned long long>(offset)));
        }
        return static_cast<std::size_t>(found - starts.begin());
    };
    // Frames from their first fragments: each runs up to the next frame's.
    auto spansFromFirsts = [&](const std::vector<std::size_t>& firsts) {
        spans.clear();
        for (std::uint32_t i = 0; i < frames; ++i) {
            // The last frame takes all the fragments that remain. With first fragments 0 and 2
            // among lengths 100, 50 and 30, frame 0 covers two fragments and 150 bytes, and frame
            // 1 covers one fragment and 30 bytes.
            const std::size_t end = i + 1 < frames ? firsts[i + 1] : fragments;
            // Catches equal starts as well as falling ones, so each span has at least one
            // fragment. The message names the next frame, whose start is the one out of order.
            if (end <= firsts[i]) {
                fail(formatString("フレーム %u のオフセットが前のフレームより前です", i + 1));
            }
            std::uint64_t length = 0;
            for (std::size_t k = firsts[i]; k < end; ++k) {
                length += lengths[k];
            }
            spans.push_back({firsts[i], end - firsts[i], length});
        }
    };

    const DataElement* extended = data.find(Tag(pixelGroup, extendedOffsetTableElement));
    // An empty table counts as absent and leaves the choice to the basic one.
    if (extended != nullptr && extended->length() > 0) {
        const std::vector<std::uint8_t> table = readWhole(*extended, "Extended Offset Table (7FE0,0001)");
        // Eight bytes per frame, multiplied in 64 bits so that a large frame count cannot wrap
        // around.
        if (table.size() != 8ull * frames) {
            fail(formatString("Extended Offset Table (7FE0,0001) の %zu バイトは Number of Frames %u と合いません",
                              table.size(), frames));
        }
        std::vector<std::size_t> firsts(frames);
        for (std::uint32_t i = 0; i < frames; ++i) {
            firsts[i] = fragmentAt(le::readUInt64(table.data() + 8 * i), i);
        }
        spansFromFirsts(firsts);
        // The lengths are optional; without them a frame's length is the sum of its fragments,
        // padding included.
        const DataElement* lengthTable = data.find(Tag(pixelGroup, extendedOffsetTableLengthsElement));
        if (lengthTable != nullptr && lengthTable->length() > 0) {
            const std::vector<std::uint8_t> given =
                readWhole(*lengthTable, "Extended Offset Table Lengths (7FE0,0002)");
            if (given.size() != 8ull * frames) {
                fail(formatString("Extended Offset Table Lengths (7FE0,0002) の %zu バイトは Number of Frames %u と合いません",
                                  given.size(), frames));
            }
            for (std::uint32_t i = 0; i < frames; ++i) {
                const std::uint64_t length = le::readUInt64(given.data() + 8 * i);
                // A given length may cut a frame short but not reach past its own fragments.
                if (length > spans[i].length) {
                    fail(formatString("フレーム %u の長さ %llu がそのフラグメント(%llu バイト)を超えています", i,
                                      static_cast<unsigned long long>(length),
                                      static_cast<unsigned long long>(spans[i].length)));
                }
                // This is how padding is dropped: a 102-byte fragment with a given length of 101
                // makes encodedFrame return 101 bytes.
                spans[i].length = length;
            }
        }
        return;
    }

    // The Basic Offset Table, when it has one offset per frame in order at
    // fragment starts; a table of any other shape is passed over for the
    // scan below, which checks the frame count itself.
    const std::uint64_t basicLength = pixelData->fragmentLength(0);
    if (basicLength == 4ull * frames) {
        std::vector<std::uint8_t> table(static_cast<std::size_t>(basicLength));
        // A short read is no error here; it leads to the scan, like other unusable basic tables.
        if (pixelData->readFragment(0, table.data(), 0, table.size()) == table.size()) {
            std::vector<std::size_t> firsts;
            for (std::uint32_t i = 0; i < frames; ++i) {
                const std::uint64_t offset = le::readUInt32(table.data() + 4 * i);
                // The same search as fragmentAt, repeated because a bad offset must end the loop
                // here instead of throwing. Each start must also lie after the one before it.
                auto found = std::lower_bound(starts.begin(), starts.end() - 1, offset);
                if (found == starts.end() - 1 || *found != offset ||
                    (!firsts.empty() && static_cast<std::size_t>(found - starts.begin()) <= firsts.back())) {
                    break;
                }
                firsts.push_back(static_cast<std::size_t>(found - starts.begin()));
            }
            // Fewer starts than frames means that the loop broke off. The first frame must begin
            // at fragment 0, or the fragments ahead of it would belong to no frame.
            if (firsts.size() == frames && firsts[0] == 0) {
                spansFromFirsts(firsts);
                return;
            }
        }
    }

    // A fresh list, so starts gathered from a rejected table do not leak into the result.
    std::vector<std::size_t> firsts;
    // A single frame owns all the fragments, whatever their bytes look like.
    if (frames == 1) {
        firsts.push_back(0);
    } else if (fragments == frames) {
        // With as many fragments as frames, and at least one needed for each, only one split is
        // possible, so the contents need not be read.
        for (std::size_t k = 0; k < fragments; ++k) {
            firsts.push_back(k);
        }
    } else {
        // Otherwise the first 8 bytes of each fragment decide whether it starts a frame or
        // continues the one before.
        for (std::size_t k = 0; k < fragments; ++k) {
            std::uint8_t head[8] = {};
            const std::size_t read = pixelData->readFragment(k + 1, head, 0, sizeof head);
            if (beginsFrame(head, read, pixelEncoding)) {
                firsts.push_back(k);
            }
        }
        // A missed start or a chance match inside a frame changes the count and is reported. The
        // count is compared first, and there is at least one frame, so firsts[0] is not read from
        // an empty list.
        if (firsts.size() != frames || firsts[0] != 0) {
            fail(formatString("オフセット表がなく、%zu 個のフラグメントに見つかったフレームの先頭 %zu 個が Number of Frames %u と合いません",
                              fragments, firsts.size(), frames));
        }
    }
    spansFromFirsts(firsts);
}

void ImageFrames::checkIndex(std::uint32_t index) const {
    if (index >= frameCount()) {
        Exception error(formatString("ImageFrames: フレーム %u がありません(フレーム数 %u)", index, frameCount()));
        error.setTag(pixelGroup, pixelDataElement);
        throw error;
    }
}

// Joins the fragments of one frame into a single codec stream, ending at the span's length even if
// the fragments hold more.
std::vector<std::uint8_t> ImageFrames::encodedFrame(std::uint32_t index) const {
    checkIndex(index);
    if (spans.empty()) {
        fail(formatString("フレーム %u: Pixel Data はフラグメントに分かれていません", index));
    }
    const FrameSpan& span = spans[index];
    std::vector<std::uint8_t> bytes;
    // The length comes from the data and may be huge, so a failed allocation is turned into an
    // error naming the frame.
    try {
        bytes.resize(static_cast<std::size_t>(span.length));
    } catch (const std::exception&) {
        fail(formatString("フレーム %u: %llu バイトを置くメモリがありません", index,
                          static_cast<unsigned long long>(span.length)));
    }
    std::size_t filled = 0;
    // Stops once the buffer is full, so bytes beyond a length from the Extended Offset Table are
    // not read.
    for (std::size_t k = span.firstFragment; k < span.firstFragment + span.fragmentCount && filled < bytes.size(); ++k) {
        // Limits the read to the room left: a 102-byte fragment in a 101-byte span is read for 101
        // bytes.
        const std::size_t wanted =
            static_cast<std::size_t>(std::min<std::uint64_t>(pixelData->fragmentLength(k + 1), bytes.size() - filled));
        const std::size_t read = pixelData->readFragment(k + 1, bytes.data() + filled, 0, wanted);
        if (read != wanted) {
            fail(formatString("フレーム %u: フラグメント %zu が途中で終わっています(%zu / %zu バイト)", index, k,
                              read, wanted));
        }
        filled += read;
    }
    return bytes;
}

// Tells what the bytes from decodeFrame mean, which can differ from the stored attribute.
// ImageEncoder labels its output by this value, so it has to agree with what the codecs do.
std::string ImageFrames::decodedPhotometric() const {
    if (pixelEncoding == PixelEncoding::Jpeg) {
        return JpegCodec::decodedPhotometric(imageAttributes);
    }
    // JPEG 2000's colour transforms are undone in decoding.
    const std::string& photometric = imageAttributes.photometricInterpretation();
    // Other names pass through unchanged, as decoding does not convert those colours.
    if ((pixelEncoding == PixelEncoding::Jpeg2000 || pixelEncoding == PixelEncoding::Htj2k) &&
        (photometric == "YBR_RCT" || photometric == "YBR_ICT")) {
        return "RGB";
    }
    return photometric;
}

std::vector<std::uint8_t> ImageFrames::frame(std::uint32_t index, SampleLayout layout) const {
    // Checked before the buffer is allocated, so a wrong index costs no memory.
    checkIndex(index);
    std::vector<std::uint8_t> bytes;
    try {
        bytes.resize(static_cast<std::size_t>(frameSize()));
    } catch (const std::exception&) {
        fail(formatString("フレーム %u: %llu バイトを置くメモリがありません", index,
                          static_cast<unsigned long long>(frameSize())));
    }
    decodeFrame(index, bytes.data(), bytes.size(), layout);
    return bytes;
}

void ImageFrames::decodeFrame(std::uint32_t index, std::uint8_t* buffer, std::size_t size, SampleLayout layout) const {
    checkIndex(index);
    // A larger buffer is accepted, and the codecs are told its full size.
    if (buffer == nullptr || size < frameSize()) {
        fail(formatString("フレーム %u: バッファ %zu バイトはフレーム %llu バイトより小さいです", index, size,
                          static_cast<unsigned long long>(frameSize())));
    }
    // ImageAttributes sets Planar Configuration to 0 for one sample, so this makes the stored and
    // requested layouts equal and spares a needless reordering.
    if (imageAttributes.samplesPerPixel() == 1) {
        layout = SampleLayout::Interleaved;  // the same bytes either way
    }
    try {
        switch (pixelEncoding) {
        case PixelEncoding::Native:
            decodeNative(index, buffer, layout);
            return;
        case PixelEncoding::EncapsulatedUncompressed: {
            const std::vector<std::uint8_t> bytes = encodedFrame(index);
            // More bytes than needed are accepted because fragments have even length: a 3 x 3
            // image of 8 bits has 9 bytes in a 10-byte fragment, and the last byte is ignored.
            if (bytes.size() < frameSize()) {
                fail(formatString("フレーム %u: %zu バイトは %llu バイトのフレームに足りません", index, bytes.size(),
                                  static_cast<unsigned long long>(frameSize())));
            }
            const SampleLayout stored =
                imageAttributes.planarConfiguration() == 1 ? SampleLayout::Planar : SampleLayout::Interleaved;
            if (stored == layout || imageAttributes.samplesPerPixel() == 1) {
                std::memcpy(buffer, bytes.data(), static_cast<std::size_t>(frameSize()));
            } else {
                // The stored layout is the opposite of the one asked for at this point, so the
                // samples are reordered on the way into the buffer.
                relayout(bytes.data(), buffer, imageAttributes, stored);
            }
            return;
        }
        case PixelEncoding::Rle: {
            // The joined stream lives until the codec returns; the codec writes straight into the
            // caller's buffer. The codec cases below follow the same pattern.
            const std::vector<std::uint8_t> bytes = encodedFrame(index);
            RleCodec::decode(bytes.data(), bytes.size(), imageAttributes, buffer, size, layout);
            return;
        }
        case PixelEncoding::JpegLossless: {
            const std::vector<std::uint8_t> bytes = encodedFrame(index);
            JpegLosslessCodec::decode(bytes.data(), bytes.size(), imageAttributes, buffer, size, layout);
            return;
        }
        case PixelEncoding::Jpeg2000: {
            const std::vector<std::uint8_t> bytes = encodedFrame(index);
            Jpeg2000Codec::decode(bytes.data(), bytes.size(), imageAttributes, buffer, size, layout);
            return;
        }
        case PixelEncoding::Htj2k: {
            const std::vector<std::uint8_t> bytes = encodedFrame(index);
            Htj2kCodec::decode(bytes.data(), bytes.size(), imageAttributes, buffer, size, layout);
            return;
        }
        case PixelEncoding::JpegXl: {
            const std::vector<std::uint8_t> bytes = encodedFrame(index);
            JpegXlCodec::decode(bytes.data(), bytes.size(), imageAttributes, buffer, size, layout);
            return;
        }
        case PixelEncoding::Jpeg: {
            const std::vector<std::uint8_t> bytes = encodedFrame(index);
            JpegCodec::decode(bytes.data(), bytes.size(), imageAttributes, buffer, size, layout);
            return;
        }
        case PixelEncoding::JpegLs: {
            const std::vector<std::uint8_t> bytes = encodedFrame(index);
            JpegLsCodec::decode(bytes.data(), bytes.size(), imageAttributes, buffer, size, layout);
            return;
        }
        case PixelEncoding::DeflatedFrames: {
            const std::vector<std::uint8_t> bytes = encodedFrame(index);
            DeflateFrameCodec::decode(bytes.data(), bytes.size(), imageAttributes, buffer, size, layout);
            return;
        }
        // Leaves the switch for the error below, which is reached by no other case since the rest
        // return.
        case PixelEncoding::Unsupported:
            break;
        }
        fail(formatString("フレーム %u: この転送構文の画像はまだ展開できません", index));
    } catch (const Exception& error) {
        // Errors that already name this frame are rethrown as they are, keeping their tag. Others,
        // such as a codec's, are wrapped so that the message names the frame and the tag is that
        // of Pixel Data. Exceptions of other types pass through untouched.
        const std::string prefix = formatString("ImageFrames: フレーム %u", index);
        if (error.getMessage().compare(0, prefix.size(), prefix) == 0) {
            throw;
        }
        Exception named(formatString("ImageFrames: フレーム %u: %s", index, error.getMessage().c_str()));
        named.setTag(pixelGroup, pixelDataElement);
        throw named;
    }
}

void ImageFrames::decodeNative(std::uint32_t index, std::uint8_t* buffer, SampleLayout layout) const {
    const std::uint64_t length = pixelData->length();
    const ImageAttributes& a = imageAttributes;
    // Subsampled chroma takes fewer bytes than frameSize() counts, so the frame offsets computed
    // below would be wrong for it.
    if (a.photometricInterpretation() == "YBR_FULL_422" || a.photometricInterpretation() == "YBR_PARTIAL_422") {
        fail(formatString("フレーム %u: ネイティブの %s (間引かれた色差)はまだ展開できません", index,
                          a.photometricInterpretation().c_str()));
    }
    // OW holds 16-bit words, so in big-endian data samples of another size do not lie in plain
    // byte order.
    if (bigEndian && a.bitsAllocated() != 16 && a.bitsAllocated() != 1 && pixelData->vr() == VR::OW) {
        fail(formatString("フレーム %u: ビッグエンディアンの OW で Bits Allocated %u の画像はまだ展開できません", index,
                          a.bitsAllocated()));
    }
    if (a.bitsAllocated() == 1) {
        // Frames of a 1-bit image start at any bit: the frame's bits are
        // moved down to start at bit 0 of the first byte.
        const std::uint64_t bitCount = a.pixelCount();
        // For 10 x 10 pixels frame 1 starts at bit 100, which is byte 12 with a shift of 4, and
        // fills 13 output bytes.
        const std::uint64_t firstBit = bitCount * index;
        if ((firstBit + bitCount + 7) / 8 > length) {
            fail(formatString("フレーム %u: Pixel Data (%llu バイト)がフレームの終わりまで届きません", index,
                              static_cast<unsigned long long>(length)));
        }
        const std::uint64_t firstByte = firstBit / 8;
        const unsigned shift = static_cast<unsigned>(firstBit % 8);
        const std::size_t outBytes = static_cast<std::size_t>(frameSize());
        // One byte more than the output, because a shifted output byte takes bits from two input
        // bytes. It stays zero when Pixel Data ends before it.
        std::vector<std::uint8_t> in(outBytes + 1, 0);
        // The check above ensures that firstByte lies within the value, so the subtraction cannot
        // wrap.
        const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(in.size(), length - firstByte));
        if (pixelData->read(in.data(), firstByte, wanted) != wanted) {
            fail(formatString("フレーム %u: Pixel Data が途中で終わっています", index));
        }
        for (std::size_t i = 0; i < outBytes; ++i) {
            // The lowest bit is the first pixel, so the upper bits of one byte move down and the
            // lower bits of the next fill the top. With a shift of 4, A0 and 0B give BA.
            buffer[i] = shift == 0 ? in[i]
                                   : static_cast<std::uint8_t>((in[i] >> shift) | (in[i + 1] << (8 - shift)));
        }
        const unsigned tail = static_cast<unsigned>(bitCount % 8);
        // Clears the bits past the last pixel, which may belong to the next frame. For 100 pixels
        // the tail is 4 and the mask 0F.
        if (tail != 0) {
            buffer[outBytes - 1] &= static_cast<std::uint8_t>((1u << tail) - 1);
        }
        return;
    }
    const std::uint64_t size = frameSize();
    // Native frames follow one another without gaps: with 524288 bytes per frame, frame 3 starts
    // at byte 1572864.
    const std::uint64_t offset = size * index;
    if (offset + size > length) {
        fail(formatString("フレーム %u: Pixel Data (%llu バイト)がフレームの終わり(%llu バイト)まで届きません", index,
                          static_cast<unsigned long long>(length), static_cast<unsigned long long>(offset + size)));
    }
    const SampleLayout stored = a.planarConfiguration() == 1 ? SampleLayout::Planar : SampleLayout::Interleaved;
    // With equal layouts the bytes go directly into the caller's buffer, without a second copy in
    // memory.
    if (stored == layout) {
        if (pixelData->read(buffer, offset, static_cast<std::size_t>(size)) != size) {
            fail(formatString("フレーム %u: Pixel Data が途中で終わっています", index));
        }
        return;
    }
    // Reordering needs the whole stored frame beside the output, so it is read into a buffer of
    // its own first.
    std::vector<std::uint8_t> stage(static_cast<std::size_t>(size));
    if (pixelData->read(stage.data(), offset, stage.size()) != size) {
        fail(formatString("フレーム %u: Pixel Data が途中で終わっています", index));
    }
    relayout(stage.data(), buffer, a, stored);
}

}  // namespace kalep
