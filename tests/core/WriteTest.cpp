// The core write entry points: the transfer syntax and Pixel Data rules,
// kalep's own implementation in the file meta, the same bytes to a path,
// memory and a stream, and a path that is never left half written.

#include "kalep/text/CharacterSet.h"
#include "kalep/DicomData.h"
#include "kalep/Element.h"
#include "kalep/Exception.h"
#include "kalep/FileWriter.h"
#include "kalep/text/TextValue.h"
#include "kalep/core/ErrorFrom.h"
#include "kalep/io/AtomicFile.h"
#include "kalep/core/Error.h"
#include "kalep/model/DataSet.h"
#include "kalep/io/Read.h"
#include "kalep/core/Tags.h"
#include "kalep/io/Write.h"

#include "ByteBuilder.h"
#include "EncodingBuilders.h"
#include "ScratchFile.h"
#include "TreeCompare.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

namespace kalep_test {
namespace {

using kalep::Errc;
using kalep::TransferSyntax;
using kalep::WriteOptions;
namespace fs = std::filesystem;

// The elements are appended by hand in ascending tag order, with Pixel Data last. The default of
// 64 bytes keeps the value at an even length; callers that need a large file pass a bigger count.
ByteBuilder nativeBody(std::size_t pixelBytes = 64, bool explicitVR = true) {
    ByteBuilder body;
    const std::string pixels(pixelBytes, '\x5A');
    if (!explicitVR) {
        body.implicitElement(0x0008, 0x0016, uid("1.2.840.10008.5.1.4.1.1.7"))
            .implicitElement(0x0008, 0x0018, uid("1.2.3.4"))
            .implicitElement(0x0010, 0x0010, text("Doe^John"))
            .implicitElement(0x7FE0, 0x0010, pixels);
        return body;
    }
    // Pixel Data takes the long header with its 32-bit length, so a body of 600 * 1024 bytes fits
    // where a 16-bit length would end at 65535. The header and the value are appended separately,
    // so both have to use pixelBytes.
    body.explicitElement(0x0008, 0x0016, "UI", uid("1.2.840.10008.5.1.4.1.1.7"))
        .explicitElement(0x0008, 0x0018, "UI", uid("1.2.3.4"))
        .explicitElement(0x0010, 0x0010, "PN", text("Doe^John"))
        .explicitLongHeader(0x7FE0, 0x0010, "OW", static_cast<std::uint32_t>(pixelBytes))
        .raw(pixels);
    return body;
}

// Only the data set is taken out of the read result, and the caller owns it.
std::unique_ptr<kalep::DicomData> readBytes(const ByteBuilder& bytes) {
    return std::move(kalep::readDicomData(bytes.data(), bytes.size()).data);
}

std::unique_ptr<kalep::DicomData> readBytes(const std::vector<std::uint8_t>& bytes) {
    return std::move(kalep::readDicomData(bytes.data(), bytes.size()).data);
}

std::unique_ptr<kalep::DicomData> native(const char* syntax = kExplicitLittle) {
    ByteBuilder b;
    // The body must be in the VR form that the file meta names, or the reader would misread the
    // element headers. The syntax is compared as a std::string because comparing two const char
    // pointers would compare addresses.
    b.partTen(syntax).append(nativeBody(64, std::string(syntax) != kImplicitLittle));
    return readBytes(b);
}

std::unique_ptr<kalep::DicomData> encapsulated() {
    ByteBuilder b;
    // The 30 bytes of 0x11 are not a JPEG stream. The tests that use this data set need its pixel
    // bytes carried over, not decoded.
    b.partTen(kJpegLossless)
        .explicitElement(0x0010, 0x0010, "PN", text("Doe^John"))
        .encapsulatedPixelData({"", std::string(30, '\x11')});
    return readBytes(b);
}

std::unique_ptr<kalep::DicomData> deflated() {
    ByteBuilder b;
    // Only the body is deflated; the file meta in front of it stays uncompressed, since a reader
    // needs it to learn that the rest is deflated.
    b.partTen(kDeflated).raw(deflate(nativeBody()));
    return readBytes(b);
}

std::unique_ptr<kalep::DicomData> withoutPixels() {
    ByteBuilder b;
    // With no Pixel Data there is nothing to encode or decode, which is what lets a compressed
    // syntax be asked for with this data set.
    b.partTen(kExplicitLittle).explicitElement(0x0010, 0x0010, "PN", text("Doe^John"));
    return readBytes(b);
}

// The names of a directory's entries, sorted.
// A text value without the space that pads it to even length.
std::string unpadded(std::string text) {
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

// The directory iterator gives no fixed order, so the names are sorted to compare equal to a
// literal list. Hidden names are listed too, so a leftover temporary file would show up whatever
// it is called.
std::vector<std::string> entries(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A directory of the test's own, removed when the test ends.
struct ScratchDir {
    std::string path;
    ScratchDir() {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // The suite, the test name and the process id keep tests and parallel runs apart. A
        // directory left by an earlier process with the same id is removed before the new one is
        // made.
        path = ::testing::TempDir() + "kalep_" + info->test_suite_name() + "_" + info->name() + "_" +
               std::to_string(::getpid());
        fs::remove_all(path);
        fs::create_directories(path);
    }
    ~ScratchDir() {
        // The overload with an error code is used because an exception leaving a destructor would
        // end the process.
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
    std::string file(const std::string& name) const { return path + "/" + name; }
};

void writeText(const std::string& path, const std::string& text) {
    // The stream is a temporary, so it is flushed and closed at the end of this statement and the
    // next line can already read the file. Existing content is truncated.
    std::ofstream(path, std::ios::binary) << text;
}

// The syntax a write chooses or refuses, and what the written file says.
TEST(WriteTest, TheTransferSyntaxIsTheOneAskedForOrTheDataSetsOwnOrRefused) {
    // A null asked leaves the options at their default. An empty refused means the write has to
    // succeed, and only then is written set and read.
    struct Case {
        const char* name;
        // This is a plain function pointer without parameters. native has a parameter, and its
        // default does not count in a pointer's type, so the table wraps it in lambdas without
        // captures.
        std::unique_ptr<kalep::DicomData> (*make)();
        const TransferSyntax* asked;
        std::optional<Errc> refused;
        const char* written;
    };
    // The deflated data set does not keep its own syntax when none is asked for: it is written as
    // explicit little endian. A compressed syntax is refused for native pixels and a native syntax
    // for compressed ones, while a data set without pixels may take the JPEG syntax.
    const Case cases[] = {
        {"explicit, its own", [] { return native(); }, nullptr, std::nullopt, kExplicitLittle},
        {"implicit, its own", [] { return native(kImplicitLittle); }, nullptr, std::nullopt, kImplicitLittle},
        {"explicit as implicit", [] { return native(); }, &TransferSyntax::ImplicitVRLittleEndian, std::nullopt,
         kImplicitLittle},
        {"deflated, as explicit", deflated, nullptr, std::nullopt, kExplicitLittle},
        {"big endian asked", [] { return native(); }, &TransferSyntax::ExplicitVRBigEndian,
         Errc::UnsupportedTransferSyntax, nullptr},
        {"deflated asked", [] { return native(); }, &TransferSyntax::DeflatedExplicitVRLittleEndian,
         Errc::UnsupportedTransferSyntax, nullptr},
        {"encapsulated, its own", encapsulated, nullptr, std::nullopt, kJpegLossless},
        {"encapsulated as native", encapsulated, &TransferSyntax::ExplicitVRLittleEndian, Errc::CannotEncode, nullptr},
        {"encapsulated as implicit", encapsulated, &TransferSyntax::ImplicitVRLittleEndian, Errc::CannotEncode,
         nullptr},
        {"native as JPEG", [] { return native(); }, &TransferSyntax::JPEGBaseline8Bit, Errc::CannotEncode, nullptr},
        {"no pixels as JPEG", withoutPixels, &TransferSyntax::JPEGBaseline8Bit, std::nullopt,
         "1.2.840.10008.1.2.4.50"},
    };
    const ScratchDir dir;
    const std::string path = dir.file("out.dcm");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::unique_ptr<kalep::DicomData> data = c.make();
        WriteOptions options;
        if (c.asked != nullptr) options.transferSyntax(*c.asked);
        // The file is reset for each case, as all of them share one path. A refused case can then
        // show that the old content survived, and a successful one that it was replaced.
        writeText(path, "previous content");
        if (c.refused) {
            try {
                kalep::writeFile(*data, path, options);
                // ADD_FAILURE records the failure without throwing, so the checks after the try
                // block still run.
                ADD_FAILURE() << "written";
            } catch (const kalep::Error& error) {
                EXPECT_EQ(error.errc(), *c.refused) << error.what();
            }
            EXPECT_EQ(readWholeFile(path), "previous content");
            // A temporary file left behind by the refused write would appear here as a second
            // name.
            EXPECT_EQ(entries(dir.path), std::vector<std::string>{"out.dcm"});
            EXPECT_THROW(kalep::writeMemory(*data, options), kalep::Error);
            continue;
        }
        kalep::writeFile(*data, path, options);
        EXPECT_EQ(entries(dir.path), std::vector<std::string>{"out.dcm"});
        const kalep::DicomDataRead back = kalep::readDicomData(path);
        EXPECT_EQ(back.data->getTransferSyntaxUid(), c.written);
        TreeCompareOptions compare;
        // Implicit VR stores no VR with an element, so the VRs read back need not be those of the
        // source and are left out of the comparison.
        compare.compareVRs = std::string(c.written) != kImplicitLittle;
        const TreeDifferences differences = compareTrees(*data, *back.data, compare);
        EXPECT_TRUE(differences.empty()) << differences;
        // The same bytes in memory and through a stream.
        const std::vector<std::uint8_t> bytes = kalep::writeMemory(*data, options);
        // The file on disk is the reference: the memory bytes are compared with it, then the
        // stream with the memory bytes, so all three outputs have to be identical.
        EXPECT_EQ(readWholeFile(path), std::string(bytes.begin(), bytes.end()));
        std::ostringstream stream;
        kalep::writeStream(*data, stream, options);
        EXPECT_EQ(stream.str(), std::string(bytes.begin(), bytes.end()));
    }
}

TEST(WriteTest, TheFileMetaNamesKalepsOwnImplementation) {
    const std::string uid = kalep::kalepImplementationClassUid;
    // A 2.25 UID: the decimal of a 128-bit number, without leading zeros.
    ASSERT_EQ(uid.rfind("2.25.", 0), 0u);
    // "2.25." is five characters long, so the rest is the decimal number alone.
    const std::string number = uid.substr(5);
    EXPECT_LE(uid.size(), 64u);
    // The cast is needed because isdigit is undefined for negative values, which a plain char can
    // hold.
    EXPECT_TRUE(std::all_of(number.begin(), number.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }));
    EXPECT_NE(number.front(), '0');
    // The literal is 2^128 - 1, which has 39 digits. A shorter number is smaller in any case, and
    // for two digit strings of equal length the string comparison gives the numeric order.
    EXPECT_TRUE(number.size() < 39 || (number.size() == 39 && number <= "340282366920938463463374607431768211455"));
    EXPECT_EQ(kalep::kalepImplementationVersionName(), std::string("KALEP_") + KALEP_TEST_PROJECT_VERSION);
    EXPECT_LE(kalep::kalepImplementationVersionName().size(), 16u);  // an SH value

    const std::unique_ptr<kalep::DicomData> data = native();
    std::unique_ptr<kalep::DicomData> back = readBytes(kalep::writeMemory(*data));
    EXPECT_EQ(back->getImplementationClassUid(), uid);
    // The value read back can carry a padding space, which unpadded takes off before the
    // comparison. "OTHER_1" below, for example, has seven characters and is stored as eight.
    EXPECT_EQ(unpadded(back->getImplementationVersionName()), kalep::kalepImplementationVersionName());

    // Values set in the options take the place of the defaults checked above.
    back = readBytes(kalep::writeMemory(
        *data, WriteOptions().implementationClassUid("1.2.3.4.5").implementationVersionName("OTHER_1")));
    EXPECT_EQ(back->getImplementationClassUid(), "1.2.3.4.5");
    EXPECT_EQ(unpadded(back->getImplementationVersionName()), "OTHER_1");

    // The classic writer keeps its own defaults.
    std::vector<std::uint8_t> classic;
    kalep::FileWriter().write(data.get(), classic);
    back = readBytes(classic);
    EXPECT_EQ(back->getImplementationClassUid(), "999.999.999.1234567890");
    EXPECT_EQ(unpadded(back->getImplementationVersionName()), "KALEP2005");
}

// A data set made in memory, not read from any file: the file meta comes
// from its elements and the options, and the default syntax is explicit VR
// little endian.
TEST(WriteTest, ADataSetMadeInMemoryIsWrittenWithItsOwnMeta) {
    kalep::DataSet ds;
    ds.setText(kalep::tags::SOPClassUID, "1.2.840.10008.5.1.4.1.1.7");
    ds.setText(kalep::tags::SOPInstanceUID, "1.2.3.4.5");
    ds.setText(kalep::tags::PatientName, "Doe^John");
    // The type of the number is spelled out because a bare 2 would be an int. The read below asks
    // for the same 16-bit type.
    ds.setNumber(kalep::tags::Rows, std::uint16_t{2});
    // The cast gives both entries of the list the same pointer type; a bare nullptr beside a
    // pointer would leave the element type undeducible. The null entry stands for the default
    // syntax.
    for (const TransferSyntax* syntax : {static_cast<const TransferSyntax*>(nullptr), &TransferSyntax::ImplicitVRLittleEndian}) {
        WriteOptions options;
        if (syntax != nullptr) options.transferSyntax(*syntax);
        const kalep::DataSet back = kalep::readMemory(kalep::writeMemory(ds, options));
        EXPECT_EQ(back.meta().transferSyntaxUid, syntax != nullptr ? kImplicitLittle : kExplicitLittle);
        EXPECT_EQ(back.meta().mediaStorageSopClassUid, "1.2.840.10008.5.1.4.1.1.7");
        EXPECT_EQ(back.meta().mediaStorageSopInstanceUid, "1.2.3.4.5");
        // No implementation is set in the options, so the default UID has to appear for a data set
        // that never had a file meta.
        EXPECT_EQ(back.meta().implementationClassUid, kalep::kalepImplementationClassUid);
        EXPECT_EQ(back.text(kalep::tags::PatientName), "Doe^John");
        EXPECT_EQ(back.number<std::uint16_t>(kalep::tags::Rows), std::uint16_t{2});
    }
    const ScratchDir dir;
    // The same data set goes through a file as well, here with the options left out.
    kalep::writeFile(ds, dir.file("made.dcm"));
    EXPECT_EQ(kalep::readFile(dir.file("made.dcm")).text(kalep::tags::PatientName), "Doe^John");
}

// Restores the file size limit and the SIGXFSZ disposition of the process.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &saved);
        // By default SIGXFSZ ends the process when a write passes the limit. Ignored, it lets the
        // write fail with EFBIG instead, so it has to be ignored before the limit is lowered.
        previous = std::signal(SIGXFSZ, SIG_IGN);
        // Only the soft limit is changed. The hard limit keeps its saved value, as an unprivileged
        // process could not raise it again in the destructor.
        rlimit limit = saved;
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    // The steps run in reverse: the limit is lifted first and the signal handler restored after
    // it, so the default action is not active while the low limit still holds.
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, previous);
    }
    // A copy would restore the process state a second time, perhaps while another limit is in
    // force.
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit saved{};
    void (*previous)(int) = nullptr;
};

