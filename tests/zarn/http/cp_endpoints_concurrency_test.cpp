// ctest-labels: concurrency
// The charge-point and simulator endpoints under requests at once: two adds for one connector
// give exactly one refusal, parallel adds never pass the simulator maximum nor share an id, and
// status reads run beside actions, configuration writes and removals.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/cp_api_fixture.h"

namespace {

using nlohmann::json;
using zarn::test::CPApiTest;

// Releases every waiting thread at once, so that their requests overlap.
class StartLine {
public:
    explicit StartLine(int parties) : m_waiting(parties) {}
    void arriveAndWait()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (--m_waiting == 0) {
            m_cv.notify_all();
            return;
        }
        m_cv.wait(lock, [this] { return m_waiting <= 0; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    int m_waiting;
};

class CPEndpointsConcurrency : public CPApiTest {
protected:
    void SetUp() override
    {
        CPApiTest::SetUp();
        // The HTTP library sets up state of its own on its first requests; the thread sanitizer
        // cannot see that ordered before the workers' later reads, so one request goes first.
        ASSERT_EQ(get("/cp/list").status, 200);
    }

    // Runs `requests` at once, one thread each; the HTTP codes in request order.
    std::vector<int> atOnce(const std::vector<std::pair<std::string, json>>& requests)
    {
        std::vector<int> codes(requests.size(), 0);
        StartLine start(static_cast<int>(requests.size()));
        std::vector<std::thread> threads;
        for (size_t i = 0; i < requests.size(); ++i) {
            threads.emplace_back([&, i] {
                httplib::Client client = local();
                start.arriveAndWait();
                const auto result =
                    client.Post(requests[i].first.c_str(), requests[i].second.dump(), "application/json");
                codes[i] = result ? result->status : -static_cast<int>(result.error());
            });
        }
        for (std::thread& thread : threads) {
            thread.join();
        }
        return codes;
    }
};

TEST_F(CPEndpointsConcurrency, TwoAddsForOneConnectorGiveExactlyOneRefusal)
{
    constexpr uint32_t kRounds = 6;
    for (uint32_t connector = 1; connector <= kRounds; ++connector) {
        // Simulator against simulator, then simulator against a Vector charge point.
        const json simulator = {{"connector_id", connector}};
        const std::vector<std::pair<std::string, json>> requests =
            connector % 2 == 1 ? std::vector<std::pair<std::string, json>>{{"/simulator/add", simulator},
                                                                           {"/simulator/add", simulator}}
                               : std::vector<std::pair<std::string, json>>{
                                     {"/simulator/add", simulator},
                                     {"/cp/add", {{"current_flow", "dc"}, {"connector_id", connector}}}};
        const std::vector<int> codes = atOnce(requests);
        EXPECT_EQ(std::count(codes.begin(), codes.end(), 200), 1) << "connector " << connector;
        EXPECT_EQ(std::count(codes.begin(), codes.end(), 409), 1) << "connector " << connector;
    }
    // One charge point per connector, in the registry and in the file.
    const json list = get("/cp/list").json;
    ASSERT_EQ(list.size(), kRounds);
    std::set<uint32_t> connectors;
    for (const json& item : list) {
        const uint32_t id = item.at("internal_id");
        connectors.insert(
            post("/general/service/cp/config", {{"internal_id", id}}).json.at("connector_id").get<uint32_t>());
        EXPECT_TRUE(savedEntry(id).is_object()) << id;
    }
    EXPECT_EQ(connectors.size(), kRounds);
}

TEST_F(CPEndpointsConcurrency, ParallelAddsStopAtTheSimulatorMaximum)
{
    constexpr size_t kRequests = 20;
    const std::vector<std::pair<std::string, json>> requests(kRequests, {"/simulator/add", json::object()});
    const std::vector<int> codes = atOnce(requests);
    EXPECT_EQ(std::count(codes.begin(), codes.end(), 200), 16);
    EXPECT_EQ(std::count(codes.begin(), codes.end(), 500), 4) << ::testing::PrintToString(codes);

    const json list = get("/simulator/list").json;
    ASSERT_EQ(list.size(), 16U);
    std::set<uint32_t> ids;
    std::set<uint32_t> connectors;
    for (const json& item : list) {
        const uint32_t id = item.at("internal_id");
        ids.insert(id);
        connectors.insert(
            post("/general/service/cp/config", {{"internal_id", id}}).json.at("connector_id").get<uint32_t>());
    }
    EXPECT_EQ(ids.size(), 16U);
    EXPECT_EQ(connectors.size(), 16U) << "every simulated charge point has a connector of its own";
    EXPECT_EQ(savedSection().size(), 16U);
}

TEST_F(CPEndpointsConcurrency, StatusReadsRunBesideActionsWritesAndRemovals)
{
    constexpr int kChargePoints = 4;
    std::vector<uint32_t> ids;
    for (int i = 0; i < kChargePoints; ++i) {
        ids.push_back(addSimulator());
    }
    std::atomic<bool> stop{false};
    std::atomic<int> badReads{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 3; ++r) {
        readers.emplace_back([&, r] {
            httplib::Client client = local();
            client.set_keep_alive(true);
            size_t next = static_cast<size_t>(r);
            while (!stop.load()) {
                const uint32_t id = ids[next++ % ids.size()];
                const auto result =
                    client.Post("/general/cp/status", json{{"internal_id", id}}.dump(), "application/json");
                // The last charge point is removed meanwhile: 404 then.
                if (!result || (result->status != 200 && result->status != 404)) {
                    badReads.fetch_add(1);
                }
            }
        });
    }
    for (int round = 0; round < 5; ++round) {
        for (const uint32_t id : ids) {
            act(id, {{"type", "connect_vehicle"}});
            act(id, {{"type", "authorize"}});
            act(id, {{"type", "start_charging"}, {"power", 3000 + round * 100}});
            EXPECT_EQ(post("/general/user/cp/config/set", {{"internal_id", id}, {"name", "r" + std::to_string(round)}})
                          .status,
                      200);
            zarn::cp::simulator::SimulatorManager::instance().tickAll();
            act(id, {{"type", "stop_charging"}});
            act(id, {{"type", "disconnect_vehicle"}});
        }
    }
    EXPECT_EQ(post("/simulator/remove", {{"internal_id", ids.back()}}).status, 200);
    stop.store(true);
    for (std::thread& reader : readers) {
        reader.join();
    }
    EXPECT_EQ(badReads.load(), 0);
    EXPECT_EQ(get("/cp/list").json.size(), static_cast<size_t>(kChargePoints - 1));
}

}  // namespace
