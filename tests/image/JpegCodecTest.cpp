// JpegCodec: lossy round trips stay close to the source in both layouts,
// the colour rule (YBR converted to RGB, RGB left alone) holds, and streams
// that contradict the attributes (12-bit precision in 8 bits allocated
// among them) or are damaged are refused through ImageFrames with the frame
// named, nothing written past it. 12-bit decoding itself is tested with
// JpegDctDecoder.

#include "ImageFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

namespace {

using namespace kalep_image_test;

// Rows come before columns here, so the case called 64x48 (width by height) is shape8(48, 64, 1).
// Fields not set keep the defaults of Shape, which the tests below change on their own copies.
Shape shape8(std::uint16_t rows, std::uint16_t columns, std::uint16_t samples, const std::string& photometric = "") {
    Shape shape;
    shape.rows = rows;
    shape.columns = columns;
    shape.samples = samples;
    shape.photometric = photometric;
    return shape;
}

// A smooth image (what lossy JPEG is for): gradients and a soft disc.
Bytes smoothFrame(const Shape& shape) {
    // Samples are appended by row, then column, then component, which gives the interleaved
    // layout: sample s of pixel (x, y) is at (y * columns + x) * samples + s.
    Bytes out;
    for (int y = 0; y < shape.rows; ++y) {
        for (int x = 0; x < shape.columns; ++x) {
            const double d = std::hypot(x - shape.columns / 2.0, y - shape.rows / 2.0);
            for (int s = 0; s < shape.samples; ++s) {
                // Component 1 gets half the disc, 30 instead of 60, and the row slope grows with
                // s, so components that were swapped would show. In the 64x48 grey case the centre
                // (32, 24) is 40 + 48 + 24 + 60 = 172. No value falls below 40, so only the upper
                // end is clamped.
                const double v = 40 + 1.5 * x + (s + 1) * y + (d < shape.rows / 3.0 ? 60 : 0) * (s == 1 ? 0.5 : 1);
                out.push_back(static_cast<std::uint8_t>(std::min(255.0, v)));
            }
        }
    }
    return out;
}

double psnr(const Bytes& a, const Bytes& b) {
    double sum = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const double d = double(a[i]) - double(b[i]);
        sum += d * d;
    }
    const double mse = sum / double(a.size());
    return mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

// Returns the text of a kalep::Exception; an exception of another type escapes and fails the test.
// "(accepted)" contains none of the fragments searched for below, so a stream that is wrongly
// accepted fails the comparison too.
std::string messageOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const kalep::Exception& error) {
        return error.getMessage();
    }
    return "(accepted)";
}

TEST(JpegCodecTest, LossyRoundTripsStayCloseInEitherLayout) {
    struct Case {
        const char* what;
        Shape shape;
        int quality;
        double minimumPsnr;
    };
    // The limits drop with quality and with colour. The 21x13 and 33x17 images leave partial
    // blocks at the right and bottom edges.
    const Case cases[] = {
        {"grey 64x48 quality 95", shape8(48, 64, 1), 95, 40},
        {"grey, size not a multiple of the block", shape8(13, 21, 1), 90, 34},
        {"RGB 40x32 quality 95", shape8(32, 40, 3), 95, 34},
        {"RGB, odd width (chroma halved)", shape8(17, 33, 3), 85, 30},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes frame = smoothFrame(c.shape);
        const kalep::ImageAttributes source = c.shape.attributes();
        const Bytes stream =
            kalep::JpegCodec::encode(frame.data(), frame.size(), source, kalep::SampleLayout::Interleaved, c.quality);
        ASSERT_GT(stream.size(), 4u);
        // The 64x48 grey (3072 bytes) and 40x32 RGB (3840) frames are checked for compression; the
        // 273 and 1683 byte ones are too small for it.
        if (frame.size() > 2000) {
            EXPECT_LT(stream.size(), frame.size());  // past the tables' own bytes
        }
        // The written file calls colour YBR_FULL_422; decoding turns it to RGB.
        Shape stored = c.shape;
        if (c.shape.samples == 3) stored.photometric = "YBR_FULL_422";
        // The decoder is told of frame.size() bytes only, so the 16 extra 0xEE bytes must survive.
        Bytes out(frame.size() + 16, 0xEE);
        kalep::JpegCodec::decode(stream.data(), stream.size(), stored.attributes(), out.data(), frame.size(),
                                 kalep::SampleLayout::Interleaved);
        EXPECT_EQ(Bytes(out.end() - 16, out.end()), Bytes(16, 0xEE));
        // The guard bytes have to go before psnr, which would otherwise read past the end of
        // frame.
        out.resize(frame.size());
        EXPECT_GT(psnr(out, frame), c.minimumPsnr);
        if (c.shape.samples == 3) {
            Bytes planar(frame.size());
            kalep::JpegCodec::decode(stream.data(), stream.size(), stored.attributes(), planar.data(), planar.size(),
                                     kalep::SampleLayout::Planar);
            // Compared exactly, not by psnr: the layout may change only where a sample is put, not
            // its value.
            EXPECT_EQ(planar, toPlanar(out, c.shape));
            // A planar source encodes to the same stream.
            const Bytes fromPlanar = kalep::JpegCodec::encode(toPlanar(frame, c.shape).data(), frame.size(), source,
                                                              kalep::SampleLayout::Planar, c.quality);
            EXPECT_EQ(fromPlanar, stream);
        }
    }
}

