// Each error code of a failed read, from a fixture that causes it: the core
// read entry points throw kalep::Error with the code, the English words, the
// path, tag, offset and errno, and the classic reader's kalep::Exception
// carries the same code under its unchanged message.

#include "kalep/DicomData.h"
#include "kalep/Exception.h"
#include "kalep/FileReader.h"
#include "kalep/core/ErrorFrom.h"
#include "kalep/io/Read.h"

#include "ByteBuilder.h"
#include "EncodingBuilders.h"
#include "ScratchFile.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace kalep_test {
namespace {

using kalep::Errc;
using kalep::ReadOptions;
using kalep::Tag;

// Sequences of undefined length nested levels deep, around one UID.
ByteBuilder nested(int levels) {
    ByteBuilder b;
    for (int i = 0; i < levels; ++i) b.explicitLongHeader(0x0008, 0x1115, "SQ", kUndefinedLength).itemHeader(kUndefinedLength);
    b.explicitElement(0x0008, 0x1155, "UI", uid("1.2.3"));
    for (int i = 0; i < levels; ++i) b.itemDelimiter().sequenceDelimiter();
    return b;
}

ByteBuilder partTenWith(const std::string& syntax, const ByteBuilder& body) {
    ByteBuilder b;
    b.partTen(syntax).append(body);
    return b;
}

// What a path read must report.
struct ErrorCase {
    const char* name;
    // Makes the input below dir and returns its path.
    std::function<std::string(const std::string& dir)> make;
    ReadOptions options;
    Errc code;
    int systemErrno;             // 0 when no system call failed
    std::optional<Tag> tag;      // the tag being read, when one must be named
    const char* words;           // a part of the English description
};

std::string writeInto(const std::string& dir, const char* name, const ByteBuilder& bytes) {
    const std::string path = dir + "/" + name;
    bytes.writeFile(path);
    return path;
}

std::vector<ErrorCase> errorCases() {
    ByteBuilder truncated = partTenWith(kExplicitLittle, ByteBuilder()
                                                             .explicitElement(0x0010, 0x0010, "PN", text("Doe^John"))
                                                             .explicitLongHeader(0x7FE0, 0x0010, "OW", 100)
                                                             .zeros(20));
    ByteBuilder itemInPlace = partTenWith(kExplicitLittle, ByteBuilder().explicitElement(0x0010, 0x0010, "PN", text("A"))
                                                               .itemHeader(0));
    ByteBuilder deflated;
    {
        ByteBuilder body;
        body.explicitElement(0x0010, 0x0010, "PN", text("Doe^John")).explicitElement(0x0008, 0x0060, "CS", text("OT"));
        deflated.partTen(kDeflated).raw(deflate(body));
    }
    return {
        {"MissingFile", [](const std::string& dir) { return dir + "/none.dcm"; }, ReadOptions(), Errc::NotFound, ENOENT,
         std::nullopt, "cannot open the file"},
        {"MissingDirectory", [](const std::string& dir) { return dir + "/no/such/dir/x.dcm"; }, ReadOptions(),
         Errc::NotFound, ENOENT, std::nullopt, "cannot open the file"},
        {"Directory", [](const std::string& dir) { return dir; }, ReadOptions(), Errc::Io, EISDIR, std::nullopt,
         "reading the file failed"},
        {"DirectoryOnDemand", [](const std::string& dir) { return dir; }, ReadOptions().leaveInFileAbove(16), Errc::Io,
         EISDIR, std::nullopt, "reading the file failed"},
        {"TextFile",
         [](const std::string& dir) {
             return writeInto(dir, "notes.txt", ByteBuilder().raw(std::string(
                                                    "This is a plain text file with some notes in it, long enough to "
                                                    "reach past the place where the DICM marker would stand in a file "
                                                    "of the standard form.\n")));
         },
         ReadOptions(), Errc::NotDicom, 0, std::nullopt, "no DICM marker"},
        // Shorter than preamble and marker: the data ends before the reader
        // can tell what it is.
        {"ShortFile",
         [](const std::string& dir) { return writeInto(dir, "short.dcm", ByteBuilder().zeros(60)); }, ReadOptions(),
         Errc::Truncated, 0, std::nullopt, "the data ends early"},
        {"TruncatedValue", [=](const std::string& dir) { return writeInto(dir, "cut.dcm", truncated); }, ReadOptions(),
         Errc::Truncated, 0, Tag(0x7FE0, 0x0010), "the data ends early"},
        {"TruncatedValueOnDemand", [=](const std::string& dir) { return writeInto(dir, "cut.dcm", truncated); },
         ReadOptions().leaveInFileAbove(8), Errc::Truncated, 0, Tag(0x7FE0, 0x0010), "the data ends early"},
        {"ItemTagWhereAnElementStands", [=](const std::string& dir) { return writeInto(dir, "item.dcm", itemInPlace); },
         ReadOptions(), Errc::Malformed, 0, Tag(0xFFFE, 0xE000), "an item tag stands where an element should"},
        {"NestedPastTheDefaultLimit",
         [](const std::string& dir) { return writeInto(dir, "deep.dcm", partTenWith(kExplicitLittle, nested(65))); },
         ReadOptions(), Errc::TooDeep, 0, Tag(0x0008, 0x1115), "limit of 64 levels"},
        {"NestedPastAGivenLimit",
         [](const std::string& dir) { return writeInto(dir, "deep.dcm", partTenWith(kExplicitLittle, nested(4))); },
         ReadOptions().nestingLimit(3), Errc::TooDeep, 0, Tag(0x0008, 0x1115), "limit of 3 levels"},
        {"InflatedPastTheLimit", [=](const std::string& dir) { return writeInto(dir, "big.dcm", deflated); },
         ReadOptions().inflateLimit(16), Errc::TooLarge, 0, std::nullopt, "limit of 16 bytes"},
        {"UnsupportedTransferSyntax",
         [](const std::string& dir) {
             return writeInto(dir, "jpip.dcm",
                              partTenWith("1.2.840.10008.1.2.4.95",
                                          ByteBuilder().explicitElement(0x0010, 0x0010, "PN", text("A"))));
         },
         ReadOptions(), Errc::UnsupportedTransferSyntax, 0, std::nullopt, "cannot be read"},
    };
}

class ReadErrorCase : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(ReadErrorCase, TheCoreReadThrowsTheCodeAndTheClassicReaderCarriesIt) {
    const ErrorCase& c = GetParam();
    const std::string dir = ::testing::TempDir() + "kalep_read_error_" + c.name + "_" + std::to_string(::getpid());
    std::filesystem::create_directories(dir);
    const std::string path = c.make(dir);

