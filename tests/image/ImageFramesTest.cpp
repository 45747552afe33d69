// ImageFrames: native frames (multi-frame, planar, 1-bit), the frame map of
// encapsulated Pixel Data from each kind of offset table and from the
// fragment scan, frames read from the file alone on demand, and the errors
// that name the frame.

#include "ImageFixtures.h"
#include "ScratchFile.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

using namespace kalep_image_test;

// The same UID that nativeImage takes by default. Here it labels data split into fragments as
// native, so the constructor must refuse the mismatch.
constexpr const char* explicitLittle = "1.2.840.10008.1.2.1";

// Runs the action and returns the text of the kalep::Exception it throws; any other exception type
// passes through and fails the test. The fallback text contains none of the phrases the tests
// search for, so an action that throws nothing fails the search that follows.
std::string messageOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const kalep::Exception& error) {
        return error.getMessage();
    }
    return "(no exception)";
}

// With the default 4 x 5 size and 16 bits, a frame takes 40 bytes and the image 120. samplePattern
// varies its content with the frame number, so a frame cut at the wrong offset compares unequal.
TEST(ImageFramesTest, NativeFramesAreCutInOrder) {
    Shape shape;
    shape.bitsAllocated = 16;
    shape.bitsStored = 16;
    shape.pixelRepresentation = 1;
    shape.frames = 3;
    const Bytes pixels = samplePattern(shape);
    auto data = nativeImage(shape, pixels);
    const kalep::ImageFrames frames(*data);
    EXPECT_FALSE(frames.isEncapsulated());
    EXPECT_EQ(frames.frameCount(), 3u);
    for (std::uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(frames.frame(i), frameOf(pixels, shape, i)) << "frame " << i;
    }
    // Frames count from 0, so 3 is the first index past the end. The message has to give both the
    // index asked for and the number of frames there are.
    const std::string message = messageOf([&] { frames.frame(3); });
    EXPECT_NE(message.find("フレーム 3 がありません(フレーム数 3)"), std::string::npos) << message;
}

TEST(ImageFramesTest, NativeColourFramesComeInTheLayoutAskedFor) {
    Shape shape;
    shape.samples = 3;
    shape.frames = 2;
    const Bytes interleaved = samplePattern(shape);
    for (std::uint16_t planar : {0, 1}) {
        SCOPED_TRACE(planar);
        // nativeImage writes this value to (0028,0006), which is how the reader learns the order
        // of the stored samples. The expected frames below stay the same for both values.
        shape.planar = planar;
        Bytes stored;
        for (std::uint32_t i = 0; i < shape.frames; ++i) {
            const Bytes frame = frameOf(interleaved, shape, i);
            // Planes are formed within one frame, not across the whole image, so the frames are
            // reordered one at a time. A frame of 4 x 5 x 3 bytes becomes three planes at bytes
            // 0-19, 20-39 and 40-59.
            const Bytes planes = planar ? toPlanar(frame, shape) : frame;
            stored.insert(stored.end(), planes.begin(), planes.end());
        }
        auto data = nativeImage(shape, stored);
        const kalep::ImageFrames frames(*data);
        // Without a layout argument the frame comes back interleaved, whichever way it was stored;
        // the next check asks for planes from the same two sources.
        EXPECT_EQ(frames.frame(1), frameOf(interleaved, shape, 1));
        EXPECT_EQ(frames.frame(1, kalep::SampleLayout::Planar), toPlanar(frameOf(interleaved, shape, 1), shape));
    }
}

