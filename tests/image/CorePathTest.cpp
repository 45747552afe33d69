// The image and de-identification functions on a core DataSet from
// readFile give what they give on the classic DicomData of the same file:
// the same frames, pictures, transcoded bytes and de-identified bytes, on a
// table of images of several transfer syntaxes, read with their large
// values left in the file. A lazily read DataSet reads only the asked
// frame's bytes.

#include "ImageFixtures.h"
#include "ScratchFile.h"
#include "deid/DeidFixture.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

using namespace kalep_image_test;

// Explicit VR Little Endian, uncompressed. writeCase compares a case's syntax with it to decide
// whether the image has to be encoded.
constexpr const char* explicitLittle = "1.2.840.10008.1.2.1";

// One row of the parameter table. Rows and columns are not in it, because writeCase gives every
// case the same 48 x 40 image.
struct CoreCase {
    const char* name;
    const char* transferSyntax;  // of the file
    std::uint16_t samples;
    std::uint16_t bitsAllocated;
    std::uint16_t bitsStored;
    std::uint16_t pixelRepresentation;
    std::uint32_t frames;
    const char* transcodeTo;  // a target of another kind than the file's
};

// The syntaxes here, sources and targets alike, are lossless, so the tests can compare decoded
// frames with the written samples exactly and not within a tolerance.
const CoreCase coreCases[] = {
    {"NativeGrey16", explicitLittle, 1, 16, 12, 0, 3, kalep::rleLosslessUid},
    {"NativeRgb8", explicitLittle, 3, 8, 8, 0, 2, kalep::jpegLsLosslessUid},
    {"RleSigned16", kalep::rleLosslessUid, 1, 16, 16, 1, 3, explicitLittle},
    {"RleRgb8", kalep::rleLosslessUid, 3, 8, 8, 0, 2, "1.2.840.10008.1.2"},
    {"JpegLsGrey16", kalep::jpegLsLosslessUid, 1, 16, 16, 0, 3, explicitLittle},
    {"JpegLossless8", kalep::jpegLosslessSV1Uid, 1, 8, 8, 0, 2, kalep::jpeg2000LosslessUid},
    {"Jpeg2000Rgb8", kalep::jpeg2000LosslessUid, 3, 8, 8, 0, 2, explicitLittle},
    {"DeflatedFrames16", kalep::deflatedImageFramesUid, 1, 16, 16, 0, 3, kalep::htj2kLosslessUid},
};

// Has no state of its own; it only carries the case to the three tests below, each of which writes
// its own file.
class CorePath : public ::testing::TestWithParam<CoreCase> {};

// The patient, study and instance attributes de-identification changes, a
// window for the picture, and an item holding a UID.
void addIdentity(kalep::DicomData& data) {
    deidtest::putText(data, 0x0008, 0x0020, "20240131");
    deidtest::putUid(data, 0x0008, 0x0016, "1.2.840.10008.5.1.4.1.1.7");
    deidtest::putUid(data, 0x0008, 0x0018, "1.2.3.4.5.6.7.8");
    deidtest::putText(data, 0x0008, 0x0060, "OT");
    deidtest::putText(data, 0x0010, 0x0010, "Yamada^Taro");
    deidtest::putText(data, 0x0010, 0x0020, "PID-0042");
    deidtest::putText(data, 0x0010, 0x0030, "19700101");
    deidtest::putUid(data, 0x0020, 0x000D, "1.2.3.4.5.6.7.9");
    deidtest::putUid(data, 0x0020, 0x000E, "1.2.3.4.5.6.7.10");
    // An item one level down, so that the comparison of records, depth included, also covers
    // elements inside a sequence.
    kalep::SequenceBase& reference = deidtest::putItem(data, 0x0008, 0x1140);
    deidtest::putUid(reference, 0x0008, 0x1150, "1.2.840.10008.5.1.4.1.1.7");
    deidtest::putUid(reference, 0x0008, 0x1155, "1.2.3.4.5.6.7.11");
    // The file meta information repeats the class and instance UIDs of the data set. The
    // de-identification test later checks that the two instance UIDs still agree after the change.
    data.setMediaStorageSopClassUid("1.2.840.10008.5.1.4.1.1.7");
    data.setMediaStorageSopInstanceUid("1.2.3.4.5.6.7.8");
}

