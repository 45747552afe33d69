// Decoding a multi-frame image read on demand, frame after frame, holds one
// frame at a time: the peak heap while every frame is decoded stays near one
// frame's decoded and encoded bytes, far below the whole image. Its own
// executable, because it replaces the global operator new and delete with
// the counting ones of CountingHeap.h.

#include "CountingHeap.h"

#include "ImageFixtures.h"
#include "ScratchFile.h"

#include <gtest/gtest.h>

namespace {

using namespace kalep_image_test;

TEST(FramePeakHeap, DecodingEveryFrameOnDemandHoldsOneFrameAtATime) {
    Shape shape;
    shape.rows = 256;
    shape.columns = 256;
    shape.bitsAllocated = 16;
    shape.bitsStored = 16;
    shape.frames = 24;
    const std::size_t frameSize = shape.frameSize();
    for (const char* target : {kalep::rleLosslessUid, kalep::jpegLosslessSV1Uid}) {
        SCOPED_TRACE(target);
        kalep_test::ScratchFile file = kalep_test::ScratchFile::named(target);
        {
            auto native = nativeImage(shape, samplePattern(shape, 11));
            auto encoded = kalep::ImageEncoder::encode(*native, target);
            kalep::FileWriter writer;
            writer.setImplicitVR(0);
            writer.setTransferSyntaxUid(target);
            writer.write(encoded.get(), file.path().c_str());
        }
        kalep::OnDemandDicomData data;
        kalep::OnDemandFileReader reader;
        reader.open(data, file.path().c_str());
        const kalep::ImageFrames frames(data);
        const long long start = kalep_heap::resetPeak();
        std::size_t decoded = 0;
        for (std::uint32_t i = 0; i < frames.frameCount(); ++i) {
            decoded += frames.frame(i).size();
        }
        const long long peak = kalep_heap::peak - start;
        EXPECT_EQ(decoded, frameSize * shape.frames);
        // The decoded frame, its encoded bytes (at most about a frame) and
        // the codec's working rows or planes.
        EXPECT_LE(peak, static_cast<long long>(3 * frameSize + 65536))
            << "peak heap " << peak << " bytes for frames of " << frameSize << " bytes";
        EXPECT_GE(peak, static_cast<long long>(frameSize));
    }
}

}  // namespace
