// JsonStream writes what nlohmann::json's dump() writes for the same
// document: layout (one line and indented), escapes (control characters,
// quotes, bytes that are not UTF-8) and numbers. The scan records are
// written by nlohmann, the dump output by JsonStream; both must read alike,
// and the dump output must not change from what it was, but that DEL and
// the C1 controls are escaped too.

#include "kalep/json/JsonStream.h"
#include "JsonText.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Json = nlohmann::ordered_json;
using kalep::json::JsonStream;

void drive(JsonStream& stream, const Json& value) {
    switch (value.type()) {
    case Json::value_t::object:
        stream.beginObject();
        for (const auto& member : value.items()) {
            stream.key(member.key());
            drive(stream, member.value());
        }
        stream.endObject();
        break;
    case Json::value_t::array:
        stream.beginArray();
        for (const Json& element : value) drive(stream, element);
        stream.endArray();
        break;
    case Json::value_t::string: stream.string(value.get_ref<const std::string&>()); break;
    case Json::value_t::number_integer: stream.number(value.get<std::int64_t>()); break;
    case Json::value_t::number_unsigned: stream.number(value.get<std::uint64_t>()); break;
    case Json::value_t::number_float: stream.number(value.get<double>()); break;
    default: stream.null(); break;
    }
}

std::string written(const Json& value, int indent) {
    std::ostringstream out;
    JsonStream stream(out, indent);
    drive(stream, value);
    stream.flush();
    return out.str();
}

// What dump() writes, with DEL and the C1 controls escaped as well, so that
// no terminal acts on them.
std::string reference(const Json& value, int indent) {
    return kalep_tool::escapeJsonControls(
        value.dump(indent > 0 ? indent : -1, ' ', false, Json::error_handler_t::replace));
}

struct DocumentCase {
    const char* name;
    Json document;
};

std::vector<DocumentCase> documentCases() {
    std::vector<DocumentCase> cases;
    cases.push_back({"EmptyObject", Json::object()});
    cases.push_back({"EmptyArray", Json::array()});
    cases.push_back({"TopLevelString", Json("text")});
    Json nested = Json::object();
    nested["00080005"] = {{"vr", "CS"}, {"Value", {"ISO_IR 100"}}};
    nested["00081115"] = {{"vr", "SQ"}, {"Value", Json::array({Json::object(), {{"00081150", {{"vr", "UI"}}}}})}};
    nested["00101001"] = {{"vr", "PN"}, {"Value", {nullptr, {{"Alphabetic", "Doe^John"}}, {{"Phonetic", "x"}}}}};
    nested["00180050"] = {{"vr", "DS"}, {"Value", {2.5, -0.0, 1e21, "1e400", nullptr}}};
    nested["00186020"] = {{"vr", "SL"}, {"Value", {std::numeric_limits<std::int64_t>::min(), -7, 0}}};
    nested["00720082"] = {{"vr", "UV"}, {"Value", {std::numeric_limits<std::uint64_t>::max()}}};
    nested["empty"] = {{"object", Json::object()}, {"array", Json::array()}, {"deep", {{{Json::array()}}}}};
    cases.push_back({"NestedObjectsArraysAndEmptyOnes", nested});
    Json deep = Json::array();
    for (int level = 0; level < 300; ++level) deep = Json::array({deep, level});
    cases.push_back({"DeeperThanTheIndentBuffer", deep});
    return cases;
}

TEST(JsonStream, LayoutIsThatOfDumpOnOneLineAndIndented) {
    for (const DocumentCase& c : documentCases()) {
        SCOPED_TRACE(c.name);
        for (const int indent : {0, 2, 4}) {
            SCOPED_TRACE(indent);
            EXPECT_EQ(written(c.document, indent), reference(c.document, indent));
        }
    }
}

