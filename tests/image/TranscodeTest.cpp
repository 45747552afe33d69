// transcode(): every lossless target decodes back to the source's samples
// (written and read again, and transcoded back to native), lossy targets stay
// within their bound and carry the lossy attributes, the thread count never
// changes the bytes, and impossible targets are refused naming the syntax.

#include "ImageFixtures.h"
#include "ScratchFile.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <cmath>
#include <cstdlib>
#include <string>

namespace {

using namespace kalep_image_test;

constexpr const char* explicitUid = "1.2.840.10008.1.2.1";
constexpr const char* implicitUid = "1.2.840.10008.1.2";

// Serialises data in the transfer syntax it already carries. The writer has to be told about
// implicit VR separately, so the flag is derived from the same UID to keep the two in step.
Bytes written(const kalep::DicomData& data) {
    kalep::FileWriter writer;
    const std::string uid = data.getTransferSyntaxUid();
    writer.setImplicitVR(uid == implicitUid ? 1 : 0);
    writer.setTransferSyntaxUid(uid.c_str());
    Bytes bytes;
    writer.write(&data, bytes);
    return bytes;
}

// Callers pass the temporary that written() returns, so the tests rely on the data set being
// usable after bytes is gone.
std::unique_ptr<kalep::DicomData> readBack(const Bytes& bytes) {
    auto back = std::make_unique<kalep::DicomData>();
    kalep::FileReader reader;
    reader.read(back.get(), bytes.data(), bytes.size(), "transcoded.dcm");
    return back;
}

// All frames, interleaved, one after the other.
Bytes decodedFrames(const kalep::DicomData& data) {
    // Frames are asked for in the default layout, by pixel, whatever layout the data set stores.
    // Results can therefore be compared across syntaxes and with samplePattern's output.
    const kalep::ImageFrames frames(data);
    Bytes all;
    for (std::uint32_t i = 0; i < frames.frameCount(); ++i) {
        const Bytes frame = frames.frame(i);
        all.insert(all.end(), frame.begin(), frame.end());
    }
    return all;
}

std::string text(const kalep::DicomData& data, std::uint16_t group, std::uint16_t element) {
    const kalep::ElementBase* found = data.search(group, element);
    // A missing element and an empty one both give "", so a test that expects "" accepts either.
    // Trailing spaces and NULs go too, because DICOM pads values to an even length.
    std::string value = found != nullptr ? found->getString() : std::string();
    while (!value.empty() && (value.back() == ' ' || value.back() == '\0')) value.pop_back();
    return value;
}

// The native image of shape, stored by plane when the shape says so.
std::unique_ptr<kalep::DicomData> nativeSource(const Shape& shape, const Bytes& interleaved) {
    // Planes are formed within a frame, not across the whole value, so the frames are split off,
    // converted one at a time and joined again.
    Bytes stored;
    for (std::uint32_t i = 0; i < shape.frames; ++i) {
        const Bytes frame = frameOf(interleaved, shape, i);
        const Bytes planes = shape.planar ? toPlanar(frame, shape) : frame;
        stored.insert(stored.end(), planes.begin(), planes.end());
    }
    return nativeImage(shape, stored);
}

struct Source {
    const char* what;
    Shape shape;
};

// The shapes cover 8 and 16 allocated bits, unused high bits (12 of 16), signed samples, colour by
// pixel and by plane, and several frames. Some frames have an odd byte count, such as 11 * 13 =
// 143 for grey8 and 7 * 9 * 3 = 189 for rgb, so a fragment's pad byte must not show up as a
// sample.
std::vector<Source> sources() {
    Shape grey8 = shapeOf(1, 8, 8, 0, 11, 13);
    grey8.frames = 3;
    Shape grey12 = shapeOf(1, 16, 12, 0, 9, 10);
    grey12.frames = 2;
    const Shape grey16 = shapeOf(1, 16, 16, 0, 8, 7);
    const Shape signed16 = shapeOf(1, 16, 16, 1, 6, 9);
    Shape signed12 = shapeOf(1, 16, 12, 1, 7, 5);
    signed12.frames = 2;
    Shape rgb = shapeOf(3, 8, 8, 0, 7, 9);
    rgb.frames = 2;
    Shape rgbPlanar = rgb;
    rgbPlanar.planar = 1;
    return {{"grey 8-bit, 3 frames", grey8}, {"grey 12 of 16 bits, 2 frames", grey12}, {"grey 16-bit", grey16},
            {"signed 16-bit", signed16},     {"signed 12 of 16 bits", signed12},        {"RGB 8-bit", rgb},
            {"RGB 8-bit by plane", rgbPlanar}};
}

// Runs each source through each target twice over: native to target, written, read and decoded,
// then from that file back to Explicit VR Little Endian and decoded again. The second leg takes
// its input from the file that was read, not from the data set in memory, so it also depends on
// what the writer stored.
TEST(TranscodeTest, LosslessTargetsGiveBackTheSourceSamples) {
    // (target, whether the target codec takes the source) for every source.
    const char* const targets[] = {implicitUid,
                                   "1.2.840.10008.1.2.1.98",
                                   kalep::rleLosslessUid,
                                   kalep::jpegLosslessUid,
                                   kalep::jpegLosslessSV1Uid,
                                   kalep::jpegLsLosslessUid,
                                   kalep::jpeg2000LosslessUid,
                                   kalep::jpegXlLosslessUid,
                                   kalep::deflatedImageFramesUid};
    for (const Source& source : sources()) {
        const Bytes interleaved = samplePattern(source.shape, 7);
        const auto native = nativeSource(source.shape, interleaved);
        for (const char* target : targets) {
            SCOPED_TRACE(testing::Message() << source.what << " to " << target);
            const auto transcoded = kalep::transcode(*native, target);
            EXPECT_EQ(transcoded->getTransferSyntaxUid(), target);
            const auto back = readBack(written(*transcoded));
            EXPECT_EQ(back->getTransferSyntaxUid(), target);
            // The expected bytes are by pixel even for the source stored by plane, since
            // decodedFrames evens out the layout.
            EXPECT_EQ(decodedFrames(*back), interleaved);
            const kalep::ElementBase* pixelData = back->search(0x7FE0, 0x0010);
            ASSERT_NE(pixelData, nullptr);
            const kalep::TransferSyntax* syntax = kalep::TransferSyntax::find(target);
            if (syntax->isEncapsulated()) {
                // A Basic Offset Table of one offset a frame, one fragment a frame.
                EXPECT_EQ(pixelData->getSequenceCount(), static_cast<int>(source.shape.frames) + 1);
                // For the source with 3 frames the value holds 4 items: item 0 is the table of 3
                // offsets of 4 bytes, 12 in all, and items 1 to 3 are the frames.
                EXPECT_EQ(pixelData->getSequence(0)->valueLength(), 4u * source.shape.frames);
                // Lossy Image Compression must not be set by a lossless encoding.
                EXPECT_EQ(text(*back, 0x0028, 0x2110), "");
            }
            // And back to native from the encoded file: the source's samples
            // by pixel, Planar Configuration 0, the source's photometric.
            const auto again = kalep::transcode(*back, explicitUid);
            const auto nativeBack = readBack(written(*again));
            const kalep::ImageFrames frames(*nativeBack);
            EXPECT_FALSE(frames.isEncapsulated());
            EXPECT_EQ(frames.attributes().photometricInterpretation(), source.shape.photometricName());
            // Going to implicit VR and on to explicit stays native throughout, so an image stored
            // by plane may keep Planar Configuration 1 there. With one sample per pixel the
            // attribute has no meaning and is not checked.
            if (source.shape.samples > 1 && std::string(target) != implicitUid) {
                EXPECT_EQ(frames.attributes().planarConfiguration(), 0u);
            }
            EXPECT_EQ(decodedFrames(*nativeBack), interleaved);
        }
    }
}

// Covers the paths that do not start from or end in native data: RLE to JPEG-LS means decoding one
// codec and encoding with another, frame by frame.
TEST(TranscodeTest, EncapsulatedToEncapsulatedAndTheSameSyntax) {
    Shape shape = shapeOf(1, 16, 12, 0, 12, 10);
    shape.frames = 4;
    const Bytes interleaved = samplePattern(shape, 3);
    const auto rle = kalep::transcode(*nativeImage(shape, interleaved), kalep::rleLosslessUid);
    const auto jpegLs = kalep::transcode(*readBack(written(*rle)), kalep::jpegLsLosslessUid);
    EXPECT_EQ(decodedFrames(*readBack(written(*jpegLs))), interleaved);
    // The same syntax again: the fragments as they are, not re-encoded.
    const auto same = kalep::transcode(*jpegLs, kalep::jpegLsLosslessUid);
    // Comparing the complete files covers the offset table and the other elements as well as the
    // fragments.
    EXPECT_EQ(written(*same), written(*jpegLs));
    // Native to native keeps the values; the writer encodes them.
    const auto native = nativeImage(shape, interleaved);
    const auto implicit = kalep::transcode(*native, implicitUid);
    EXPECT_EQ(implicit->getTransferSyntaxUid(), implicitUid);
    EXPECT_EQ(decodedFrames(*readBack(written(*implicit))), interleaved);
}

TEST(TranscodeTest, OneBitFramesThatStartWithinAByte) {
    // 3 x 3 pixels: frame 1 starts at bit 9 of the native value.
    Shape shape = shapeOf(1, 1, 1, 0, 3, 3);
    shape.frames = 3;
    // A frame has 9 bits, so frame 0 takes bits 0 to 8, frame 1 bits 9 to 17 and frame 2 bits 18
    // to 26, counted from the low bit of the first byte. Two of the three frames thus begin in the
    // middle of a byte.
    const Bytes packed = {0x5B, 0xE1, 0x3C, 0xA7};  // 27 bits, 5 unused
    const auto native = nativeImage(shape, packed);
    const auto deflated = kalep::transcode(*native, kalep::deflatedImageFramesUid);
    const auto back = kalep::transcode(*readBack(written(*deflated)), explicitUid);
    const kalep::ElementBase* pixelData = back->search(0x7FE0, 0x0010);
    ASSERT_NE(pixelData, nullptr);
    Bytes bytes(pixelData->valueLength());
    pixelData->readValue(bytes.data(), 0, bytes.size());
    // The first three bytes return unchanged, which shows that the frames were joined again at
    // bits 9 and 18. Of 0xA7, binary 10100111, just the low three bits belong to frame 2; the five
    // unused bits come back as 0, leaving 0x07.
    EXPECT_EQ(bytes, (Bytes{0x5B, 0xE1, 0x3C, 0x07}));
}

// The largest absolute difference between little-endian samples.
long largestDifference(const Bytes& a, const Bytes& b, const Shape& shape) {
    // Works for samples of 8 or 16 allocated bits, read as unsigned. The loop stops at the end of
    // the shorter buffer, so a caller has to compare the lengths itself first.
    const std::size_t size = shape.bitsAllocated / 8;
    long worst = 0;
    for (std::size_t i = 0; i + size <= a.size() && i + size <= b.size(); i += size) {
        long x = a[i];
        long y = b[i];
        if (size == 2) {
            x |= long(a[i + 1]) << 8;
            y |= long(b[i + 1]) << 8;
        }
        worst = std::max(worst, std::labs(x - y));
    }
    return worst;
}

double psnr(const Bytes& a, const Bytes& b, const Shape& shape) {
    // Peak signal-to-noise ratio in dB: ten times the logarithm of the squared peak over the mean
    // squared error. With 8 bits stored the peak is 255, so a mean squared error of 1 gives 10 *
    // log10(65025), about 48.1 dB. The loop runs over a, so b must be at least as long.
    const std::size_t size = shape.bitsAllocated / 8;
    double squares = 0;
    std::size_t count = 0;
    for (std::size_t i = 0; i + size <= a.size(); i += size, ++count) {
        double x = a[i];
        double y = b[i];
        if (size == 2) {
            x += 256.0 * a[i + 1];
            y += 256.0 * b[i + 1];
        }
        squares += (x - y) * (x - y);
    }
    const double top = std::ldexp(1.0, shape.bitsStored) - 1;
    // Equal images would divide by zero; 99 stands in for infinity and lies above the bounds used
    // here.
    return squares == 0 ? 99.0 : 10.0 * std::log10(top * top * count / squares);
}

TEST(TranscodeTest, LossyTargetsStayWithinTheirBoundAndSayHowTheyLost) {
    // Smooth 64 x 64 images, which lossy codecs keep well: JPEG-LS within its
    // bound, JPEG 2000 at ratio 8 at least 50 dB PSNR, JPEG baseline at
    // quality 90 at least 40 dB (colour, through 4:2:2) and 45 dB (grey).
    Shape grey = shapeOf(1, 8, 8, 0, 64, 64);
    grey.frames = 2;
    Shape rgb = shapeOf(3, 8, 8, 0, 64, 64);
    Bytes smoothGrey;
    Bytes smoothRgb;
    for (std::uint32_t f = 0; f < 2; ++f) {
        for (int y = 0; y < 64; ++y) {
            for (int x = 0; x < 64; ++x) {
                // The largest value is 126 + 63 + 9 = 198, so the ramp does not wrap at 256. A
                // wrap would put a sharp edge into the image and spoil the bounds below.
                smoothGrey.push_back(static_cast<std::uint8_t>(x * 2 + y + f * 9));
                if (f == 0) {
                    // The largest value is 63 + 126 + 60 = 249, again without a wrap. Colour
                    // pixels are added in the first pass alone because the RGB image has one
                    // frame.
                    for (int s = 0; s < 3; ++s) smoothRgb.push_back(static_cast<std::uint8_t>(x + y * 2 + s * 30));
                }
            }
        }
    }
    // shape and pixels point at the locals above, which outlive the array. largest decides which
    // measure applies: 0 or more checks the sample difference, -1 checks psnrAtLeast.
    struct Case {
        const char* what;
        const Shape* shape;
        const Bytes* pixels;
        const char* target;
        kalep::TranscodeOptions options;
        const char* method;
        const char* photometric;  // as written
        long largest;             // largest sample difference allowed (-1: PSNR bound only)
        double psnrAtLeast;
    };
    kalep::TranscodeOptions near3;
    // NEAR is the largest error JPEG-LS may make per sample, hence the matching bound of 3 in the
    // first case.
    near3.jpegLsNear = 3;
    kalep::TranscodeOptions ratio8;
    ratio8.compressionRatio = 8.0;
    const kalep::TranscodeOptions defaults;
    const Case cases[] = {
        {"JPEG-LS near 3", &grey, &smoothGrey, kalep::jpegLsNearLosslessUid, near3, "ISO_14495_1", "MONOCHROME2", 3, 0},
        {"JPEG 2000 ratio 8", &grey, &smoothGrey, kalep::jpeg2000Uid, ratio8, "ISO_15444_1", "MONOCHROME2", -1, 50},
        {"JPEG 2000 ratio 8, RGB", &rgb, &smoothRgb, kalep::jpeg2000Uid, ratio8, "ISO_15444_1", "YBR_ICT", -1, 50},
        {"JPEG baseline, RGB", &rgb, &smoothRgb, kalep::jpegBaselineUid, defaults, "ISO_10918_1", "YBR_FULL_422", -1,
         40},
        {"JPEG baseline, grey", &grey, &smoothGrey, kalep::jpegBaselineUid, defaults, "ISO_10918_1", "MONOCHROME2", -1,
         45},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto source = nativeImage(*c.shape, *c.pixels);
        // An earlier lossy compression: its ratio and method stay first.
        putText(*source, 0x0028, 0x2110, "01");
        putText(*source, 0x0028, 0x2112, "6.5");
        putText(*source, 0x0028, 0x2114, "ISO_10918_1");
        const auto lossy = readBack(written(*kalep::transcode(*source, c.target, c.options)));
        EXPECT_EQ(text(*lossy, 0x0028, 0x2110), "01");
        const std::string ratios = text(*lossy, 0x0028, 0x2112);
        // A backslash separates the values of a DICOM element. The old ratio and its separator are
        // four characters, so the new ratio starts at offset 4; ASSERT stops here when the prefix
        // is absent, before that offset is used.
        ASSERT_EQ(ratios.compare(0, 4, "6.5\\"), 0) << ratios;
        // A ratio above 1 means that the encoded frames are smaller than the native ones.
        EXPECT_GT(std::atof(ratios.c_str() + 4), 1.0) << ratios;
        EXPECT_EQ(text(*lossy, 0x0028, 0x2114), std::string("ISO_10918_1\\") + c.method);
        EXPECT_EQ(text(*lossy, 0x0028, 0x0004), c.photometric);
        const Bytes decoded = decodedFrames(*lossy);
        // Both measures need buffers of equal length: largestDifference would overlook missing
        // samples, and psnr would read past the end of a shorter second buffer.
        ASSERT_EQ(decoded.size(), c.pixels->size());
        if (c.largest >= 0) {
            EXPECT_LE(largestDifference(decoded, *c.pixels, *c.shape), c.largest);
        } else {
            EXPECT_GE(psnr(decoded, *c.pixels, *c.shape), c.psnrAtLeast);
        }
        // Decoded to native: RGB again, by pixel; the lossy marks stay.
        const auto native = readBack(written(*kalep::transcode(*lossy, explicitUid)));
        EXPECT_EQ(text(*native, 0x0028, 0x0004), c.shape->photometricName());
        EXPECT_EQ(text(*native, 0x0028, 0x2110), "01");
        // Compared with the lossy decode, not with the original pixels: the loss has already
        // happened, and going to native must not add more.
        EXPECT_EQ(decodedFrames(*native), decoded);
    }
    // A first lossy compression starts the lists.
    const auto first = kalep::transcode(*nativeImage(grey, smoothGrey), kalep::jpegLsNearLosslessUid, near3);
    EXPECT_EQ(text(*first, 0x0028, 0x2114), "ISO_14495_1");
    // Without a backslash there is a single value, so no empty entry was put before the first
    // ratio.
    EXPECT_EQ(text(*first, 0x0028, 0x2112).find('\\'), std::string::npos);
}

// The source is RLE, so the work per frame includes decoding as well as encoding, and frames
// finished out of order would show as different bytes. The explicit VR target covers the path that
// decodes without encoding again.
TEST(TranscodeTest, ThreadCountNeverChangesTheBytes) {
    Shape shape = shapeOf(1, 16, 16, 0, 24, 20);
    shape.frames = 9;
    const Bytes pixels = samplePattern(shape, 11);
    const auto native = nativeImage(shape, pixels);
    const auto rle = readBack(written(*kalep::transcode(*native, kalep::rleLosslessUid)));
    for (const char* target : {kalep::jpegLsLosslessUid, kalep::jpeg2000Uid, kalep::deflatedImageFramesUid,
                               kalep::htj2kLosslessUid, kalep::jpegXlLosslessUid, kalep::jpegLosslessSV1Uid,
                               explicitUid}) {
        SCOPED_TRACE(target);
        kalep::TranscodeOptions one;
        // The output under default options is the reference for the other thread counts.
        const Bytes single = written(*kalep::transcode(*rle, target, one));
        // 64 is far more than the 9 frames, so there can be workers with nothing to do.
        for (unsigned threads : {2u, 4u, 0u, 64u}) {
            kalep::TranscodeOptions many;
            many.threads = threads;
            EXPECT_EQ(written(*kalep::transcode(*rle, target, many)), single) << threads << " threads";
        }
    }
    // From a file read on demand: the workers read their fragments from the
    // file at once.
    kalep_test::ScratchFile file(written(*rle), ".dcm");
    // The scratch file is declared before onDemand and reader, so it is destroyed after them and
    // is still there while fragments are fetched from it.
    kalep::OnDemandDicomData onDemand;
    kalep::OnDemandFileReader reader;
    reader.open(onDemand, file.c_str());
    kalep::TranscodeOptions eight;
    eight.threads = 8;
    EXPECT_EQ(written(*kalep::transcode(onDemand, kalep::jpegLsLosslessUid, eight)),
              written(*kalep::transcode(*rle, kalep::jpegLsLosslessUid)));
    // Checked against the original pixels rather than another transcode, so an error common to
    // both runs would still be seen.
    EXPECT_EQ(decodedFrames(*kalep::transcode(onDemand, explicitUid, eight)), pixels);
}

// Raw deflate (no zlib header) of bytes, as another writer would make it.
Bytes rawDeflate(const Bytes& bytes) {
    z_stream stream{};
    // Negative window bits select raw deflate: a 32 KB window (2 to the 15th) with no zlib header
    // and no checksum. EXPECT is used because gtest's ASSERT macros cannot return from a function
    // that has a result.
    EXPECT_EQ(deflateInit2(&stream, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
    // deflateBound gives room for the worst case, which lets a single deflate call with Z_FINISH
    // reach the end of the stream.
    Bytes out(deflateBound(&stream, bytes.size()));
    stream.next_in = const_cast<Bytef*>(bytes.data());
    stream.avail_in = static_cast<uInt>(bytes.size());
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
    // avail_out is the space left over, so the difference is the compressed length.
    out.resize(out.size() - stream.avail_out);
    deflateEnd(&stream);
    return out;
}

TEST(TranscodeTest, DeflatedFramesAreRawDeflateOfTheNativeFrame) {
    // Another writer's frames (by plane, as Planar Configuration 1 says)
    // decode to the samples, in both layouts.
    Shape shape = shapeOf(3, 16, 16, 0, 5, 6);
    shape.planar = 1;
    shape.frames = 2;
    const Bytes interleaved = samplePattern(shape, 4);
    std::vector<Bytes> fragments;
    for (std::uint32_t i = 0; i < shape.frames; ++i) {
        // The frames are compressed by plane to agree with planar = 1; otherwise the decoder would
        // shuffle the samples when it goes by the attribute.
        fragments.push_back(rawDeflate(toPlanar(frameOf(interleaved, shape, i), shape)));
    }
    const auto data = encapsulatedImage(shape, fragments, Bytes(), kalep::deflatedImageFramesUid);
    const kalep::ImageFrames frames(*data);
    EXPECT_EQ(frames.encoding(), kalep::PixelEncoding::DeflatedFrames);
    for (std::uint32_t i = 0; i < shape.frames; ++i) {
        EXPECT_EQ(frames.frame(i), frameOf(interleaved, shape, i));
        EXPECT_EQ(frames.frame(i, kalep::SampleLayout::Planar), toPlanar(frameOf(interleaved, shape, i), shape));
    }
    // kalep's own fragments inflate, with plain zlib, to the native frame
    // by pixel (Planar Configuration 0 after transcoding).
    const auto own = kalep::transcode(*kalep::transcode(*data, explicitUid), kalep::deflatedImageFramesUid);
    // The image went through native first because a transcode to its own syntax would have kept
    // the foreign fragments, by plane, as they were.
    EXPECT_EQ(text(*own, 0x0028, 0x0006), "0");
    const kalep::ElementBase* pixelData = own->search(0x7FE0, 0x0010);
    ASSERT_NE(pixelData, nullptr);
    ASSERT_EQ(pixelData->getSequenceCount(), 3);
    const Bytes first = [&] {
        // Item 0 is the offset table, so item 1 is the first frame; with two frames that makes the
        // three items asserted above.
        const kalep::SequenceBase& fragment = *pixelData->getSequence(1);
        Bytes bytes(fragment.valueLength());
        fragment.readValue(bytes.data(), 0, bytes.size());
        return bytes;
    }();
    // A frame is 5 * 6 * 3 * 2 = 180 bytes. The 16 spare bytes let a stream that is too long show
    // up as a wrong size.
    Bytes inflated(shape.frameSize() + 16);
    z_stream stream{};
    ASSERT_EQ(inflateInit2(&stream, -15), Z_OK);
    stream.next_in = const_cast<Bytef*>(first.data());
    stream.avail_in = static_cast<uInt>(first.size());
    stream.next_out = inflated.data();
    stream.avail_out = static_cast<uInt>(inflated.size());
    // Z_STREAM_END proves that the final block was reached. A pad byte after it would stay unread
    // in avail_in.
    EXPECT_EQ(inflate(&stream, Z_FINISH), Z_STREAM_END);
    inflated.resize(inflated.size() - stream.avail_out);
    inflateEnd(&stream);
    EXPECT_EQ(inflated, frameOf(interleaved, shape, 0));
}

// Wraps one broken fragment at a time in a one-frame image and checks that decoding it throws a
// message with both the frame number and the cause.
TEST(TranscodeTest, DamagedDeflatedFramesAreErrorsNamingTheFrame) {
    const Shape shape = shapeOf(1, 8, 8, 0, 32, 32);
    const Bytes frame = samplePattern(shape, 2);
    Bytes longer = frame;
    longer.push_back(7);
    const Bytes good = rawDeflate(frame);
    struct Case {
        const char* what;
        Bytes fragment;
        const char* needle;
    };
    // The frame is 32 * 32 = 1024 bytes, so the two length cases inflate cleanly to 1025 and 1023.
    // Four 0xFF bytes fail at once: the block type bits are 11, which deflate reserves. An empty
    // fragment counts as cut short because it has no final block.
    const Case cases[] = {
        {"not deflate", Bytes{0xFF, 0xFF, 0xFF, 0xFF}, "壊れています"},
        {"cut short", Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(good.size() / 2)), "途中で終わっています"},
        {"one byte more than the frame", rawDeflate(longer), "より長く"},
        {"one byte less than the frame", rawDeflate(Bytes(frame.begin(), frame.end() - 1)), "足りません"},
        {"empty", Bytes(), "途中で終わっています"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto data = encapsulatedImage(shape, {c.fragment}, Bytes(), kalep::deflatedImageFramesUid);
        const kalep::ImageFrames frames(*data);
        try {
            frames.frame(0);
            ADD_FAILURE() << "decoded";
        } catch (const kalep::Exception& error) {
            const std::string message = error.getMessage();
            EXPECT_NE(message.find("フレーム 0"), std::string::npos) << message;
            EXPECT_NE(message.find(c.needle), std::string::npos) << message;
        }
    }
    // A stream that claims far more than the frame never inflates past it.
    const Bytes huge(1 << 20, 0);
    // The stream expands to 1 MiB, 1024 times the frame, from a small fragment.
    const auto bomb = encapsulatedImage(shape, {rawDeflate(huge)}, Bytes(), kalep::deflatedImageFramesUid);
    EXPECT_THROW(kalep::ImageFrames(*bomb).frame(0), kalep::Exception);
}

// The message of what transcode throws, or "" when it does not.
std::string refusal(const kalep::DicomData& source, const char* target, unsigned threads = 1) {
    // Catches kalep::Exception alone; another exception type would escape and fail the test.
    // Callers take an empty result to mean that the transcode was accepted.
    kalep::TranscodeOptions options;
    options.threads = threads;
    try {
        kalep::transcode(source, target, options);
    } catch (const kalep::Exception& error) {
        return error.getMessage();
    }
    return "";
}

TEST(TranscodeTest, ImpossibleTargetsAreRefusedNamingTheSyntax) {
    const Shape grey16 = shapeOf(1, 16, 16, 0, 4, 4);
    const auto native16 = nativeImage(grey16, samplePattern(grey16));
    const Shape grey8 = shapeOf(1, 8, 8, 0, 4, 4);
    const auto native8 = nativeImage(grey8, samplePattern(grey8));
    // The 16 bytes are no real video data; the refusal is expected from the syntax UID.
    const auto unknownCodec =
        encapsulatedImage(grey8, {Bytes(16, 1)}, Bytes(), "1.2.840.10008.1.2.4.100");  // MPEG-2: not decoded
    struct Case {
        const char* what;
        const kalep::DicomData* source;
        const char* target;
        std::vector<const char*> needles;
    };
    // Each needle of a case must occur in the message. For the codec that is not decoded, the UID
    // looked for is that of the target, not of the source, together with the frame that failed.
    const Case cases[] = {
        {"an unknown UID", native8.get(), "1.2.3.4", {"1.2.3.4", "知りません"}},
        {"JPEG baseline of 16-bit data", native16.get(), kalep::jpegBaselineUid,
         {"1.2.840.10008.1.2.4.50", "JPEG Baseline", "Bits Allocated 16"}},
        {"a syntax without encoder", native8.get(), kalep::jpegExtendedUid, {"1.2.840.10008.1.2.4.51", "符号化できません"}},
        {"JPEG XL lossy", native8.get(), kalep::jpegXlUid, {"1.2.840.10008.1.2.4.112"}},
        {"a codec that is not decoded, to native", unknownCodec.get(), explicitUid,
         {"1.2.840.10008.1.2.1", "フレーム 0", "展開できません"}},
        {"a codec that is not decoded, to RLE", unknownCodec.get(), kalep::rleLosslessUid,
         {"1.2.840.10008.1.2.5", "フレーム 0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string message = refusal(*c.source, c.target);
        // An empty message means no refusal, and the searches below would then say little about
        // the cause.
        ASSERT_FALSE(message.empty());
        for (const char* needle : c.needles) {
            EXPECT_NE(message.find(needle), std::string::npos) << message;
        }
    }
}

TEST(TranscodeTest, ParallelFailureNamesTheFirstBadFrame) {
    // Frames 2 and 5 of 8 are damaged: every thread count names frame 2.
    Shape shape = shapeOf(1, 8, 8, 0, 6, 6);
    shape.frames = 8;
    const Bytes pixels = samplePattern(shape, 9);
    std::vector<Bytes> fragments;
    for (std::uint32_t i = 0; i < shape.frames; ++i) {
        // The damaged bytes start a final stored block: 0x01 sets the final bit with type 0, 2 and
        // 3 form the length, and the input ends within the length's complement.
        fragments.push_back(i == 2 || i == 5 ? Bytes{1, 2, 3, 4} : rawDeflate(frameOf(pixels, shape, i)));
    }
    const auto data = encapsulatedImage(shape, fragments, Bytes(), kalep::deflatedImageFramesUid);
    // With one thread frame 2 fails first anyway. With 3 or 8, frame 5 may fail earlier in time,
    // so the error reported must be chosen by frame number, not by which worker stopped first.
    for (unsigned threads : {1u, 3u, 8u}) {
        for (const char* target : {explicitUid, kalep::rleLosslessUid}) {
            const std::string message = refusal(*data, target, threads);
            EXPECT_NE(message.find("フレーム 2"), std::string::npos) << threads << " threads: " << message;
            // The later failure must not be mentioned either, so the message is the same however
            // the threads are scheduled.
            EXPECT_EQ(message.find("フレーム 5"), std::string::npos) << threads << " threads: " << message;
        }
    }
}

// Without pixel data there is nothing to encode, so even codec targets must work on a data set
// that lacks rows, columns and the other image attributes.
TEST(TranscodeTest, DataSetWithoutPixelDataOnlyChangesItsSyntax) {
    kalep::DicomData data;
    data.setTransferSyntaxUid(explicitUid);
    putText(data, 0x0010, 0x0010, "Doe^Jane");
    for (const char* target : {implicitUid, kalep::jpegLsLosslessUid, kalep::deflatedImageFramesUid}) {
        const auto result = kalep::transcode(data, target);
        EXPECT_EQ(result->getTransferSyntaxUid(), target);
        EXPECT_EQ(text(*result, 0x0010, 0x0010), "Doe^Jane");
        // The result must not gain an empty Pixel Data element from an encapsulated target.
        EXPECT_EQ(result->search(0x7FE0, 0x0010), nullptr);
    }
}

}  // namespace