// EXPECT does not stop the test, so an unknown UID is recorded as a failure and default options
// are returned instead of dereferencing null.
kalep::WriteOptions writtenAs(const std::string& uid) {
    const kalep::TransferSyntax* syntax = kalep::TransferSyntax::find(uid);
    EXPECT_NE(syntax, nullptr) << uid;
    return syntax != nullptr ? kalep::WriteOptions().transferSyntax(*syntax) : kalep::WriteOptions();
}

// The image of the case written to a file, and its samples.
struct CaseFile {
    kalep_test::ScratchFile file = kalep_test::ScratchFile::named(".dcm");
    Shape shape;
    Bytes pixels;
};

// Builds the image as native samples first and encodes it only when the case asks for another
// syntax. The samples stay in out.pixels as the reference that decoded frames are compared with.
void writeCase(const CoreCase& c, CaseFile& out) {
    // Rows and columns differ, so exchanged dimensions would show in the rendered width and
    // height.
    out.shape.rows = 48;
    out.shape.columns = 40;
    out.shape.samples = c.samples;
    out.shape.bitsAllocated = c.bitsAllocated;
    out.shape.bitsStored = c.bitsStored;
    out.shape.pixelRepresentation = c.pixelRepresentation;
    out.shape.frames = c.frames;
    out.pixels = samplePattern(out.shape, 7);
    std::unique_ptr<kalep::DicomData> native = nativeImage(out.shape, out.pixels);
    addIdentity(*native);
    // The syntax is compared as text, not as a pointer. In the native branch the image is moved
    // out, so native must not be used after this statement.
    std::unique_ptr<kalep::DicomData> image = std::string(c.transferSyntax) == explicitLittle
                                                  ? std::move(native)
                                                  : kalep::ImageEncoder::encode(*native, c.transferSyntax);
    kalep::writeFile(*image, out.file.path(), writtenAs(c.transferSyntax));
}

// Values above 4096 bytes stay in the file. Three 16-bit frames of 48 x 40 take 48 * 40 * 2 * 3 =
// 11520 bytes, well over that.
kalep::ReadOptions lazily() { return kalep::ReadOptions().leaveInFileAbove(4096); }

// Reads one file through both interfaces and checks the core frames twice: against the samples
// written, and against the classic result.
TEST_P(CorePath, FramesAndPicturesAreTheClassicOnes) {
    const CoreCase& c = GetParam();
    CaseFile written;
    writeCase(c, written);
    const kalep::DataSet core = kalep::readFile(written.file.path(), lazily());
    const kalep::DicomDataRead classic = kalep::readDicomData(written.file.path(), lazily());
    ASSERT_NE(core.find(kalep::tags::PixelData), nullptr);
    // The JpegLossless8 case has only 48 * 40 * 2 = 3840 bytes of samples, so for it either place
    // is accepted; for the larger cases the value must not be in memory.
    EXPECT_FALSE(core.find(kalep::tags::PixelData)->inMemory() && written.pixels.size() > 4096);

    const kalep::ImageFrames coreFrames(core);
    const kalep::ImageFrames classicFrames(*classic.data);
    ASSERT_EQ(coreFrames.frameCount(), c.frames);
    EXPECT_EQ(coreFrames.decodedPhotometric(), classicFrames.decodedPhotometric());
    EXPECT_EQ(coreFrames.isEncapsulated(), classicFrames.isEncapsulated());
    // Frames from the last, so that no frame is found by reading the ones
    // before it.
    for (std::uint32_t i = c.frames; i-- > 0;) {
        SCOPED_TRACE(i);
        const Bytes frame = coreFrames.frame(i);
        EXPECT_EQ(frame, frameOf(written.pixels, written.shape, i));
        EXPECT_EQ(frame, classicFrames.frame(i));
        // With one sample per pixel there are no planes to separate, so the planar layout is
        // compared for colour only.
        if (c.samples > 1) {
            EXPECT_EQ(coreFrames.frame(i, kalep::SampleLayout::Planar),
                      classicFrames.frame(i, kalep::SampleLayout::Planar));
        }
    }

    kalep::RenderOptions minMax;
    minMax.voi = kalep::VoiChoice::MinMax;
    kalep::RenderOptions sixteen;
    sixteen.sixteenBit = true;
    // Three ways to a picture: the default options, a window from the smallest and largest sample,
    // and 16-bit output. Each must match in format as well as in pixels.
    for (const kalep::RenderOptions& options : {kalep::RenderOptions(), minMax, sixteen}) {
        const std::uint32_t last = c.frames - 1;
        const kalep::Bitmap fromCore = kalep::render(core, last, options);
        const kalep::Bitmap fromClassic = kalep::render(*classic.data, last, options);
        EXPECT_EQ(fromCore.width, 40u);
        EXPECT_EQ(fromCore.height, 48u);
        EXPECT_EQ(fromCore.channels, fromClassic.channels);
        EXPECT_EQ(fromCore.bitsPerSample, fromClassic.bitsPerSample);
        EXPECT_EQ(fromCore.pixels, fromClassic.pixels);
    }

    // The same errors, word for word.
    auto messageOf = [](const std::function<void()>& action) -> std::string {
        try {
            action();
        } catch (const kalep::Exception& error) {
            return error.getMessage();
        }
        return "(no exception)";
    };
    // c.frames is one past the last valid index. Looking for "ImageFrames" in the text makes sure
    // that a real error was caught, since two "(no exception)" results would be equal as well.
    const std::string outOfRange = messageOf([&] { coreFrames.frame(c.frames); });
    EXPECT_NE(outOfRange.find("ImageFrames"), std::string::npos) << outOfRange;
    EXPECT_EQ(outOfRange, messageOf([&] { classicFrames.frame(c.frames); }));
    EXPECT_EQ(messageOf([&] { kalep::render(core, c.frames); }),
              messageOf([&] { kalep::render(*classic.data, c.frames); }));
}

