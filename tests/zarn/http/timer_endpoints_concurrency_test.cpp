// ctest-labels: concurrency
// The cloud link's time-window edits racing the REST API's edits of the same window: every edit
// lands whole, none is written back over by the other road's copy.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/rfid_api_fixture.h"
#include "zarn/cloud/cloud_stream_com_adapter.h"
#include "zarn/cloud/command_dispatcher.h"
#include "zarn/ws/cloud_stream_websocket.h"
#include "zarn/zarn_auth_timers_manager.h"

namespace zarn::test {
namespace {

using nlohmann::json;

using TimerEndpointsConcurrencyTest = RFIDApiTest;

// One cloud command as the dispatcher runs it; its reply goes to a link that is not connected.
void cloudCommand(const std::string& name, const json& args)
{
    thread_local ws::CloudStreamWebSocket transport;
    CloudStreamComAdapter adapter{transport, 0, {}, false, false};
    cloud::processCommand(adapter, name, {{"cmd", name}, {"args", args}}, cloud::CommandContext());
}

// The window as the manager holds it, or null.
json windowOf(uint32_t id)
{
    stl::LockGuard<stl::Mutex> guard(AuthTimerManager::m_lock);
    for (const AuthTimer& window : AuthTimerManager::m_authTimerList) {
        if (window.internal_id.get().value() == id) {
            return window.serialize();
        }
    }
    return nullptr;
}

TEST_F(TimerEndpointsConcurrencyTest, CloudAndRestEditsOfOneWindowBothLand)
{
    const json added =
        post("/timer/add", {{"enable", true}, {"start_time", 0}, {"stop_time", 600}, {"day_of_week", {0, 1}}}).json;
    const uint32_t id = added.value("internal_id", 0U);
    ASSERT_NE(id, 0U);
    // Each writer owns one field: the REST edits the start time, the cloud edit the name. Before
    // each of its writes a writer finds its last value still standing, unless the other road
    // wrote a copy older than it back over it.
    constexpr int kRounds = 100;
    const auto field = [&](const char* key) {
        const json window = windowOf(id);
        return window.is_object() ? window.at(key) : json();
    };
    std::atomic<int> restLost{0};
    std::atomic<int> cloudLost{0};
    std::thread rest([&] {
        for (int i = 1; i <= kRounds; ++i) {
            if (field("start_time") != i - 1) {
                ++restLost;
            }
            const Reply reply =
                post("/timer/edit?internal_id=" + std::to_string(id),
                     {{"enable", true}, {"start_time", i}, {"stop_time", 600}, {"day_of_week", {0, 1}}});
            EXPECT_EQ(reply.status, 200) << reply.body;
        }
    });
    std::thread cloud([&] {
        for (int i = 1; i <= kRounds; ++i) {
            if (field("name") != (i == 1 ? std::string() : "cloud-" + std::to_string(i - 1))) {
                ++cloudLost;
            }
            cloudCommand("timer_edit", {{"internal_id", id}, {"config", {{"name", "cloud-" + std::to_string(i)}}}});
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    });
    rest.join();
    cloud.join();
    EXPECT_EQ(restLost.load(), 0) << "REST edits written over by a cloud edit";
    EXPECT_EQ(cloudLost.load(), 0) << "cloud edits written over by a REST edit";
    EXPECT_EQ(field("start_time"), kRounds);
    EXPECT_EQ(field("name"), "cloud-" + std::to_string(kRounds));
    // The database holds the same.
    std::vector<AuthTimer> stored;
    ASSERT_EQ(database().getAuthTimerList(stored), stl::ErrorE::Ok);
    ASSERT_EQ(stored.size(), 1U);
    EXPECT_EQ(stored[0].serialize().at("start_time"), kRounds);
    EXPECT_EQ(stored[0].serialize().at("name"), "cloud-" + std::to_string(kRounds));
}

}  // namespace
}  // namespace zarn::test
