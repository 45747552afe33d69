// ImageAttributes: the values read from a data set, the defaults, the frame
// size, and each inconsistency refused with the attribute named.

#include "ImageFixtures.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using namespace kalep_image_test;

// Builds a header from a Shape and reads each value back through its getter. Sizes and bit depths
// are set to unusual numbers, so a getter that fell back to a default or read a neighbouring
// element would fail here.
TEST(ImageAttributesTest, ReadsEveryValueAndComputesTheFrameSize) {
    Shape shape;
    shape.rows = 3;
    shape.columns = 7;
    shape.samples = 3;
    shape.bitsAllocated = 16;
    shape.bitsStored = 12;
    shape.pixelRepresentation = 1;
    shape.planar = 1;
    shape.frames = 11;
    auto data = imageHeader(shape, "1.2.840.10008.1.2.1");
    const kalep::ImageAttributes a = kalep::ImageAttributes::fromData(*data);
    EXPECT_EQ(a.rows(), 3u);
    EXPECT_EQ(a.columns(), 7u);
    EXPECT_EQ(a.samplesPerPixel(), 3u);
    EXPECT_EQ(a.bitsAllocated(), 16u);
    EXPECT_EQ(a.bitsStored(), 12u);
    // Nothing in this test sets a High Bit; the expected 11 is the Bits Stored of 12 less one.
    EXPECT_EQ(a.highBit(), 11u);
    EXPECT_TRUE(a.isSigned());
    EXPECT_EQ(a.planarConfiguration(), 1u);
    EXPECT_EQ(a.photometricInterpretation(), "RGB");
    EXPECT_EQ(a.numberOfFrames(), 11u);
    // The size of one frame, not of all 11: 3 rows x 7 columns x 3 samples x 2 bytes = 126. The 2
    // bytes come from the 16 bits allocated, not from the 12 stored.
    EXPECT_EQ(a.frameSize(), 3u * 7u * 3u * 2u);
}

// Takes Samples per Pixel (0028,0002) and Number of Frames (0028,0008) out of a finished header.
// Only an absent element gets its default of 1: a frame count that is present but "0" is refused,
// as the table of bad headers below shows.
TEST(ImageAttributesTest, OptionalValuesTakeTheirDefaults) {
    Shape shape;
    auto data = imageHeader(shape, "");
    data->removeElement(0x0028, 0x0002);
    data->removeElement(0x0028, 0x0008);
    const kalep::ImageAttributes a = kalep::ImageAttributes::fromData(*data);
    EXPECT_EQ(a.samplesPerPixel(), 1u);
    EXPECT_EQ(a.numberOfFrames(), 1u);
    EXPECT_EQ(a.planarConfiguration(), 0u);

    // A colour image without Planar Configuration is interleaved.
    Shape colour;
    colour.samples = 3;
    auto rgb = imageHeader(colour, "");
    rgb->removeElement(0x0028, 0x0006);
    // Absent reads as 0, while a value of 2 that is present is refused.
    EXPECT_EQ(kalep::ImageAttributes::fromData(*rgb).planarConfiguration(), 0u);
}

// Single-bit samples are packed across the whole frame and the total is rounded up: 3 x 5 = 15
// bits give 2 bytes, where padding each row to a byte would give 3. bytesPerSample() is then 0, so
// a frame size must not be worked out by multiplying with it.
TEST(ImageAttributesTest, OneBitFramesArePackedBits) {
    Shape shape;
    shape.rows = 3;
    shape.columns = 5;
    shape.bitsAllocated = 1;
    shape.bitsStored = 1;
    EXPECT_EQ(shape.attributes().frameSize(), 2u);  // 15 bits
    EXPECT_EQ(shape.attributes().bytesPerSample(), 0u);
}

// High Bit may lie above Bits Stored - 1 as long as it stays within Bits Allocated. Here 15
// replaces the header's value and must be returned as it is, not pulled down to 11.
TEST(ImageAttributesTest, AHigherHighBitIsKept) {
    Shape shape;
    shape.bitsAllocated = 16;
    shape.bitsStored = 12;
    auto data = imageHeader(shape, "");
    putUS(*data, 0x0028, 0x0102, 15);
    EXPECT_EQ(kalep::ImageAttributes::fromData(*data).highBit(), 15u);
}

