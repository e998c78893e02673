#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <functional>
#include <string>

#include "stl/string_utils.h"
#include "support/child_run.h"

namespace {

using stl::String;
namespace sstr = stl::string;

std::string text(const String& s)
{
    return std::string(s.c_str(), s.length());
}

TEST(ToString, ValuesGiveTheirText)
{
    struct Case {
        const char* name;
        String actual;
        std::string expected;
    };
    const char* literalPointer = "ptr";
    char mutableText[] = "mut";
    char* mutablePointer = mutableText;
    sstr::StringStream stream;
    stream << "n=" << 5 << ' ' << true << stl::EndLineT{};
    const Case cases[] = {
        {"negative int", sstr::toString(-42), "-42"},
        {"zero", sstr::toString(0), "0"},
        {"smallest long", sstr::toString(LONG_MIN), "-9223372036854775808"},
        {"largest unsigned long long", sstr::toString(ULLONG_MAX), "18446744073709551615"},
        {"unsigned char as a number", sstr::toString(static_cast<unsigned char>(65)), "65"},
        {"short", sstr::toString(static_cast<short>(-7)), "-7"},
        {"unsigned short", sstr::toString(static_cast<unsigned short>(65535)), "65535"},
        {"unsigned int", sstr::toString(4294967295u), "4294967295"},
        {"long long", sstr::toString(-1LL), "-1"},
        {"char as the byte", sstr::toString('A'), "A"},
        {"true", sstr::toString(true), "true"},
        {"false", sstr::toString(false), "false"},
        {"float with six decimals", sstr::toString(1.5f), "1.500000"},
        {"float is widened", sstr::toString(0.1f), "0.100000"},
        {"double", sstr::toString(-0.25), "-0.250000"},
        {"large double in fixed form", sstr::toString(1e20), "100000000000000000000.000000"},
        {"huge double", sstr::toString(1e80).length() == 88 ? String("ok") : String("bad"), "ok"},
        {"literal", sstr::toString("lit"), "lit"},
        {"pointer to text", sstr::toString(literalPointer), "ptr"},
        {"pointer to mutable text", sstr::toString(mutablePointer), "mut"},
        {"std::string up to a 0 byte", sstr::toString(std::string("ab\0cd", 5)), "ab"},
        {"String", sstr::toString(String("s")), "s"},
        {"end of line", sstr::toString(stl::EndLineT{}), "\n"},
        {"string stream", sstr::toString(stream), "n=5 true\n"},
        {"result code", sstr::toString(stl::ErrorE::NotFound), "NotFound"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(text(c.actual), c.expected);
    }
}

TEST(ToString, ColoursGiveTheirEscapeSequence)
{
    struct Case {
        uint32_t colour;
        const char* code;
    };
    const Case cases[] = {
        {0, "30"},  {1, "37"},  {2, "34"}, {3, "34"},  {4, "32"},         {5, "32"},  {6, "36"},
        {7, "36"},  {8, "31"},  {9, "31"}, {10, "35"}, {11, "35"},        {12, "33"}, {13, "33"},
        {14, "37"}, {15, "37"}, {16, "0"}, {20, "0"},  {0xFFFFFFFF, "0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.colour);
        EXPECT_EQ(text(sstr::toString(static_cast<stl::ClrE>(c.colour))), std::string("\x1b[") + c.code + "m");
    }
}

template <typename T>
struct ParseCase {
    const char* input;
    T value;
    bool ok;
    unsigned long consumed;
};

template <typename T>
void expectParses(const ParseCase<T>* cases, size_t n)
{
    for (size_t i = 0; i < n; ++i) {
        const ParseCase<T>& c = cases[i];
        SCOPED_TRACE(std::string("'") + c.input + "'");
        bool ok = !c.ok;
        unsigned long consumed = 999;
        const T value = sstr::stringTo<T>(String(c.input), ok, consumed);
        EXPECT_EQ(ok, c.ok);
        EXPECT_EQ(consumed, c.consumed);
        if (c.ok || c.value != T()) {
            EXPECT_EQ(value, c.value);
        }
    }
}

TEST(StringTo, BoolReadsTheLeadingWord)
{
    const ParseCase<bool> cases[] = {
        {"TRUE", true, true, 4}, {"False", false, true, 5}, {"true", true, true, 4},    {"truex", true, true, 4},
        {"1", true, true, 1},    {"10", true, true, 1},     {"0", false, true, 1},      {"yes", false, false, 0},
        {"", false, false, 0},   {"fals", false, false, 0}, {" true", false, false, 0},
    };
    expectParses(cases, std::size(cases));
}

TEST(StringTo, UnsignedIntRefusesSignsAndRange)
{
    const ParseCase<unsigned int> cases[] = {
        {" -1", 0, false, 0},
        {"-0", 0, false, 0},
        {"4294967295", 4294967295u, true, 10},
        {"4294967296", 4294967296ULL & 0xFFFFFFFFu, false, 10},
        {"12abc", 12, true, 2},
        {"  7", 7, true, 3},
        {"\t8", 8, true, 2},
        {"+5", 5, true, 2},
        {"abc", 0, false, 0},
        {"", 0, false, 0},
        {"99999999999999999999999", 0, false, 23},
    };
    expectParses(cases, std::size(cases));
}

TEST(StringTo, OtherIntegerTypes)
{
    const ParseCase<unsigned char> bytes[] = {
        {"255", 255, true, 3},
        {"256", 0, false, 3},
        {"-1", 0, false, 0},
        {"7.", 7, true, 1},
    };
    expectParses(bytes, std::size(bytes));
    const ParseCase<long> longs[] = {
        {"-7", -7, true, 2},
        {"  +12x", 12, true, 5},
        {"9223372036854775807", LONG_MAX, true, 19},
        {"9223372036854775808", LONG_MAX, false, 19},
        {"-", 0, false, 0},
    };
    expectParses(longs, std::size(longs));
    const ParseCase<unsigned long> ulongs[] = {
        {"18446744073709551615", ULONG_MAX, true, 20},
        {"18446744073709551616", ULONG_MAX, false, 20},
        {" -3", 0, false, 0},
    };
    expectParses(ulongs, std::size(ulongs));
    const ParseCase<int> ints[] = {
        {"-2147483648", INT_MIN, true, 11},
        {"2147483648", 0, false, 10},
    };
    expectParses(ints, std::size(ints));
    const ParseCase<unsigned short> shorts[] = {
        {"65535", 65535, true, 5},
        {"65536", 0, false, 5},
    };
    expectParses(shorts, std::size(shorts));
}

TEST(StringTo, FloatingPointForms)
{
    const ParseCase<double> doubles[] = {
        {"1.5e3", 1500.0, true, 5}, {" -0.25kg", -0.25, true, 6}, {"x", 0, false, 0}, {"1e999", HUGE_VAL, false, 5},
        {"", 0, false, 0},
    };
    expectParses(doubles, std::size(doubles));
    const ParseCase<float> floats[] = {
        {"2.5", 2.5f, true, 3},
        {"1e39", HUGE_VALF, false, 4},
    };
    expectParses(floats, std::size(floats));
}

TEST(StringTo, OnlyTheFirstCharactersAreSeen)
{
    bool ok = false;
    unsigned long consumed = 0;
    // 31 characters for integers: the digit after the zeros is never read.
    const String zeros = String('0', 31) + "5";
    EXPECT_EQ(sstr::stringTo<unsigned int>(zeros, ok, consumed), 0u);
    EXPECT_TRUE(ok);
    EXPECT_EQ(consumed, 31u);
    // 63 for float, 127 for double.
    const String floatText = String("0.") + String('0', 61) + "1";
    EXPECT_EQ(sstr::stringTo<float>(floatText, ok, consumed), 0.0f);
    EXPECT_EQ(consumed, 63u);
    const String doubleText = String("0.") + String('0', 124) + "11";
    EXPECT_GT(sstr::stringTo<double>(doubleText, ok, consumed), 0.0);
    EXPECT_EQ(consumed, 127u);
    // The counted form stops at its length.
    EXPECT_EQ(sstr::stringTo<unsigned int>("123", 2, ok, consumed), 12u);
    EXPECT_EQ(consumed, 2u);
    EXPECT_EQ(sstr::stringTo<bool>(nullptr, 4, ok, consumed), false);
    EXPECT_FALSE(ok);
}

TEST(StringTo, FromAPosition)
{
    struct Case {
        unsigned long position;
        unsigned int value;
        bool ok;
        unsigned long consumed;
    };
    const String version("3.10.7");
    const Case cases[] = {
        {0, 3, true, 1}, {2, 10, true, 2}, {5, 7, true, 1}, {1, 0, false, 0}, {6, 0, false, 0}, {60, 0, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.position);
        bool ok = !c.ok;
        unsigned long consumed = 999;
        EXPECT_EQ(sstr::stringTo<unsigned int>(c.position, version, ok, consumed), c.value);
        EXPECT_EQ(ok, c.ok);
        EXPECT_EQ(consumed, c.consumed);
    }
}

TEST(Hex, DigitsHighNibbleFirst)
{
    const unsigned char bytes[] = {0x01, 0xab, 0xff, 0x00};
    EXPECT_EQ(text(sstr::toHex(bytes, 4, false)), "01abff00");
    EXPECT_EQ(text(sstr::toHex(bytes, 4, true)), "01ABFF00");
    EXPECT_EQ(text(sstr::toHex(bytes, 0, true)), "");
    EXPECT_EQ(text(sstr::toHex(18u, false)), "00000012");
    EXPECT_EQ(text(sstr::toHex(0xDEADBEEFu, true)), "DEADBEEF");
    EXPECT_EQ(text(sstr::toHex(0xDEADBEEFu, false)), "deadbeef");
    EXPECT_EQ(text(sstr::toHex(static_cast<unsigned char>(15), false)), "0f");
    EXPECT_EQ(text(sstr::toHex(static_cast<unsigned char>(15), true)), "0F");
    EXPECT_EQ(sstr::nibbleToHex(0x1c, true), 'C');
    EXPECT_EQ(sstr::nibbleToHex(0x1c, false), 'c');
    EXPECT_EQ(sstr::nibbleToHex(9, false), '9');
}

TEST(Reverse, InPlaceForms)
{
    char a[] = "abcd";
    sstr::reverse(a, a + 3);
    EXPECT_STREQ(a, "dcba");
    char b[] = "abcd";
    sstr::reverse(b + 1, b + 2);
    EXPECT_STREQ(b, "acbd");
    char c[] = "abcd";
    sstr::reverse(c + 2, c + 1);  // first after last: nothing
    EXPECT_STREQ(c, "abcd");
    char d[] = "abcde";
    sstr::reverse(d, 3);
    EXPECT_STREQ(d, "cbade");
    sstr::reverse(d, 0UL);
    EXPECT_STREQ(d, "cbade");
    char e[] = "xyz";
    sstr::reverse(e);
    EXPECT_STREQ(e, "zyx");
}

TEST(Copy, WritesOnlyWhenTheRangeAndTerminatorFit)
{
    const char source[] = "abc";
    char dest[8];
    std::memset(dest, 'Z', sizeof(dest));
    EXPECT_EQ(sstr::copy(source, source + 3, dest, 3), nullptr);
    EXPECT_EQ(dest[0], 'Z');
    EXPECT_EQ(sstr::copy(source, source + 3, dest, 4), dest);
    EXPECT_EQ(std::string(dest, 4), std::string("abc\0", 4));
    const char withZero[] = {'a', '\0', 'b'};
    std::memset(dest, 'Z', sizeof(dest));
    EXPECT_EQ(sstr::copy(withZero, withZero + 3, dest, 8), dest);
    EXPECT_EQ(std::string(dest, 3), std::string("a\0Z", 3));
    EXPECT_EQ(sstr::copy(source, source, dest, 1), dest);
    EXPECT_EQ(dest[0], '\0');
}

TEST(PrefixSuffix, PrefixFoldsCaseSuffixDoesNot)
{
    struct Case {
        const char* s;
        const char* affix;
        bool starts;
        bool ends;
    };
    const Case cases[] = {
        {"Hello", "HE", true, false},    {"Hello", "LO", false, false},     {"Hello", "lo", false, true},
        {"Hello", "", true, true},       {"Hello", "Hello!", false, false}, {"", "", true, true},
        {"Hello", "hello", true, false}, {"Hello", "Hello", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.s) + " / " + c.affix);
        const String s(c.s);
        EXPECT_EQ(sstr::startsWith(s, c.affix), c.starts);
        EXPECT_EQ(sstr::startsWith(s, String(c.affix)), c.starts);
        EXPECT_EQ(sstr::endsWith(s, c.affix), c.ends);
        EXPECT_EQ(sstr::endsWith(s, String(c.affix)), c.ends);
    }
}

TEST(StringUtils, BrokenPreconditionsEndTheProcess)
{
    struct Case {
        const char* name;
        std::function<void()> violate;
    };
    const Case cases[] = {
        {"hex of null bytes", [] { (void)sstr::toHex(nullptr, 1, false); }},
        {"reverse null", [] { sstr::reverse(static_cast<char*>(nullptr)); }},
        {"copy backwards range",
         [] {
             char d[4];
             const char* s = "abc";
             (void)sstr::copy(s + 2, s, d, 4);
         }},
        {"prefix null", [] { (void)sstr::startsWith(String("a"), static_cast<const char*>(nullptr)); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto child = zarn::test::runInChild(c.violate);
        ASSERT_TRUE(child.exited);
        EXPECT_EQ(child.exitCode, 255);
        EXPECT_EQ(child.output.rfind("[assert] string_utils:", 0), 0u) << child.output;
    }
}

}  // namespace
