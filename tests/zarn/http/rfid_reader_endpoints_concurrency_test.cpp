// ctest-labels: concurrency
// The card-reader endpoints under concurrent requests: changes of the reader configuration made
// at the same time are all kept, and simulated scans meet readers being rebuilt without a fault.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/rfid_api_fixture.h"

namespace zarn::test {
namespace {

using nlohmann::json;

using RFIDReaderEndpointsConcurrencyTest = RFIDApiTest;

TEST_F(RFIDReaderEndpointsConcurrencyTest, ConcurrentAddsAndEditsAreAllKept)
{
    constexpr int kThreads = 6;
    constexpr int kAddsPerThread = 3;
    const uint32_t edited = addVirtualReader(false);
    std::vector<std::thread> threads;
    std::vector<std::vector<uint32_t>> added(kThreads);
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kAddsPerThread; ++i) {
                const Reply reply = post("/rfid/reader/add", {{"enable", false}, {"rs485_id", t * 10 + i}});
                if (reply.status == 200) {
                    added[t].push_back(reply.json.at("internal_id").get<uint32_t>());
                }
                // Each edit copies the whole configuration too; it must not drop a concurrent add.
                post("/rfid/reader/edit", {{"internal_id", edited}, {"speaker_volume", t}});
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    std::set<uint32_t> expected{edited};
    for (const auto& ids : added) {
        EXPECT_EQ(ids.size(), static_cast<size_t>(kAddsPerThread));
        expected.insert(ids.begin(), ids.end());
    }
    std::set<uint32_t> stored;
    for (const rfid::RFIDConfig& entry : rfid().config().readers_config) {
        stored.insert(entry.internal_id.get().value());
    }
    EXPECT_EQ(stored, expected);
    EXPECT_EQ(savedConfig().at("rfid").at("readers_config").size(), expected.size());
}

TEST_F(RFIDReaderEndpointsConcurrencyTest, ScansMeetReadersBeingRebuiltWithoutAFault)
{
    const uint32_t reader = addVirtualReader();
    std::atomic<bool> stop{false};
    std::atomic<int> unexpected{0};
    std::thread scanner([&] {
        while (!stop.load()) {
            const Reply reply = post("/rfid/simulator/scan", {{"uid", "F00D"}, {"reader_internal_id", reader}});
            // While the drivers are rebuilt the reader is briefly absent.
            if (reply.status != 200 && reply.status != 404) {
                ++unexpected;
            }
        }
    });
    for (int i = 0; i < 15; ++i) {
        EXPECT_EQ(post("/rfid/reader/edit", {{"internal_id", reader}, {"speaker_volume", i}}).status, 200);
        EXPECT_EQ(post("/rfid/config", {{"rfid_authorization_enabled", i % 2 == 0}}).status, 200);
    }
    stop.store(true);
    scanner.join();
    EXPECT_EQ(unexpected.load(), 0);
    EXPECT_EQ(post("/rfid/simulator/scan", {{"uid", "F00D"}, {"reader_internal_id", reader}}).status, 200);
}

}  // namespace
}  // namespace zarn::test