TEST(JpegCodecTest, ColourIsConvertedOnlyWhenTheDataSetSaysYbr) {
    const Shape ybr = shape8(16, 16, 3, "YBR_FULL");
    const Bytes frame = smoothFrame(ybr);
    // Samples given as YCbCr are stored untransformed: read as RGB they
    // come back as they were (but for the halved chroma), read as YBR they
    // are converted.
    const Bytes stream =
        kalep::JpegCodec::encode(frame.data(), frame.size(), ybr.attributes(), kalep::SampleLayout::Interleaved, 100);
    // The two decodes differ only in the photometric interpretation they are given, so any
    // difference between asRgb and converted comes from the colour rule.
    Bytes asRgb(frame.size());
    kalep::JpegCodec::decode(stream.data(), stream.size(), shape8(16, 16, 3, "RGB").attributes(), asRgb.data(),
                             asRgb.size(), kalep::SampleLayout::Interleaved);
    EXPECT_GT(psnr(asRgb, frame), 30);
    Bytes converted(frame.size());
    kalep::JpegCodec::decode(stream.data(), stream.size(), ybr.attributes(), converted.data(), converted.size(),
                             kalep::SampleLayout::Interleaved);
    // Below 20 means a mean squared error above 650, far more than coding loss, so the conversion
    // did take place.
    EXPECT_LT(psnr(converted, frame), 20);

    EXPECT_EQ(kalep::JpegCodec::decodedPhotometric(ybr.attributes()), "RGB");
    EXPECT_EQ(kalep::JpegCodec::decodedPhotometric(shape8(4, 4, 3, "YBR_FULL_422").attributes()), "RGB");
    EXPECT_EQ(kalep::JpegCodec::decodedPhotometric(shape8(4, 4, 3, "RGB").attributes()), "RGB");
    EXPECT_EQ(kalep::JpegCodec::decodedPhotometric(shape8(4, 4, 1, "MONOCHROME1").attributes()), "MONOCHROME1");

    // Through ImageFrames, which says so.
    Shape file = shape8(16, 16, 3, "YBR_FULL_422");
    auto data = encapsulatedImage(file, {stream}, {}, kalep::jpegBaselineUid);
    const kalep::ImageFrames frames(*data);
    EXPECT_EQ(frames.encoding(), kalep::PixelEncoding::Jpeg);
    EXPECT_EQ(frames.decodedPhotometric(), "RGB");
    // This must equal the YBR_FULL decode above byte for byte although the file says YBR_FULL_422:
    // both names lead to the same conversion.
    EXPECT_EQ(frames.frame(0), converted);
}