TEST_P(CorePath, TranscodeGivesTheClassicBytes) {
    const CoreCase& c = GetParam();
    CaseFile written;
    writeCase(c, written);
    const kalep::DataSet core = kalep::readFile(written.file.path(), lazily());
    const kalep::DicomDataRead classic = kalep::readDicomData(written.file.path(), lazily());

    kalep::TranscodeOptions options;
    // Both conversions get the same two threads, and their output must still match byte for byte.
    options.threads = 2;
    const kalep::DataSet fromCore = kalep::transcode(core, c.transcodeTo, options);
    const std::unique_ptr<kalep::DicomData> fromClassic = kalep::transcode(*classic.data, c.transcodeTo, options);
    EXPECT_EQ(fromCore.meta().transferSyntaxUid, c.transcodeTo);
    EXPECT_EQ(fromCore.meta(), fromClassic->meta());
    // Comparing the complete written streams also catches differences outside the pixels, such as
    // a missing element or another order.
    EXPECT_EQ(kalep::writeMemory(fromCore, writtenAs(c.transcodeTo)),
              kalep::writeMemory(*fromClassic, writtenAs(c.transcodeTo)));
    // The converted frames are still the samples written.
    const kalep::ImageFrames frames(fromCore);
    for (std::uint32_t i = 0; i < c.frames; ++i) {
        EXPECT_EQ(frames.frame(i), frameOf(written.pixels, written.shape, i)) << i;
    }
    // The source is unchanged by the conversion.
    EXPECT_EQ(core.meta().transferSyntaxUid, c.transferSyntax);
}