// A write that fails midway (the file size limit stops it after 100 kB of
// a 600 kB file) leaves the old file whole and no temporary file.
TEST(WriteTest, AFileWriteThatFailsMidwayLeavesTheOldFileAndNoTemporary) {
    ByteBuilder b;
    // The pixels alone are 614400 bytes against a limit of 102400, so the write starts well and
    // fails on the way.
    b.partTen(kExplicitLittle).append(nativeBody(600 * 1024));
    const std::unique_ptr<kalep::DicomData> data = readBytes(b);
    const ScratchDir dir;
    const std::string path = dir.file("out.dcm");
    writeText(path, "previous content");
    ::chmod(path.c_str(), 0640);
    {
        // The limit holds for the whole process, so the block is kept as small as the write and
        // the checks on its error. The checks below run after the destructor has lifted it.
        const FileSizeLimit limit(100 * 1024);
        try {
            kalep::writeFile(*data, path);
            ADD_FAILURE() << "written past the size limit";
        } catch (const kalep::Error& error) {
            EXPECT_EQ(error.errc(), Errc::Io) << error.what();
            EXPECT_EQ(error.systemErrno(), EFBIG) << error.what();
            // The error names the path the caller gave, not that of a temporary file.
            EXPECT_EQ(error.path(), path);
        }
    }
    EXPECT_EQ(readWholeFile(path), "previous content");
    EXPECT_EQ(entries(dir.path), std::vector<std::string>{"out.dcm"});

    // Without the limit the same write replaces it, keeping its mode.
    kalep::writeFile(*data, path);
    const std::vector<std::uint8_t> expected = kalep::writeMemory(*data);
    EXPECT_EQ(readWholeFile(path), std::string(expected.begin(), expected.end()));
    // The word struct is needed because stat is also the name of the function called below.
    struct stat status {};
    ASSERT_EQ(::stat(path.c_str(), &status), 0);
    // The mask drops the file type bits and keeps the permission bits. The mode 0640 differs from
    // the 0644 a new file gets under the common umask 022.
    EXPECT_EQ(status.st_mode & 07777, 0640u);
    EXPECT_EQ(entries(dir.path), std::vector<std::string>{"out.dcm"});
}

