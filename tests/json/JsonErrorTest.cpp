// Documents fromJson refuses: each is a kalep::Error with its code, the
// JSON Pointer of the place in its message and, where there is one, the tag.

#include "kalep/kalep.h"

#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>

namespace {

struct BadDocument {
    const char* name;
    const char* json;
    kalep::Errc code;
    const char* place;  // in the message
    std::optional<kalep::Tag> tag;
};

const BadDocument badDocuments[] = {
    {"NotJson", R"({"00100010": )", kalep::Errc::Malformed, "not JSON", std::nullopt},
    {"NotAnObject", R"([1, 2])", kalep::Errc::Malformed, "the document", std::nullopt},
    {"KeyIsNoTag", R"({"0010001G":{"vr":"PN"}})", kalep::Errc::Malformed, "/0010001G", std::nullopt},
    {"AttributeIsNoObject", R"({"00100010":"Doe"})", kalep::Errc::Malformed, "/00100010", kalep::Tag(0x0010, 0x0010)},
    {"NoVR", R"({"00100010":{"Value":["x"]}})", kalep::Errc::Malformed, "/00100010/vr", kalep::Tag(0x0010, 0x0010)},
    {"UnknownVR", R"({"00100010":{"vr":"ZZ"}})", kalep::Errc::Malformed, "/00100010/vr", kalep::Tag(0x0010, 0x0010)},
    {"UnknownMember", R"({"00100010":{"vr":"PN","value":[]}})", kalep::Errc::Malformed, "/00100010/value",
     kalep::Tag(0x0010, 0x0010)},
    {"ValueAndInlineBinary", R"({"00091010":{"vr":"OB","Value":[],"InlineBinary":"AA=="}})", kalep::Errc::Malformed,
     "/00091010", kalep::Tag(0x0009, 0x1010)},
    {"ValueIsNoArray", R"({"00100010":{"vr":"PN","Value":"Doe"}})", kalep::Errc::Malformed, "/00100010/Value",
     kalep::Tag(0x0010, 0x0010)},
    {"TextIsANumber", R"({"00080060":{"vr":"CS","Value":[5]}})", kalep::Errc::Malformed, "/00080060/Value/0",
     kalep::Tag(0x0008, 0x0060)},
    {"DecimalIsABoolean", R"({"00180050":{"vr":"DS","Value":[true]}})", kalep::Errc::Malformed, "/00180050/Value/0",
     kalep::Tag(0x0018, 0x0050)},
    {"NumberIsAString", R"({"00280010":{"vr":"US","Value":["512"]}})", kalep::Errc::Malformed, "/00280010/Value/0",
     kalep::Tag(0x0028, 0x0010)},
    {"NumberOutOfRange", R"({"00280010":{"vr":"US","Value":[512,65536]}})", kalep::Errc::CannotEncode,
     "/00280010/Value/1", kalep::Tag(0x0028, 0x0010)},
    {"NegativeUnsigned", R"({"00280010":{"vr":"US","Value":[-1]}})", kalep::Errc::CannotEncode, "/00280010/Value/0",
     kalep::Tag(0x0028, 0x0010)},
    {"IntegerWithAFraction", R"({"00280010":{"vr":"US","Value":[1.5]}})", kalep::Errc::CannotEncode,
     "/00280010/Value/0", kalep::Tag(0x0028, 0x0010)},
    {"NullInteger", R"({"00280010":{"vr":"US","Value":[null]}})", kalep::Errc::Malformed, "/00280010/Value/0",
     kalep::Tag(0x0028, 0x0010)},
    {"TagOfSevenDigits", R"({"00209165":{"vr":"AT","Value":["0010001"]}})", kalep::Errc::Malformed,
     "/00209165/Value/0", kalep::Tag(0x0020, 0x9165)},
    {"BytesAsValue", R"({"00091010":{"vr":"OB","Value":[1,2]}})", kalep::Errc::Malformed, "/00091010/Value",
     kalep::Tag(0x0009, 0x1010)},
    {"NotBase64", R"({"00091010":{"vr":"OB","InlineBinary":"AQI*"}})", kalep::Errc::Malformed,
     "/00091010/InlineBinary", kalep::Tag(0x0009, 0x1010)},
    {"Base64CutShort", R"({"00091010":{"vr":"OB","InlineBinary":"AQI"}})", kalep::Errc::Malformed,
     "/00091010/InlineBinary", kalep::Tag(0x0009, 0x1010)},
    {"TextAsInlineBinary", R"({"00100010":{"vr":"PN","InlineBinary":"AA=="}})", kalep::Errc::Malformed, "/00100010",
     kalep::Tag(0x0010, 0x0010)},
    {"BulkDataWithoutResolver", R"({"7FE00010":{"vr":"OB","BulkDataURI":"file:///x.dcm"}})", kalep::Errc::NotFound,
     "/7FE00010/BulkDataURI", kalep::Tag(0x7FE0, 0x0010)},
    {"PersonNameIsANumber", R"({"00100010":{"vr":"PN","Value":[1]}})", kalep::Errc::Malformed, "/00100010/Value/0",
     kalep::Tag(0x0010, 0x0010)},
    {"PersonNameUnknownGroup", R"({"00100010":{"vr":"PN","Value":[{"Alphabetic":"A","Kanji":"B"}]}})",
     kalep::Errc::Malformed, "/00100010/Value/0/Kanji", kalep::Tag(0x0010, 0x0010)},
    {"PersonNameGroupWithDelimiter", R"({"00100010":{"vr":"PN","Value":[{"Alphabetic":"A=B"}]}})",
     kalep::Errc::CannotEncode, "/00100010/Value/0/Alphabetic", kalep::Tag(0x0010, 0x0010)},
    {"ValueWithBackslash", R"({"00100020":{"vr":"LO","Value":["A\\B"]}})", kalep::Errc::CannotEncode,
     "/00100020/Value/0", kalep::Tag(0x0010, 0x0020)},
    {"LongTextOfTwoValues", R"({"00204000":{"vr":"LT","Value":["a","b"]}})", kalep::Errc::Malformed,
     "/00204000/Value", kalep::Tag(0x0020, 0x4000)},
    {"VRTheTagCannotHave", R"({"00100010":{"vr":"US","Value":[1]}})", kalep::Errc::CannotEncode, "/00100010",
     kalep::Tag(0x0010, 0x0010)},
    {"TextTheDeclaredSetLacks",
     R"({"00080005":{"vr":"CS","Value":["ISO_IR 100"]},"00100010":{"vr":"PN","Value":[{"Alphabetic":"山田"}]}})",
     kalep::Errc::CannotEncode, "/00100010/Value", kalep::Tag(0x0010, 0x0010)},
    {"DeepInAnItem", R"({"00081140":{"vr":"SQ","Value":[{},{"00081155":{"vr":"UI","Value":[5]}}]}})",
     kalep::Errc::Malformed, "/00081140/Value/1/00081155/Value/0", kalep::Tag(0x0008, 0x1155)},
    {"ItemIsNoObject", R"({"00081140":{"vr":"SQ","Value":[[]]}})", kalep::Errc::Malformed, "/00081140/Value/0",
     std::nullopt},
};

class JsonBadDocument : public ::testing::TestWithParam<BadDocument> {};

TEST_P(JsonBadDocument, IsRefusedNamingThePlace) {
    const BadDocument& c = GetParam();
    try {
        kalep::fromJson(c.json);
        ADD_FAILURE() << "read without an error";
    } catch (const kalep::Error& error) {
        EXPECT_EQ(error.errc(), c.code) << error.what();
        EXPECT_NE(std::string(error.what()).find(c.place), std::string::npos) << error.what();
        EXPECT_EQ(error.tag(), c.tag) << error.what();
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, JsonBadDocument, ::testing::ValuesIn(badDocuments),
                         [](const ::testing::TestParamInfo<BadDocument>& info) { return std::string(info.param.name); });

// The stream form reads the same documents, and refuses the same way.
TEST(JsonStreamInput, ReadsAndRefusesAsTheTextForm) {
    std::istringstream good(R"({"00100010":{"vr":"PN","Value":[{"Alphabetic":"Doe^J"}]}})");
    EXPECT_EQ(kalep::fromJson(good).text(kalep::Tag(0x0010, 0x0010)), "Doe^J");
    std::istringstream bad(R"({"00100010":)");
    try {
        kalep::fromJson(bad);
        ADD_FAILURE() << "read without an error";
    } catch (const kalep::Error& error) {
        EXPECT_EQ(error.errc(), kalep::Errc::Malformed);
    }
}

// Items nest as deep as a file's may (64 sequences), no deeper; JSON nested
// far deeper still is refused, not a crash.
TEST(JsonNesting, ItemsNestedPastTheLimitAreTooDeep) {
    const auto nested = [](int depth) {
        std::string json = "{}";
        for (int k = 0; k < depth; ++k) json = R"({"00081140":{"vr":"SQ","Value":[)" + json + "]}}";
        return json;
    };
    EXPECT_NO_THROW(kalep::fromJson(nested(64)));
    try {
        kalep::fromJson(nested(65));
        ADD_FAILURE() << "65 levels were read";
    } catch (const kalep::Error& error) {
        EXPECT_EQ(error.errc(), kalep::Errc::TooDeep) << error.what();
    }
    const std::string deepArrays =
        R"({"00100010":{"vr":"PN","Value":)" + std::string(100000, '[') + std::string(100000, ']') + "}}";
    EXPECT_THROW(kalep::fromJson(deepArrays), kalep::Error);
}

}  // namespace