// Strings of bytes that matter to an escaper: controls, the two escaped
// ASCII characters, DEL, every kind of UTF-8 first byte and continuation
// byte, and bytes that never occur in UTF-8. Well formed or not, in any
// order, each must come out as dump() writes it (with replacement).
TEST(JsonStream, StringsEscapeAndReplaceAsDumpDoes) {
    const std::uint8_t alphabet[] = {0x00, 0x01, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x1B, 0x1F, ' ', '"',
                                     '\\', '/', 'a', 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC1,
                                     0xC2, 0xDF, 0xE0, 0xE1, 0xEC, 0xED, 0xEE, 0xEF, 0xF0, 0xF1, 0xF3, 0xF4,
                                     0xF5, 0xFF};
    std::mt19937 random(20261225);
    std::uniform_int_distribution<std::size_t> pick(0, sizeof alphabet - 1);
    std::uniform_int_distribution<int> length(0, 12);
    for (int round = 0; round < 20000; ++round) {
        std::string text;
        for (int k = length(random); k > 0; --k) text += static_cast<char>(alphabet[pick(random)]);
        const Json value(text);
        ASSERT_EQ(written(value, 0), reference(value, 0)) << "bytes: " << ::testing::PrintToString(text);
    }
    // Named cases worth reading on their own.
    const std::vector<std::string> named = {
        "\xE2\x82\xAC \xF0\x9F\x98\x80 \xC3\xA9",  // well formed: copied
        "\xE2\x82",                                // cut short at the end
        "\xE0\x80\xAF",                            // overlong
        "\xED\xA0\x80",                            // a surrogate
        "\xF4\x90\x80\x80",                        // above U+10FFFF
        "\xC3(",                                   // a first byte before ASCII
        std::string("nul\0inside", 10),
    };
    for (const std::string& text : named) {
        EXPECT_EQ(written(Json(text), 0), reference(Json(text), 0)) << ::testing::PrintToString(text);
    }
}

TEST(JsonStream, NumbersAreWrittenWithDumpsDigits) {
    std::vector<double> values = {0.0, -0.0, 0.1, 1.0 / 3, 100.0, 1e15, 1e16, 1e21, 1e-7, 2.5e-5, 5e-324,
                                  1.7976931348623157e308, 123456789012345678.0, 3.4e38f, 1.1f,
                                  std::nan(""), std::numeric_limits<double>::infinity(),
                                  -std::numeric_limits<double>::infinity()};
    std::mt19937_64 random(42);
    for (int k = 0; k < 10000; ++k) {
        const std::uint64_t bits = random();
        double value;
        std::memcpy(&value, &bits, sizeof value);
        values.push_back(value);
    }
    for (const double value : values) {
        ASSERT_EQ(written(Json(value), 0), reference(Json(value), 0)) << value;
    }
    for (const std::int64_t value : {std::numeric_limits<std::int64_t>::min(), std::int64_t{-1}, std::int64_t{0},
                                     std::numeric_limits<std::int64_t>::max()}) {
        EXPECT_EQ(written(Json(value), 0), reference(Json(value), 0));
    }
    EXPECT_EQ(written(Json(std::numeric_limits<std::uint64_t>::max()), 0), "18446744073709551615");
}

// Text longer than the buffer reaches the output in several pieces, also
// in the middle of a string, and arrives whole and in order.
TEST(JsonStream, TextLongerThanTheBufferArrivesWholeAndInOrder) {
    std::string longText;
    for (int k = 0; k < 200000; ++k) longText += static_cast<char>("ab\"\n\\\x01\xC3\xA9z"[k % 10]);
    Json document = Json::array({longText, longText, 1.5});
    EXPECT_EQ(written(document, 2), reference(document, 2));

    std::ostringstream out;
    JsonStream stream(out, 0);
    stream.beginArray();
    stream.beginRawString();
    std::string expected = "[\"";
    for (int piece = 0; piece < 40; ++piece) {
        const std::string part(50000, static_cast<char>('A' + piece % 26));
        std::memcpy(stream.rawPiece(part.size()), part.data(), part.size());
        expected += part;
    }
    stream.endRawString();
    stream.endArray();
    EXPECT_TRUE(stream.hasFlushed());
    stream.flush();
    expected += "\"]";
    EXPECT_EQ(out.str(), expected);
}

}  // namespace