// Outputs the system refuses are Io errors with the errno.
TEST(WriteTest, AnOutputTheSystemRefusesIsAnIoError) {
    const ScratchDir dir;
    const std::string plainFile = dir.file("plain");
    writeText(plainFile, "x");
    // This path is not const because it is replaced below when the test runs as root.
    std::string readOnly = dir.file("readonly");
    fs::create_directory(readOnly);
    ::chmod(readOnly.c_str(), 0555);
    if (::geteuid() == 0) readOnly = "/sys";  // root may write any directory, not sysfs
    const std::unique_ptr<kalep::DicomData> data = native();
    struct Case {
        std::string path;
        // The errno depends on the file system and on the user, so the first case accepts several.
        // The value 0 marks a refusal that carries no errno.
        std::vector<int> errnos;  // any of these
    };
    const Case cases[] = {
        {readOnly + "/out.dcm", {EACCES, EROFS, EPERM}},
        {plainFile + "/out.dcm", {ENOTDIR}},
        {dir.file("no/such/out.dcm"), {ENOENT}},
        {dir.path, {0}},      // a directory is no file to replace
        {"/dev/full", {0}},   // nor is a device
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        try {
            kalep::writeFile(*data, c.path);
            ADD_FAILURE() << "written";
        } catch (const kalep::Error& error) {
            EXPECT_EQ(error.errc(), Errc::Io) << error.what();
            EXPECT_NE(std::find(c.errnos.begin(), c.errnos.end(), error.systemErrno()), c.errnos.end())
                << error.what();
            EXPECT_EQ(error.path(), c.path);
        }
    }
    // The refused writes have left nothing behind, and the missing directory "no" has not been
    // created either.
    EXPECT_EQ(entries(dir.path), (std::vector<std::string>{"plain", "readonly"}));
    ::chmod(dir.file("readonly").c_str(), 0755);
}

