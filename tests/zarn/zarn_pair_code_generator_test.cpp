#include "zarn/zarn_pair_code_generator.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <set>
#include <string>

#include "fakes/fake_clock.h"
#include "fakes/fake_secure_random.h"

namespace zarn {
namespace {

// Queued bytes handed to one generator only (the process's source stays as it is).
struct ScriptedRandom : test::ScriptedSecureRandom {
    explicit ScriptedRandom(std::deque<uint8_t> bytes, bool failWhenEmpty = true)
        : ScriptedSecureRandom(std::move(bytes), failWhenEmpty, false)
    {
    }
};

TEST(PairCodeGeneratorTest, CodeIsSixDigitsFromTheOperatingSystemSource)
{
    PairCodeGenerator generator;
    std::set<std::string> seen;
    for (int i = 0; i < 20; ++i) {
        generator.renewPairCode();
        const std::string code = generator.code().c_str();
        ASSERT_EQ(code.size(), 6U);
        for (const char c : code) {
            EXPECT_TRUE(c >= '0' && c <= '9') << code;
        }
        seen.insert(code);
    }
    EXPECT_GT(seen.size(), 15U) << "twenty draws of a million codes should hardly repeat";
}

TEST(PairCodeGeneratorTest, BytesThatWouldBiasTheDigitsAreDrawnAgain)
{
    // 250..255 would make 0..5 more likely than 6..9: they are skipped, the rest taken mod 10.
    std::deque<uint8_t> bytes = {250, 255, 7, 19, 251, 249, 0, 100, 33};
    bytes.resize(32, 252);
    ScriptedRandom random(bytes);
    PairCodeGenerator generator(&random);
    generator.renewPairCode();
    EXPECT_STREQ(generator.code().c_str(), "799003");
}

TEST(PairCodeGeneratorTest, FailingSourceLeavesNoCodeAndNoWindow)
{
    test::FakeClock clock;
    ScriptedRandom random({});
    PairCodeGenerator generator(&random);
    generator.activate();
    EXPECT_EQ(generator.code().length(), 0U);
    EXPECT_FALSE(generator.active());
    EXPECT_FALSE(generator.check(""));
}

TEST(PairCodeGeneratorTest, WindowLastsOneHundredTwentySecondsAndACodeWorksOnce)
{
    test::FakeClock clock;
    PairCodeGenerator generator;
    generator.activate();
    const std::string code = generator.code().c_str();
    EXPECT_TRUE(generator.active());
    EXPECT_EQ(stl::time::Sec(generator.remaining()).value(), 120);

    clock.advanceMs(119999);
    EXPECT_TRUE(generator.active());
    EXPECT_TRUE(generator.check(code.c_str()));
    EXPECT_FALSE(generator.active()) << "a match closes the window";
    EXPECT_FALSE(generator.check(code.c_str()));
    EXPECT_STREQ(generator.code().c_str(), code.c_str()) << "the code stays readable";

    generator.activate();
    clock.advanceMs(120000);
    EXPECT_FALSE(generator.active());
    EXPECT_EQ(generator.remaining().count(), 0);
}

TEST(PairCodeGeneratorTest, OnlyTheExactCodeMatches)
{
    test::FakeClock clock;
    PairCodeGenerator generator;
    generator.activate();
    std::string code = generator.code().c_str();
    std::string wrong = code;
    wrong[5] = wrong[5] == '9' ? '0' : static_cast<char>(wrong[5] + 1);
    const std::string cases[] = {wrong, code.substr(0, 5), code + "0", "", code.substr(1) + code[0]};
    for (const std::string& candidate : cases) {
        if (candidate == code) {
            continue;
        }
        EXPECT_FALSE(generator.check(candidate.c_str())) << candidate;
    }
    EXPECT_TRUE(generator.active()) << "a wrong code keeps the window open";
    EXPECT_TRUE(generator.check(code.c_str()));
}

TEST(PairCodeGeneratorTest, NewActivationReplacesTheCode)
{
    test::FakeClock clock;
    std::deque<uint8_t> bytes;
    for (int i = 0; i < 32; ++i) {
        bytes.push_back(1);
    }
    for (int i = 0; i < 32; ++i) {
        bytes.push_back(2);
    }
    ScriptedRandom random(bytes);
    PairCodeGenerator generator(&random);
    generator.activate();
    EXPECT_STREQ(generator.code().c_str(), "111111");
    generator.activate();
    EXPECT_STREQ(generator.code().c_str(), "222222");
    EXPECT_FALSE(generator.check("111111"));
    EXPECT_TRUE(generator.check("222222"));
}

}  // namespace
}  // namespace zarn
