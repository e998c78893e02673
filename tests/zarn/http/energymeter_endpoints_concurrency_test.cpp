// ctest-labels: concurrency
// The energy-meter endpoints under requests at once: adds and removes that overlap each keep
// their change, because each one reads, edits and writes the meter list under one lock.
#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

#include "support/cp_api_fixture.h"
#include "zarn/zarn_energymeter_manager.h"

namespace {

using nlohmann::json;
using zarn::test::CPApiTest;

class EnergymeterEndpointsConcurrency : public CPApiTest {
protected:
    void SetUp() override
    {
        CPApiTest::SetUp();
        zarn::ConfigManager::instance().setSection("energymeters", json::array());  // no meter of an earlier test
        ASSERT_EQ(zarn::EnergymeterManager::instance().configLoad(), stl::ErrorE::Ok);
        // The HTTP library sets up state of its own on its first requests; one request goes first.
        ASSERT_EQ(get("/energymeter/config").status, 200);
    }
    void TearDown() override
    {
        CPApiTest::TearDown();
        zarn::EnergymeterManager::instance().stop();
    }

    uint32_t add(const std::string& name) const
    {
        const Reply reply = post("/energymeter/add", {{"name", name}, {"usage", "EVSE Monitor"}});
        EXPECT_EQ(reply.status, 200) << reply.body;
        return reply.json.is_object() ? reply.json.value("internal_id", 0U) : 0U;
    }
};

TEST_F(EnergymeterEndpointsConcurrency, OverlappingAddsAndRemovesEachKeepTheirChange)
{
    constexpr int kThreads = 6;
    constexpr int kAddsPerThread = 3;
    std::vector<uint32_t> doomed;
    for (int i = 0; i < kThreads; ++i) {
        doomed.push_back(add("old" + std::to_string(i)));
    }
    std::vector<std::vector<uint32_t>> added(kThreads);
    std::vector<int> removeCodes(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kAddsPerThread; ++i) {
                added[t].push_back(add("new" + std::to_string(t) + "." + std::to_string(i)));
            }
        });
        threads.emplace_back([&, t] {
            removeCodes[t] = post("/energymeter/remove", {{"internal_id", doomed[t]}}).status;
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }

    std::set<uint32_t> expected;
    for (const std::vector<uint32_t>& ids : added) {
        expected.insert(ids.begin(), ids.end());
    }
    std::set<uint32_t> listed;
    const json meters = get("/energymeter/config").json.at("energymeter");
    for (const json& meter : meters) {
        listed.insert(meter.at("internal_id").get<uint32_t>());
    }
    EXPECT_EQ(listed, expected) << "every add stays and every removed meter is gone";
    EXPECT_EQ(removeCodes, std::vector<int>(kThreads, 200));
}

}  // namespace