// The classic faces' refusals carry their codes under the unchanged
// messages, and toError gives the core error of each.
TEST(WriteTest, TheClassicRefusalsCarryTheirCodes) {
    const ScratchDir dir;
    struct Case {
        const char* name;
        // This is a std::function and not a plain pointer, because the cases that write to a path
        // capture data and dir.
        std::function<void()> fails;
        Errc code;
        int systemErrno;
        // Only the start of the message is compared, so whatever follows it may vary.
        const char* messageStart;
    };
    const std::unique_ptr<kalep::DicomData> data = native();
    // The full device shows a difference from the core writer: the classic one reports ENOSPC from
    // the device, while kalep::writeFile refuses the same path with errno 0.
    const Case cases[] = {
        {"a character outside the set",
         [] {
             // The default character set has no code for these characters. The expected message
             // shows that setText puts its own name and the tag in front of the message from
             // encode.
             kalep::Element name(0x0010, 0x0010);
             kalep::setText(name, "山田^太郎", kalep::CharacterSet());
         },
         Errc::CannotEncode, 0, "TextValue.setText(): (0010,0010) の値: CharacterSet.encode(): "},
        {"text that is not UTF-8",
         [] { kalep::CharacterSet().encode("\xFF\xFE", "LO"); }, Errc::CannotEncode, 0, "CharacterSet.encode(): "},
        {"a value too long for a short length",
         [] {
             kalep::DicomData big;
             // 70000 is more than 65535, the largest length the 16-bit field can hold.
             const std::string value(70000, 'A');
             kalep::Element element(0x0010, 0x0020, value.data(), static_cast<int>(value.size()));
             big.addElement(element);
             kalep::FileWriter writer;
             // The explicit form is needed for this failure: in implicit VR each length has 32
             // bits, and 70000 would fit.
             writer.setImplicitVR(0);
             std::vector<std::uint8_t> out;
             writer.write(&big, out);
         },
         Errc::CannotEncode, 0, "FileWriter.write(): 2バイトのデータ長で表せない長さの値があります (0010,0020)"},
        {"no data set", [] { std::vector<std::uint8_t> out; kalep::FileWriter().write(nullptr, out); },
         Errc::NotFound, 0, "FileWriter.write(): データセットがありません"},
        {"an output in a missing directory",
         [&] { kalep::FileWriter().write(data.get(), dir.file("no/such/out.dcm").c_str()); }, Errc::Io, ENOENT,
         "ファイルを開けませんでした"},
        {"a full device", [&] { kalep::FileWriter().write(data.get(), "/dev/full"); }, Errc::Io, ENOSPC,
         "ファイル書き込みに失敗"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            c.fails();
            ADD_FAILURE() << "no exception";
        } catch (const kalep::Exception& exception) {
            EXPECT_EQ(exception.getCode(), c.code) << exception.getMessage();
            EXPECT_EQ(exception.getErrno(), c.systemErrno) << exception.getMessage();
            // With a start position of 0, rfind looks at the beginning only, so the result is 0
            // exactly when the message starts with the expected text.
            EXPECT_EQ(exception.getMessage().rfind(c.messageStart, 0), 0u) << exception.getMessage();
            EXPECT_FALSE(exception.getDescription().empty());
            // The conversion has to keep the code, the errno and the description of the classic
            // exception.
            const kalep::Error error = kalep::toError(exception);
            EXPECT_EQ(error.errc(), c.code);
            EXPECT_EQ(error.systemErrno(), c.systemErrno);
            EXPECT_EQ(error.description(), exception.getDescription());
        }
    }
}

