// Each VR both ways: the value bytes of a file as the attribute object
// toJson writes, and that object read back by fromJson as the same bytes;
// character sets; BulkDataURI made and resolved.

#include "JsonCompare.h"
#include "ScratchFile.h"
#include "ByteBuilder.h"

#include "kalep/kalep.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace std::string_literals;

kalep::DicomData withElement(kalep::Tag tag, const char* vr, const std::string& bytes) {
    kalep::DicomData data;
    kalep::Element element(tag.group(), tag.element());
    element.setVR(vr);
    element.setData(bytes.data(), static_cast<int>(bytes.size()));
    data.addElement(element);
    return data;
}

std::string bytesOf(const kalep::DataElement& element) {
    const std::vector<std::uint8_t> bytes = element.bytes();
    return std::string(bytes.begin(), bytes.end());
}

struct VRCase {
    const char* name;
    kalep::Tag tag;
    const char* vr;
    std::string bytes;  // the value as a file holds it, of even length
    const char* json;   // the attribute object toJson writes
    std::string back;   // what fromJson writes, where not bytes
};

// A private tag: any VR stays as given.
constexpr kalep::Tag privateTag(0x0009, 0x1010);

const VRCase vrCases[] = {
    {"CodeString", {0x0008, 0x0060}, "CS", "CT", R"({"vr":"CS","Value":["CT"]})", ""},
    {"SeveralValues", {0x0008, 0x0008}, "CS", "ORIGINAL\\PRIMARY", R"({"vr":"CS","Value":["ORIGINAL","PRIMARY"]})", ""},
    {"EmptyValueAmongOthers", privateTag, "LO", "A\\\\B", R"({"vr":"LO","Value":["A",null,"B"]})", ""},
    {"EmptyTextHasNoValue", privateTag, "LO", "", R"({"vr":"LO"})", ""},
    {"PaddingAndLeadingSpacesGo", privateTag, "SH", " ab ", R"({"vr":"SH","Value":["ab"]})", "ab"},
    {"LongTextKeepsLeadingSpaces", privateTag, "LT", "  two\r\nlines", R"({"vr":"LT","Value":["  two\r\nlines"]})", ""},
    {"UnlimitedTextKeepsItsBackslash", privateTag, "UT", "a\\b ", R"({"vr":"UT","Value":["a\\b"]})", ""},
    {"UidPadsWithZero", {0x0008, 0x0018}, "UI", "1.2.3"s + '\0', R"({"vr":"UI","Value":["1.2.3"]})", ""},
    {"DecimalsAreNumbers", privateTag, "DS", "1.5\\-2\\1e-07", R"({"vr":"DS","Value":[1.5,-2.0,1e-07]})", ""},
    {"DecimalNotANumberIsItsText", privateTag, "DS", "abc ", R"({"vr":"DS","Value":["abc"]})", ""},
    {"DecimalWrittenLongerComesBackShortest", privateTag, "DS", "1.250 ", R"({"vr":"DS","Value":[1.25]})", "1.25"},
    {"IntegersAreNumbers", privateTag, "IS", "12\\-3 ", R"({"vr":"IS","Value":[12,-3]})", ""},
    {"IntegerStringWithAFraction", privateTag, "IS", "1.5 ", R"({"vr":"IS","Value":[1.5]})", ""},
    {"PersonNameGroups", {0x0010, 0x0010}, "PN", "Yamada^Tarou=Y^T=y^t",
     R"({"vr":"PN","Value":[{"Alphabetic":"Yamada^Tarou","Ideographic":"Y^T","Phonetic":"y^t"}]})", ""},
    {"PersonNameEmptyGroupLeftOut", {0x0010, 0x0010}, "PN", "=Ideo^Only", R"({"vr":"PN","Value":[{"Ideographic":"Ideo^Only"}]})", ""},
    {"PersonNamesEmptyOneIsNull", {0x0010, 0x0010}, "PN", "A\\\\B", R"({"vr":"PN","Value":[{"Alphabetic":"A"},null,{"Alphabetic":"B"}]})", ""},
    {"UnsignedShorts", {0x0028, 0x0010}, "US", "\x01\x00\xFF\xFF"s, R"({"vr":"US","Value":[1,65535]})", ""},
    {"SignedShort", privateTag, "SS", "\xFE\xFF"s, R"({"vr":"SS","Value":[-2]})", ""},
    {"UnsignedLong", privateTag, "UL", "\xFF\xFF\xFF\xFF"s, R"({"vr":"UL","Value":[4294967295]})", ""},
    {"SignedLong", privateTag, "SL", "\x00\x00\x00\x80"s, R"({"vr":"SL","Value":[-2147483648]})", ""},
    {"UnsignedVeryLong", privateTag, "UV", "\x01\x00\x00\x00\x00\x00\x00\x80"s, R"({"vr":"UV","Value":[9223372036854775809]})", ""},
    {"SignedVeryLong", privateTag, "SV", "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF"s, R"({"vr":"SV","Value":[-1]})", ""},
    {"Float", privateTag, "FL", "\x00\x00\xC0\x3F"s, R"({"vr":"FL","Value":[1.5]})", ""},
    {"FloatNotFiniteIsNull", privateTag, "FL", "\x00\x00\xC0\x7F"s, R"({"vr":"FL","Value":[null]})", ""},
    {"Double", privateTag, "FD", "\x9A\x99\x99\x99\x99\x99\xB9\x3F"s, R"({"vr":"FD","Value":[0.1]})", ""},
    {"AttributeTags", privateTag, "AT", "\x10\x00\x20\x00\xE0\x7F\x10\x00"s, R"({"vr":"AT","Value":["00100020","7FE00010"]})", ""},
    {"OtherBytesInline", privateTag, "OB", "\x01\x02\x03\x00"s, R"({"vr":"OB","InlineBinary":"AQIDAA=="})", ""},
    {"OtherWords", privateTag, "OW", "\x01\x02\x03\x04\x05\x06"s, R"({"vr":"OW","InlineBinary":"AQIDBAUG"})", ""},
    {"Unknown", privateTag, "UN", "\xFF\xFE"s, R"({"vr":"UN","InlineBinary":"//4="})", ""},
    {"EmptyBinaryHasNothing", privateTag, "OB", "", R"({"vr":"OB"})", ""},
};

class JsonVR : public ::testing::TestWithParam<VRCase> {};

TEST_P(JsonVR, BytesToJsonAndBack) {
    const VRCase& c = GetParam();
    const kalep::DicomData data = withElement(c.tag, c.vr, c.bytes);
    const kalep::DataElement* element = data.find(c.tag);
    ASSERT_NE(element, nullptr);
    EXPECT_EQ(kalep::toJson(*element), c.json);

    char key[9];
    std::snprintf(key, sizeof key, "%04X%04X", c.tag.group(), c.tag.element());
    const kalep::DataSet back = kalep::fromJson("{\""s + key + "\":" + c.json + "}");
    ASSERT_EQ(back.size(), 1u);
    const kalep::DataElement* read = back.find(c.tag);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->vr(), element->vr());
    EXPECT_EQ(bytesOf(*read), c.back.empty() ? c.bytes : c.back);
}

