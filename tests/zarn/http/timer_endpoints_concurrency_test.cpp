// ctest-labels: concurrency
// The cloud link's time-window edits racing the REST API's edits of the same window: every edit
// lands whole, none is written back over by the other road's copy. A REST or cloud edit or delete
// racing a group replace that removes its window answers not found unless it came first.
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

// Each round a window opening at 00:00 is edited or deleted by the REST API, or deleted by the
// cloud link, while a group replace makes the list one window opening at 05:00. The edit moves
// it there too, so an edit that came first leaves its window standing under its id, and one that
// came after found its window gone: answered OK exactly when the window stands. Deleted either
// way, the window leaves exactly one tombstone: a second one would come from a delete of a
// window that was no longer there.
TEST_F(TimerEndpointsConcurrencyTest, EditOrDeleteRacingAGroupReplaceAnswersNotFoundAfterIt)
{
    const json opening = {{"enable", true}, {"start_time", 0}, {"stop_time", 600}, {"day_of_week", {0}}};
    const json moved = {{"enable", true}, {"start_time", 300}, {"stop_time", 600}, {"day_of_week", {0}}};
    AuthTimer wanted;
    wanted.start_time.set(stl::time::Mins(300));
    wanted.stop_time.set(stl::time::Mins(600));
    wanted.day_of_week.set(std::vector<uint32_t>{0U});
    ASSERT_EQ(wanted.weekDayMask(), 1U);  // day 0 alone, as the REST windows have it
    wanted.enable.set(true);
    enum class RoadE { RestEdit, RestDelete, CloudDelete };
    constexpr int kRounds = 24;
    int answeredOk = 0;
    int answeredNotFound = 0;
    for (int round = 0; round < 3 * kRounds; ++round) {
        const RoadE road = static_cast<RoadE>(round % 3);
        ASSERT_EQ(AuthTimerManager::replaceAuthTimers({}), stl::ErrorE::Ok);
        const uint32_t id = post("/timer/add", opening).json.value("internal_id", 0U);
        ASSERT_NE(id, 0U);
        std::atomic<int> ready{0};
        const auto together = [&ready] {
            ++ready;
            while (ready.load() < 2) {
                std::this_thread::yield();
            }
        };
        bool ok = false;
        std::thread change([&] {
            together();
            const std::string query = "?internal_id=" + std::to_string(id);
            switch (road) {
            case RoadE::RestEdit:
                ok = post("/timer/edit" + query, moved).status == 200;
                break;
            case RoadE::RestDelete:
                ok = get("/timer/delete" + query).status == 200;
                break;
            case RoadE::CloudDelete:
                cloudCommand("timer_delete", {{"internal_id", id}});
                break;
            }
        });
        std::thread replace([&] {
            together();
            EXPECT_EQ(AuthTimerManager::replaceAuthTimers({wanted}), stl::ErrorE::Ok);
        });
        // The board poller's question, as it comes every few milliseconds: both writers wait
        // for the windows' lock again and again, and either may get it first.
        std::atomic<bool> done{false};
        std::thread poller([&] {
            while (!done.load()) {
                {
                    stl::LockGuard<stl::Mutex> guard(AuthTimerManager::m_lock);
                    cp::InternalId open;
                    (void)AuthTimerManager::_mayAuthorize(open);
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
                }
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });
        change.join();
        replace.join();
        done = true;
        poller.join();
        const std::string trace = "round " + std::to_string(round);
        if (road == RoadE::RestEdit) {
            EXPECT_EQ(ok, windowOf(id).is_object()) << trace;
            ++(ok ? answeredOk : answeredNotFound);
        }
        if (road == RoadE::RestDelete || road == RoadE::CloudDelete) {
            size_t stones = 0;
            std::vector<PersistedTombstone> rows;
            ASSERT_EQ(database().getAllTombstones(rows), stl::ErrorE::Ok);
            for (const PersistedTombstone& row : rows) {
                stones += row.entity_type == stl::String("timer") && row.internal_id.value() == id ? 1 : 0;
            }
            EXPECT_EQ(stones, 1U) << trace;
        }
    }
    RecordProperty("rest_edits_ok", answeredOk);
    RecordProperty("rest_edits_not_found", answeredNotFound);
}

}  // namespace
}  // namespace zarn::test
