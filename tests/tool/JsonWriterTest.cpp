// The DICOM JSON model written as the data set is walked: binary values
// read and base64-encoded part by part come out whole, whatever the pieces,
// and a value its file no longer holds is an error, never a shorter value.

#include "JsonWriter.h"
#include "Values.h"

#include "ByteBuilder.h"
#include "ScratchFile.h"

#include "kalep/kalep.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using kalep_test::ByteBuilder;
using kalep_test::ScratchFile;

// An independent base64 decoder; throws on a character outside the alphabet.
std::string decodeBase64(const std::string& text) {
    static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string bytes;
    std::uint32_t bits = 0;
    int count = 0;
    for (const char c : text) {
        if (c == '=') break;
        const std::size_t value = alphabet.find(c);
        if (value == std::string::npos) throw std::runtime_error("not base64");
        bits = bits << 6 | static_cast<std::uint32_t>(value);
        count += 6;
        if (count >= 8) {
            count -= 8;
            bytes += static_cast<char>((bits >> count) & 0xFF);
        }
    }
    return bytes;
}

// Bytes that differ from place to place, so a piece out of order shows.
std::string pattern(std::size_t size, unsigned seed) {
    std::string bytes(size, '\0');
    for (std::size_t k = 0; k < size; ++k) bytes[k] = static_cast<char>((k * 131 + (k >> 9) + seed) & 0xFF);
    return bytes;
}

std::string itemHeader(std::size_t length) {
    ByteBuilder header;
    header.itemHeader(static_cast<std::uint32_t>(length));
    return header.str();
}

std::unique_ptr<kalep::DicomData> readFile(const std::string& path, bool onDemand) {
    if (onDemand) {
        auto data = std::make_unique<kalep::OnDemandDicomData>();
        kalep::OnDemandFileReader reader;
        reader.open(*data, path.c_str());
        return data;
    }
    auto data = std::make_unique<kalep::DicomData>();
    kalep::FileReader reader;
    reader.open(data.get(), path.c_str());
    return data;
}

std::string jsonOf(const kalep::DicomData& data, int indent = 0) {
    std::ostringstream out;
    kalep_tool::JsonOptions options;
    options.indent = indent;
    kalep_tool::writeDataSetJson(out, data, options);
    return out.str();
}

// Fragments and a native value whose lengths put the base64 carry (one or
// two bytes) across the item headers and across the pieces values are read
// and encoded in (1 MiB and 48 KiB), loaded and on demand.
TEST(JsonWriter, BinaryValuesReadInPiecesComeOutWhole) {
    const std::vector<std::string> fragments = {"", pattern(2, 1), pattern((1u << 20) + 2, 2),
                                                pattern(48 * 1024 + 4, 3), pattern(4, 4)};
    ByteBuilder encapsulated;
    encapsulated.partTen(kalep_test::kJpegLossless).encapsulatedPixelData(fragments);
    const ScratchFile encapsulatedFile(encapsulated, "_encapsulated");
    std::string stream;
    for (const std::string& fragment : fragments) stream += itemHeader(fragment.size()) + fragment;

    const std::string native = pattern(3 * (1u << 20) + 2, 5);
    ByteBuilder nativeBytes;
    nativeBytes.partTen(kalep_test::kExplicitLittle)
        .explicitLongHeader(0x7FE0, 0x0010, "OB", static_cast<std::uint32_t>(native.size()))
        .raw(native);
    const ScratchFile nativeFile(nativeBytes, "_native");

    struct Case {
        const ScratchFile& file;
        const std::string& expected;
    };
    for (const Case& c : {Case{encapsulatedFile, stream}, Case{nativeFile, native}}) {
        for (const bool onDemand : {false, true}) {
            SCOPED_TRACE(c.file.path() + (onDemand ? " on demand" : " loaded"));
            const auto data = readFile(c.file.path(), onDemand);
            const nlohmann::ordered_json json = nlohmann::ordered_json::parse(jsonOf(*data));
            const std::string inline64 = json.at("7FE00010").at("InlineBinary").get<std::string>();
            EXPECT_EQ(inline64.size(), (c.expected.size() + 2) / 3 * 4);
            EXPECT_TRUE(decodeBase64(inline64) == c.expected) << "the decoded value differs";
        }
    }
}

// A value left in its file that the file no longer holds as it was read
// (the file was cut after the open) ends the object with an error. A small
// object is not written at all; one whose text already reached the output
// (here behind a 2 MiB value held in memory) ends its line, so the next
// file's object starts on a line of its own.
// The tree dump and scan's fields read values through readValue: a value
// cut from its file is an error there too, not a shorter value.
TEST(ValueReading, AValueItsFileNoLongerHoldsIsAnErrorNotAShorterValue) {
    constexpr std::size_t valueSize = 4096;
    ByteBuilder bytes;
    bytes.partTen(kalep_test::kExplicitLittle).explicitLongHeader(0x7FE0, 0x0010, "OW",
                                                                  static_cast<std::uint32_t>(valueSize));
    const std::size_t valueStart = bytes.size();
    bytes.raw(pattern(valueSize, 5));
    const ScratchFile file(bytes, "_readValue");
    const auto read = readFile(file.path(), true);
    const kalep::ElementBase* pixels = read->search(0x7FE0, 0x0010);
    ASSERT_NE(pixels, nullptr);
    EXPECT_EQ(kalep_tool::readValue(*pixels, 100).size(), 100u);
    ASSERT_EQ(::truncate(file.c_str(), static_cast<off_t>(valueStart + 1000)), 0);
    EXPECT_THROW(kalep_tool::readValue(*pixels, 100), std::runtime_error);
    EXPECT_THROW(kalep_tool::readValue(*pixels), std::runtime_error);
}

TEST(JsonWriter, AValueItsFileNoLongerHoldsIsAnErrorNotAShorterValue) {
    struct Case {
        const char* name;
        std::size_t inMemoryBefore;  // bytes of an OB value ahead of the cut one; 0: none
        bool partialLine;
    };
    const Case cases[] = {
        {"SmallObject", 0, false},
        {"ObjectAlreadyUnderWay", 2u << 20, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        constexpr std::size_t valueSize = 4096;
        ByteBuilder bytes;
        bytes.partTen(kalep_test::kExplicitLittle)
            .explicitElement(0x0010, 0x0010, "PN", kalep_test::text("Cut^File"))
            .explicitLongHeader(0x7FE0, 0x0010, "OW", static_cast<std::uint32_t>(valueSize));
        const std::size_t valueStart = bytes.size();
        bytes.raw(pattern(valueSize, 9));
        const ScratchFile file(bytes, std::string("_") + c.name);
        const auto read = readFile(file.path(), true);
        kalep::DicomData data;
        data.addElement(*read->search(0x7FE0, 0x0010));
        if (c.inMemoryBefore > 0) {
            const std::string value = pattern(c.inMemoryBefore, 3);
            kalep::Element large(0x0009, 0x1010);
            large.setData(value.data(), static_cast<int>(value.size()));
            data.addElement(large);
        }
        ASSERT_EQ(::truncate(file.c_str(), static_cast<off_t>(valueStart + 1000)), 0);

        std::ostringstream out;
        kalep_tool::JsonOptions options;
        EXPECT_THROW(kalep_tool::writeDataSetJson(out, data, options), std::exception);
        const std::string text = out.str();
        if (c.partialLine) {
            ASSERT_FALSE(text.empty());
            EXPECT_EQ(text.back(), '\n');
            EXPECT_EQ(text.find('\n'), text.size() - 1) << "one line only";
        } else {
            EXPECT_EQ(text, "");
        }
    }
}

}  // namespace
