// The per-address token bucket on an injected clock: exemptions, the burst, the refill rate and
// its cap, the retry times, exact address keys and the sweep of buckets that are full again.
#include <gtest/gtest.h>

#include <string>

#include "fakes/fake_clock.h"
#include "support/log_capture.h"
#include "rate_limiter.h"

namespace {

using zarn::security::RateLimiter;

class RateLimit : public ::testing::Test {
protected:
    void SetUp() override
    {
        limiter.configure(60, 10);
        limiter.addExemption("127.0.0.1");
        limiter.addExemption("::1");
    }

    // Spends the whole burst of `ip`.
    void exhaust(const std::string& ip)
    {
        unsigned int retry = 0;
        for (int i = 0; i < 10; ++i) {
            ASSERT_TRUE(limiter.allow(ip, retry)) << ip << " request " << i + 1;
        }
    }

    // The retry time of a refused request (0 when it was admitted).
    unsigned int refusal(const std::string& ip)
    {
        unsigned int retry = 0;
        return limiter.allow(ip, retry) ? 0U : retry;
    }

    zarn::test::FakeClock clock;
    RateLimiter limiter;
};

TEST_F(RateLimit, ExemptAddressesAreNeverLimitedAndGetNoBucket)
{
    unsigned int retry = 77;
    for (int i = 0; i < 1000; ++i) {
        ASSERT_TRUE(limiter.allow("127.0.0.1", retry));
        ASSERT_TRUE(limiter.allow("::1", retry));
    }
    EXPECT_EQ(retry, 77U) << "the retry time is written only on a refusal";
    EXPECT_EQ(limiter.bucketCount(), 0U);
    EXPECT_TRUE(limiter.isExempt("::1"));
    EXPECT_FALSE(limiter.isExempt("127.0.0.2"));
}

TEST_F(RateLimit, BurstOfTenThenOneRequestASecond)
{
    exhaust("10.0.0.1");
    EXPECT_EQ(refusal("10.0.0.1"), 1000U);
    EXPECT_EQ(refusal("10.0.0.1"), 1000U) << "a refused request costs no token";
    clock.advanceMs(1000);
    EXPECT_EQ(refusal("10.0.0.1"), 0U);
    EXPECT_EQ(refusal("10.0.0.1"), 1000U);
    EXPECT_EQ(limiter.bucketCount(), 1U);
}

TEST_F(RateLimit, RetryTimeIsTheWaitForTheNextTokenRoundedHalfUp)
{
    const struct {
        long waitNs;  // after the burst was spent
        unsigned int retryMs;
    } cases[] = {
        {0, 1000},      {250000000, 750},  // 0.25 tokens left
        {999000000, 1},                    // 0.999 tokens: 1.0 ms
        {999600000, 1},                    // 0.9996 tokens: 0.4 + 0.5 truncates to 0, reported as 1
        {998400000, 2},                    // 1.6 ms + 0.5 truncates to 2
        {1000000, 999},
    };
    int row = 0;
    for (const auto& c : cases) {
        const std::string ip = "10.1.0." + std::to_string(++row);
        exhaust(ip);
        clock.advance(stl::time::Nanos(c.waitNs));
        EXPECT_EQ(refusal(ip), c.retryMs) << "after " << c.waitNs << " ns";
    }
}

TEST_F(RateLimit, LongWaitRefillsToTheBurstAndNoMore)
{
    exhaust("10.0.0.2");
    clock.advanceMs(3600 * 1000);
    exhaust("10.0.0.2");
    EXPECT_EQ(refusal("10.0.0.2"), 1000U);
}

TEST_F(RateLimit, AddressesAreExactKeys)
{
    exhaust("10.0.0.3");
    EXPECT_EQ(refusal("10.0.0.3"), 1000U);
    EXPECT_EQ(refusal("::ffff:10.0.0.3"), 0U) << "the mapped form is another client";
    EXPECT_EQ(refusal("10.0.0.30"), 0U);
    EXPECT_EQ(refusal("::ffff:127.0.0.1"), 0U);
    EXPECT_EQ(limiter.bucketCount(), 4U) << "the mapped loopback form is not exempt";
}

TEST_F(RateLimit, ConfigureChangesRateAndBurstButKeepsTokens)
{
    exhaust("10.0.0.4");
    limiter.configure(120, 3);
    EXPECT_EQ(refusal("10.0.0.4"), 500U) << "two tokens a second";
    unsigned int retry = 0;
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(limiter.allow("10.0.0.5", retry)) << i;
    }
    EXPECT_FALSE(limiter.allow("10.0.0.5", retry));
}

TEST_F(RateLimit, RefusalIsLeftToTheCallerToLog)
{
    zarn::test::LogCapture log;
    limiter.configure(60, 1);
    EXPECT_TRUE(log.contains("info", "Rate limiter configured: 60 req/min, burst 1"));
    EXPECT_EQ(refusal("10.0.0.6"), 0U);
    EXPECT_EQ(refusal("10.0.0.6"), 1000U);
    // One line a refusal flooded the log; the HTTP service summarises refusals per address.
    EXPECT_EQ(log.count("warning", "10.0.0.6"), 0U);
    limiter.addExemption("10.9.9.9");
    EXPECT_TRUE(log.contains("info", "Rate limiter exemption added for IP 10.9.9.9"));
}

TEST_F(RateLimit, BucketsFullAgainAreDroppedWithoutChangingDecisions)
{
    for (int i = 0; i < 100; ++i) {
        unsigned int retry = 0;
        ASSERT_TRUE(limiter.allow("10.2.0." + std::to_string(i), retry));
    }
    exhaust("10.3.0.1");
    EXPECT_EQ(limiter.bucketCount(), 101U);

    // One request a second keeps 10.3.0.1 empty; the others refill and go at the next sweep.
    for (int s = 0; s < RateLimiter::kSweepPeriodSec + 1; ++s) {
        clock.advanceMs(1000);
        ASSERT_EQ(refusal("10.3.0.1"), 0U) << "second " << s;
    }
    EXPECT_EQ(limiter.bucketCount(), 1U);
    EXPECT_EQ(refusal("10.3.0.1"), 1000U) << "the busy client keeps its empty bucket";
    exhaust("10.2.0.7");  // a dropped client starts full again, as it would have been
    EXPECT_EQ(refusal("10.2.0.7"), 1000U);
}

}  // namespace
