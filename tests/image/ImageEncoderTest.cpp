// ImageEncoder: native and compressed sources encoded to RLE and lossless
// JPEG, written and read back, give the source's samples frame by frame,
// with the Basic Offset Table, Planar Configuration and transfer syntax
// the codec needs.

#include "ImageFixtures.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

using namespace kalep_image_test;

// Passes a data set through the file format in memory, so that the tests judge what a reader of
// the file would get and not just the encoder's own objects. The writer is given the data set's
// transfer syntax and explicit VR, which DICOM requires for compressed pixel data.
std::unique_ptr<kalep::DicomData> writtenAndReadBack(const kalep::DicomData& data) {
    kalep::FileWriter writer;
    writer.setImplicitVR(0);
    writer.setTransferSyntaxUid(data.getTransferSyntaxUid().c_str());
    std::vector<std::uint8_t> bytes;
    writer.write(&data, bytes);
    auto back = std::make_unique<kalep::DicomData>();
    kalep::FileReader reader;
    reader.read(back.get(), bytes.data(), bytes.size(), "encoded.dcm");
    return back;
}

// Takes three images through four lossless targets, then from each result on to a second codec.
// The reference is always the interleaved pattern, because frame() returns interleaved samples
// even where the image is stored by plane.
TEST(ImageEncoderTest, EncodedImagesReadBackToTheSourceSamples) {
    struct Case {
        const char* what;
        Shape shape;
    };
    // A frame is 9 x 13 x 3 = 351 bytes, so the second one starts at an odd offset in the native
    // pixel data.
    Shape rgb;
    rgb.rows = 9;
    rgb.columns = 13;
    rgb.samples = 3;
    rgb.planar = 1;
    rgb.frames = 2;
    Shape mono16;
    mono16.rows = 7;
    mono16.columns = 20;
    mono16.bitsAllocated = 16;
    mono16.bitsStored = 16;
    mono16.pixelRepresentation = 1;
    mono16.frames = 3;
    // Keeps the size, the 16 bits allocated and the three frames of mono16; only the depth and the
    // sign differ.
    Shape mono12 = mono16;
    mono12.bitsStored = 12;
    mono12.pixelRepresentation = 0;
    const Case cases[] = {{"RGB 8-bit stored by plane", rgb}, {"signed 16-bit", mono16}, {"12 of 16 bits", mono12}};
    for (const Case& c : cases) {
        for (const char* target : {kalep::rleLosslessUid, kalep::jpegLosslessSV1Uid, kalep::jpegLosslessUid,
                                   kalep::jpegLsLosslessUid}) {
            SCOPED_TRACE(testing::Message() << c.what << " to " << target);
            const Bytes interleaved = samplePattern(c.shape, 5);
            Bytes stored;
            for (std::uint32_t i = 0; i < c.shape.frames; ++i) {
                const Bytes frame = frameOf(interleaved, c.shape, i);
                // Planes are laid out within each frame, so the conversion goes frame by frame.
                // Converting the whole buffer at once would put the red samples of both frames
                // ahead of any green.
                const Bytes planes = c.shape.planar ? toPlanar(frame, c.shape) : frame;
                stored.insert(stored.end(), planes.begin(), planes.end());
            }
            auto source = nativeImage(c.shape, stored);
            auto encoded = kalep::ImageEncoder::encode(*source, target);
            EXPECT_EQ(encoded->getTransferSyntaxUid(), target);
            auto back = writtenAndReadBack(*encoded);
            const kalep::ImageFrames frames(*back);
            // RLE keeps the source's Planar Configuration, JPEG interleaves.
            EXPECT_EQ(frames.attributes().planarConfiguration(),
                      std::string(target) == kalep::rleLosslessUid ? c.shape.planar : 0u);
            // One fragment a frame, after a Basic Offset Table of one offset each.
            const kalep::ElementBase* pixelData = back->search(0x7FE0, 0x0010);
            ASSERT_NE(pixelData, nullptr);
            // The first item is the offset table, hence one more than the frames: 3 items for the
            // RGB image, 4 for the others.
            EXPECT_EQ(pixelData->getSequenceCount(), static_cast<int>(c.shape.frames) + 1);
            // Offsets are 32-bit, so two frames need a table of 8 bytes and three need 12.
            EXPECT_EQ(pixelData->getSequence(0)->valueLength(), 4u * c.shape.frames);
            for (std::uint32_t i = 0; i < c.shape.frames; ++i) {
                EXPECT_EQ(frames.frame(i), frameOf(interleaved, c.shape, i)) << "frame " << i;
            }
            // And once more, from the compressed image to the other codec.
            const char* other = std::string(target) == kalep::rleLosslessUid ? kalep::jpegLosslessSV1Uid
                                                                              : kalep::rleLosslessUid;
            // The source is now the compressed image, so the encoder has to decode it first. The
            // result is read directly, without going through a file.
            const auto transcoded = kalep::ImageEncoder::encode(*back, other);
            const kalep::ImageFrames again(*transcoded);
            EXPECT_EQ(again.frame(c.shape.frames - 1), frameOf(interleaved, c.shape, c.shape.frames - 1));
        }
    }
}

