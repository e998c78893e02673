// ctest-cost: 17
// ctest-timeout: 400
// Three built stations of one topological group, linked by tests/system/coord_relay.js as
// stations on one network would be, sharing cards, the shared device settings and display state:
// a card added on A reaches B and C by A's broadcast and by C's request, a card deleted on A
// disappears on both, B restarted with an older database answers a request without rolling the
// group back, "auto_authorize" travels while the phase count stays each station's own, a display
// sync trigger reaches the group through the signed coordination layer, and on freshly booted
// stations a push from A (the group's master) delivers time windows, cards and device settings,
// and a card added within the push's second still reaches B and C by the next broadcast-all.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "support/coord_relay_process.h"
#include "support/firmware_process.h"
#include "support/firmware_runner.h"
#include "support/group_station_files.h"
#include "support/test_support.h"
#include "support/wait.h"

namespace zarn::test {
namespace {

using nlohmann::json;

constexpr const char* kSeedHex = "5c1f0e3d2b4a69788796a5b4c3d2e1f00f1e2d3c4b5a69788796a5b4c3d2e1f0";
constexpr uint64_t kGroup = 5;

class Station {
public:
    // The master authenticates the others, so that its sync sessions reach them.
    Station(const std::string& name, bool master) : m_name(name)
    {
        m_wsPort = freeTcpPort();
        m_httpPort = freeTcpPort();
        writeFile(
            m_dir.file("config.json"),
            json{{"services", {{"http", {{"port", m_httpPort}}}, {"websocket", {{"port", m_wsPort}}}}},
                 {"device", {{"custom_name", name}}},
                 {"group", {{"discovery_enabled", true}, {"is_master", master}, {"topological_group_id", kGroup}}}}
                .dump());
        m_ok = writeGroupStationFiles(m_dir, kSeedHex, name);
    }

    bool start()
    {
        m_firmware = std::make_unique<FirmwareRunner>(m_dir.path());
        return m_ok && m_firmware->waitForOutput("ZARN service started successfully", 60000);
    }
    // A clean stop, so that the database files are whole.
    bool stop()
    {
        if (!m_firmware) {
            return true;
        }
        m_firmware->signal(SIGTERM);
        const bool ended = m_firmware->waitExit(20000);
        m_firmware.reset();
        return ended;
    }
    // Copies the database files to `tag`, or back from it.
    void saveDatabase(const std::string& tag) { copyDatabase("", tag); }
    void restoreDatabase(const std::string& tag) { copyDatabase(tag, ""); }

    json get(const std::string& path) const
    {
        httplib::Client client("127.0.0.1", m_httpPort);
        client.set_read_timeout(10, 0);
        const auto reply = client.Get(path.c_str());
        return reply ? json::parse(reply->body, nullptr, false) : json();
    }
    json post(const std::string& path, const json& body, int* status = nullptr, time_t timeoutSec = 10) const
    {
        httplib::Client client("127.0.0.1", m_httpPort);
        client.set_read_timeout(timeoutSec, 0);
        const auto reply = client.Post(path.c_str(), body.dump(), "application/json");
        if (status != nullptr) {
            *status = reply ? reply->status : 0;
        }
        return reply ? json::parse(reply->body, nullptr, false) : json();
    }

    bool hasCard(const std::string& uid) const
    {
        const json card = post("/rfid/card/get-by-uid", {{"uid", uid}});
        return card.is_object() && card.value("uid", "") == uid;
    }
    size_t peerCount() const
    {
        const json status = get("/coordination/status");
        if (!status.is_object() || !status.contains("coordination")) {
            return 0;
        }
        return status["coordination"].value("connected_stations", json::array()).size();
    }
    // Whether this station's table lists every peer as authenticated.
    bool authenticatedAll(size_t peers) const
    {
        const json status = get("/coordination/status");
        if (!status.is_object() || !status.contains("coordination")) {
            return false;
        }
        size_t n = 0;
        for (const json& station : status["coordination"].value("connected_stations", json::array())) {
            n += station.value("authenticated", false) ? 1 : 0;
        }
        return n == peers;
    }
    std::string stationId() const
    {
        const json status = get("/coordination/status");
        return status.is_object() && status.contains("coordination") ? status["coordination"].value("station_id", "")
                                                                     : "";
    }

    const std::string& name() const { return m_name; }
    std::string url() const { return "ws://127.0.0.1:" + std::to_string(m_wsPort); }
    std::string output() const { return m_firmware ? m_firmware->output() : ""; }

private:
    void copyDatabase(const std::string& fromTag, const std::string& toTag)
    {
        for (const char* suffix : {"", "-wal", "-shm"}) {
            const std::string from = m_dir.file("database" + fromTag + suffix);
            const std::string to = m_dir.file("database" + toTag + suffix);
            std::filesystem::remove(to);
            if (std::filesystem::exists(from)) {
                std::filesystem::copy_file(from, to);
            }
        }
    }