INSTANTIATE_TEST_SUITE_P(Cases, JsonVR, ::testing::ValuesIn(vrCases),
                         [](const ::testing::TestParamInfo<VRCase>& info) { return std::string(info.param.name); });

// Sequences: items are objects, nested to any depth; an empty sequence and
// an empty item stay.
TEST(JsonSequence, ItemsNestedAndEmptyComeBack) {
    kalep::DataSet data;
    data.addItem(kalep::Tag(0x0008, 0x1140));  // one empty item
    kalep::DataSet& item = data.addItem(kalep::Tag(0x0008, 0x1140));
    item.setText(kalep::Tag(0x0008, 0x1155), "1.2.3");
    item.addItem(kalep::Tag(0x0040, 0xA730)).setText(kalep::Tag(0x0040, 0xA160), "deep");
    data.addItem(kalep::Tag(0x0008, 0x1115)).setText(kalep::Tag(0x0020, 0x000E), "9");

    const std::string json = kalep::toJson(data);
    EXPECT_EQ(json,
              R"({"00081115":{"vr":"SQ","Value":[{"0020000E":{"vr":"UI","Value":["9"]}}]},)"
              R"("00081140":{"vr":"SQ","Value":[{},{"00081155":{"vr":"UI","Value":["1.2.3"]},)"
              R"("0040A730":{"vr":"SQ","Value":[{"0040A160":{"vr":"UT","Value":["deep"]}}]}}]}})");
    EXPECT_EQ(kalep_test::dataSetDifferences(data, kalep::fromJson(json)), "");

    const kalep::DataSet noItems = kalep::fromJson(R"({"00081115":{"vr":"SQ"},"00081140":{"vr":"SQ","Value":[]}})");
    ASSERT_EQ(noItems.size(), 2u);
    for (const kalep::DataElement& element : noItems) {
        EXPECT_EQ(element.kind(), kalep::DataElement::Kind::Items);
        EXPECT_TRUE(element.items().empty());
    }
}

