// RleCodec: a hand-made stream decodes to known bytes, every shape round
// trips in both layouts, and damaged streams are refused without a write
// outside the frame.

#include "ImageFixtures.h"

#include <gtest/gtest.h>

namespace {

using namespace kalep_image_test;

// Builds the 64-byte RLE header: the segment count in bytes 0 to 3, then the segment offsets from
// byte 4, 32-bit little-endian, with unused slots left 0. At most 15 offsets fit, since 4 + 4 * 15
// is 64; one more would write past the buffer.
Bytes header(std::vector<std::uint32_t> offsets) {
    Bytes bytes(64, 0);
    const std::uint32_t count = static_cast<std::uint32_t>(offsets.size());
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<std::uint8_t>(count >> (8 * i));
    for (std::size_t k = 0; k < offsets.size(); ++k) {
        for (int i = 0; i < 4; ++i) bytes[4 + 4 * k + i] = static_cast<std::uint8_t>(offsets[k] >> (8 * i));
    }
    return bytes;
}

TEST(RleCodecTest, DecodesLiteralAndReplicateRunsMostSignificantByteFirst) {
    // 16-bit, 2x3: the high-byte segment is a run of six 0x01, the low-byte
    // segment a literal of three, a no-op, and a run of three 0x7F.
    Shape shape;
    shape.rows = 2;
    shape.columns = 3;
    shape.bitsAllocated = 16;
    shape.bitsStored = 16;
    // The high-byte segment takes bytes 64 and 65, so the low-byte segment begins at 66.
    Bytes stream = header({64, 66});
    // A control byte above 0x80 repeats the next byte 257 minus itself times: 0xFB is 251, so 0x01
    // comes out six times, once per pixel.
    for (std::uint8_t b : {0xFB, 0x01}) stream.push_back(b);
    // A control byte below 0x80 announces one more literal than its value, so 0x02 takes three
    // bytes; 0x80 yields nothing; 0xFE gives 257 - 254 = 3 copies.
    for (std::uint8_t b : {0x02, 0x10, 0x20, 0x30, 0x80, 0xFE, 0x7F}) stream.push_back(b);
    Bytes out(shape.frameSize());
    kalep::RleCodec::decode(stream.data(), stream.size(), shape.attributes(), out.data(), out.size(),
                            kalep::SampleLayout::Interleaved);
    // Samples come out little-endian: the first pixel is 0x10 from the second segment, then 0x01
    // from the first.
    EXPECT_EQ(out, (Bytes{0x10, 0x01, 0x20, 0x01, 0x30, 0x01, 0x7F, 0x01, 0x7F, 0x01, 0x7F, 0x01}));
}

TEST(RleCodecTest, EveryShapeRoundTripsInBothLayouts) {
    struct Case {
        std::uint16_t samples, bitsAllocated, bitsStored, rows, columns;
    };
    // One run or literal covers at most 128 bytes, so the widths 300 and 129 do not fit a single
    // one. Three 32-bit samples need 3 * 4 = 12 segments.
    const Case cases[] = {{1, 8, 8, 4, 5},   {1, 16, 12, 7, 3}, {1, 32, 32, 3, 9},
                          {3, 8, 8, 5, 4},   {3, 16, 16, 2, 300}, {3, 32, 24, 3, 2},
                          {1, 8, 8, 1, 1},   {1, 16, 16, 1, 129}};
    for (const Case& c : cases) {
        for (auto layout : {kalep::SampleLayout::Interleaved, kalep::SampleLayout::Planar}) {
            Shape shape;
            shape.samples = c.samples;
            shape.bitsAllocated = c.bitsAllocated;
            shape.bitsStored = c.bitsStored;
            shape.rows = c.rows;
            shape.columns = c.columns;
            SCOPED_TRACE(testing::Message() << c.samples << " samples, " << c.bitsAllocated << " bits, " << c.rows
                                            << "x" << c.columns << (layout == kalep::SampleLayout::Planar ? " planar" : ""));
            Bytes frame = samplePattern(shape, c.rows + c.columns);
            if (layout == kalep::SampleLayout::Planar) frame = toPlanar(frame, shape);
            const Bytes encoded = kalep::RleCodec::encode(frame.data(), frame.size(), shape.attributes(), layout);
            EXPECT_EQ(encoded.size() % 2, 0u);
            // Decoded into the other layout as well.
            for (auto target : {kalep::SampleLayout::Interleaved, kalep::SampleLayout::Planar}) {
                // The decoder is told frame.size(), so the four extra 0xEE bytes lie beyond its
                // buffer and reveal an overrun.
                Bytes out(frame.size() + 4, 0xEE);
                kalep::RleCodec::decode(encoded.data(), encoded.size(), shape.attributes(), out.data(),
                                        frame.size(), target);
                Bytes expected = samplePattern(shape, c.rows + c.columns);
                if (target == kalep::SampleLayout::Planar) expected = toPlanar(expected, shape);
                EXPECT_EQ(Bytes(out.begin(), out.end() - 4), expected);
                EXPECT_EQ(Bytes(out.end() - 4, out.end()), Bytes(4, 0xEE));
            }
        }
    }
}

TEST(RleCodecTest, RefusesDamagedStreamsWithoutWritingPastTheFrame) {
    Shape shape;
    shape.rows = 2;
    shape.columns = 3;  // 6 bytes, one segment
    // A valid stream of 66 bytes: 0xFB repeats 0x05 six times and fills the plane.
    const Bytes good = [] {
        Bytes b = header({64});
        for (std::uint8_t x : {0xFB, 0x05}) b.push_back(x);
        return b;
    }();
    struct Case {
        const char* what;
        Bytes stream;
        const char* message;
    };
    // Byte 4 is the low byte of the first offset, whose upper bytes are 0, so 60 points into the
    // header and 200 beyond the 66 bytes.
    auto with = [&](std::size_t at, std::uint8_t value) {
        Bytes b = good;
        b[at] = value;
        return b;
    };
    Bytes twoSegments = header({64, 66});
    for (std::uint8_t x : {0xFB, 0x05, 0xFB, 0x05}) twoSegments.push_back(x);
    Bytes longRun = header({64});
    for (std::uint8_t x : {0xF9, 0x05}) longRun.push_back(x);  // 8 bytes into 6
    Bytes longLiteral = header({64});
    for (std::uint8_t x : {0x07, 1, 2, 3, 4, 5, 6, 7, 8}) longLiteral.push_back(x);
    Bytes cutLiteral = header({64});
    // 0x05 announces six literal bytes, which would fit the plane, but three follow.
    for (std::uint8_t x : {0x05, 1, 2, 3}) cutLiteral.push_back(x);
    const Case cases[] = {
        {"no header", Bytes(good.begin(), good.begin() + 40), "ヘッダ"},
        {"segment count", twoSegments, "セグメント数"},
        {"first offset not 64", with(4, 60), "位置"},
        {"offset past the end", with(4, 200), "位置"},
        {"run longer than the plane", longRun, "rows x columns"},
        {"literal longer than the plane", longLiteral, "rows x columns"},
        {"literal cut short", cutLiteral, "途中で終わって"},
        {"no bytes after the header", Bytes(good.begin(), good.begin() + 64), "途中で終わって"},
        {"run without its byte", Bytes(good.begin(), good.begin() + 65), "途中で終わって"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // An unchecked run of 8 would spill two bytes into this guard area.
        Bytes out(shape.frameSize() + 8, 0xEE);
        try {
            kalep::RleCodec::decode(c.stream.data(), c.stream.size(), shape.attributes(), out.data(),
                                    shape.frameSize(), kalep::SampleLayout::Interleaved);
            ADD_FAILURE() << "accepted";
        } catch (const kalep::Exception& error) {
            // The message part tells the causes apart: a stream refused for another reason fails
            // its case.
            EXPECT_NE(error.getMessage().find(c.message), std::string::npos) << error.getMessage();
        }
        EXPECT_EQ(Bytes(out.end() - 8, out.end()), Bytes(8, 0xEE));
    }
    // A buffer smaller than the frame is refused before anything is written.
    Bytes small(3);
    // The stream itself is valid, so the 3-byte buffer for a 6-byte frame is the one reason to
    // refuse.
    EXPECT_THROW(kalep::RleCodec::decode(good.data(), good.size(), shape.attributes(), small.data(), small.size(),
                                         kalep::SampleLayout::Interleaved),
                 kalep::Exception);
}

TEST(RleCodecTest, PaddingAfterAFullPlaneIsIgnored) {
    Shape shape;
    shape.rows = 1;
    shape.columns = 2;
    Bytes stream = header({64});
    // 0xFF gives 257 - 255 = 2 copies and completes the plane. Taken as a control byte, the 0x00
    // would ask for a literal that is not there, so decoding has to stop at the full plane.
    for (std::uint8_t x : {0xFF, 0x09, 0x00}) stream.push_back(x);  // trailing pad byte
    Bytes out(2);
    kalep::RleCodec::decode(stream.data(), stream.size(), shape.attributes(), out.data(), out.size(),
                            kalep::SampleLayout::Interleaved);
    EXPECT_EQ(out, (Bytes{0x09, 0x09}));
}

}  // namespace