TEST_P(CorePath, DeidentifyGivesTheClassicBytesAndReport) {
    const CoreCase& c = GetParam();
    CaseFile written;
    writeCase(c, written);
    // Not const as in the other tests: deidentify changes its argument in place, so each side
    // needs a data set of its own.
    kalep::DataSet core = kalep::readFile(written.file.path(), lazily());
    kalep::DicomDataRead classic = kalep::readDicomData(written.file.path(), lazily());

    kalep::DeidentifyOptions options;
    options.key = deidtest::kKey;
    // The same options, and so the same key, go to both calls; the byte comparison below depends
    // on equal replacement values.
    const kalep::DeidentifyReport fromCore = kalep::deidentify(core, options);
    const kalep::DeidentifyReport fromClassic = kalep::deidentify(*classic.data, options);
    // Has to stop the test on a mismatch, because the loop indexes both lists by the size of the
    // first.
    ASSERT_EQ(fromCore.records.size(), fromClassic.records.size());
    for (std::size_t i = 0; i < fromCore.records.size(); ++i) {
        const kalep::DeidentifyRecord& a = fromCore.records[i];
        const kalep::DeidentifyRecord& b = fromClassic.records[i];
        EXPECT_TRUE(a.group == b.group && a.element == b.element && a.depth == b.depth && a.rule == b.rule &&
                    a.taken == b.taken)
            << i;
    }
    EXPECT_EQ(fromCore.counts, fromClassic.counts);
    EXPECT_EQ(core.meta(), classic.data->meta());
    // It did something: the patient is renamed, the instance has a new UID.
    EXPECT_NE(core.text(kalep::tags::PatientName), "Yamada^Taro");
    EXPECT_NE(core.meta().mediaStorageSopInstanceUid, "1.2.3.4.5.6.7.8");
    // The new instance UID must be the same one in the meta information and in the data set.
    EXPECT_EQ(core.meta().mediaStorageSopInstanceUid, core.text(kalep::tags::SOPInstanceUID));
    EXPECT_EQ(kalep::writeMemory(core, writtenAs(c.transferSyntax)),
              kalep::writeMemory(*classic.data, writtenAs(c.transferSyntax)));
    // The pixels stay readable from the file after the change.
    EXPECT_EQ(kalep::ImageFrames(core).frame(0), frameOf(written.pixels, written.shape, 0));
}

// The row's name becomes the test's name. GoogleTest accepts only letters, digits and underscores
// there, and each name must be unique.
INSTANTIATE_TEST_SUITE_P(Cases, CorePath, ::testing::ValuesIn(coreCases),
                         [](const ::testing::TestParamInfo<CoreCase>& info) { return std::string(info.param.name); });

TEST(CorePathErrors, AKeylessDeidentifyLeavesTheDataSetAsItWas) {
    CaseFile written;
    writeCase(coreCases[0], written);
    kalep::DataSet core = kalep::readFile(written.file.path(), lazily());
    // Written out before the call, so that even a partial change made ahead of the exception would
    // show in the comparison.
    const std::vector<std::uint8_t> before = kalep::writeMemory(core);
    EXPECT_THROW(kalep::deidentify(core, kalep::DeidentifyOptions()), kalep::Exception);
    EXPECT_EQ(kalep::writeMemory(core), before);
    EXPECT_EQ(core.text(kalep::tags::PatientName), "Yamada^Taro");
}


TEST(CorePathLazy, ALazilyReadDataSetReadsOnlyTheAskedFramesBytes) {
    // Noise gives run-length coding little to shorten, which keeps the fragments large; the size
    // is asserted below before it is relied on.
    const Shape shape = noiseShape();
    const Bytes pixels = noiseFrames(shape, 17);
    auto native = nativeImage(shape, pixels);
    auto encoded = kalep::ImageEncoder::encode(*native, kalep::rleLosslessUid);
    kalep_test::ScratchFile file = kalep_test::ScratchFile::named(".dcm");
    kalep::writeFile(*encoded, file.path(), writtenAs(kalep::rleLosslessUid));

    const kalep::DataSet data = kalep::readFile(file.path(), lazily());
    const kalep::DataElement* pixelData = data.find(kalep::tags::PixelData);
    ASSERT_NE(pixelData, nullptr);
    // Three frames give four fragments, because the first item of encapsulated pixel data is the
    // offset table. Frame 2 is therefore fragment 3.
    ASSERT_EQ(pixelData->fragmentCount(), 4u);
    const std::uint64_t fragment = pixelData->fragmentLength(3);
    ASSERT_GT(fragment, 150000u);
    const kalep::ImageFrames frames(data);
    // Taken after the file has been opened and ImageFrames built, so what those steps read is not
    // charged to the frame. Zero means that there is no usable count, and the test is skipped.
    const std::uint64_t before = bytesReadSoFar();
    if (before == 0) {
        GTEST_SKIP() << "no read count in /proc/self/io";
    }
    const Bytes frame = frames.frame(2);
    const std::uint64_t read = bytesReadSoFar() - before;
    EXPECT_EQ(frame, frameOf(pixels, shape, 2));
    // The frame's own fragment, and not the other two.
    EXPECT_GE(read, fragment);
    // The allowance of half a fragment covers small extra reads: for a fragment of 200000 bytes
    // the limit is 300000, while a second one of similar size would bring the count to about
    // 400000.
    EXPECT_LT(read, fragment + fragment / 2) << read << " bytes read for a fragment of " << fragment;
}

}  // namespace