// Encapsulated Pixel Data is the base64 of its item stream, and comes back
// as its fragments (the offset table first, empty here).
TEST(JsonFragments, ItemStreamComesBackAsFragments) {
    kalep_test::ByteBuilder bytes;
    bytes.partTen(kalep_test::kJpegLossless).encapsulatedPixelData({"", "\x01\x02"s, "abcd"});
    const kalep_test::ScratchFile file(bytes, "_json_fragments");
    kalep::DicomData data;
    kalep::FileReader reader;
    reader.open(&data, file.c_str());
    const std::string json = kalep::toJson(data);
    EXPECT_NE(json.find(R"("7FE00010":{"vr":"OB","InlineBinary":"/v8A4AAAAAD+/wDgAgAAAAEC/v8A4AQAAABhYmNk"})"),
              std::string::npos)
        << json;
    const kalep::DataSet back = kalep::fromJson(json);
    const kalep::DataElement* pixels = back.find(kalep::Tag(0x7FE0, 0x0010));
    ASSERT_NE(pixels, nullptr);
    ASSERT_EQ(pixels->kind(), kalep::DataElement::Kind::Fragments);
    ASSERT_EQ(pixels->fragmentCount(), 3u);
    EXPECT_EQ(pixels->fragment(2), (std::vector<std::uint8_t>{'a', 'b', 'c', 'd'}));
    EXPECT_EQ(kalep_test::dataSetDifferences(data, back), "");
    // Native bytes that are no item stream stay one value.
    const kalep::DataSet native = kalep::fromJson(R"({"7FE00010":{"vr":"OB","InlineBinary":"/v8A4AEAAAA="}})");
    EXPECT_EQ(native.find(kalep::Tag(0x7FE0, 0x0010))->kind(), kalep::DataElement::Kind::Bytes);
}