// Runs each change on its own fresh header and expects an exception that names the attribute in
// its message and carries the matching tag.
TEST(ImageAttributesTest, RefusesWhatIsMissingOrInconsistentNamingTheAttribute) {
    struct Case {
        const char* what;
        std::function<void(kalep::DicomData&)> change;
        const char* name;
        // The element number within group 0028 that the exception's tag must carry.
        std::uint16_t element;
    };
    // Each change must leave the named attribute as the one to blame. For example, 12 bits
    // allocated would hold the 8 stored ones, so that case fails on the 12 itself. "2\\3" is the
    // text 2\3, which DICOM reads as two values.
    const Case cases[] = {
        {"no rows", [](kalep::DicomData& d) { d.removeElement(0x0028, 0x0010); }, "Rows", 0x0010},
        {"zero columns", [](kalep::DicomData& d) { putUS(d, 0x0028, 0x0011, 0); }, "Columns", 0x0011},
        {"no bits allocated", [](kalep::DicomData& d) { d.removeElement(0x0028, 0x0100); }, "Bits Allocated", 0x0100},
        {"12 bits allocated", [](kalep::DicomData& d) { putUS(d, 0x0028, 0x0100, 12); }, "Bits Allocated", 0x0100},
        {"stored over allocated", [](kalep::DicomData& d) { putUS(d, 0x0028, 0x0101, 9); }, "Bits Stored", 0x0101},
        {"no high bit", [](kalep::DicomData& d) { d.removeElement(0x0028, 0x0102); }, "High Bit", 0x0102},
        {"high bit below stored", [](kalep::DicomData& d) { putUS(d, 0x0028, 0x0102, 5); }, "High Bit", 0x0102},
        {"high bit beyond allocated", [](kalep::DicomData& d) {
             // With 7 bits stored in 8 allocated, a High Bit of 6 or 7 would fit; 8 is the first
             // one past the end.
             putUS(d, 0x0028, 0x0101, 7);
             putUS(d, 0x0028, 0x0102, 8);
         }, "High Bit", 0x0102},
        {"pixel representation 2", [](kalep::DicomData& d) { putUS(d, 0x0028, 0x0103, 2); }, "Pixel Representation", 0x0103},
        {"two samples", [](kalep::DicomData& d) { putUS(d, 0x0028, 0x0002, 2); }, "Samples per Pixel", 0x0002},
        {"RGB with one sample", [](kalep::DicomData& d) { putText(d, 0x0028, 0x0004, "RGB"); }, "Photometric Interpretation", 0x0004},
        {"unknown photometric", [](kalep::DicomData& d) { putText(d, 0x0028, 0x0004, "GREEN"); }, "Photometric Interpretation", 0x0004},
        {"no photometric", [](kalep::DicomData& d) { d.removeElement(0x0028, 0x0004); }, "Photometric Interpretation", 0x0004},
        {"zero frames", [](kalep::DicomData& d) { putText(d, 0x0028, 0x0008, "0"); }, "Number of Frames", 0x0008},
        {"frames not a number", [](kalep::DicomData& d) { putText(d, 0x0028, 0x0008, "2x"); }, "Number of Frames", 0x0008},
        {"two frame counts", [](kalep::DicomData& d) { putText(d, 0x0028, 0x0008, "2\\3"); }, "Number of Frames", 0x0008},
        {"planar 2", [](kalep::DicomData& d) {
             // Three samples and RGB have to go in together, since either one without the other is
             // refused under its own name before this case could show anything about Planar
             // Configuration.
             putUS(d, 0x0028, 0x0002, 3);
             putText(d, 0x0028, 0x0004, "RGB");
             putUS(d, 0x0028, 0x0006, 2);
         }, "Planar Configuration", 0x0006},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto data = imageHeader(Shape(), "");
        c.change(*data);
        try {
            kalep::ImageAttributes::fromData(*data);
            // Reached only when fromData did not throw. It records the failure without leaving the
            // loop, so the remaining cases still run.
            ADD_FAILURE() << "accepted";
        } catch (const kalep::Exception& error) {
            EXPECT_NE(error.getMessage().find(c.name), std::string::npos) << error.getMessage();
            EXPECT_TRUE(error.hasTag());
            EXPECT_EQ(error.getGroup(), 0x0028);
            EXPECT_EQ(error.getElement(), c.element);
        }
    }
}

}  // namespace