TEST(ImageFramesTest, OneBitFramesStartAtAnyBit) {
    // 3x3 pixels: 9 bits a frame, so frame 1 starts at bit 1 of byte 1.
    Shape shape;
    shape.rows = 3;
    shape.columns = 3;
    shape.bitsAllocated = 1;
    shape.bitsStored = 1;
    shape.frames = 3;
    // Frames: 101010101, 111000111, 000000001 (first pixel = lowest bit).
    const std::vector<std::vector<int>> bits{{1, 0, 1, 0, 1, 0, 1, 0, 1}, {1, 1, 1, 0, 0, 0, 1, 1, 1},
                                             {0, 0, 0, 0, 0, 0, 0, 0, 1}};
    // Three frames of 9 bits make 27 bits, so 4 bytes hold them with 5 zero bits left over. The
    // data is packed by hand because samplePattern works in whole bytes: bitsAllocated / 8 is 0
    // here and it would give nothing.
    Bytes packed(4, 0);
    std::size_t at = 0;
    for (const auto& frame : bits) {
        for (int bit : frame) {
            // The bit position runs on across frames without being rounded up to a byte. The first
            // pixel of frame 1 is at position 9, which is bit 1 of byte 1. The four bytes end up
            // as 55 8F 03 04.
            if (bit) packed[at / 8] |= static_cast<std::uint8_t>(1u << (at % 8));
            ++at;
        }
    }
    auto data = nativeImage(shape, packed);
    const kalep::ImageFrames frames(*data);
    // A returned frame is rounded up to whole bytes: 9 bits need 2.
    ASSERT_EQ(frames.frameSize(), 2u);
    for (std::uint32_t i = 0; i < 3; ++i) {
        // The expected frame starts again at bit 0, with its 7 unused high bits zero. Frame 1 is
        // therefore C7 01, although its bits are spread over bytes 1 and 2 of the packed data.
        // Stray bits from a neighbouring frame would break the comparison.
        Bytes expected(2, 0);
        for (std::size_t k = 0; k < 9; ++k) {
            if (bits[i][k]) expected[k / 8] |= static_cast<std::uint8_t>(1u << (k % 8));
        }
        EXPECT_EQ(frames.frame(i), expected) << "frame " << i;
    }
}

TEST(ImageFramesTest, ShortNativePixelDataFailsOnlyForTheFramesItLacks) {
    Shape shape;
    shape.frames = 3;
    Bytes pixels = samplePattern(shape);
    // A frame takes 20 bytes, so 44 of the 60 remain: frames 0 and 1 whole and 4 bytes of frame 2.
    pixels.resize(shape.frameSize() * 2 + 4);
    auto data = nativeImage(shape, pixels);
    // The constructor has to accept the short data. The shortage is reported when frame 2 is asked
    // for, so the whole frames before it stay readable.
    const kalep::ImageFrames frames(*data);
    EXPECT_EQ(frames.frame(1), frameOf(pixels, shape, 1));
    const std::string message = messageOf([&] { frames.frame(2); });
    EXPECT_NE(message.find("フレーム 2"), std::string::npos) << message;
    // A buffer smaller than a frame is refused.
    Bytes small(shape.frameSize() - 1);
    EXPECT_THROW(frames.decodeFrame(0, small.data(), small.size()), kalep::Exception);
}

// Three RLE frames of a 16-bit image, and their encoded bytes.
struct RleSeries {
    Shape shape;
    Bytes pixels;
    std::vector<Bytes> encoded;
    // Frames are encoded one by one because an encapsulated frame is a stream of its own. The
    // streams are kept so that the tests can work out offsets from their sizes and compare them
    // with what encodedFrame returns.
    RleSeries() {
        shape.rows = 6;
        shape.columns = 10;
        shape.bitsAllocated = 16;
        shape.bitsStored = 16;
        shape.frames = 3;
        pixels = samplePattern(shape, 3);
        for (std::uint32_t i = 0; i < shape.frames; ++i) {
            const Bytes frame = frameOf(pixels, shape, i);
            encoded.push_back(kalep::RleCodec::encode(frame.data(), frame.size(), shape.attributes(),
                                                      kalep::SampleLayout::Interleaved));
        }
    }
};

