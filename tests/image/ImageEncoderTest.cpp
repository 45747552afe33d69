// ImageEncoder: native and compressed sources encoded to RLE and lossless
// JPEG, written and read back, give the source's samples frame by frame,
// with the Basic Offset Table, Planar Configuration and transfer syntax
// the codec needs.

#include "ImageFixtures.h"

#include <gtest/gtest.h>

namespace {

using namespace kalep_image_test;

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

TEST(ImageEncoderTest, EncodedImagesReadBackToTheSourceSamples) {
    struct Case {
        const char* what;
        Shape shape;
    };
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
    Shape mono12 = mono16;
    mono12.bitsStored = 12;
    mono12.pixelRepresentation = 0;
    const Case cases[] = {{"RGB 8-bit stored by plane", rgb}, {"signed 16-bit", mono16}, {"12 of 16 bits", mono12}};
    for (const Case& c : cases) {
        for (const char* target : {kalep::rleLosslessUid, kalep::jpegLosslessSV1Uid, kalep::jpegLosslessUid}) {
            SCOPED_TRACE(testing::Message() << c.what << " to " << target);
            const Bytes interleaved = samplePattern(c.shape, 5);
            Bytes stored;
            for (std::uint32_t i = 0; i < c.shape.frames; ++i) {
                const Bytes frame = frameOf(interleaved, c.shape, i);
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
            EXPECT_EQ(pixelData->getSequenceCount(), static_cast<int>(c.shape.frames) + 1);
            EXPECT_EQ(pixelData->getSequence(0)->valueLength(), 4u * c.shape.frames);
            for (std::uint32_t i = 0; i < c.shape.frames; ++i) {
                EXPECT_EQ(frames.frame(i), frameOf(interleaved, c.shape, i)) << "frame " << i;
            }
            // And once more, from the compressed image to the other codec.
            const char* other = std::string(target) == kalep::rleLosslessUid ? kalep::jpegLosslessSV1Uid
                                                                              : kalep::rleLosslessUid;
            const auto transcoded = kalep::ImageEncoder::encode(*back, other);
            const kalep::ImageFrames again(*transcoded);
            EXPECT_EQ(again.frame(c.shape.frames - 1), frameOf(interleaved, c.shape, c.shape.frames - 1));
        }
    }
}

TEST(ImageEncoderTest, RefusesTargetsItCannotEncode) {
    Shape shape;
    auto source = nativeImage(shape, samplePattern(shape));
    for (const char* target : {"1.2.840.10008.1.2.4.50", "1.2.840.10008.1.2.1", ""}) {
        SCOPED_TRACE(target);
        EXPECT_THROW(kalep::ImageEncoder::encode(*source, target), kalep::Exception);
    }
}

}  // namespace
