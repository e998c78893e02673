// The summary of refusals on an injected clock: the first refusal of an address in an interval
// is logged, the rest are counted and summarised once the interval has ended, addresses are
// apart, and a sweep of addresses is folded into one entry beyond the limit.
#include <gtest/gtest.h>

#include <string>

#include "fakes/fake_clock.h"
#include "support/log_capture.h"
#include "zarn/http/refusal_log.h"

namespace {

using zarn::http::RefusalLog;

constexpr long kIntervalMs = 60000;

TEST(RefusalLog, FirstRefusalIsLoggedAndTheRestSummarisedPerAddressAndInterval)
{
    zarn::test::FakeClock clock;
    zarn::test::LogCapture log;
    RefusalLog refusals(kIntervalMs);
    for (int i = 0; i < 1000; ++i) {
        refusals.note("10.0.0.7", i < 10 ? RefusalLog::KindE::Unauthorized : RefusalLog::KindE::RateLimited, 1000);
        clock.advanceMs(10);  // ten seconds in all
    }
    refusals.note("10.0.0.8", RefusalLog::KindE::ConnectionLimit);
    EXPECT_EQ(log.count("warning", "10.0.0.7"), 1U) << log.text();
    EXPECT_TRUE(log.contains("warning", "HTTP request from 10.0.0.7 refused: no valid API key"));
    EXPECT_TRUE(log.contains("warning", "HTTP connection from 10.0.0.8 refused: too many open connections"));

    clock.advanceMs(kIntervalMs);
    refusals.flushDue();
    EXPECT_EQ(log.count("warning", "10.0.0.7"), 2U) << log.text();
    EXPECT_TRUE(log.contains("warning",
                             "HTTP refusals from 10.0.0.7 in the last 70 s besides the one logged: 990 "
                             "rate-limited, 9 unauthorized, 0 over the connection limit"))
        << log.text();
    // Nothing beyond the first refusal: no summary.
    EXPECT_EQ(log.count("warning", "10.0.0.8"), 1U);
    EXPECT_EQ(refusals.addressCount(), 0U);

    // The next interval starts with a logged line again.
    refusals.note("10.0.0.7", RefusalLog::KindE::RateLimited, 250);
    EXPECT_TRUE(log.contains("warning", "Rate limit exceeded for IP 10.0.0.7, retry after 250 ms"));
}

TEST(RefusalLog, SweepOfAddressesKeepsMemoryFlat)
{
    zarn::test::FakeClock clock;
    zarn::test::LogCapture log;
    RefusalLog refusals(kIntervalMs);
    for (size_t i = 0; i < RefusalLog::kMaxAddresses + 500; ++i) {
        refusals.note("10.1." + std::to_string(i / 250) + "." + std::to_string(i % 250),
                      RefusalLog::KindE::Unauthorized);
    }
    EXPECT_EQ(refusals.addressCount(), RefusalLog::kMaxAddresses + 1);
    EXPECT_EQ(log.count("warning", "other addresses"), 1U);
    clock.advanceMs(kIntervalMs + 1000);
    refusals.flushDue();
    EXPECT_TRUE(log.contains("warning",
                             "HTTP refusals from other addresses in the last 61 s besides the one logged: 0 "
                             "rate-limited, 499 unauthorized"))
        << log.text().substr(log.text().size() > 2000 ? log.text().size() - 2000 : 0);
    EXPECT_EQ(refusals.addressCount(), 0U);
}

}  // namespace