// A stream buffer that takes limit bytes, then refuses.
class FailingBuffer : public std::streambuf {
public:
    explicit FailingBuffer(std::size_t limit) : limit(limit) {}
    std::size_t taken = 0;

protected:
    // No put area is ever set, so output reaches the buffer through this method or through
    // overflow. With a limit of 1000 and 900 taken, a request for 400 accepts 100 and returns 100;
    // the short count is how the stream learns of the failure. taken never passes limit, so room
    // is never negative.
    std::streamsize xsputn(const char*, std::streamsize count) override {
        const std::streamsize room = static_cast<std::streamsize>(limit - taken);
        const std::streamsize accepted = std::min(room, count);
        taken += static_cast<std::size_t>(accepted);
        return accepted;
    }
    int_type overflow(int_type c) override {
        // Returning eof is how a stream buffer refuses a single character.
        if (taken >= limit) return traits_type::eof();
        ++taken;
        return c;
    }

private:
    std::size_t limit;
};

TEST(WriteTest, AStreamThatFailsIsAnIoError) {
    ByteBuilder b;
    // 409600 bytes are far more than the 1000 the failing buffer takes, and more than a file
    // stream usually buffers, so the device sees the data during the write itself.
    b.partTen(kExplicitLittle).append(nativeBody(400 * 1024));
    const std::unique_ptr<kalep::DicomData> data = readBytes(b);
    FailingBuffer buffer(1000);
    std::ostream failing(&buffer);
    std::ofstream full("/dev/full", std::ios::binary);
    // The cast gives both entries the type std::ostream*, as the list needs one common type.
    for (std::ostream* stream : {&failing, static_cast<std::ostream*>(&full)}) {
        try {
            kalep::writeStream(*data, *stream);
            ADD_FAILURE() << "written to a failing stream";
        } catch (const kalep::Error& error) {
            EXPECT_EQ(error.errc(), Errc::Io) << error.what();
        }
    }
    // Exactly the limit was taken: unlike a file, a stream keeps the part that was written before
    // the failure.
    EXPECT_EQ(buffer.taken, 1000u);
    // A refused data set writes nothing at all.
    std::ostringstream untouched;
    // Compressed pixels asked for as native are refused before the first byte goes out, so the
    // caller's stream stays empty.
    EXPECT_THROW(kalep::writeStream(*encapsulated(), untouched, WriteOptions().transferSyntax(TransferSyntax::ExplicitVRLittleEndian)),
                 kalep::Error);
    EXPECT_TRUE(untouched.str().empty());
}