TEST(ImageFramesTest, EncapsulatedFramesAreFoundByEveryKindOfTable) {
    const RleSeries series;
    const auto& e = series.encoded;
    // Cuts one stream in two at a byte position; the parts joined in order give the stream again.
    auto split = [](const Bytes& b, std::size_t at) {
        return std::vector<Bytes>{Bytes(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(at)),
                                  Bytes(b.begin() + static_cast<std::ptrdiff_t>(at), b.end())};
    };
    // Offsets count from the first fragment's item tag, and an item has 8 bytes of tag and length
    // before its value. If e[0] had 100 bytes and e[1] had 80, o1 would be 108 and o2 would be 108
    // + 8 + 80 = 196.
    const std::uint32_t o1 = static_cast<std::uint32_t>(8 + e[0].size());
    const std::uint32_t o2 = static_cast<std::uint32_t>(o1 + 8 + e[1].size());
    // Frame 1 in two fragments (the second begins with no RLE header).
    std::vector<Bytes> splitFragments{e[0]};
    // Byte 10 lies inside the 64-byte RLE header, so neither part can be decoded alone. The frame
    // comes out right only if the two parts are joined in order.
    for (const Bytes& part : split(e[1], 10)) splitFragments.push_back(part);
    splitFragments.push_back(e[2]);
    struct Case {
        const char* what;
        std::vector<Bytes> fragments;
        Bytes basicTable;
        Bytes extendedTable;
        Bytes extendedLengths;
    };
    // All cases describe the same three frames, so one set of expectations serves them all. Where
    // frame 1 is split, its second item adds another 8-byte header, which moves frame 2 from o2 to
    // o2 + 8. The table with two entries for three frames must not stop the frames from being
    // found.
    const Case cases[] = {
        {"basic offset table", e, offsets32({0, o1, o2}), {}, {}},
        {"empty table, one fragment per frame", e, {}, {}, {}},
        {"empty table, a frame in two fragments", splitFragments, {}, {}, {}},
        {"basic offset table, a frame in two fragments", splitFragments, offsets32({0, o1, o2 + 8}), {}, {}},
        {"basic table of the wrong size is passed over", e, offsets32({0, o1}), {}, {}},
        {"extended offset table", e, {}, offsets64({0, o1, o2}), {}},
        {"extended offset table with lengths", e, {},
         offsets64({0, o1, o2}), offsets64({e[0].size(), e[1].size(), e[2].size()})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto data = encapsulatedImage(series.shape, c.fragments, c.basicTable, kalep::rleLosslessUid);
        // An empty array means that the element is left out, not that it is added with no value.
        if (!c.extendedTable.empty()) {
            data->addElement(kalep::Element(0x7FE0, 0x0001, c.extendedTable.data(), static_cast<int>(c.extendedTable.size())));
        }
        if (!c.extendedLengths.empty()) {
            data->addElement(kalep::Element(0x7FE0, 0x0002, c.extendedLengths.data(),
                                            static_cast<int>(c.extendedLengths.size())));
        }
        // Catching here reports the exception under the name of its case and lets the remaining
        // cases run; an exception that left the test body would end the test.
        try {
            const kalep::ImageFrames frames(*data);
            EXPECT_TRUE(frames.isEncapsulated());
            EXPECT_EQ(frames.encoding(), kalep::PixelEncoding::Rle);
            for (std::uint32_t i = 0; i < 3; ++i) {
                // For the split frame this must be the joined stream, equal to the single-fragment
                // one and free of item headers.
                EXPECT_EQ(frames.encodedFrame(i), e[i]) << "frame " << i;
                EXPECT_EQ(frames.frame(i), frameOf(series.pixels, series.shape, i)) << "frame " << i;
            }
        } catch (const kalep::Exception& error) {
            ADD_FAILURE() << error.getMessage();
        }
    }
}

TEST(ImageFramesTest, JpegFramesInSeveralFragmentsAreFoundByTheirStartMarkers) {
    Shape shape;
    shape.rows = 8;
    shape.columns = 8;
    shape.frames = 2;
    const Bytes pixels = samplePattern(shape, 9);
    std::vector<Bytes> fragments;
    for (std::uint32_t i = 0; i < 2; ++i) {
        const Bytes frame = frameOf(pixels, shape, i);
        const Bytes stream = kalep::JpegLosslessCodec::encode(frame.data(), frame.size(), shape.attributes(),
                                                              kalep::SampleLayout::Interleaved);
        // Three fragments a frame (of even length, as in a file); only the
        // first begins with FF D8.
        const std::size_t third = stream.size() / 3 & ~std::size_t(1);
        // The length of a part is size / 3 with its lowest bit cleared, since the division is done
        // before the mask. A stream of 100 bytes gives 33, then 32, and so parts of 32, 32 and 36
        // bytes; the last takes what remains.
        fragments.emplace_back(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(third));
        fragments.emplace_back(stream.begin() + static_cast<std::ptrdiff_t>(third),
                               stream.begin() + static_cast<std::ptrdiff_t>(2 * third));
        fragments.emplace_back(stream.begin() + static_cast<std::ptrdiff_t>(2 * third), stream.end());
    }
    // The offset table is empty and there are six fragments for two frames, so neither a table nor
    // a count of one fragment per frame can give the map.
    auto data = encapsulatedImage(shape, fragments, {}, kalep::jpegLosslessSV1Uid);
    const kalep::ImageFrames frames(*data);
    EXPECT_EQ(frames.frame(0), frameOf(pixels, shape, 0));
    EXPECT_EQ(frames.frame(1), frameOf(pixels, shape, 1));
}

TEST(ImageFramesTest, FrameMapsThatCannotBeTrustedAreRefused) {
    const RleSeries series;
    const auto& e = series.encoded;
    const std::uint32_t o1 = static_cast<std::uint32_t>(8 + e[0].size());
    const std::uint32_t o2 = static_cast<std::uint32_t>(o1 + 8 + e[1].size());
    // The repeated e[2] is a complete RLE stream with its own header, so a scan sees a fourth
    // frame start where Number of Frames says three.
    std::vector<Bytes> fourFragments{e[0], e[1], e[2], e[2]};
    struct Case {
        const char* what;
        std::vector<Bytes> fragments;
        Bytes extendedTable;
        const char* transferSyntax;
        const char* message;
    };
    // The offset o1 + 2 points two bytes past the item tag of frame 1. In the case with o2 before
    // o1, both values are real fragment starts, so their order alone is what has to be refused.
    const Case cases[] = {
        {"fewer fragments than frames", {e[0], e[1]}, {}, kalep::rleLosslessUid, "フラグメント 2 個"},
        {"scan finds four frame starts for three frames", fourFragments, {}, kalep::rleLosslessUid, "Number of Frames 3"},
        {"extended offset inside a fragment", e, offsets64({0, o1 + 2, o1 * 2}), kalep::rleLosslessUid,
         "フラグメントの先頭ではありません"},
        {"extended offsets out of order", e, offsets64({0, o2, o1}), kalep::rleLosslessUid, "前のフレーム"},
        {"native syntax with fragments", e, {}, explicitLittle, "フラグメントに分かれています"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto data = encapsulatedImage(series.shape, c.fragments, {}, c.transferSyntax);
        if (!c.extendedTable.empty()) {
            data->addElement(kalep::Element(0x7FE0, 0x0001, c.extendedTable.data(), static_cast<int>(c.extendedTable.size())));
        }
        // Building the ImageFrames is enough to throw; no frame is asked for. A map that does not
        // fit is an error of the whole image, unlike a damaged frame.
        const std::string message = messageOf([&] { kalep::ImageFrames frames(*data); });
        EXPECT_NE(message.find(c.message), std::string::npos) << message;
    }
    // No Pixel Data at all; fragments expected but a plain value found.
    auto header = imageHeader(series.shape, kalep::rleLosslessUid);
    EXPECT_NE(messageOf([&] { kalep::ImageFrames frames(*header); }).find("Pixel Data (7FE0,0010) がありません"),
              std::string::npos);
    // The opposite mismatch: the transfer syntax says RLE, but Pixel Data is one plain value
    // without fragments.
    auto plain = nativeImage(series.shape, series.pixels, kalep::rleLosslessUid);
    EXPECT_NE(messageOf([&] { kalep::ImageFrames frames(*plain); }).find("フラグメントに分かれていなければ"),
              std::string::npos);
}

TEST(ImageFramesTest, ADamagedFrameNamesItselfAndLeavesTheOthersReadable) {
    const RleSeries series;
    std::vector<Bytes> fragments = series.encoded;
    // The 64-byte RLE header survives with 6 bytes of data after it. The frame map can still be
    // built from the three fragments, and the damage shows when frame 1 is decoded.
    fragments[1].resize(70);  // header and a few bytes
    auto data = encapsulatedImage(series.shape, fragments, {}, kalep::rleLosslessUid);
    const kalep::ImageFrames frames(*data);
    EXPECT_EQ(frames.frame(2), frameOf(series.pixels, series.shape, 2));
    const std::string message = messageOf([&] { frames.frame(1); });
    // rfind with position 0 matches at the start of the text only, so the message must open with
    // the class, the frame and the codec, in that order.
    EXPECT_EQ(message.rfind("ImageFrames: フレーム 1: RLE: ", 0), 0u) << message;

    // A codec the layer does not decode yet still gives its frames' bytes.
    auto baseline = encapsulatedImage(series.shape, series.encoded, {}, "1.2.840.10008.1.2.4.100");
    // The fragments still hold RLE bytes under another transfer syntax. With one fragment per
    // frame the map needs no knowledge of the codec, so encodedFrame works and just frame() is
    // refused.
    const kalep::ImageFrames undecoded(*baseline);
    EXPECT_EQ(undecoded.encodedFrame(1), series.encoded[1]);
    EXPECT_NE(messageOf([&] { undecoded.frame(1); }).find("フレーム 1: この転送構文の画像はまだ展開できません"),
              std::string::npos);
}


TEST(ImageFramesTest, OnDemandDataReadsOnlyTheFramesFragmentsFromTheFile) {
    const Shape shape = noiseShape();
    const Bytes pixels = noiseFrames(shape, 99);
    auto native = nativeImage(shape, pixels);
    auto data = kalep::ImageEncoder::encode(*native, kalep::rleLosslessUid);
    kalep_test::ScratchFile file = kalep_test::ScratchFile::named(".dcm");
    kalep::FileWriter writer;
    writer.setImplicitVR(0);
    writer.setTransferSyntaxUid(kalep::rleLosslessUid);
    writer.write(data.get(), file.path().c_str());
    // Item 0 of the Pixel Data is the offset table, so frame 1 is item 2.
    const std::uint64_t fragment = data->search(0x7FE0, 0x0010)->getSequence(2)->valueLength();
    // Noise hardly shrinks under RLE, so a fragment stays near the 204800 bytes of its frame. The
    // size matters: the small reads around it must not blur the limits checked below.
    ASSERT_GT(fragment, 150000u);

    kalep::OnDemandDicomData onDemand;
    kalep::OnDemandFileReader reader;
    reader.open(onDemand, file.path().c_str());
    const kalep::ImageFrames frames(onDemand);
    std::vector<std::uint8_t> out(frames.frameSize());
    // Counted after the file is opened, the frame map built and the buffer allocated, so the
    // difference covers the reading of one frame.
    const std::uint64_t before = bytesReadSoFar();
    // The helper returns 0 when /proc/self/io cannot be read, and the comparison would then mean
    // nothing.
    if (before == 0) {
        GTEST_SKIP() << "no read count in /proc/self/io";
    }
    frames.decodeFrame(1, out.data(), out.size());
    const std::uint64_t read = bytesReadSoFar() - before;
    EXPECT_EQ(out, frameOf(pixels, shape, 1));
    // The frame's own fragment, and not the other two.
    EXPECT_GE(read, fragment);
    // The margin of half a fragment allows for small extra reads, the counter file among them. A
    // second fragment would bring the total to about twice the size and break the limit.
    EXPECT_LT(read, fragment + fragment / 2) << read << " bytes read for a fragment of " << fragment;
}

}  // namespace