// Returns the text of an element in group 0028. A missing element gives "(none)", which keeps it
// apart from an empty one. DICOM pads text to an even length, so "ISO_10918_1", 11 characters
// long, may come back with a space that has to go before comparing.
std::string textOf(const kalep::DicomData& data, std::uint16_t element) {
    const kalep::ElementBase* found = data.search(0x0028, element);
    if (found == nullptr) return "(none)";
    std::string text = found->getString();
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

// Follows one smooth image through a lossy encode, then a lossless and a second lossy encode of
// that result, checking the lossy marks (0028,2110), the ratios (0028,2112) and the methods
// (0028,2114) at each stage.
TEST(ImageEncoderTest, LossyEncodesSayHowTheyWereMadeAndStayClose) {
    Shape rgb;
    rgb.rows = 32;
    rgb.columns = 48;
    rgb.samples = 3;
    rgb.frames = 2;
    Bytes smooth;
    for (std::uint32_t f = 0; f < rgb.frames; ++f) {
        for (int y = 0; y < rgb.rows; ++y) {
            for (int x = 0; x < rgb.columns; ++x) {
                // The largest value is 30 + 2 x 47 + 3 x 31 + 9 = 226, so nothing wraps past 255.
                // A wrap would make a hard edge, which JPEG keeps badly and which could break the
                // bound of 12 below.
                for (int s = 0; s < 3; ++s) smooth.push_back(static_cast<std::uint8_t>(30 + 2 * x + (s + 1) * y + 9 * f));
            }
        }
    }
    auto source = nativeImage(rgb, smooth);
    kalep::ImageEncoder::Options options;
    options.jpegQuality = 95;
    auto baseline = writtenAndReadBack(*kalep::ImageEncoder::encode(*source, kalep::jpegBaselineUid, options));
    EXPECT_EQ(baseline->getTransferSyntaxUid(), kalep::jpegBaselineUid);
    EXPECT_EQ(textOf(*baseline, 0x0004), "YBR_FULL_422");
    EXPECT_EQ(textOf(*baseline, 0x2110), "01");
    EXPECT_EQ(textOf(*baseline, 0x2114), "ISO_10918_1");
    // A missing ratio would arrive here as "(none)", on which stod throws and so fails the test.
    const double ratio = std::stod(textOf(*baseline, 0x2112));
    EXPECT_GT(ratio, 2.0);
    const kalep::ImageFrames frames(*baseline);
    EXPECT_EQ(frames.decodedPhotometric(), "RGB");
    for (std::uint32_t i = 0; i < rgb.frames; ++i) {
        const Bytes got = frames.frame(i);
        const Bytes want = frameOf(smooth, rgb, i);
        int worst = 0;
        for (std::size_t k = 0; k < got.size(); ++k) worst = std::max(worst, std::abs(int(got[k]) - int(want[k])));
        EXPECT_LE(worst, 12) << "frame " << i;
    }

    // Decoded RGB re-encoded: lossless keeps RGB and the earlier marks; a
    // second lossy step adds its ratio and method after the first.
    auto rle = kalep::ImageEncoder::encode(*baseline, kalep::rleLosslessUid);
    EXPECT_EQ(textOf(*rle, 0x0004), "RGB");
    EXPECT_EQ(textOf(*rle, 0x2114), "ISO_10918_1");
    // Compared with the decoded baseline frame, not with the smooth source: lossless coding can
    // only preserve what the first lossy step left.
    EXPECT_EQ(kalep::ImageFrames(*rle).frame(1), frames.frame(1));
    options.jpegLsNear = 3;
    auto near = writtenAndReadBack(*kalep::ImageEncoder::encode(*baseline, kalep::jpegLsNearLosslessUid, options));
    EXPECT_EQ(textOf(*near, 0x0004), "RGB");
    EXPECT_EQ(textOf(*near, 0x2110), "01");
    EXPECT_EQ(textOf(*near, 0x2114), "ISO_10918_1\\ISO_14495_1");
    // Finding the text at position 0 means that the first ratio is unchanged and a separator
    // follows it, in the same order as the methods.
    EXPECT_EQ(textOf(*near, 0x2112).find(textOf(*baseline, 0x2112) + "\\"), 0u) << textOf(*near, 0x2112);
    const Bytes nearFrame = kalep::ImageFrames(*near).frame(0);
    const Bytes before = frames.frame(0);
    for (std::size_t k = 0; k < before.size(); ++k) {
        // The bound of 3 holds against the samples that went into this encode; measured from the
        // smooth source, the baseline step's error comes on top. ASSERT stops at the first bad
        // sample instead of reporting up to 4608 of them.
        ASSERT_LE(std::abs(int(nearFrame[k]) - int(before[k])), 3) << "sample " << k;
    }

    // Lossless JPEG-LS, and near-lossless with a bound of 0, mark nothing.
    options.jpegLsNear = 0;
    for (const char* uid : {kalep::jpegLsLosslessUid, kalep::jpegLsNearLosslessUid}) {
        // Encodes from the native source, not from the baseline image, whose earlier marks would
        // be carried over and hide whether this encode added its own.
        auto lossless = kalep::ImageEncoder::encode(*source, uid, options);
        EXPECT_EQ(textOf(*lossless, 0x2110), "(none)") << uid;
        EXPECT_EQ(kalep::ImageFrames(*lossless).frame(1), frameOf(smooth, rgb, 1)) << uid;
    }
}

TEST(ImageEncoderTest, RefusesTargetsItCannotEncode) {
    Shape shape;
    auto source = nativeImage(shape, samplePattern(shape));
    // 1.2.840.10008.1.2.1 is Explicit VR Little Endian, an uncompressed syntax: being valid in
    // DICOM does not make a UID a target for this encoder. The source itself is a plain native
    // image, which leaves the target as the reason for the throw.
    for (const char* target : {"1.2.840.10008.1.2.4.51", "1.2.840.10008.1.2.1", ""}) {
        SCOPED_TRACE(target);
        EXPECT_THROW(kalep::ImageEncoder::encode(*source, target), kalep::Exception);
    }
}

}  // namespace