// The atomic file replaces what a link names and keeps the link; without a
// commit it leaves nothing behind.
TEST(AtomicFileTest, ALinkIsFollowedAndAnUncommittedFileLeavesNoTrace) {
    const ScratchDir dir;
    const std::string target = dir.file("target.dcm");
    const std::string link = dir.file("link.dcm");
    writeText(target, "old");
    ::chmod(target.c_str(), 0604);
    // The link holds a relative name, which is resolved from the directory of the link and not
    // from the working directory.
    fs::create_symlink("target.dcm", link);
    {
        kalep::AtomicFile file(link);
        // Both sides are resolved, since the temporary directory may itself be reached through a
        // link.
        EXPECT_EQ(file.target(), fs::canonical(target).string());
        const std::uint8_t bytes[] = {'n', 'e', 'w'};
        file.write(bytes, sizeof bytes);
        // The three entries are the link, its target and the temporary file.
        EXPECT_EQ(entries(dir.path).size(), 3u);  // the temporary file beside the target
    }
    // The check comes after the block because the cleanup happens when the uncommitted file is
    // destroyed.
    EXPECT_EQ(readWholeFile(target), "old");
    EXPECT_EQ(entries(dir.path), (std::vector<std::string>{"link.dcm", "target.dcm"}));
    {
        kalep::AtomicFile file(link);
        const std::uint8_t bytes[] = {'n', 'e', 'w'};
        file.write(bytes, sizeof bytes);
        // This commit is the only difference from the block above, so it alone decides whether the
        // target is replaced.
        file.commit();
    }
    EXPECT_EQ(readWholeFile(target), "new");
    // is_symlink looks at the link itself, so this fails if the new file has taken the place of
    // the link instead of its target.
    EXPECT_TRUE(fs::is_symlink(link));
    struct stat status {};
    ASSERT_EQ(::stat(target.c_str(), &status), 0);
    // 0604 is a mode a new file would hardly get by default, so finding it here means it was
    // carried over from the old file.
    EXPECT_EQ(status.st_mode & 07777, 0604u);
    EXPECT_EQ(entries(dir.path), (std::vector<std::string>{"link.dcm", "target.dcm"}));

    // A link can be created without its target existing.
    fs::create_symlink("nowhere.dcm", dir.file("dangling.dcm"));
    try {
        // The constructor itself has to refuse, before any byte is written or committed.
        kalep::AtomicFile file(dir.file("dangling.dcm"));
        ADD_FAILURE() << "a dangling link was replaced";
    } catch (const kalep::Error& error) {
        EXPECT_EQ(error.errc(), Errc::Io);
        EXPECT_EQ(error.description(), "the output is a symbolic link to a file that does not exist");
    }
}

}  // namespace
}  // namespace kalep_test
