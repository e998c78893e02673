#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <functional>
#include <map>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "stl/less.h"
#include "stl/string.h"
#include "support/child_run.h"

namespace {

using stl::String;

std::string bytes(const String& s)
{
    return std::string(s.c_str(), s.length());
}

TEST(String, EmptyStatesHaveATerminatedBufferAndNoCapacity)
{
    struct Case {
        const char* name;
        std::function<String()> make;
    };
    const Case cases[] = {
        {"default", [] { return String(); }},
        {"cleared",
         [] {
             String s("abc");
             s.reserve(10);
             s.clear();
             return s;
         }},
        {"moved-from",
         [] {
             String s("abc");
             String t(std::move(s));
             return s;
         }},
        {"move-assigned-from",
         [] {
             String s("abc");
             String t;
             t = std::move(s);
             return s;
         }},
    };
    for (const Case& c : cases) {
        const String s = c.make();
        SCOPED_TRACE(c.name);
        ASSERT_NE(s.c_str(), nullptr);
        EXPECT_STREQ(s.c_str(), "");
        EXPECT_EQ(s.length(), 0u);
        EXPECT_TRUE(s.empty());
        // The copy above takes the capacity of the source.
        EXPECT_EQ(s.reserved(), 0u);
    }
}

TEST(String, ConstructionFormsCopyTheirBytes)
{
    struct Case {
        const char* name;
        String s;
        std::string expected;
    };
    const Case cases[] = {
        {"text", String("abc"), "abc"},
        {"counted text keeps 0 bytes", String("a\0b", 3), std::string("a\0b", 3)},
        {"range of a text", String("hello", 1, 3), "ell"},
        {"repeated byte", String('x', 4), "xxxx"},
        {"no repetitions", String('x', 0), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(bytes(c.s), c.expected);
        EXPECT_EQ(c.s.reserved(), c.expected.size());
        EXPECT_EQ(c.s.c_str()[c.s.length()], '\0');
    }
}

TEST(String, CopyAndMoveTakeLengthAndRecordedCapacity)
{
    String source("abc");
    source.reserve(10);

    String copy(source);
    EXPECT_EQ(bytes(copy), "abc");
    EXPECT_EQ(copy.reserved(), 10u);
    EXPECT_NE(copy.c_str(), source.c_str());

    String assigned;
    assigned = source;
    EXPECT_EQ(assigned.reserved(), 10u);

    const char* buffer = source.c_str();
    String moved(std::move(source));
    EXPECT_EQ(moved.c_str(), buffer);  // the buffer itself moves
    EXPECT_EQ(moved.reserved(), 10u);
    EXPECT_EQ(source.length(), 0u);

    String self("self");
    String& alias = self;
    self = alias;
    self = std::move(alias);
    EXPECT_EQ(bytes(self), "self");
}

TEST(String, AssigningATextReplacesTheContent)
{
    String s("longer text");
    s.reserve(40);
    s = "ab";
    EXPECT_EQ(bytes(s), "ab");
    EXPECT_EQ(s.reserved(), 2u);

    // A text inside the string's own buffer is copied before the buffer goes.
    String t("abcdef");
    t = t.c_str() + 2;
    EXPECT_EQ(bytes(t), "cdef");
}

TEST(String, InsertAndAppendBuildTheExpectedBytes)
{
    struct Case {
        const char* name;
        const char* initial;
        std::function<void(String&)> change;
        const char* expected;
    };
    const String xy("XY");
    const Case cases[] = {
        {"text at the front", "cd", [](String& s) { s.insert("ab"); }, "abcd"},
        {"text at a position", "abcd", [](String& s) { s.insert(2, "XY", 0, 2); }, "abXYcd"},
        {"text at the end position", "abcd", [](String& s) { s.insert(4, "!", 0, 1); }, "abcd!"},
        {"part of a text", "ad", [](String& s) { s.insert(1, "xbcx", 1, 2); }, "abcd"},
        {"first bytes of a text", "cd", [](String& s) { s.insert("abz", 2); }, "abcd"},
        {"range of a text at the front", "cd", [](String& s) { s.insert("zabz", 1, 2); }, "abcd"},
        {"count 0 changes nothing", "abcd", [](String& s) { s.insert(2, "XY", 0, 0); }, "abcd"},
        {"string at a position", "ad", [&xy](String& s) { s.insert(1, xy, 0, 2); }, "aXYd"},
        {"whole string at the front", "cd", [&xy](String& s) { s.insert(xy); }, "XYcd"},
        {"first bytes of a string", "cd", [&xy](String& s) { s.insert(xy, 1); }, "Xcd"},
        {"range of a string", "cd", [&xy](String& s) { s.insert(xy, 1, 1); }, "Ycd"},
        {"append text", "ab", [](String& s) { s.append("cd"); }, "abcd"},
        {"append counted text", "ab", [](String& s) { s.append("cdz", 2); }, "abcd"},
        {"append text range", "ab", [](String& s) { s.append("zcdz", 1, 2); }, "abcd"},
        {"append byte", "ab", [](String& s) { s.append('c'); }, "abc"},
        {"append string", "ab", [&xy](String& s) { s.append(xy); }, "abXY"},
        {"append first bytes of a string", "ab", [&xy](String& s) { s.append(xy, 1); }, "abX"},
        {"append range of a string", "ab", [&xy](String& s) { s.append(xy, 1, 1); }, "abY"},
        {"append itself", "ab", [](String& s) { s.append(s); }, "abab"},
        {"insert its own bytes", "abc", [](String& s) { s.insert(1, s.c_str(), 1, 2); }, "abcbc"},
        {"+= byte", "ab", [](String& s) { s += 'c'; }, "abc"},
        {"+= text", "ab", [](String& s) { s += "cd"; }, "abcd"},
        {"+= string", "ab", [&xy](String& s) { s += xy; }, "abXY"},
        {"+= temporary", "ab", [](String& s) { s += String("cd"); }, "abcd"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        String s(c.initial);
        s.reserve(50);
        c.change(s);
        EXPECT_EQ(bytes(s), c.expected);
        // Every change leaves an exact-size buffer behind (count 0 changes nothing at all).
        EXPECT_EQ(s.reserved(), std::strcmp(c.initial, c.expected) == 0 ? 50u : s.length());
    }
}

TEST(String, AppendOfATemporaryLeavesItUnchanged)
{
    String s("ab");
    String other("cd");
    s.append(std::move(other));
    EXPECT_EQ(bytes(s), "abcd");
    EXPECT_EQ(bytes(other), "cd");
}

TEST(String, ConcatenationMakesANewString)
{
    const String ab("ab");
    EXPECT_EQ(bytes(ab + 'c'), "abc");
    EXPECT_EQ(bytes(ab + "cd"), "abcd");
    EXPECT_EQ(bytes(ab + String("cd")), "abcd");
    const String cd("cd");
    EXPECT_EQ(bytes(ab + cd), "abcd");
    EXPECT_EQ(bytes("x" + ab), "xab");
    EXPECT_EQ(bytes(ab), "ab");
    EXPECT_EQ((ab + cd).reserved(), 4u);
}

TEST(String, ReserveGrowsTheRecordedCapacityOnly)
{
    String s("ab");
    s.reserve(8);
    EXPECT_EQ(s.reserved(), 8u);
    EXPECT_EQ(bytes(s), "ab");
    s.reserve(3);  // never shrinks
    EXPECT_EQ(s.reserved(), 8u);
}

TEST(String, ResizeCutsOrPads)
{
    struct Case {
        const char* name;
        std::function<void(String&)> change;
        std::string expected;
    };
    const Case cases[] = {
        {"grow with 0 bytes", [](String& s) { s.resize(5); }, std::string("ab\0\0\0", 5)},
        {"cut", [](String& s) { s.resize(1); }, "a"},
        {"same length", [](String& s) { s.resize(2); }, "ab"},
        {"cut with a fill byte", [](String& s) { s.resize(1, 'x'); }, "a"},
        {"grow with a fill byte", [](String& s) { s.resize(4, 'x'); }, "abxx"},
        {"to nothing", [](String& s) { s.resize(0); }, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        String s("ab");
        c.change(s);
        EXPECT_EQ(bytes(s), c.expected);
        EXPECT_EQ(s.reserved(), c.expected.size());
        EXPECT_EQ(s.c_str()[s.length()], '\0');
    }
    String padded("ab");
    padded.resize(5);
    EXPECT_STREQ(padded.c_str(), "ab");  // the text view ends at the first 0 byte
}

TEST(String, RemoveReplaceAndSubstring)
{
    struct Case {
        const char* name;
        std::function<String()> make;
        const char* expected;
    };
    const Case cases[] = {
        {"remove inside",
         [] {
             String s("abcd");
             s.remove(1, 2);
             return s;
         },
         "ad"},
        {"remove all",
         [] {
             String s("abcd");
             s.remove(0, 4);
             return s;
         },
         ""},
        {"remove nothing at the end",
         [] {
             String s("abcd");
             s.remove(4, 0);
             return s;
         },
         "abcd"},
        {"substring", [] { return String("hello").substr(1, 3); }, "ell"},
        {"substring to the end", [] { return String("hello").substr(2); }, "llo"},
        {"empty substring at the end", [] { return String("hello").substr(5); }, ""},
        {"replace bytes",
         [] {
             String s("a.b.c");
             s.replace('.', '/');
             return s;
         },
         "a/b/c"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(bytes(c.make()), c.expected);
    }
    String s("banana");
    EXPECT_EQ(s.replace('a', 'o'), 3u);
    EXPECT_EQ(s.replace('x', 'y'), 0u);
    EXPECT_EQ(bytes(s), "bonono");
}

TEST(String, IndexReadsAndWritesBytes)
{
    String s("abc");
    s[1] = 'X';
    const String& view = s;
    EXPECT_EQ(view[1], 'X');
    EXPECT_EQ(view[2], 'c');
}

int sign(int32_t v)
{
    return (v > 0) - (v < 0);
}

TEST(String, ComparisonsUseUnsignedBytes)
{
    struct Case {
        const char* name;
        std::function<int32_t()> compare;
        int32_t expected;  // exact value, or its sign when exactSign is false
        bool exact;
    };
    const String abc("abc");
    const Case cases[] = {
        {"equal", [&] { return abc.csCompare("abc"); }, 0, true},
        {"last byte differs", [&] { return abc.csCompare("abd"); }, -1, true},
        {"shorter text", [&] { return abc.csCompare("ab"); }, 'c', true},
        {"longer text", [&] { return abc.csCompare("abcd"); }, -'d', true},
        {"high byte above ASCII", [] { return String("\xe9").csCompare("z"); }, 0xe9 - 'z', true},
        {"from a position", [&] { return abc.csCompare(1, "bc"); }, 0, true},
        {"counted, equal prefix", [&] { return abc.csCompare(0, "abX", 2); }, 0, true},
        {"counted, zero bytes", [&] { return abc.csCompare(0, "zzz", 0); }, 0, true},
        {"counted, text ends first", [&] { return abc.csCompare(0, "a", 3); }, 'b', true},
        {"counted, both end together", [&] { return abc.csCompare(1, "bc", 9); }, 0, true},
        {"string form", [&] { return abc.csCompare(String("abd")); }, -1, true},
        {"folded equal", [] { return String("ABC").ciCompare("abc"); }, 0, true},
        {"folded from a position", [] { return String("xABC").ciCompare(1, "abc"); }, 0, true},
        {"folded counted", [] { return String("ABCx").ciCompare(0, "abcy", 3); }, 0, true},
        {"folded difference from stored bytes", [] { return String("a").ciCompare("B"); }, 'a' - 'B', true},
        {"folded string form", [] { return String("Hello").ciCompare(String("hELLO")); }, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.exact) {
            EXPECT_EQ(c.compare(), c.expected);
        } else {
            EXPECT_EQ(sign(c.compare()), c.expected);
        }
    }
}

TEST(String, OrderIsLexicographicWithPrefixFirst)
{
    struct Case {
        const char* lower;
        const char* higher;
    };
    const Case cases[] = {
        {"ab", "abc"}, {"", "a"}, {"abc", "abd"}, {"abc", "b"}, {"Z", "a"}, {"z", "\xe9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.lower) + " < " + c.higher);
        const String a(c.lower);
        const String b(c.higher);
        EXPECT_TRUE(a < b);
        EXPECT_FALSE(b < a);
        EXPECT_TRUE(b > a);
        EXPECT_TRUE(a <= b);
        EXPECT_TRUE(b >= a);
        EXPECT_TRUE(a != b);
        EXPECT_FALSE(a == b);
    }
    const String ab("ab");
    EXPECT_TRUE(ab <= String("ab"));
    EXPECT_TRUE(String("abc") >= ab);
    EXPECT_FALSE(ab < String("ab"));
}

TEST(String, EqualityWithTexts)
{
    const String s("abc");
    EXPECT_TRUE(s == "abc");
    EXPECT_TRUE("abc" == s);
    EXPECT_TRUE(s != "abd");
    EXPECT_TRUE("ab" != s);
    EXPECT_FALSE(s == "ab");
}

TEST(String, OrderedMapKeysFollowTheStringOrder)
{
    std::map<String, int, stl::Less<String>> map;
    for (const char* key : {"b", "abc", "", "ab", "B", "a"}) {
        map[String(key)] = 1;
    }
    std::vector<std::string> order;
    for (const auto& [key, value] : map) {
        order.emplace_back(key.c_str());
    }
    EXPECT_EQ(order, (std::vector<std::string>{"", "B", "a", "ab", "abc", "b"}));
    EXPECT_EQ(map.count(String("ab")), 1u);
    EXPECT_EQ(map.count(String("abd")), 0u);
}

TEST(String, SearchesFindTheFirstMatchOrNotFound)
{
    constexpr unsigned long kNotFound = 0xFFFFFFFFUL;
    static_assert(String::npos == kNotFound, "searches report 32-bit all-ones");
    struct Case {
        const char* name;
        std::function<unsigned long()> search;
        unsigned long expected;
    };
    const String hello("hello");
    const String mixed("HeLLo");
    const String withZero("a\0b\0c", 5);
    const Case cases[] = {
        {"byte", [&] { return hello.find('l'); }, 2},
        {"byte from a position", [&] { return hello.find('l', 3); }, 3},
        {"byte from the end", [&] { return hello.find('l', 5); }, kNotFound},
        {"missing byte", [&] { return hello.find('z'); }, kNotFound},
        {"0 byte inside", [&] { return withZero.find('\0'); }, 1},
        {"text at the end", [&] { return hello.find("lo"); }, 3},
        {"text overlapping a partial match", [&] { return hello.find("llo"); }, 2},
        {"retry after a partial match", [] { return String("aab").find("ab"); }, 1},
        {"whole string", [&] { return hello.find("hello"); }, 0},
        {"empty text", [&] { return hello.find(""); }, kNotFound},
        {"text longer than the string", [&] { return hello.find("hello!"); }, kNotFound},
        {"text from a position", [&] { return hello.find("l", 3); }, 3},
        {"text from a position, not after", [&] { return hello.find("he", 1); }, kNotFound},
        {"text longer than the rest", [&] { return hello.find("llo", 3); }, kNotFound},
        {"empty text from a position", [&] { return hello.find("", 1); }, kNotFound},
        {"counted from a position", [&] { return hello.find("lox", 2, 2); }, 3},
        {"counted zero bytes", [&] { return hello.find("l", 0, 0); }, kNotFound},
        {"cs text", [&] { return hello.csFind("ell"); }, 1},
        {"cs counted", [&] { return hello.csFind("lox", 2); }, 3},
        {"cs counted zero", [&] { return hello.csFind("h", 0); }, kNotFound},
        {"cs counted with 0 bytes", [&] { return withZero.csFind("b\0c", 3); }, 2},
        {"cs from a position", [&] { return hello.csFind("lo", 1, 2); }, 3},
        {"cs string", [&] { return hello.csFind(String("lo")); }, 3},
        {"string", [&] { return hello.find(String("ll")); }, 2},
        {"string from a position", [&] { return hello.find(String("l"), 3); }, 3},
        {"case-sensitive misses other case", [&] { return mixed.csFind("ll"); }, kNotFound},
        {"folded", [&] { return mixed.ciFind("ll"); }, 2},
        {"folded pattern in capitals", [&] { return hello.ciFind("LLO"); }, 2},
        {"folded retry after a partial match", [] { return String("AAB").ciFind("ab"); }, 1},
        {"folded counted", [&] { return mixed.ciFind("LOX", 2); }, 3},
        {"folded from a position", [&] { return mixed.ciFind("l", 3, 1); }, 3},
        {"folded string", [&] { return mixed.ciFind(String("LO")); }, 3},
        {"folded string counted", [&] { return mixed.ciFind(String("eLx"), 2); }, 1},
        {"folded empty", [&] { return mixed.ciFind(""); }, kNotFound},
        {"folded longer than the rest", [&] { return mixed.ciFind("lo", 4, 2); }, kNotFound},
        {"folding touches letters only", [] { return String("[x").ciFind("{"); }, kNotFound},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.search(), c.expected);
    }
}

TEST(String, StreamAndFormatWriteTheText)
{
    const String s("abc");
    std::ostringstream out;
    out << s;
    EXPECT_EQ(out.str(), "abc");
    EXPECT_EQ(fmt::format("[{}]", s), "[abc]");
    EXPECT_EQ(fmt::format("[{:>5}]", s), "[  abc]");
}

TEST(String, FailedAllocationKeepsTheContent)
{
    String s("keep");
    EXPECT_THROW(s.resize(ULONG_MAX), std::bad_alloc);
    EXPECT_THROW(s.append("x", 0, ULONG_MAX), std::bad_alloc);
    EXPECT_EQ(bytes(s), "keep");
    EXPECT_EQ(s.reserved(), 4u);
}

TEST(String, BrokenPreconditionsEndTheProcess)
{
    struct Case {
        const char* name;
        std::function<void()> violate;
    };
    const char* null = nullptr;
    const Case cases[] = {
        {"null text", [null] { String s(null); }},
        {"null counted text", [null] { String s(null, 1); }},
        {"insert past the end", [] { String("abcd").insert(5, "x", 0, 1); }},
        {"insert range past a string", [] { String("ab").insert(0, String("xy"), 1, 2); }},
        {"remove past the end", [] { String("abcd").remove(2, 3); }},
        {"index at the length",
         [] {
             String s("ab");
             (void)s[2];
         }},
        {"substring past the end", [] { (void)String("ab").substr(1, 2); }},
        {"substring start past the end", [] { (void)String("ab").substr(3); }},
        {"append null text", [null] { String("ab").append(null); }},
        {"assign null text",
         [null] {
             String s;
             s = null;
         }},
        {"compare with null", [null] { (void)String("ab").csCompare(null); }},
        {"compare past the end", [] { (void)String("ab").ciCompare(3, "x"); }},
        {"find byte past the end", [] { (void)String("ab").find('a', 3); }},
        {"find text past the end", [] { (void)String("ab").find("a", 3); }},
        {"find null text", [null] { (void)String("ab").csFind(null); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto child = zarn::test::runInChild(c.violate);
        ASSERT_TRUE(child.exited);
        EXPECT_EQ(child.exitCode, 255);
        EXPECT_EQ(child.output.rfind("[assert] string:", 0), 0u) << child.output;
    }
}

}  // namespace
