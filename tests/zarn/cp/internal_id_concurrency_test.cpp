// ctest-labels: concurrency
#include "zarn/cp/internal_id.h"

#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

using zarn::cp::InternalId;

TEST(InternalIdConcurrencyTest, ParallelGenerateGivesUniqueUnreservedIds)
{
    constexpr uint32_t kReserved = 10000;
    constexpr int kThreads = 8;
    constexpr int kPerThread = 500;

    std::set<uint32_t> reserved;
    for (uint32_t i = 1; i <= kReserved; ++i) {
        // Spread over the range, so that draws actually meet reserved values near the bottom.
        const uint32_t value = i * 429496U;
        InternalId::reserve(InternalId(value));
        reserved.insert(value);
    }

    std::vector<std::vector<InternalId>> drawn(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &drawn] {
            for (int i = 0; i < kPerThread; ++i) {
                drawn[t].push_back(InternalId::generate());
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }

    std::set<uint32_t> seen;
    for (const auto& ids : drawn) {
        for (const InternalId id : ids) {
            EXPECT_NE(id.value(), 0U);
            EXPECT_EQ(reserved.count(id.value()), 0U) << id.value();
            EXPECT_TRUE(seen.insert(id.value()).second) << "duplicate " << id.value();
        }
    }
    EXPECT_EQ(seen.size(), static_cast<size_t>(kThreads * kPerThread));
    EXPECT_EQ(InternalId::registry().size(), static_cast<size_t>(kReserved + kThreads * kPerThread));
}

}  // namespace