    std::string m_name;
    TempDir m_dir;
    uint16_t m_wsPort = 0;
    uint16_t m_httpPort = 0;
    bool m_ok = false;
    std::unique_ptr<FirmwareRunner> m_firmware;
};

template <typename Pred>
bool waitUntil(Pred pred, long timeoutMs)
{
    const auto start = SteadyClock::now();
    while (!pred()) {
        if (msSince(start) > timeoutMs) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    return true;
}

class TopologicalSyncStationsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (std::system("command -v node >/dev/null 2>&1 && command -v openssl >/dev/null 2>&1") != 0) {
            GTEST_SKIP() << "node or openssl missing";
        }
        for (const char* name : {"TS-A", "TS-B", "TS-C"}) {
            stations.push_back(std::make_unique<Station>(name, stations.empty()));
        }
        for (auto& station : stations) {
            ASSERT_TRUE(station->start()) << station->output();
        }
        std::vector<CoordRelayProcess::Station> links;
        for (const auto& station : stations) {
            links.emplace_back(station->name(), station->url());
        }
        relay = std::make_unique<CoordRelayProcess>(links);
        ASSERT_TRUE(waitUntil([&] { return relay->ready(); }, 10000));
        ASSERT_TRUE(waitForPeers()) << report();
    }

    bool waitForPeers()
    {
        return waitUntil(
            [&] {
                for (const auto& station : stations) {
                    if (station->peerCount() != 2) {
                        return false;
                    }
                }
                return true;
            },
            30000);
    }

    std::string report() const
    {
        std::string text;
        for (const auto& station : stations) {
            text += "--- " + station->name() + "\n" + station->output().substr(0, 20000) + "\n";
        }
        return text;
    }

    Station& a() { return *stations[0]; }
    Station& b() { return *stations[1]; }
    Station& c() { return *stations[2]; }

