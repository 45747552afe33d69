// Jpeg2000Codec and its place in the image layer: lossless encodes decode
// back byte for byte in every shape and layout, JP2 files decode like their
// codestream, signed data kept unsigned in the stream is sign-extended,
// lossy encodes reach their ratio and stay close, and streams that lie
// about their size, components or depth are refused naming the frame.

#include "ImageFixtures.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <iterator>
#include <fstream>

namespace {

using namespace kalep_image_test;

Bytes decoded(const Bytes& stream, const Shape& shape, kalep::SampleLayout layout = kalep::SampleLayout::Interleaved) {
    // One guard byte after the frame shows any write past it.
    Bytes out(shape.frameSize() + 1, 0xA5);
    // The codec is told frameSize(), not the size of the buffer, so the guard byte lies outside
    // what it may write.
    kalep::Jpeg2000Codec::decode(stream.data(), stream.size(), shape.attributes(), out.data(), shape.frameSize(),
                                 layout);
    EXPECT_EQ(out.back(), 0xA5) << "written past the frame";
    out.pop_back();
    return out;
}

// Box lengths and sizes in JP2 are big-endian, unlike the little-endian tables of the DICOM
// fixtures. The highest byte goes first: 0x01020304 becomes 01 02 03 04.
void putBig32(Bytes& out, std::uint32_t value) {
    for (int i = 3; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// The length of a box counts its own 8 bytes of length and type, so 4 bytes of content give 12.
// The type must have four characters, because exactly four are copied.
void putBox(Bytes& out, const char* type, const Bytes& content) {
    putBig32(out, static_cast<std::uint32_t>(8 + content.size()));
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), content.begin(), content.end());
}

// A JP2 file around a codestream: signature, file type, header (image
// header and colour), then the codestream box.
Bytes jp2Of(const Bytes& codestream, const Shape& shape) {
    // The boxes are built from the inside out, since a box needs the size of its content first.
    // The signature takes 12 bytes, the file type 20 and the header box 45, so the codestream box
    // starts at byte 77.
    Bytes out;
    putBox(out, "jP  ", {0x0D, 0x0A, 0x87, 0x0A});
    putBox(out, "ftyp", {'j', 'p', '2', ' ', 0, 0, 0, 0, 'j', 'p', '2', ' '});
    Bytes ihdr;
    // Height comes before width in this box, the reverse of the SIZ segment in the codestream,
    // where Xsiz is first.
    putBig32(ihdr, shape.rows);
    putBig32(ihdr, shape.columns);
    // The number of components is a 16-bit field; this zero is its high byte.
    ihdr.push_back(0);
    ihdr.push_back(static_cast<std::uint8_t>(shape.samples));
    // The low seven bits hold the depth minus one and the top bit marks signed samples: 12 bits
    // signed give 0x0B | 0x80 = 0x8B.
    ihdr.push_back(static_cast<std::uint8_t>((shape.bitsStored - 1) | (shape.pixelRepresentation ? 0x80 : 0)));
    for (std::uint8_t b : {7, 0, 0}) ihdr.push_back(b);
    Bytes colr = {1, 0, 0};
    // The enumerated colour space: 17 is greyscale and 16 is sRGB.
    putBig32(colr, shape.samples == 1 ? 17 : 16);
    Bytes header;
    putBox(header, "ihdr", ihdr);
    putBox(header, "colr", colr);
    putBox(out, "jp2h", header);
    putBox(out, "jp2c", codestream);
    return out;
}

// The shapes include a single pixel, one row of 300, odd sizes, and depths below the allocated
// bits, both signed and unsigned. Each is encoded and decoded in the same layout, so a mix-up of
// layouts on either side shows in the three-sample shapes.
TEST(Jpeg2000CodecTest, LosslessEncodesDecodeBackInEveryShapeAndLayout) {
    const Shape cases[] = {shapeOf(1, 8, 8, 0, 16, 16),   shapeOf(1, 16, 12, 0, 23, 17), shapeOf(1, 16, 16, 1, 9, 40),
                           shapeOf(1, 16, 12, 1, 12, 12), shapeOf(1, 8, 7, 1, 5, 6),     shapeOf(3, 8, 8, 0, 13, 11),
                           shapeOf(3, 16, 16, 0, 4, 70),  shapeOf(1, 8, 8, 0, 1, 1),     shapeOf(1, 16, 10, 0, 1, 300)};
    for (const Shape& shape : cases) {
        for (auto layout : {kalep::SampleLayout::Interleaved, kalep::SampleLayout::Planar}) {
            SCOPED_TRACE(testing::Message() << shape.samples << " samples, " << shape.bitsStored << " of "
                                            << shape.bitsAllocated << (shape.pixelRepresentation ? " signed " : " ")
                                            << shape.rows << "x" << shape.columns
                                            << (layout == kalep::SampleLayout::Planar ? " planar" : ""));
            // The seed follows the size, so the shapes get different noise: 16 x 16 gives 128 and
            // 5 x 6 gives 41. The pattern is interleaved and has to be reordered before a planar
            // encode; with one sample the reordering changes nothing.
            Bytes frame = samplePattern(shape, shape.rows * 7 + shape.columns);
            if (layout == kalep::SampleLayout::Planar) frame = toPlanar(frame, shape);
            const Bytes stream =
                kalep::Jpeg2000Codec::encode(frame.data(), frame.size(), shape.attributes(), layout);
            // An assertion, because the next two lines index the stream. They look for the
            // start-of-codestream marker FF 4F, which shows that encode returns a bare codestream
            // and not a JP2 file.
            ASSERT_GE(stream.size(), 4u);
            EXPECT_EQ(stream[0], 0xFF);
            EXPECT_EQ(stream[1], 0x4F);
            EXPECT_EQ(decoded(stream, shape, layout), frame);
            // The same stream in a JP2 file.
            EXPECT_EQ(decoded(jp2Of(stream, shape), shape, layout), frame);
        }
    }
}

// A colour frame that Debian's OpenJPEG 2.5.0 encodes with the reversible
// colour transform and five resolution levels into a stream that does not
// decode back to it (found by the fuzz target): the encoder checks and
// takes fewer levels.
TEST(Jpeg2000CodecTest, AColourFrameTheLibraryEncodesInexactlyStillComesBack) {
    // The directory comes from a macro that the build has to define.
    std::ifstream in(std::string(KALEP_FUZZ_REGRESSIONS) + "/j2k/rct-levels-not-exact", std::ios::binary);
    const std::vector<std::uint8_t> input((std::istreambuf_iterator<char>(in)), {});
    // A file that cannot be opened reads as empty, so this stops the test before the subtraction
    // of 4 below could wrap.
    ASSERT_GT(input.size(), 4u);
    // The fuzz input's shape: 17 rows, 24 columns, RGB, 8 bits allocated.
    const kalep::ImageAttributes attributes = shapeOf(3, 8, 8, 0, 17, 24).attributes();
    std::vector<std::uint8_t> frame(static_cast<std::size_t>(attributes.frameSize()));
    // The codestream starts after the first four bytes of the input. Its decoded pixels serve as
    // the source image, so no separate copy of the 17 x 24 x 3 = 1224 bytes has to be kept.
    kalep::Jpeg2000Codec::decode(input.data() + 4, input.size() - 4, attributes, frame.data(), frame.size(),
                                 kalep::SampleLayout::Interleaved);
    const std::vector<std::uint8_t> encoded =
        kalep::Jpeg2000Codec::encode(frame.data(), frame.size(), attributes, kalep::SampleLayout::Interleaved);
    std::vector<std::uint8_t> back(frame.size());
    kalep::Jpeg2000Codec::decode(encoded.data(), encoded.size(), attributes, back.data(), back.size(),
                                 kalep::SampleLayout::Interleaved);
    // The encode above is asked for without a ratio, so it has to be exact; a merely close result
    // fails.
    EXPECT_EQ(back, frame);
}

TEST(Jpeg2000CodecTest, SamplesBeyondBitsStoredAreKept) {
    // Bits above Bits Stored that are no sign extension (an overlay bit, a
    // signed value stored without extension) still decode back exactly.
    for (std::uint16_t signedness : {0, 1}) {
        SCOPED_TRACE(signedness ? "signed" : "unsigned");
        const Shape shape = shapeOf(1, 16, 12, signedness, 6, 7);
        Bytes frame = samplePattern(shape, 3);
        // Samples are little-endian, so byte 1 is the high byte of sample 0. This sets bit 14 and
        // clears bits 12, 13 and 15, a pattern that no sign extension could produce.
        frame[1] = static_cast<std::uint8_t>((frame[1] & 0x0F) | 0x40);
        // Clears bits 12-15 of sample 2, whatever samplePattern put there. The two lines after it
        // make the sample a value from 0x08FF to 0x0FFF. Read as signed 12-bit data it is
        // negative, yet its upper bits are clear, so a decoder that extended the sign would change
        // it.
        frame[5] = static_cast<std::uint8_t>(frame[5] & 0x0F);
        frame[4] = 0xFF;
        frame[5] |= 0x08;  // bit 11 set, bits 12-15 clear: 2048-4095 as a 16-bit number
        const Bytes stream = kalep::Jpeg2000Codec::encode(frame.data(), frame.size(), shape.attributes(),
                                                          kalep::SampleLayout::Interleaved);
        EXPECT_EQ(decoded(stream, shape), frame);
    }
}

TEST(Jpeg2000CodecTest, UnsignedStreamOfASignedImageIsSignExtendedFromBitsStored) {
    // The two's complement bits of 12-bit samples, encoded as unsigned data
    // (as some writers do), decode sign-extended when the image is signed.
    const Shape unsignedShape = shapeOf(1, 16, 12, 0, 3, 4);
    const Shape signedShape = shapeOf(1, 16, 12, 1, 3, 4);
    // Covers both sides of the sign change: 0x7FF is the largest positive 12-bit value, 0x800 the
    // smallest negative one and 0xFFF is -1.
    const std::uint16_t raw[12] = {0x000, 0x7FF, 0x800, 0xFFF, 0x001, 0xFFE, 0x400, 0xC00, 0, 1, 2, 0x801};
    Bytes frame;
    for (std::uint16_t v : raw) {
        frame.push_back(static_cast<std::uint8_t>(v));
        frame.push_back(static_cast<std::uint8_t>(v >> 8));
    }
    // The unsigned shape makes the stream declare unsigned samples; decoding then uses the signed
    // shape. The input bytes cannot serve as the expected result, since 0x0800 goes in and 0xF800
    // must come out.
    const Bytes stream = kalep::Jpeg2000Codec::encode(frame.data(), frame.size(), unsignedShape.attributes(),
                                                      kalep::SampleLayout::Interleaved);
    const Bytes out = decoded(stream, signedShape);
    for (std::size_t i = 0; i < 12; ++i) {
        // Subtracting 0x1000 when bit 11 is set gives the signed value: 0x800 becomes 2048 - 4096
        // = -2048, 0xFFF becomes -1, and 0x7FF stays 2047.
        const std::int16_t expected = static_cast<std::int16_t>((raw[i] & 0x800) ? raw[i] - 0x1000 : raw[i]);
        const auto got = static_cast<std::int16_t>(out[2 * i] | (out[2 * i + 1] << 8));
        EXPECT_EQ(got, expected) << "sample " << i;
    }
}

TEST(Jpeg2000CodecTest, LossyEncodeReachesItsRatioAndStaysClose) {
    const Shape shapes[] = {shapeOf(1, 16, 12, 0, 64, 64), shapeOf(3, 8, 8, 0, 48, 40), shapeOf(1, 16, 16, 1, 32, 50)};
    for (const Shape& shape : shapes) {
        SCOPED_TRACE(testing::Message() << shape.samples << " samples, " << shape.bitsStored << " bits");
        // A smooth image: a lossy coder keeps it close.
        const std::size_t bytes = shape.bitsAllocated / 8;
        // The span of the stored depth, 4095 for 12 bits. A signed image starts at low, which is
        // -32768 for 16 bits, and covers the same span.
        const std::int64_t top = (std::int64_t{1} << shape.bitsStored) - 1;
        const std::int64_t low = shape.pixelRepresentation ? -(top + 1) / 2 : 0;
        Bytes frame;
        for (std::size_t y = 0; y < shape.rows; ++y) {
            for (std::size_t x = 0; x < shape.columns; ++x) {
                for (std::size_t s = 0; s < shape.samples; ++s) {
                    // A diagonal ramp, shifted by 5 steps per sample so that the colours differ.
                    // The largest x + y + 5s is rows + columns + 8, less than the divisor, so the
                    // value cannot pass the top of the range.
                    const std::int64_t v = low + (top * (x + y + 5 * s)) / (shape.rows + shape.columns + 10);
                    for (std::size_t b = 0; b < bytes; ++b) frame.push_back(static_cast<std::uint8_t>(v >> (8 * b)));
                }
            }
        }
        const double ratio = 8.0;
        const Bytes stream = kalep::Jpeg2000Codec::encode(frame.data(), frame.size(), shape.attributes(),
                                                          kalep::SampleLayout::Interleaved, ratio);
        // The 64 bytes allow for what does not shrink with the ratio, such as the headers. For 64
        // x 64 samples of 16 bits the limit is 8192 / 8 + 64 = 1088 bytes.
        EXPECT_LE(static_cast<double>(stream.size()), frame.size() / ratio + 64);
        const Bytes out = decoded(stream, shape);
        double error = 0;
        for (std::size_t i = 0; i < frame.size(); i += bytes) {
            std::int64_t a = 0, b = 0;
            for (std::size_t k = 0; k < bytes; ++k) {
                a |= std::int64_t{frame[i + k]} << (8 * k);
                b |= std::int64_t{out[i + k]} << (8 * k);
            }
            if (shape.pixelRepresentation) {
                // Flipping the sign bit and subtracting it extends the sign of the value just
                // assembled: 0xFFFF becomes 0x7FFF - 0x8000 = -1. Without this, a small error
                // across zero would count as nearly 65536.
                const std::int64_t sign = std::int64_t{1} << (8 * bytes - 1);
                a = (a ^ sign) - sign;
                b = (b ^ sign) - sign;
            }
            error += static_cast<double>(std::llabs(a - b));
        }
        // The sum is divided by the number of samples, not bytes. The mean error may reach 2 % of
        // the full range, about 82 for 12 bits and 5 for 8 bits.
        EXPECT_LT(error / (frame.size() / bytes), 0.02 * static_cast<double>(top));
        EXPECT_NE(out, frame) << "an irreversible encode at ratio 8 of 12+ bits is not expected to be exact";
    }
    const Shape shape = shapeOf(1, 8, 8, 0, 4, 4);
    const Bytes frame(shape.frameSize(), 1);
    // A ratio of exactly 1 is refused as well, not just values below it.
    for (double bad : {0.5, 1.0, -3.0}) {
        EXPECT_THROW(kalep::Jpeg2000Codec::encode(frame.data(), frame.size(), shape.attributes(),
                                                  kalep::SampleLayout::Interleaved, bad),
                     kalep::Exception)
            << bad;
    }
}

TEST(Jpeg2000CodecTest, StreamsThatDisagreeWithTheAttributesAreRefused) {
    const Shape shape = shapeOf(1, 16, 12, 0, 8, 8);
    const Bytes frame = samplePattern(shape, 9);
    const Bytes stream = kalep::Jpeg2000Codec::encode(frame.data(), frame.size(), shape.attributes(),
                                                      kalep::SampleLayout::Interleaved);
    // The image and tile sizes in the SIZ segment (Xsiz, Ysiz at bytes 8
    // and 12, XTsiz, YTsiz at 24 and 28), made huge.
    Bytes huge = stream;
    // Each field becomes the big-endian number 00 00 F0 00, which is 61440. Image and tile grow
    // together, so the stream still describes a single tile and agrees with itself; the attributes
    // are what it contradicts.
    for (std::size_t i : {8u, 12u, 24u, 28u}) {
        huge[i] = 0x00;
        huge[i + 1] = 0x00;
        huge[i + 2] = 0xF0;
        huge[i + 3] = 0x00;
    }
    Bytes truncated(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(stream.size() / 2));
    Bytes garbage(64, 0x5A);
    struct Case {
        const char* what;
        Bytes stream;
        Shape shape;
        const char* message;
    };
    // Most cases pair the unchanged 8 x 8 stream with other attributes. A size that differs is
    // refused in both directions, against 7 rows as well as against 9 columns. The message must
    // name the attribute in conflict, while unreadable streams need just the name of the codec.
    const Case cases[] = {
        {"more rows than the attributes", stream, shapeOf(1, 16, 12, 0, 7, 8), "Columns x Rows"},
        {"more columns than the attributes", stream, shapeOf(1, 16, 12, 0, 8, 9), "Columns x Rows"},
        {"a size of 61440 x 61440", huge, shape, "Columns x Rows"},
        {"one component for three samples", stream, shapeOf(3, 16, 12, 0, 8, 8), "Samples per Pixel"},
        {"12-bit precision for 8 bits allocated", stream, shapeOf(1, 8, 8, 0, 8, 8), "Bits Allocated"},
        {"a truncated stream", truncated, shape, "JPEG 2000"},
        {"no codestream", garbage, shape, "JPEG 2000"},
        {"an empty stream", Bytes(), shape, "JPEG 2000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The buffer follows the shape of the case, not that of the stream. With 7 rows it has 112
        // bytes plus the guard, while the stream holds 128 bytes of samples.
        Bytes out(c.shape.frameSize() + 1, 0xA5);
        try {
            kalep::Jpeg2000Codec::decode(c.stream.data(), c.stream.size(), c.shape.attributes(), out.data(),
                                         c.shape.frameSize(), kalep::SampleLayout::Interleaved);
            ADD_FAILURE() << "decoded";
        } catch (const kalep::Exception& error) {
            EXPECT_NE(error.getMessage().find(c.message), std::string::npos) << error.getMessage();
        }
        // Checked after the exception too: a refused stream must not have written past the frame
        // either.
        EXPECT_EQ(out.back(), 0xA5);
    }
    // A buffer smaller than the frame.
    Bytes small(shape.frameSize() - 1);
    EXPECT_THROW(kalep::Jpeg2000Codec::decode(stream.data(), stream.size(), shape.attributes(), small.data(),
                                              small.size(), kalep::SampleLayout::Interleaved),
                 kalep::Exception);
}

// The position of the first marker segment of the main header with this
// marker (the walk stops at SOT), or of SOT itself.
std::size_t markerAt(const Bytes& stream, std::uint16_t marker) {
    // The walk starts after the two-byte SOC marker, which has no length field.
    std::size_t at = 2;
    while (at + 4 <= stream.size()) {
        const std::uint16_t here = static_cast<std::uint16_t>((stream[at] << 8) | stream[at + 1]);
        // The comparison comes before the stop at SOT, so that SOT itself can be looked up.
        if (here == marker) return at;
        if (here == 0xFF90) break;
        // The length field counts itself but not the marker, hence the extra 2: a COD of length 12
        // takes 14 bytes.
        at += 2 + ((stream[at + 2] << 8) | stream[at + 3]);
    }
    // Position 0 holds SOC and the walk never returns it for a marker it found, so callers can
    // take 0 as a failure.
    ADD_FAILURE() << "no marker " << std::hex << marker;
    return 0;
}

// The stream is taken by value, so the caller's copy stays as it was and can be used for further
// variants.
Bytes inserted(Bytes stream, std::size_t at, const Bytes& bytes) {
    stream.insert(stream.begin() + static_cast<std::ptrdiff_t>(at), bytes.begin(), bytes.end());
    return stream;
}

TEST(Jpeg2000CodecTest, HeadersAreWalkedAndHtCodeBlocksRefused) {
    const Shape shape = shapeOf(1, 8, 8, 0, 16, 16);
    const Bytes frame = samplePattern(shape, 5);
    const Bytes stream = kalep::Jpeg2000Codec::encode(frame.data(), frame.size(), shape.attributes(),
                                                      kalep::SampleLayout::Interleaved);
    const std::size_t cod = markerAt(stream, 0xFF52);
    const std::size_t sot = markerAt(stream, 0xFF90);
    // The edits below index from these positions, so a failed search has to end the test here.
    ASSERT_GT(cod, 0u);
    ASSERT_GT(sot, cod);
    Bytes htCod = stream;
    // Counted from the marker: 2 bytes of marker, 2 of length, 1 of coding style, 4 of
    // progression, layers and component transform, then levels, block width and block height at 9
    // to 11. Byte 12 is the code-block style, where 0x40 marks HT blocks.
    htCod[cod + 12] = static_cast<std::uint8_t>(htCod[cod + 12] | 0x40);
    // A COC for component 0 with HT code blocks, after the COD.
    const std::size_t afterCod = cod + 2 + ((stream[cod + 2] << 8) | stream[cod + 3]);
    // A COC overrides the COD for its component, so looking at the COD alone would miss this one.
    // Its length of 9 covers the length field, the component, the style and five coding
    // parameters; the 0x40 is the code-block style.
    const Bytes htCoc = inserted(stream, afterCod, {0xFF, 0x53, 0x00, 0x09, 0x00, 0x00, 0x05, 0x04, 0x04, 0x40, 0x01});
    // A CAP announcing HT code blocks, after the SIZ.
    const std::size_t siz = markerAt(stream, 0xFF51);
    const std::size_t afterSiz = siz + 2 + ((stream[siz + 2] << 8) | stream[siz + 3]);
    // The COD is left as it was, so the announcement in the CAP has to be reason enough to refuse
    // the stream.
    const Bytes cap = inserted(stream, afterSiz, {0xFF, 0x50, 0x00, 0x06, 0x00, 0x02, 0x00, 0x00});
    // The main header's COD copied, with HT code blocks, into the tile-part
    // header, its Psot grown to match.
    Bytes tileCod(stream.begin() + static_cast<std::ptrdiff_t>(cod), stream.begin() + static_cast<std::ptrdiff_t>(afterCod));
    // The copy begins with the marker, so the code-block style is at index 12 here too.
    tileCod[12] = static_cast<std::uint8_t>(tileCod[12] | 0x40);
    // The SOT segment is 12 bytes long, marker included, so this places the COD directly behind
    // it, in the tile-part header.
    Bytes htTile = inserted(stream, sot + 12, tileCod);
    std::uint32_t psot = (std::uint32_t{htTile[sot + 6]} << 24) | (htTile[sot + 7] << 16) | (htTile[sot + 8] << 8) |
                         htTile[sot + 9];
    // Psot counts from the SOT marker to the end of the tile-part. The value 0 has a meaning of
    // its own, that the tile-part runs to the end of the codestream, and adding to it would give a
    // false length.
    ASSERT_NE(psot, 0u);
    psot += static_cast<std::uint32_t>(tileCod.size());
    // Written back big-endian: i = 0 stores the highest byte, shifted by 24.
    for (int i = 0; i < 4; ++i) htTile[sot + 6 + i] = static_cast<std::uint8_t>(psot >> (8 * (3 - i)));
    Bytes longCod = stream;
    // The length becomes 0xFFF0 = 65520, far past the end of a stream made from 256 pixels.
    longCod[cod + 2] = 0xFF;
    longCod[cod + 3] = 0xF0;
    Bytes shortSot = stream;
    // The length of a SOT segment is fixed at 10; only the low byte has to change to make it
    // wrong.
    shortSot[sot + 3] = 8;
    const Bytes jp2 = jp2Of(stream, shape);

    struct Case {
        const char* what;
        Bytes stream;
        const char* message;  // nullptr: decodes
    };
    // The two streams that must decode come first and show that the walk accepts ordinary headers.
    // Cutting at 20 bytes ends inside the SIZ, which starts at byte 2. Cutting the JP2 file at 40
    // leaves its first two boxes, 32 bytes, and the 8-byte start of the header box.
    const Case cases[] = {
        {"the encode as written", stream, nullptr},
        {"a JP2 file of it", jp2, nullptr},
        {"HT code blocks in the COD", htCod, "HT 符号ブロック"},
        {"HT code blocks in a COC", htCoc, "HT 符号ブロック"},
        {"a CAP announcing HT", cap, "HT 符号ブロック"},
        {"HT code blocks in a tile-part's COD", htTile, "HT 符号ブロック"},
        {"a JP2 file of an HT stream", jp2Of(htCod, shape), "HT 符号ブロック"},
        {"headers cut in the SIZ", Bytes(stream.begin(), stream.begin() + 20), "ヘッダが壊れています"},
        {"headers cut before the SOT", Bytes(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(sot)),
         "ヘッダが壊れています"},
        {"a COD longer than the stream", longCod, "ヘッダが壊れています"},
        {"a SOT of the wrong length", shortSot, "ヘッダが壊れています"},
        {"a JP2 file cut before its codestream box", Bytes(jp2.begin(), jp2.begin() + 40), "ヘッダが壊れています"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes out(shape.frameSize() + 1, 0xA5);
        try {
            kalep::Jpeg2000Codec::decode(c.stream.data(), c.stream.size(), shape.attributes(), out.data(),
                                         shape.frameSize(), kalep::SampleLayout::Interleaved);
            // Reaching this line means that the decode returned, which is a failure for the cases
            // that expect a message.
            if (c.message != nullptr) {
                ADD_FAILURE() << "decoded";
            } else {
                // The last byte is the guard, so it is left out of the comparison.
                EXPECT_EQ(Bytes(out.begin(), out.end() - 1), frame);
            }
        } catch (const kalep::Exception& error) {
            if (c.message == nullptr) {
                ADD_FAILURE() << error.getMessage();
            } else {
                EXPECT_NE(error.getMessage().find(c.message), std::string::npos) << error.getMessage();
                EXPECT_EQ(error.getMessage().rfind("JPEG 2000: ", 0), 0u) << error.getMessage();
            }
        }
        EXPECT_EQ(out.back(), 0xA5);
    }
}

TEST(Jpeg2000ImageTest, EncodedImagesReadBackAndLossyOnesSaySo) {
    Shape shape = shapeOf(3, 8, 8, 0, 20, 24);
    // The source is stored by plane, so the encoder has to bring the samples into the layout its
    // codec needs.
    shape.planar = 1;
    shape.frames = 3;
    const Bytes interleaved = samplePattern(shape, 11);
    Bytes stored;
    for (std::uint32_t i = 0; i < shape.frames; ++i) {
        const Bytes planes = toPlanar(frameOf(interleaved, shape, i), shape);
        stored.insert(stored.end(), planes.begin(), planes.end());
    }
    auto source = nativeImage(shape, stored);
    // The source already carries a history of one lossy compression: the flag, its ratio and its
    // method. The lossless encode must leave it alone and the lossy one must add to it.
    putText(*source, 0x0028, 0x2110, "01");
    putText(*source, 0x0028, 0x2112, "4.5");
    putText(*source, 0x0028, 0x2114, "ISO_10918_1");

    const auto lossless = kalep::ImageEncoder::encode(*source, kalep::jpeg2000LosslessUid);
    kalep::FileWriter writer;
    writer.setImplicitVR(0);
    writer.setTransferSyntaxUid(kalep::jpeg2000LosslessUid);
    std::vector<std::uint8_t> file;
    // Written to memory and read back, so the checks below see what a file would hold and not the
    // encoder's own objects.
    writer.write(lossless.get(), file);
    kalep::DicomData back;
    kalep::FileReader reader;
    reader.read(&back, file.data(), file.size(), "j2k.dcm");
    const kalep::ImageFrames frames(back);
    EXPECT_EQ(frames.encoding(), kalep::PixelEncoding::Jpeg2000);
    // The source had 1 here. The encoded image has to say 0, and planes are still available when
    // they are asked for.
    EXPECT_EQ(frames.attributes().planarConfiguration(), 0u);
    for (std::uint32_t i = 0; i < shape.frames; ++i) {
        EXPECT_EQ(frames.frame(i), frameOf(interleaved, shape, i)) << "frame " << i;
        EXPECT_EQ(frames.frame(i, kalep::SampleLayout::Planar), toPlanar(frameOf(interleaved, shape, i), shape));
    }
    // Lossless: the source's lossy history stays as it was.
    EXPECT_NE(back.search(0x0028, 0x2110), nullptr);
    // RGB went through the reversible colour transform; decoded, it is RGB
    // again, and so it is in another codec.
    EXPECT_EQ(frames.attributes().photometricInterpretation(), "YBR_RCT");
    // The attribute describes the encoded samples, decodedPhotometric what a caller gets from
    // frame(). A caller that used the attribute for decoded pixels would convert the colours
    // twice.
    EXPECT_EQ(frames.decodedPhotometric(), "RGB");
    const auto rle = kalep::ImageEncoder::encode(back, kalep::rleLosslessUid);
    const kalep::ImageFrames rleFrames(*rle);
    EXPECT_EQ(rleFrames.attributes().photometricInterpretation(), "RGB");
    EXPECT_EQ(rleFrames.frame(1), frameOf(interleaved, shape, 1));

    kalep::ImageEncoder::Options options;
    options.compressionRatio = 6;
    const auto lossy = kalep::ImageEncoder::encode(*source, kalep::jpeg2000Uid, options);
    EXPECT_EQ(lossy->getTransferSyntaxUid(), kalep::jpeg2000Uid);
    // Reads the raw value with its padding. DICOM values have even length, so the 7 characters of
    // YBR_ICT and the 23 of the two joined methods are expected with a space at the end.
    const auto text = [&](std::uint16_t element) {
        const kalep::ElementBase* found = lossy->search(0x0028, element);
        if (found == nullptr) return std::string("(absent)");
        std::string value(found->valueLength(), '\0');
        found->readValue(&value[0], 0, value.size());
        return value;
    };
    EXPECT_EQ(text(0x2110), "01");
    EXPECT_EQ(text(0x0004), "YBR_ICT ");
    // A backslash separates the values of one element. The old ratio must stay first and the new
    // one follow it, in step with the methods checked below.
    const std::string ratio = text(0x2112);
    ASSERT_EQ(ratio.compare(0, 4, "4.5\\"), 0) << ratio;
    // Parsing starts after the four characters of the old ratio. The request was 6, and the ratio
    // recorded for the result may fall a little short of it, but not below 5.
    EXPECT_GE(std::atof(ratio.c_str() + 4), 5.0) << ratio;
    EXPECT_EQ(text(0x2114), "ISO_10918_1\\ISO_15444_1 ");
    // Lossy pixels cannot be compared for equality, so the last frame is checked for its size.
    EXPECT_EQ(kalep::ImageFrames(*lossy).frame(2).size(), shape.frameSize());

    options.compressionRatio = 1;
    EXPECT_THROW(kalep::ImageEncoder::encode(*source, kalep::jpeg2000Uid, options), kalep::Exception);
}

TEST(Jpeg2000ImageTest, AFrameThatLiesIsRefusedNamingTheFrame) {
    // Frame 1's codestream is 9 rows high in an image of 8 rows.
    const Shape shape = shapeOf(1, 8, 8, 0, 8, 8);
    // Differs from shape in its rows alone, 9 instead of 8, so the stream itself is valid and just
    // contradicts the image it is put into.
    const Shape taller = shapeOf(1, 8, 8, 0, 9, 8);
    const Bytes good = samplePattern(shape);
    const Bytes tall = samplePattern(taller);
    const std::vector<Bytes> fragments = {
        kalep::Jpeg2000Codec::encode(good.data(), good.size(), shape.attributes(), kalep::SampleLayout::Interleaved),
        kalep::Jpeg2000Codec::encode(tall.data(), tall.size(), taller.attributes(), kalep::SampleLayout::Interleaved)};
    // A copy, because the single-frame shape is still what the frames were encoded with.
    Shape two = shape;
    two.frames = 2;
    const auto data = encapsulatedImage(two, fragments, Bytes(), kalep::jpeg2000LosslessUid);
    // Building the map succeeds although frame 1 does not fit; its size is looked at when it is
    // decoded, so frame 0 remains readable.
    const kalep::ImageFrames frames(*data);
    EXPECT_EQ(frames.frame(0), good);
    try {
        frames.frame(1);
        ADD_FAILURE() << "decoded";
    } catch (const kalep::Exception& error) {
        // The message needs both parts: the frame number from the image layer and the name of the
        // codec that refused the stream.
        EXPECT_NE(error.getMessage().find("フレーム 1"), std::string::npos) << error.getMessage();
        EXPECT_NE(error.getMessage().find("JPEG 2000"), std::string::npos) << error.getMessage();
    }
}

}  // namespace
