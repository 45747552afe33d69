// JpegLosslessCodec: hand-built streams (predictors, restart intervals,
// point transform, one scan per component, the 16-bit difference) decode to
// values worked out by hand; the encoder round trips every shape; damaged
// or contradicting streams are refused without a write outside the frame.

#include "ImageFixtures.h"

#include <gtest/gtest.h>

namespace {

using namespace kalep_image_test;

// Writes lossless JPEG streams from given differences with one Huffman
// table in which category c has the 5-bit code c.
class StreamBuilder {
public:
    // The frame header length counts itself: 2 + 1 + 2 + 2 + 1 = 8 bytes, plus 3 for each
    // component. Components get the ids 1 to n, which scan() must use. The table lists 17 codes of
    // length 5 and none of another length. Codes of one length are numbered upwards from zero, so
    // the values 0 to 16 get codes equal to themselves.
    StreamBuilder(int precision, int rows, int columns, int components) {
        marker(0xD8);
        marker(0xC3);
        u16(8 + 3 * components);
        out.push_back(static_cast<std::uint8_t>(precision));
        u16(rows);
        u16(columns);
        out.push_back(static_cast<std::uint8_t>(components));
        for (int c = 1; c <= components; ++c) {
            out.push_back(static_cast<std::uint8_t>(c));
            // Horizontal and vertical sampling factor 1, so no component is subsampled.
            out.push_back(0x11);
            out.push_back(0);
        }
        marker(0xC4);
        u16(2 + 17 + 17);
        out.push_back(0x00);
        for (int i = 0; i < 16; ++i) out.push_back(i == 4 ? 17 : 0);
        for (int v = 0; v <= 16; ++v) out.push_back(static_cast<std::uint8_t>(v));
    }
    // Call it before scan(), since the segment must not land among the entropy-coded bits. In a
    // scan of one component a unit is one sample, so 3 means one row of a three-column image.
    StreamBuilder& restartInterval(int units) {
        marker(0xDD);
        u16(4);
        u16(units);
        return *this;
    }
    // The predictor travels in the byte that other JPEG modes use for the start of the spectral
    // selection, and the point transform in the low half of the last byte. Each component selects
    // table 0, the one the constructor wrote.
    StreamBuilder& scan(std::vector<int> components, int predictor, int pointTransform) {
        flush();  // the previous scan's last byte
        marker(0xDA);
        u16(6 + 2 * static_cast<int>(components.size()));
        out.push_back(static_cast<std::uint8_t>(components.size()));
        for (int c : components) {
            out.push_back(static_cast<std::uint8_t>(c));
            out.push_back(0x00);
        }
        out.push_back(static_cast<std::uint8_t>(predictor));
        out.push_back(0);
        out.push_back(static_cast<std::uint8_t>(pointTransform));
        return *this;
    }
    // Each difference becomes its category, the bit length of its magnitude, and then that many
    // low bits. Negative values are sent less one: -5 has category 3, and -6 ends in the bits 010,
    // so 00011 010 is written; +5 gives 00011 101. Zero is category 0 with no further bits.
    StreamBuilder& differences(std::vector<int> values) {
        for (int d : values) {
            int magnitude = d < 0 ? -d : d;
            int category = 0;
            while (magnitude >> category) ++category;
            bits(static_cast<std::uint32_t>(category), 5);
            // Category 16 stands for 32768 alone and carries no extra bits. Samples are rebuilt
            // modulo 65536, so -32768 and 32768 share this one code.
            if (category != 0 && category != 16) {
                bits(static_cast<std::uint32_t>(d < 0 ? d - 1 : d), category);
            }
        }
        return *this;
    }
    // The number must be 0 to 7 for the code to be a restart marker. Pending bits are padded out
    // first, because a marker starts on a byte boundary.
    StreamBuilder& restart(int number) {
        flush();
        marker(static_cast<std::uint8_t>(0xD0 + number));
        return *this;
    }
    Bytes finish() {
        flush();
        marker(0xD9);
        return out;
    }

private:
    // Goes straight to the output without byte stuffing, so no bits may be pending when a marker
    // is written after scan data; flush() sees to that.
    void marker(std::uint8_t code) {
        out.push_back(0xFF);
        out.push_back(code);
    }
    void u16(int v) {
        out.push_back(static_cast<std::uint8_t>(v >> 8));
        out.push_back(static_cast<std::uint8_t>(v & 0xFF));
    }
    // Sends the low count bits, highest first. Bits above count are ignored, which lets
    // differences() pass a negative number converted to unsigned.
    void bits(std::uint32_t value, int count) {
        for (int i = count - 1; i >= 0; --i) {
            current = static_cast<std::uint8_t>((current << 1) | ((value >> i) & 1));
            if (++filled == 8) emit();
        }
    }
    // Pads with 1 bits up to the byte boundary. The loop ends because emit() resets filled, and
    // with nothing pending it writes nothing. Five pending bits, for example, take three ones.
    void flush() {
        while (filled != 0) bits(1, 1);
    }
    void emit() {
        out.push_back(current);
        // A 0xFF inside the coded data is followed by a zero byte, or a decoder would take it for
        // the start of a marker.
        if (current == 0xFF) out.push_back(0x00);
        current = 0;
        filled = 0;
    }
    Bytes out;
    // Bits collected so far, in the low end of the byte; filled counts them and is 0 to 7 between
    // calls.
    std::uint8_t current = 0;
    int filled = 0;
};

Shape shapeOf(int rows, int columns, int samples, int bitsAllocated, int bitsStored) {
    Shape shape;
    shape.rows = static_cast<std::uint16_t>(rows);
    shape.columns = static_cast<std::uint16_t>(columns);
    shape.samples = static_cast<std::uint16_t>(samples);
    shape.bitsAllocated = static_cast<std::uint16_t>(bitsAllocated);
    shape.bitsStored = static_cast<std::uint16_t>(bitsStored);
    return shape;
}

// The buffer is sized from the shape, not from the stream's own header, and exceptions of the
// codec pass through to the test.
Bytes decode(const Bytes& stream, const Shape& shape,
             kalep::SampleLayout layout = kalep::SampleLayout::Interleaved) {
    Bytes out(shape.frameSize());
    kalep::JpegLosslessCodec::decode(stream.data(), stream.size(), shape.attributes(), out.data(), out.size(), layout);
    return out;
}

TEST(JpegLosslessCodecTest, HandBuiltStreamsDecodeToTheirValues) {
    // The image 10 12 15 / 11 20 18 (8 bits), except where noted.
    const Shape small = shapeOf(2, 3, 1, 8, 8);
    // With predictor 4 (left + above - upper left) the first sample is predicted as 128, so -118
    // gives 10, then 12 and 15 follow from the left. The second row starts from above, 10 + 1 =
    // 11; then 11 + 12 - 10 + 7 = 20 and 20 + 15 - 12 - 5 = 18.
    const Bytes image{10, 12, 15, 11, 20, 18};
    struct Case {
        const char* what;
        Bytes stream;
        Shape shape;
        Bytes expected;
    };
    // After a restart the prediction is 128 again and the row runs from the left: 11, 20, 18.
    // Point transform 2 lowers the first prediction to 32, and results are shifted left by 2, so
    // 10 becomes 40. The three scans come in the order 1, 3, 2, yet the output follows the frame
    // header's order. In the 16-bit case the samples are 0, 32768, 0, stored low byte first. The
    // checks after the loop pick entries 0 and 4 by position, so keep the order.
    const Case cases[] = {
        {"predictor 4, first row from the left, first column from above",
         StreamBuilder(8, 2, 3, 1).scan({1}, 4, 0).differences({-118, 2, 3, 1, 7, -5}).finish(), small, image},
        {"predictor 7 averages left and above",
         StreamBuilder(8, 2, 3, 1).scan({1}, 7, 0).differences({-118, 2, 3, 1, 20 - 11, 18 - 17}).finish(), small,
         image},
        {"restart interval of one row starts the second row afresh",
         StreamBuilder(8, 2, 3, 1).restartInterval(3).scan({1}, 4, 0).differences({-118, 2, 3}).restart(0)
             .differences({11 - 128, 9, -2}).finish(),
         small, image},
        {"point transform 2",
         StreamBuilder(8, 2, 3, 1).scan({1}, 4, 2).differences({10 - 32, 2, 3, 1, 7, -5}).finish(), small,
         Bytes{40, 48, 60, 44, 80, 72}},
        {"one scan per component",
         StreamBuilder(8, 1, 2, 3).scan({1}, 1, 0).differences({-28, 1}).scan({3}, 1, 0).differences({-125, 0})
             .scan({2}, 1, 0).differences({5 - 128, 245}).finish(),
         shapeOf(1, 2, 3, 8, 8), Bytes{100, 5, 3, 101, 250, 3}},
        {"difference of 32768 in both directions, 16 bits",
         StreamBuilder(16, 1, 3, 1).scan({1}, 1, 0).differences({-32768, 32768, -32768}).finish(),
         shapeOf(1, 3, 1, 16, 16), Bytes{0x00, 0x00, 0x00, 0x80, 0x00, 0x00}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Catching here reports the codec's message and lets the remaining cases run.
        try {
            EXPECT_EQ(decode(c.stream, c.shape), c.expected);
        } catch (const kalep::Exception& error) {
            ADD_FAILURE() << error.getMessage();
        }
    }
    // A stream whose samples are all there but whose EOI is missing.
    Bytes noEnd = cases[0].stream;
    // Drops the two bytes of the end marker that finish() appended.
    noEnd.resize(noEnd.size() - 2);
    EXPECT_EQ(decode(noEnd, small), image);
    // The same three-component image by plane.
    const Bytes planar = decode(cases[4].stream, cases[4].shape, kalep::SampleLayout::Planar);
    EXPECT_EQ(planar, (Bytes{100, 101, 5, 250, 3, 3}));
}

TEST(JpegLosslessCodecTest, EncodedFramesDecodeToTheSameSamples) {
    struct Case {
        int rows, columns, samples, bitsAllocated, bitsStored, pixelRepresentation;
        const char* photometric;
    };
    const Case cases[] = {
        {5, 7, 1, 8, 8, 0, ""},      {9, 4, 1, 16, 12, 0, ""},  {6, 6, 1, 16, 16, 0, ""},
        {6, 6, 1, 16, 16, 1, ""},    {4, 5, 3, 8, 8, 0, ""},    {3, 40, 3, 16, 16, 0, ""},
        {3, 3, 4, 8, 8, 0, "CMYK"},  {1, 1, 1, 8, 8, 0, ""},    {8, 8, 1, 8, 2, 0, ""},
        {2, 64, 1, 8, 8, 1, ""},     {7, 9, 1, 16, 12, 1, ""},  {5, 5, 1, 8, 6, 1, ""},
    };
    for (const Case& c : cases) {
        for (auto layout : {kalep::SampleLayout::Interleaved, kalep::SampleLayout::Planar}) {
            Shape shape = shapeOf(c.rows, c.columns, c.samples, c.bitsAllocated, c.bitsStored);
            shape.pixelRepresentation = static_cast<std::uint16_t>(c.pixelRepresentation);
            shape.photometric = c.photometric;
            SCOPED_TRACE(testing::Message() << c.rows << "x" << c.columns << " " << c.samples << " samples "
                                            << c.bitsStored << "/" << c.bitsAllocated << " bits"
                                            << (c.pixelRepresentation ? " signed" : "")
                                            << (layout == kalep::SampleLayout::Planar ? " planar" : ""));
            Bytes frame = samplePattern(shape, static_cast<std::uint32_t>(c.rows * 100 + c.columns));
            // The pattern is rearranged before encoding, so the frame compared at the end has the
            // same layout as the one the codec was given.
            if (layout == kalep::SampleLayout::Planar) frame = toPlanar(frame, shape);
            const Bytes stream = kalep::JpegLosslessCodec::encode(frame.data(), frame.size(), shape.attributes(), layout);
            // Bits above Bits Stored (a sign extension) are kept as well.
            EXPECT_EQ(decode(stream, shape, layout), frame);
        }
    }
}

TEST(JpegLosslessCodecTest, SamplesBeyondSixteenBitsAreRefused) {
    // Each sample takes four bytes, low byte first, so the second sample is bytes 4 to 7 and
    // setting byte 6 to 1 makes it 65536, one more than 16 bits can hold.
    Shape shape = shapeOf(2, 2, 1, 32, 16);
    Bytes frame(shape.frameSize(), 0);
    frame[6] = 1;  // bit 16 of the second sample
    EXPECT_THROW(kalep::JpegLosslessCodec::encode(frame.data(), frame.size(), shape.attributes(),
                                                  kalep::SampleLayout::Interleaved),
                 kalep::Exception);
    // Must be cleared first, or the sample would still be too large; the next line then makes it
    // 255.
    frame[6] = 0;
    frame[4] = 0xFF;  // within 16 bits: encoded and decoded exactly
    const Bytes stream = kalep::JpegLosslessCodec::encode(frame.data(), frame.size(), shape.attributes(),
                                                          kalep::SampleLayout::Interleaved);
    EXPECT_EQ(decode(stream, shape), frame);
}

TEST(JpegLosslessCodecTest, RefusesDamagedOrContradictingStreamsWithoutWritingPastTheFrame) {
    const Shape shape = shapeOf(16, 16, 1, 16, 16);
    const Bytes frame = samplePattern(shape, 7);
    const Bytes good = kalep::JpegLosslessCodec::encode(frame.data(), frame.size(), shape.attributes(),
                                                        kalep::SampleLayout::Interleaved);
    // Returns a copy with only the first matching byte pair changed, so the length stays the same.
    // Without a match the copy equals the good stream, and the case would then fail as accepted.
    auto replaced = [&](std::uint8_t from0, std::uint8_t from1, std::uint8_t to1) {
        Bytes b = good;
        for (std::size_t i = 0; i + 1 < b.size(); ++i) {
            if (b[i] == from0 && b[i + 1] == from1) {
                b[i + 1] = to1;
                break;
            }
        }
        return b;
    };
    // Two codes moved to length 1, the total kept: three one-bit codes.
    Bytes badTable = good;
    for (std::size_t i = 0; i + 21 < badTable.size(); ++i) {
        if (badTable[i] == 0xFF && badTable[i + 1] == 0xC4) {
            // The 16 code counts follow the marker (2 bytes), the segment length (2) and the table
            // id (1). The last one is at i + 20, which the loop bound keeps inside the stream.
            std::uint8_t* counts = &badTable[i + 5];
            // Takes two codes from the shortest length above 1 that has them. Two one-bit codes
            // already use up the whole code space, so any further code overfills the table, while
            // the unchanged total still fits the segment length.
            for (int k = 1; k < 16; ++k) {
                if (counts[k] >= 2) {
                    counts[k] = static_cast<std::uint8_t>(counts[k] - 2);
                    counts[0] = static_cast<std::uint8_t>(counts[0] + 2);
                    break;
                }
            }
            break;
        }
    }
    // The second row is coded as if the prediction had restarted (11 - 128 = -117), so the absent
    // marker is the only thing wrong with this stream.
    const Bytes noRestart = StreamBuilder(8, 2, 3, 1).restartInterval(3).scan({1}, 4, 0)
                                .differences({-118, 2, 3, -117, 9, -2}).finish();
    struct Case {
        const char* what;
        Bytes stream;
        Shape attributes;
        // A part of the expected error text, so a case passes only when the stream is refused for
        // the intended reason. Rewording the codec's messages means changing these too.
        const char* message;
    };
    // The Japanese fragments mean "ended partway", "Huffman table" and "there is no scan for
    // component 2". Changing 0xC3 to 0xE1 turns the frame header into an application segment,
    // which leaves the stream without one. In the last case components 2 and 3 are both absent,
    // and the message names the first.
    const Case cases[] = {
        {"cut in half", Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(good.size() / 2)), shape,
         "途中で終わって"},
        {"not a JPEG stream", Bytes(64, 0), shape, "SOI"},
        {"more rows than the attributes", good, shapeOf(15, 16, 1, 16, 16), "Rows x Columns"},
        {"one component for three samples", good, shapeOf(16, 16, 3, 16, 16), "Samples per Pixel"},
        {"16-bit precision in 8 bits allocated", good, shapeOf(16, 16, 1, 8, 8), "Bits Allocated"},
        {"baseline frame header", replaced(0xFF, 0xC3, 0xC0), shape, "SOF0"},
        {"over-full Huffman table", badTable, shape, "ハフマン表"},
        {"no frame header", replaced(0xFF, 0xC3, 0xE1), shape, "SOF3"},
        {"restart marker missing", noRestart, shapeOf(2, 3, 1, 8, 8), "RST0"},
        {"two of three components never scanned",
         StreamBuilder(8, 1, 2, 3).scan({1}, 1, 0).differences({-28, 1}).finish(), shapeOf(1, 2, 3, 8, 8),
         "成分 2 のスキャンがありません"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::size_t size = c.attributes.frameSize();
        // Sixteen guard bytes follow the frame. The decoder is told only the frame's size, so they
        // must still read 0xEE afterwards, whether it threw or returned.
        Bytes out(size + 16, 0xEE);
        try {
            kalep::JpegLosslessCodec::decode(c.stream.data(), c.stream.size(), c.attributes.attributes(), out.data(),
                                             size, kalep::SampleLayout::Interleaved);
            ADD_FAILURE() << "accepted";
        } catch (const kalep::Exception& error) {
            EXPECT_NE(error.getMessage().find(c.message), std::string::npos) << error.getMessage();
        }
        EXPECT_EQ(Bytes(out.end() - 16, out.end()), Bytes(16, 0xEE));
    }
}

}  // namespace
