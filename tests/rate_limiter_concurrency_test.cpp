// ctest-labels: concurrency
// The limiter under many request workers at once: with time standing still, exactly the burst
// of each address is admitted however the requests interleave.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "fakes/fake_clock.h"
#include "rate_limiter.h"

TEST(RateLimitConcurrency, ParallelRequestsAdmitExactlyTheBurstOfEachAddress)
{
    zarn::test::FakeClock clock;
    zarn::security::RateLimiter limiter;
    limiter.configure(60, 10);
    limiter.addExemption("127.0.0.1");

    constexpr int kThreads = 8;
    constexpr int kAddresses = 16;
    constexpr int kRequestsPerAddress = 5;  // per thread
    std::atomic<int> admitted{0};
    std::atomic<int> exemptAdmitted{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            unsigned int retry = 0;
            for (int r = 0; r < kRequestsPerAddress; ++r) {
                for (int a = 0; a < kAddresses; ++a) {
                    if (limiter.allow("10.0.0." + std::to_string(a), retry)) {
                        ++admitted;
                    }
                    if (limiter.allow("127.0.0.1", retry)) {
                        ++exemptAdmitted;
                    }
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(admitted.load(), kAddresses * 10);
    EXPECT_EQ(exemptAdmitted.load(), kThreads * kRequestsPerAddress * kAddresses);
    EXPECT_EQ(limiter.bucketCount(), static_cast<size_t>(kAddresses));
}