// Text is written as UTF-8 by the set in effect, read back by the set the
// document declares; without a declaration, non-ASCII text is written as
// UTF-8 and declared ISO_IR 192.
TEST(JsonCharacterSet, TextIsDecodedAndEncodedByTheSetInEffect) {
    struct Case {
        const char* name;
        const char* declared;  // nullptr: none
        std::string bytes;     // the PN value in that set
    };
    const Case cases[] = {
        {"Latin1", "ISO_IR 100", "M\xFCller^Hans"},
        {"Utf8", "ISO_IR 192", "M\xC3\xBCller^Hans"},
        {"Iso2022Japanese", "\\ISO 2022 IR 87", "Yamada^Tarou=\x1B$B;3ED\x1B(B^\x1B$BB@O:\x1B(B"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kalep::DicomData data = withElement(kalep::Tag(0x0010, 0x0010), "PN", c.bytes + (c.bytes.size() % 2 ? " " : ""));
        kalep::Element set(0x0008, 0x0005);
        set.setString(c.declared);
        data.addElement(set);
        const std::string expectedName = data.text(kalep::Tag(0x0010, 0x0010));
        const std::string json = kalep::toJson(data);
        EXPECT_NE(json.find(expectedName.substr(0, expectedName.find('='))), std::string::npos) << json;
        const kalep::DataSet back = kalep::fromJson(json);
        EXPECT_EQ(back.text(kalep::Tag(0x0010, 0x0010)), expectedName);
        EXPECT_EQ(kalep_test::dataSetDifferences(data, back), "");
    }
    // Printable ASCII is not ASCII in every set: JIS X 0201 Romaji reads
    // 5/12 as the yen sign and 7/14 as the overline.
    kalep::DicomData romaji = withElement(kalep::Tag(0x0020, 0x4000), "LT", "5\\ ~ ");
    kalep::Element romajiSet(0x0008, 0x0005);
    romajiSet.setString("ISO_IR 13");
    romaji.addElement(romajiSet);
    EXPECT_NE(kalep::toJson(romaji).find("\"00204000\":{\"vr\":\"LT\",\"Value\":[\"5\xC2\xA5 \xE2\x80\xBE\"]}"),
              std::string::npos)
        << kalep::toJson(romaji);
    EXPECT_EQ(kalep::toJson(withElement(kalep::Tag(0x0010, 0x0010), "PN", "M\xFCller")),
              R"({"00100010":{"vr":"PN","Value":[{"Alphabetic":"M)" "\xEF\xBF\xBD" R"(ller"}]}})")
        << "a byte the default repertoire lacks is U+FFFD";

    const kalep::DataSet utf8 = kalep::fromJson(R"({"00100010":{"vr":"PN","Value":[{"Alphabetic":"山田^太郎"}]}})");
    EXPECT_EQ(utf8.text(kalep::Tag(0x0008, 0x0005)), "ISO_IR 192");
    EXPECT_EQ(bytesOf(*utf8.find(kalep::Tag(0x0010, 0x0010))), "山田^太郎 ");
    const kalep::DataSet ascii = kalep::fromJson(R"({"00100010":{"vr":"PN","Value":[{"Alphabetic":"Doe^J"}]}})");
    EXPECT_FALSE(ascii.contains(kalep::Tag(0x0008, 0x0005))) << "ASCII text needs no declaration";

    // An item's own set rules inside it.
    const kalep::DataSet nested = kalep::fromJson(
        R"({"00080005":{"vr":"CS","Value":["ISO_IR 100"]},"00081140":{"vr":"SQ","Value":[)"
        R"({"00080005":{"vr":"CS","Value":["ISO_IR 192"]},"00100010":{"vr":"PN","Value":[{"Alphabetic":"Müller"}]}}]},)"
        R"("00100010":{"vr":"PN","Value":[{"Alphabetic":"Müller"}]}})");
    EXPECT_EQ(bytesOf(*nested.find(kalep::Tag(0x0010, 0x0010))), "M\xFCller");
    const kalep::DataSet& item = nested.find(kalep::Tag(0x0008, 0x1140))->items()[0];
    EXPECT_EQ(bytesOf(*item.find(kalep::Tag(0x0010, 0x0010))), "M\xC3\xBCller ");
}

// Over the threshold a binary value is a BulkDataURI: by default the byte
// range of a value left in its file, inline for one in memory; a maker
// chooses otherwise. fromJson takes its bytes from the resolver.
TEST(JsonBulkData, UriMadeAboveTheThresholdAndResolvedOnReading) {
    kalep_test::ByteBuilder bytes;
    bytes.partTen(kalep_test::kExplicitLittle)
        .explicitElement(0x0010, 0x0010, "PN", kalep_test::text("Bulk^Data"))
        .explicitLongHeader(0x7FE0, 0x0010, "OW", 8);
    const std::size_t valueStart = bytes.size();
    bytes.raw("\x01\x02\x03\x04\x05\x06\x07\x08"s);
    const kalep_test::ScratchFile file(bytes, "_json_bulk");
    kalep::OnDemandDicomData onDemand;
    kalep::OnDemandFileReader reader;
    reader.open(onDemand, file.c_str());
    const std::string uri = kalep::fileUri(file.path()) + "?offset=" + std::to_string(valueStart) + "&length=8";

    const std::string json = kalep::toJson(onDemand, kalep::JsonOptions().bulkDataAbove(7));
    EXPECT_NE(json.find(R"("7FE00010":{"vr":"OW","BulkDataURI":")" + uri + "\"}"), std::string::npos) << json;
    EXPECT_NE(kalep::toJson(onDemand, kalep::JsonOptions().bulkDataAbove(8)).find("InlineBinary"), std::string::npos)
        << "a value of the threshold's length is inline";
    kalep::DicomData loaded;
    kalep::FileReader fullReader;
    fullReader.open(&loaded, file.c_str());
    EXPECT_NE(kalep::toJson(loaded, kalep::JsonOptions().bulkDataAbove(0)).find("InlineBinary"), std::string::npos)
        << "a value in memory has no range to refer to";
    std::string seenPath;
    const std::string made = kalep::toJson(loaded, kalep::JsonOptions().bulkDataAbove(0).bulkDataUri(
                                                       [&](const kalep::BulkData& bulk) -> std::optional<std::string> {
                                                           seenPath = std::string(bulk.path);
                                                           return "urn:x:" + std::string(bulk.path);
                                                       }));
    EXPECT_NE(made.find(R"({"vr":"OW","BulkDataURI":"urn:x:7FE00010"})"), std::string::npos) << made;
    EXPECT_EQ(seenPath, "7FE00010");

    try {
        kalep::fromJson(json);
        ADD_FAILURE() << "a BulkDataURI without a resolver was read";
    } catch (const kalep::Error& error) {
        EXPECT_EQ(error.errc(), kalep::Errc::NotFound);
        EXPECT_EQ(error.tag(), kalep::Tag(0x7FE0, 0x0010));
    }
    std::string asked;
    const kalep::DataSet back = kalep::fromJson(
        json, kalep::JsonOptions().bulkDataResolver([&](std::string_view u, kalep::Tag tag, kalep::VR vr) {
            asked = std::string(u);
            EXPECT_EQ(tag, kalep::Tag(0x7FE0, 0x0010));
            EXPECT_EQ(vr, kalep::VR::OW);
            return std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 7, 8};
        }));
    EXPECT_EQ(asked, uri);
    EXPECT_EQ(kalep_test::dataSetDifferences(loaded, back), "");
}

// A value its file no longer holds whole is an error naming the tag, not a
// shorter value.
TEST(JsonWriting, AValueCutFromItsFileIsAnIoError) {
    kalep_test::ByteBuilder bytes;
    bytes.partTen(kalep_test::kExplicitLittle).explicitLongHeader(0x7FE0, 0x0010, "OW", 4096);
    const std::size_t valueStart = bytes.size();
    bytes.raw(std::string(4096, 'x'));
    const kalep_test::ScratchFile file(bytes, "_json_cut");
    kalep::OnDemandDicomData data;
    kalep::OnDemandFileReader reader;
    reader.open(data, file.c_str());
    ASSERT_EQ(::truncate(file.c_str(), static_cast<off_t>(valueStart + 1000)), 0);
    try {
        kalep::toJson(data);
        ADD_FAILURE() << "a cut value was written";
    } catch (const kalep::Error& error) {
        EXPECT_EQ(error.errc(), kalep::Errc::Io);
        EXPECT_EQ(error.tag(), kalep::Tag(0x7FE0, 0x0010));
    }
}

}  // namespace
