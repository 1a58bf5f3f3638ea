/*
 * Checks the JSON text writer by parsing its output with nlohmann::json. append_json_string must
 * escape quotes, backslashes, control characters and embedded NULs so that each string parses back
 * unchanged. It must also replace bytes that are not valid UTF-8 with replacement characters while
 * passing valid multibyte text through. JsonWriter's chained calls must separate siblings at every
 * nesting level, write NaN and infinity as null, splice raw text in unchanged and embed a json
 * value.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/json_writer.h"

namespace tsm::testing {
namespace {

TEST(JsonWriter, StringsReadBackAsWritten) {
    const char* cases[] = {
        "",
        "plain",
        "회의록 메모",
        "quote \" and backslash \\",
        "line\nbreak\ttab\r",
        "\x01\x1f control",
        "emoji 🙂 and ü",
    };
    for (const char* text : cases) {
        std::string out;
        append_json_string(out, text);
        // With no callback and exceptions turned off, parse returns a discarded value for bad
        // output instead of throwing.
        auto parsed = nlohmann::json::parse(out, nullptr, false);
        ASSERT_FALSE(parsed.is_discarded()) << out;
        EXPECT_EQ(parsed.get<std::string>(), text) << out;
    }
    std::string nul;
    // The explicit length of 3 keeps the NUL inside the view; a plain char pointer would stop at
    // it.
    append_json_string(nul, std::string_view("a\0b", 3));
    EXPECT_EQ(nlohmann::json::parse(nul).get<std::string>(), std::string("a\0b", 3));
}

TEST(JsonWriter, BytesThatAreNotUtf8BecomeReplacementCharacters) {
    struct Case {
        std::string in, expected;
    } cases[] = {
        {"a\xff"
         "b",
         "a\xEF\xBF\xBD"
         "b"},
        {"\xed\x9a", "\xEF\xBF\xBD\xEF\xBF\xBD"},                 // cut off
        {"\xc0\xaf", "\xEF\xBF\xBD\xEF\xBF\xBD"},                 // overlong
        {"\xed\xa0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"}, // surrogate
        {"\xed\x9a\x8c", "\xed\x9a\x8c"},                         // 회
    };
    for (const auto& c : cases) {
        std::string out;
        append_json_string(out, c.in);
        auto parsed = nlohmann::json::parse(out, nullptr, false);
        ASSERT_FALSE(parsed.is_discarded()) << out;
        EXPECT_EQ(parsed.get<std::string>(), c.expected);
    }
}

TEST(JsonWriter, NestedValuesAreSeparatedAndNumbersStayJson) {
    JsonWriter w;
    w.begin_object();
    w.key("list").begin_array();
    w.number(1).number(1.5).number(-0.25).number(std::numeric_limits<double>::quiet_NaN());
    w.number(std::numeric_limits<double>::infinity()).number(1e300);
    w.begin_object().end_object().begin_array().end_array();
    w.end_array();
    w.key("flag").boolean(true).key("none").null().key("raw").raw(R"({"a":[1]})");
    w.key("doc").value(nlohmann::json{{"k", "v"}});
    w.end_object();
    // Comparing parsed values rather than text lets the writer choose any spelling for numbers
    // such as 1e300.
    auto parsed = nlohmann::json::parse(w.text());
    EXPECT_EQ(parsed, nlohmann::json::parse(R"({"list":[1,1.5,-0.25,null,null,1e300,{},[]],
        "flag":true,"none":null,"raw":{"a":[1]},"doc":{"k":"v"}})"));
}

} // namespace
} // namespace tsm::testing