    std::vector<std::unique_ptr<Station>> stations;
    std::unique_ptr<CoordRelayProcess> relay;
};

TEST_F(TopologicalSyncStationsTest, CardsTravelAndAStaleStationRollsNothingBack)
{
    ASSERT_EQ(a().post("/rfid/card/add", {{"uid", "04A1"}, {"name", "First"}}).value("success", false), true);
    EXPECT_EQ(a().post("/topological-sync/broadcast-all", json::object()),
              json({{"success", true}, {"message", "Broadcast all data initiated"}}));
    ASSERT_TRUE(waitUntil([&] { return b().hasCard("04A1") && c().hasCard("04A1"); }, 15000)) << report();

    // B's database as it is now: the first card only, and its version.
    ASSERT_TRUE(b().stop());
    b().saveDatabase(".old");
    ASSERT_TRUE(b().start()) << b().output();
    ASSERT_TRUE(waitForPeers()) << report();

    // A second card reaches the others by C's request.
    ASSERT_EQ(a().post("/rfid/card/add", {{"uid", "04A2"}, {"name", "Second"}}).value("success", false), true);
    EXPECT_EQ(c().post("/topological-sync/request", {{"data_types", {"rfid_cards"}}}),
              json({{"success", true}, {"message", "Sync request sent"}}));
    ASSERT_TRUE(waitUntil([&] { return b().hasCard("04A2") && c().hasCard("04A2"); }, 15000)) << report();

    // A deletion travels too: the snapshot replaces the list.
    int status = 0;
    a().post("/rfid/card/delete", {{"uid", "04A1"}}, &status);
    ASSERT_EQ(status, 200);
    a().post("/topological-sync/broadcast-all", json::object());
    ASSERT_TRUE(waitUntil([&] { return !b().hasCard("04A1") && !c().hasCard("04A1"); }, 15000)) << report();

    // B comes back with its older database, broadcasts it and answers C's request with it;
    // nobody takes that.
    ASSERT_TRUE(b().stop());
    b().restoreDatabase(".old");
    ASSERT_TRUE(b().start()) << b().output();
    ASSERT_TRUE(b().hasCard("04A1"));
    ASSERT_FALSE(b().hasCard("04A2"));
    ASSERT_TRUE(waitForPeers()) << report();
    b().post("/topological-sync/broadcast-all", json::object());
    c().post("/topological-sync/request", {{"data_types", {"all"}}});
    // A's newer answer brings B up to date; B's own stale answer changed nothing elsewhere.
    ASSERT_TRUE(waitUntil([&] { return b().hasCard("04A2") && !b().hasCard("04A1"); }, 15000)) << report();
    EXPECT_TRUE(waitUntil([&] { return b().output().find("Broadcasting rfid_cards data") != std::string::npos; }, 5000))
        << b().output();
    for (Station* station : {&a(), &c()}) {
        EXPECT_FALSE(station->hasCard("04A1")) << station->name();
        EXPECT_TRUE(station->hasCard("04A2")) << station->name();
    }
}

TEST_F(TopologicalSyncStationsTest, SharedSettingsTravelAndTheSupplyStaysLocal)
{
    const json before = b().get("/device/config");
    ASSERT_TRUE(before.is_object());
    ASSERT_EQ(before.value("auto_authorize", true), false);
    const uint32_t ownPhases = before.value("input_phase_count", 0U);
    const uint32_t otherPhases = ownPhases == 1 ? 3 : 1;

    int status = 0;
    a().post("/device/config", {{"auto_authorize", true}, {"input_phase_count", otherPhases}}, &status);
    ASSERT_EQ(status, 200);
    a().post("/topological-sync/broadcast-all", json::object());
    ASSERT_TRUE(waitUntil(
        [&] {
            return b().get("/device/config").value("auto_authorize", false) &&
                   c().get("/device/config").value("auto_authorize", false);
        },
        15000))
        << report();
    EXPECT_EQ(b().get("/device/config").value("input_phase_count", 0U), ownPhases);
    EXPECT_EQ(a().get("/device/config").value("input_phase_count", 0U), otherPhases);
}

// Freshly booted stations (no coordination stop and start): a push of every kind delivers each,
// and a card added on the pusher within the second of a push travels with its next broadcast.
TEST_F(TopologicalSyncStationsTest, APushFromAFreshStationDeliversEveryKindAndTheNextChangeStillTravels)
{
    ASSERT_TRUE(waitUntil([&] { return a().authenticatedAll(2); }, 30000)) << report();
    int status = 0;
    a().post(
        "/timer/add",
        {{"name", "Night"}, {"enable", true}, {"start_time", 1320}, {"stop_time", 360}, {"day_of_week", {0, 1, 2}}},
        &status);
    ASSERT_EQ(status, 200);
    ASSERT_EQ(a().post("/rfid/card/add", {{"uid", "04B1"}}).value("success", false), true);
    a().post("/device/config", {{"auto_authorize", true}}, &status);
    ASSERT_EQ(status, 200);

    const json pushed = a().post("/topological-sync/broadcast",
                                 {{"data_types", {"timers", "rfid_cards", "device_config"}}}, &status, 60);
    EXPECT_EQ(status, 200);
    EXPECT_EQ(pushed.value("stations_synced", 0U), 2U) << pushed.dump();
    for (Station* peer : {&b(), &c()}) {
        const json windows = peer->post("/timer/page", {{"offset", 0}, {"limit", 10}});
        EXPECT_EQ(windows.value("total", 0U), 1U) << peer->name() << " " << windows.dump();
        EXPECT_TRUE(peer->hasCard("04B1")) << peer->name();
        EXPECT_TRUE(peer->get("/device/config").value("auto_authorize", false)) << peer->name();
    }

    // Pushed, then changed within the same wall-clock second (a few tries, from the start of a
    // second, for a loaded machine): the change is newer than what the push left on the peers.
    const auto utcSecond = [] {
        return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    };
    std::vector<std::string> added;
    bool sameSecond = false;
    for (int attempt = 0; attempt < 3 && !sameSecond; ++attempt) {
        const auto now = std::chrono::system_clock::now().time_since_epoch();
        std::this_thread::sleep_for(std::chrono::seconds(1) -
                                    std::chrono::duration_cast<std::chrono::milliseconds>(now) % 1000);
        const auto second = utcSecond();
        a().post("/topological-sync/broadcast", {{"data_types", {"rfid_cards", "timers"}}}, &status, 60);
        ASSERT_EQ(status, 200);
        added.push_back("04B" + std::to_string(2 + attempt));
        ASSERT_EQ(a().post("/rfid/card/add", {{"uid", added.back()}}).value("success", false), true);
        sameSecond = utcSecond() == second;
    }
    a().post("/topological-sync/broadcast-all", json::object());
    EXPECT_TRUE(waitUntil(
        [&] {
            for (const std::string& uid : added) {
                if (!b().hasCard(uid) || !c().hasCard(uid)) {
                    return false;
                }
            }
            return true;
        },
        10000))
        << report();
}

TEST_F(TopologicalSyncStationsTest, DisplayTriggerReachesTheGroupOnlyWhileCoordinationRuns)
{
    const std::string sender = a().stationId();
    ASSERT_FALSE(sender.empty());
    int status = 0;
    EXPECT_EQ(a().post("/display-sync/trigger", json::object(), &status),
              json({{"success", true}, {"message", "Display sync triggered"}}));
    EXPECT_EQ(status, 200);
    for (Station* peer : {&b(), &c()}) {
        EXPECT_TRUE(waitUntil(
            [&] {
                const json known = peer->get("/display-sync/status").value("known_stations", json::array());
                return known.size() == 1 && known[0].value("station_id", "") == sender;
            },
            10000))
            << peer->name() << " " << peer->get("/display-sync/status").dump();
    }
    EXPECT_NE(a().get("/display-sync/status").value("last_sync_timestamp", 0), 0);

    a().post("/coordination/stop", json::object());
    EXPECT_EQ(a().post("/display-sync/trigger", json::object(), &status),
              json({{"success", false}, {"message", "Coordination service not running"}}));
    EXPECT_EQ(status, 400);
}

}  // namespace
}  // namespace zarn::test