TEST(JpegCodecTest, RefusesDamagedOrContradictingStreamsNamingTheFrame) {
    const Shape grey = shape8(16, 24, 1);
    const Bytes frame = smoothFrame(grey);
    const Bytes good =
        kalep::JpegCodec::encode(frame.data(), frame.size(), grey.attributes(), kalep::SampleLayout::Interleaved, 90);
    // Works on a copy of good. After the SOF0 marker FF C0 come two length bytes and then the
    // sample precision, hence i + 4.
    auto withPrecision = [&](std::uint8_t precision) {
        Bytes b = good;
        for (std::size_t i = 0; i + 4 < b.size(); ++i) {
            if (b[i] == 0xFF && b[i + 1] == 0xC0) {
                b[i + 4] = precision;
                break;
            }
        }
        return b;
    };
    Shape sixteen = grey;
    sixteen.bitsAllocated = 16;
    sixteen.bitsStored = 12;
    struct Case {
        const char* what;
        Bytes stream;
        Shape shape;
        const char* message;
    };
    // Every message is a fragment the error must contain. The size cases keep the good 24x16
    // stream and take one row or one column off the attributes.
    const Case cases[] = {
        {"cut in half", Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(good.size() / 2)), grey,
         "JPEG: "},
        {"not a JPEG stream", Bytes(64, 0x5A), grey, "SOF"},
        {"more rows than the attributes", good, shape8(15, 24, 1), "Rows"},
        {"wider than the attributes", good, shape8(16, 23, 1), "Columns"},
        {"one component for three samples", good, shape8(16, 24, 3), "Samples per Pixel"},
        {"12-bit precision in 8 bits allocated", withPrecision(12), grey, "精度 12 ビットの JPEG は Bits Allocated 8"},
        {"precision 10", withPrecision(10), sixteen, "精度 10 ビット"},
        {"8-bit stream in 16 bits allocated", good, sixteen, "Bits Allocated 16"},
        {"precision 0", withPrecision(0), grey, "JPEG: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The buffer follows the attributes, not the stream: with 15 rows it holds 360 bytes while
        // the stream has 384, so writing all of them would run into the guard.
        const std::size_t size = c.shape.frameSize();
        Bytes out(size + 16, 0xEE);
        const std::string direct = messageOf([&] {
            kalep::JpegCodec::decode(c.stream.data(), c.stream.size(), c.shape.attributes(), out.data(), size,
                                     kalep::SampleLayout::Interleaved);
        });
        EXPECT_NE(direct.find(c.message), std::string::npos) << direct;
        // Only the guard is checked; the frame itself may have been partly written before the
        // error.
        EXPECT_EQ(Bytes(out.end() - 16, out.end()), Bytes(16, 0xEE));

        // The good stream goes first and the bad one second, so the error has to name index 1.
        // Constructing ImageFrames is outside messageOf and must succeed: the refusal is expected
        // when the frame is asked for.
        Shape two = c.shape;
        two.frames = 2;
        auto data = encapsulatedImage(two, {good, c.stream}, {}, kalep::jpegExtendedUid);
        const kalep::ImageFrames frames(*data);
        const std::string named = messageOf([&] { frames.frame(1); });
        // rfind with position 0 yields 0 only if the text starts with this prefix.
        EXPECT_EQ(named.rfind("ImageFrames: フレーム 1: JPEG: ", 0), 0u) << named;
    }
}

TEST(JpegCodecTest, EncoderRefusesWhatBaselineCannotHold) {
    Shape sixteen = shape8(8, 8, 1);
    sixteen.bitsAllocated = 16;
    sixteen.bitsStored = 16;
    Shape signedGrey = shape8(8, 8, 1);
    signedGrey.pixelRepresentation = 1;
    Shape sevenBits = shape8(8, 8, 1);
    sevenBits.bitsStored = 7;
    struct Case {
        const char* what;
        Shape shape;
        int quality;
    };
    // Qualities 0 and 101 lie just outside the range; 100 is used successfully above.
    const Case cases[] = {
        {"16 bits", sixteen, 90},          {"signed", signedGrey, 90},
        {"7 of 8 bits", sevenBits, 90},    {"palette indices", shape8(8, 8, 1, "PALETTE COLOR"), 90},
        {"quality 0", shape8(8, 8, 1), 0}, {"quality 101", shape8(8, 8, 1), 101},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The buffer has exactly the size the shape asks for and 7 fits in seven bits, so the
        // refusal has to come from the attributes or the quality, not from the data.
        const Bytes frame(c.shape.frameSize(), 7);
        EXPECT_THROW(kalep::JpegCodec::encode(frame.data(), frame.size(), c.shape.attributes(),
                                              kalep::SampleLayout::Interleaved, c.quality),
                     kalep::Exception);
    }
}

}  // namespace
