#include "zarn/ws/frame_text.h"

#include <gtest/gtest.h>

#include <string>

namespace zarn::ws {
namespace {

std::string nested(size_t depth)
{
    return std::string(depth, '[') + std::string(depth, ']');
}

TEST(FrameText, CompactWithKeysSortedAtEveryLevel)
{
    const nlohmann::json value = nlohmann::json::parse(R"({"b":1,"a":{"z":[1,{"y":2,"x":3}],"c":0.5}})");
    EXPECT_EQ(toFrameText(value), R"({"a":{"c":0.5,"z":[1,{"x":3,"y":2}]},"b":1})");
}

TEST(FrameText, InvalidUtf8IsReplacedInsteadOfFailingTheFrame)
{
    const nlohmann::json value = {{"uid", std::string("ab\xff"
                                                      "cd")}};
    EXPECT_EQ(toFrameText(value),
              "{\"uid\":\"ab\xEF\xBF\xBD"
              "cd\"}");
}

TEST(FrameText, ClientFramesAreParsedUpToTheNestingLimit)
{
    struct Row {
        std::string text;
        bool accepted;
    };
    const Row rows[] = {
        {R"({"payload":{"leds":[{"index":0,"level":1}]}})", true},
        {"[]", true},
        {nested(kMaxClientJsonDepth), true},
        {nested(kMaxClientJsonDepth + 1), false},
        {"{\"a\":" + nested(kMaxClientJsonDepth) + "}", false},
        {nested(100000), false},
        {"not json", false},
        {"", false},
        {R"({"a":1)", false},
        {"{} x", false},
        {"{}{}", false},
        {std::string("{}\0", 3), false},
        {std::string("{\"a\":1}\0\0x", 10), false},
        {"[\"[[[[\"]", true},
        {"{\"a\":\"\\\"[[\"}", true},
        // Brackets inside strings do not count, however the strings end: an escaped quote, an
        // escaped backslash before the closing quote, many escapes, a long plain text.
        {"[\"" + std::string(kMaxClientJsonDepth + 5, '[') + "\\\"\\\\\\n\"]", true},
        {"[\"\\\\\"," + nested(kMaxClientJsonDepth) + "]", false},
        {"[\"" + std::string(70000, 'A') + "\"," + nested(kMaxClientJsonDepth - 1) + "]", true},
        {"[\"" + std::string(70000, 'A') + "\"," + nested(kMaxClientJsonDepth) + "]", false},
        {"[\"[[[[", false},
        {std::string("[\"a\0\"]", 6), false},
        {std::string("[\"\\\0\"]", 6), false},
        // Long texts are read as a whole; around them the document is what it is.
        {"{\"a\":\"" + std::string(5000, 'B') + "\",\"b\":[\"" + std::string(9000, '+') + "\",\"x\",{\"" +
             std::string(4096, 'k') + "\" : \"" + std::string(4096, '/') + "\" }]}",
         true},
        {"\"" + std::string(70000, '=') + "\"", true},
        {"[\"" + std::string(5000, 'a') + "\\u00e9\\\"" + std::string(5000, 'a') + "\"]", true},
        {"[\"" + std::string(5000, 'a') + "\xc3\xa9" + std::string(5000, 'a') + "\"]", true},
        {"[\"" + std::string(5000, 'a') + "\xc3" + std::string(5000, 'a') + "\"]", false},
        {"[\"" + std::string(5000, 'a') + "\t" + std::string(5000, 'a') + "\"]", false},
        {"{\"a\":\"" + std::string(5000, 'a') + "\",\"b\":tru}", false},
        {"[\"" + std::string(5000, 'a') + "\"] x", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text.substr(0, 80));
        nlohmann::json out = "untouched";
        std::string error;
        EXPECT_EQ(parseClientFrame(row.text, out, error), row.accepted);
        if (row.accepted) {
            EXPECT_EQ(out, nlohmann::json::parse(row.text));
        } else {
            EXPECT_EQ(out, "untouched");
            EXPECT_FALSE(error.empty());
        }
    }
}

TEST(FrameText, RefusalOfATextWithLongStringsIsTheLibrarysOwn)
{
    const std::string texts[] = {
        "{\"a\":\"" + std::string(5000, 'a') + "\",\"b\":tru}",
        "[\"" + std::string(5000, 'a') + "\"] x",
        "[\"" + std::string(5000, 'a') + "\",",
    };
    for (const std::string& text : texts) {
        std::string expected;
        try {
            const nlohmann::json parsed = nlohmann::json::parse(text);
            ADD_FAILURE() << parsed.dump();
        } catch (const nlohmann::json::exception& e) {
            expected = e.what();
        }
        nlohmann::json out;
        std::string error;
        EXPECT_FALSE(parseClientFrame(text, out, error));
        EXPECT_EQ(error, expected);
    }
}

}  // namespace
}  // namespace zarn::ws