    std::string coreClassicMessage;
    try {
        kalep::readDicomData(path, c.options);
        ADD_FAILURE() << "the read succeeded";
    } catch (const kalep::Error& error) {
        coreClassicMessage = error.classicMessage();
        EXPECT_EQ(error.errc(), c.code) << error.what();
        EXPECT_EQ(error.code(), std::error_code(c.code));
        EXPECT_NE(error.description().find(c.words), std::string::npos) << error.description();
        EXPECT_EQ(error.path(), path);
        EXPECT_EQ(error.systemErrno(), c.systemErrno) << error.what();
        if (c.tag) {
            EXPECT_EQ(error.tag(), c.tag) << error.what();
        }
        // The message is English: the code's words, the description, the parts.
        const std::string what = error.what();
        EXPECT_EQ(what.rfind(std::error_code(c.code).message() + ": " + error.description(), 0), 0u) << what;
        EXPECT_NE(what.find("file " + path), std::string::npos) << what;
    }

    // The classic reader: the same code under the Japanese message, which
    // toError keeps out of what() but gives as the classic message, the same
    // as the core read's.
    kalep::FileReader reader;
    reader.setInflateLimit(c.options.inflateLimit());
    reader.setNestingLimit(c.options.nestingLimit());
    kalep::DicomData data;
    try {
        reader.open(&data, path.c_str());
        ADD_FAILURE() << "the classic read succeeded";
    } catch (const kalep::Exception& exception) {
        EXPECT_EQ(exception.getCode(), c.code) << exception.getMessage();
        EXPECT_EQ(exception.getMessage().rfind("FileReader.", 0), 0u) << exception.getMessage();
        const kalep::Error error = kalep::toError(exception);
        EXPECT_EQ(error.errc(), c.code);
        EXPECT_EQ(std::string(error.what()).find(exception.getMessage()), std::string::npos);
        EXPECT_EQ(error.classicMessage(), exception.getMessage());
        EXPECT_EQ(coreClassicMessage, exception.getMessage());
    }
    std::filesystem::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(EveryCode, ReadErrorCase, ::testing::ValuesIn(errorCases()),
                         [](const ::testing::TestParamInfo<ErrorCase>& info) { return std::string(info.param.name); });

// The truncated value is reported where the data ends, and a memory read
// gives the same code and offset without a path.
TEST(ReadErrorTest, ATruncatedBufferNamesTheOffsetWhereTheDataEnds) {
    ByteBuilder b = partTenWith(kExplicitLittle,
                                ByteBuilder().explicitLongHeader(0x7FE0, 0x0010, "OW", 100).zeros(20));
    try {
        kalep::readDicomData(b.data(), b.size());
        ADD_FAILURE() << "the read succeeded";
    } catch (const kalep::Error& error) {
        EXPECT_EQ(error.errc(), Errc::Truncated);
        EXPECT_EQ(error.offset(), b.size());
        EXPECT_EQ(error.tag(), Tag(0x7FE0, 0x0010));
        EXPECT_EQ(error.path(), "");
    }
}

// A lenient read reports the damage as issues; the error codes stay those
// of the strict read's exception.
TEST(ReadErrorTest, ALenientReadDoesNotThrowForDamageButForAMissingFile) {
    ByteBuilder b = partTenWith(kExplicitLittle, ByteBuilder()
                                                     .explicitElement(0x0010, 0x0010, "PN", text("Doe^John"))
                                                     .explicitLongHeader(0x7FE0, 0x0010, "OW", 100)
                                                     .zeros(20));
    const ScratchFile file(b);
    const kalep::DicomDataRead read = kalep::readDicomData(file.path(), ReadOptions().lenient());
    ASSERT_FALSE(read.issues.empty());
    EXPECT_TRUE(read.issues.back().isError());
    EXPECT_EQ(read.issues.back().code, kalep::ReadIssue::Code::UnexpectedEnd);
    EXPECT_EQ(read.data->getString(0x0010, 0x0010), "Doe^John");

    try {
        kalep::readDicomData(file.path() + ".missing", ReadOptions().lenient());
        ADD_FAILURE() << "a missing file was read";
    } catch (const kalep::Error& error) {
        EXPECT_EQ(error.errc(), Errc::NotFound);
    }
}

// A bare data set damaged after its first element is a damaged data set,
// not something that is no DICOM at all; so is a Part 10 file whose first
// element is garbage.
TEST(ReadErrorTest, OnlyDataThatNeverParsesIsNotDicom) {
    ByteBuilder bare;
    bare.implicitElement(0x0008, 0x0060, text("OT"))
        .implicitElement(0x0008, 0x1030, text(std::string(150, 'A')))
        .implicitHeader(0x0010, 0x0010, 0x7FFFFFF0)
        .raw("xx");
    ByteBuilder partTen = partTenWith(kExplicitLittle, ByteBuilder().raw("garbage!garbage!"));
    for (const ByteBuilder* bytes : {&bare, &partTen}) {
        try {
            kalep::readDicomData(bytes->data(), bytes->size());
            ADD_FAILURE() << "the read succeeded";
        } catch (const kalep::Error& error) {
            EXPECT_NE(error.errc(), Errc::NotDicom) << error.what();
        }
    }
    try {
        kalep::readDicomData(bare.data(), bare.size());
    } catch (const kalep::Error& error) {
        EXPECT_EQ(error.errc(), Errc::Malformed) << error.what();
        EXPECT_EQ(error.tag(), Tag(0x0010, 0x0010));
    }
}

}  // namespace
}  // namespace kalep_test
