#include "stl/version.h"

#include "stl/string_utils.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <string>

using stl::Version;

namespace {

std::string text(const stl::String& s)
{
    return std::string(s.c_str(), s.length());
}

}  // namespace

TEST(Version, ParsesUpToThreeDecimalParts)
{
    struct Row {
        const char* text;
        bool ok;
        unsigned int major, minor, revision;  // when ok
        const char* message;                  // logged at error level when not ok
    };
    const Row rows[] = {
        {"2", true, 2, 0, 0, nullptr},
        {"2.5", true, 2, 5, 0, nullptr},
        {"2.5.7", true, 2, 5, 7, nullptr},
        {"2.5.7-rc1", true, 2, 5, 7, nullptr},
        {"2.5.7.9", true, 2, 5, 7, nullptr},
        {" 2.5", true, 2, 5, 0, nullptr},
        {"4294967295.0.1", true, 4294967295u, 0, 1, nullptr},
        {"2,5", false, 0, 0, 0, "Unexpected character at offset 1"},
        {"2.5,7", false, 0, 0, 0, "Unexpected character at offset 3"},
        {"x2", false, 0, 0, 0, "Failed to parse major version"},
        {"", false, 0, 0, 0, "Failed to parse major version"},
        {"-2.5", false, 0, 0, 0, "Failed to parse major version"},
        {"2.", false, 0, 0, 0, "Failed to parse minor version"},
        {"2.x", false, 0, 0, 0, "Failed to parse minor version"},
        {"2.-5", false, 0, 0, 0, "Failed to parse minor version"},
        {"2.5.", false, 0, 0, 0, "Failed to parse revision version"},
        {"2.5.rc", false, 0, 0, 0, "Failed to parse revision version"},
        // A part too large for 32 bits is refused rather than read as another number.
        {"4294967296.0.0", false, 0, 0, 0, "Failed to parse major version"},
        {"1.99999999999.0", false, 0, 0, 0, "Failed to parse minor version"},
    };
    for (const Row& row : rows) {
        Version version(9, 8, 7);
        zarn::test::LogCapture log;
        const bool ok = version.parse(stl::String(row.text));
        EXPECT_EQ(ok, row.ok) << row.text;
        if (row.ok) {
            EXPECT_EQ(version, Version(row.major, row.minor, row.revision)) << row.text;
            EXPECT_TRUE(log.lines().empty()) << row.text;
        } else {
            EXPECT_EQ(version, Version(9, 8, 7)) << row.text << " changed the fields";
            EXPECT_EQ(log.count("error", row.message), 1u) << row.text;
            EXPECT_EQ(log.lines().size(), 1u) << row.text;
        }
    }
}

TEST(Version, TextConstructorKeepsZeroWhenTheTextDoesNotParse)
{
    {
        zarn::test::LogCapture log;
        const Version version(stl::String("3.1.4"));
        EXPECT_EQ(version, Version(3, 1, 4));
        EXPECT_TRUE(log.lines().empty());
    }
    zarn::test::LogCapture log;
    const Version version(stl::String("v3"));
    EXPECT_EQ(version, Version(0, 0, 0));
    EXPECT_TRUE(log.contains("error", "Failed to parse major version"));
    EXPECT_TRUE(log.contains("error", "Failed to parse version string"));
}

TEST(Version, DefaultIsOneAndTextIsTheThreeParts)
{
    EXPECT_EQ(Version(), Version(1, 0, 0));
    EXPECT_EQ(text(Version(3, 0, 0).toString()), "3.0.0");
    EXPECT_EQ(text(stl::string::toString(Version(10, 20, 4294967295u))), "10.20.4294967295");

    Version version;
    version.major() = 4;
    version.minor() = 5;
    version.revision() = 6;
    EXPECT_EQ(text(version.toString()), "4.5.6");
    const Version& constant = version;
    EXPECT_EQ(constant.major(), 4u);
    EXPECT_EQ(constant.minor(), 5u);
    EXPECT_EQ(constant.revision(), 6u);
}

TEST(Version, ComparesLexicographically)
{
    struct Row {
        Version a, b;
        bool less, equal;
    };
    const Row rows[] = {
        {Version(1, 2, 3), Version(1, 10, 0), true, false}, {Version(2, 0, 0), Version(1, 99, 99), false, false},
        {Version(1, 2, 3), Version(1, 2, 4), true, false},  {Version(1, 2, 3), Version(1, 2, 3), false, true},
        {Version(0, 0, 1), Version(0, 1, 0), true, false},
    };
    for (const Row& row : rows) {
        const std::string what = text(row.a.toString()) + " vs " + text(row.b.toString());
        EXPECT_EQ(row.a < row.b, row.less) << what;
        EXPECT_EQ(row.a == row.b, row.equal) << what;
        EXPECT_EQ(row.a != row.b, !row.equal) << what;
        EXPECT_EQ(row.a > row.b, !row.less && !row.equal) << what;
        EXPECT_EQ(row.a <= row.b, row.less || row.equal) << what;
        EXPECT_EQ(row.a >= row.b, !row.less) << what;
    }
}
