// ctest-cost: 33
// ctest-timeout: 300
// The cloud link client's data sync against the Node cloud peer, on a station with its database,
// registry and card manager: the server's "server.sync_config" brings the full update, the
// acknowledgement leads to deltas every 10 s with the unsent charging records (marked sent once
// acknowledged), 87 and "server.sync_invalidate" go back to keep-alives, an update left unanswered
// is followed by a snapshot, a deletion made while the full update is in flight reaches the next
// delta, and malformed notifications change nothing. The client's timers run on the fake clock.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/https_test_server.h"
#include "support/log_capture.h"
#include "support/rfid_station_fixture.h"
#include "system/cloud_peer.h"
#include "zarn/config_manager.h"
#include "zarn/zarn_auth_timers_manager.h"
#include "zarn/zarn_cloud_stream_client.h"
#include "zarn/zarn_database.h"
#include "zarn/zarn_device.h"
#include "zarn/zarn_identity_files.h"
#include "zarn/zarn_paths.h"

namespace zarn {
namespace {

using nlohmann::json;
using test::CloudPeer;
using Clock = std::chrono::steady_clock;
using PhaseE = CloudStreamClient::ConnectionPhaseE;

const json kAccepted = {{"data", {{"accepted", true}}}};

class CloudStreamSyncTest : public test::RFIDStationTest {
protected:
    void SetUp() override
    {
        if (!CloudPeer::available()) {
            GTEST_SKIP() << "tests/system/node_modules missing: run scripts/setup.sh";
        }
        ASSERT_TRUE(certs.ok());
        ASSERT_TRUE(certs.addClient("station", "ca", "station-AB12"));
        paths::setDataRoot(m_dir.file("data"));
        std::filesystem::create_directories(m_dir.file("data/cert/client"));
        std::filesystem::copy_file(certs.certFile("station"), identity::deviceCertificatePath());
        test::RFIDStationTest::SetUp();
        ASSERT_EQ(DeviceManager::instance().configLoad(), stl::ErrorE::Ok);
        ASSERT_EQ(DeviceManager::instance().infoLoad(), stl::ErrorE::Ok);
        ASSERT_EQ(AuthTimerManager::loadTimerList(), stl::ErrorE::Ok);
        serial = DeviceManager::instance().deviceGet().info.serial_number.get().c_str();
        peer = std::make_unique<CloudPeer>(certs.certFile("server"), certs.keyFile("server"), certs.caFile());
        ASSERT_GT(peer->port(), 0);
        ConfigManager::instance().setSection("cloud_stream", {{"address", "127.0.0.1"},
                                                              {"port", peer->port()},
                                                              {"reconnect_timeout_sec", 1},
                                                              {"cert_chain_path", certs.caFile()},
                                                              {"cert_path", certs.certFile("station")},
                                                              {"key_path", certs.keyFile("station")},
                                                              {"verify_cert", true},
                                                              {"skip_hostname_check", true}});
    }
    void TearDown() override
    {
        if (client) {
            client->stop();
        }
        test::RFIDStationTest::TearDown();
        paths::resetDataRoot();
    }

    // Starts the client and waits until the peer has accepted its identify.
    void connect()
    {
        client = std::make_unique<CloudStreamClient>();
        ASSERT_TRUE(client->start(DeviceManager::instance()));
        ASSERT_TRUE(waitPhase(PhaseE::KeepAliveOnly, 10000));
    }
    bool waitPhase(PhaseE phase, long ms)
    {
        return peer->waitFor([&] { return client->phase() == phase; }, ms);
    }
    void notify(const json& document) { peer->notify(document, m_notificationStream++); }
    void syncConfig(const json& versions = json::object())
    {
        notify({{"cmd", "server.sync_config"}, {"args", {{"sync_versions", versions}}}});
    }

    // The station's requests the peer has seen whose "cmd" is `cmd`, with their arrival times.
    std::vector<std::pair<Clock::time_point, json>> requests(const std::string& cmd)
    {
        std::vector<std::pair<Clock::time_point, json>> out;
        const auto messages = peer->events("message");
        for (size_t i = 0; i < messages.size(); ++i) {
            if (i >= m_seenAt.size()) {
                m_seenAt.push_back(Clock::now());
            }
            const json& m = messages[i];
            if ((m.value("flags", 0) & 0x01) != 0 && m.contains("json") && m["json"].value("cmd", "") == cmd) {
                out.emplace_back(m_seenAt[i], m["json"]);
            }
        }
        return out;
    }
    std::vector<json> updates()
    {
        std::vector<json> out;
        for (const auto& request : requests("update")) {
            out.push_back(request.second);
        }
        return out;
    }
    bool waitRequests(const std::string& cmd, size_t n, long timeoutMs)
    {
        return peer->waitFor([&] { return requests(cmd).size() >= n; }, timeoutMs);
    }
    // The next update, brought by the update timer's run-out. The worker may restart the timer
    // just after the clock moved (a full-update request), and sends nothing while nothing
    // changed: the clock moves on until an update comes.
    json nextUpdate()
    {
        const size_t before = updates().size();
        for (int i = 0; i < 4 && updates().size() == before; ++i) {
            m_clock.advanceMs(10000);
            waitRequests("update", before + 1, 2000);
        }
        EXPECT_GT(updates().size(), before);
        return updates().size() > before ? updates()[before] : json{{"args", json::object()}};
    }
    static std::string scope(const json& update) { return update["args"].value("update_scope", ""); }
    static size_t historyIn(const json& update)
    {
        const json& args = update["args"];
        return args.contains("charging_history") ? args["charging_history"]["records"].size() : 0;
    }

    void historyRecord(const char* evse, float energy)
    {
        ASSERT_EQ(
            ZARNDatabase::instance().writeChargingStart(stl::String("04AA"), stl::String(""), 0.0F, stl::String(evse),
                                                        cp::common::AuthorizedByE::RFID, 1, {}),
            stl::ErrorE::Ok);
        ASSERT_EQ(
            ZARNDatabase::instance().updateLastCharging(stl::String(evse), energy, cp::common::StopReasonE::Local),
            stl::ErrorE::Ok);
    }

    test::TestCertificates certs;
    test::LogCapture log;
    std::unique_ptr<CloudPeer> peer;
    std::unique_ptr<CloudStreamClient> client;
    std::string serial;
    std::vector<Clock::time_point> m_seenAt;
    uint32_t m_notificationStream = 9000;
};

TEST_F(CloudStreamSyncTest, SyncConfigBringsTheFullUpdateAndThenDeltasWithTheHistory)
{
    peer->command({{"cmd", "autoreply"}, {"json", kAccepted}});
    connect();
    for (int i = 0; i < 25; ++i) {
        historyRecord("101", 100.0F + static_cast<float>(i));
    }
    const auto notified = Clock::now();
    syncConfig({{"config", 0}, {"evse", 0}});
    ASSERT_TRUE(waitRequests("update", 1, 5000));
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(requests("update")[0].first - notified).count(),
              1000);
    const json full = updates()[0];
    EXPECT_EQ(full.value("serial_number", ""), serial);
    EXPECT_EQ(scope(full), "full");
    EXPECT_EQ(historyIn(full), 0U) << "history goes with the deltas";
    ASSERT_TRUE(waitPhase(PhaseE::UpdatesAllowed, 5000));
    EXPECT_TRUE(log.contains("info", "[CLOUD] Sync update ACKed → UpdatesAllowed"));
    EXPECT_TRUE(log.contains("debug", "[FULL-UPDATE-DUMP-BEGIN]"));

    // Twenty records a delta; an acknowledged delta's records are not sent again.
    const json first = nextUpdate();
    EXPECT_EQ(scope(first), "delta");
    EXPECT_EQ(historyIn(first), 20U);
    const json second = nextUpdate();
    EXPECT_EQ(historyIn(second), 5U);
    EXPECT_EQ(historyIn(nextUpdate()), 0U);
    EXPECT_TRUE(requests("device.keep_alive").empty()) << "updates take the keep-alives' place";

    // A request for the full update: the next one carries everything again.
    client->requestFullUpdate();
    EXPECT_EQ(scope(nextUpdate()), "full");
    EXPECT_EQ(scope(nextUpdate()), "delta");
}

TEST_F(CloudStreamSyncTest, NotSyncedOnAnUpdateGoesBackToKeepAlivesUntilTheNextSync)
{
    peer->command({{"cmd", "autoreply"},
                   {"json", kAccepted},
                   {"byCmd", {{"update", {{"json", json::object()}, {"status", 87}}}}}});
    connect();
    syncConfig({{"config", 3}});
    ASSERT_TRUE(waitRequests("update", 1, 5000));
    ASSERT_TRUE(waitRequests("device.keep_alive", 1, 5000)) << "a keep-alive follows at once";
    EXPECT_EQ(client->phase(), PhaseE::KeepAliveOnly);
    EXPECT_FALSE(client->serverSyncVersions().received);
    EXPECT_TRUE(log.contains("warning", "[CLOUD] server returned NotConfigSynced (87) — demoting to KeepAliveOnly"));

    // The timer's run-out is a keep-alive again, and the next sync starts with a full update.
    m_clock.advanceMs(10000);
    ASSERT_TRUE(waitRequests("device.keep_alive", 2, 5000));
    EXPECT_EQ(updates().size(), 1U);
    syncConfig();
    ASSERT_TRUE(waitRequests("update", 2, 5000));
    EXPECT_EQ(scope(updates()[1]), "full");
}

TEST_F(CloudStreamSyncTest, NotificationsActOnlyInTheirPhaseAndWhenWellFormed)
{
    peer->command({{"cmd", "autoreply"}, {"json", kAccepted}});
    connect();

    struct Bad {
        const char* what;
        json document;
    };
    const Bad malformed[] = {
        {"a version as text", {{"cmd", "server.sync_config"}, {"args", {{"sync_versions", {{"config", "1"}}}}}}},
        {"a negative version", {{"cmd", "server.sync_config"}, {"args", {{"sync_versions", {{"evse", -4}}}}}}},
        {"versions not an object", {{"cmd", "server.sync_config"}, {"args", {{"sync_versions", "all"}}}}},
        {"a command that is no text", {{"cmd", 12}, {"args", {{"sync_versions", json::object()}}}}},
    };
    for (const Bad& bad : malformed) {
        test::LogCapture attempt;
        notify(bad.document);
        EXPECT_TRUE(peer->waitFor([&] { return attempt.contains("warning", "malformed notification dropped"); }, 5000))
            << bad.what;
        EXPECT_EQ(client->phase(), PhaseE::KeepAliveOnly) << bad.what;
        EXPECT_FALSE(client->serverSyncVersions().received) << bad.what;
    }
    notify({{"cmd", "server.sync_config"}, {"args", json::object()}});
    EXPECT_TRUE(peer->waitFor([&] { return log.contains("warning", "sync_config missing sync_versions"); }, 5000));
    EXPECT_EQ(client->phase(), PhaseE::KeepAliveOnly);
    EXPECT_TRUE(updates().empty());

    syncConfig({{"config", 8}, {"evse", 9}, {"rfid_card", 10}});
    ASSERT_TRUE(waitPhase(PhaseE::UpdatesAllowed, 5000));
    EXPECT_TRUE(log.contains("info", "[CLOUD] sync_config received (config=8, evse=9, rfid_card=10) → SyncInProgress"));

    // Once updates flow, another sync_config is ignored, and so is a malformed invalidate.
    syncConfig({{"config", 99}});
    EXPECT_TRUE(
        peer->waitFor([&] { return log.contains("warning", "sync_config received in wrong phase (4)"); }, 5000));
    notify({{"cmd", "server.sync_invalidate"}, {"args", {{"reason", 5}}}});
    EXPECT_TRUE(peer->waitFor([&] { return log.count("warning", "malformed notification dropped") == 5; }, 5000));
    EXPECT_EQ(client->phase(), PhaseE::UpdatesAllowed);
    EXPECT_EQ(client->serverSyncVersions().config, 8U);
    EXPECT_EQ(updates().size(), 1U);

    // The invalidate: keep-alives again, the versions kept.
    notify({{"cmd", "server.sync_invalidate"}});
    ASSERT_TRUE(waitPhase(PhaseE::KeepAliveOnly, 5000));
    EXPECT_TRUE(log.contains("info", "[CLOUD] sync_invalidate received (reason=(unspecified)) → KeepAliveOnly"));
    m_clock.advanceMs(10000);
    ASSERT_TRUE(waitRequests("device.keep_alive", 1, 5000));
    EXPECT_EQ(updates().size(), 1U);

    // A new sync on the same connection goes on with deltas: the full update was sent.
    syncConfig({{"config", 11}});
    ASSERT_TRUE(waitRequests("update", 2, 5000));
    EXPECT_EQ(scope(updates()[1]), "delta");
}

TEST_F(CloudStreamSyncTest, AnUpdateLeftUnansweredIsFollowedByASnapshot)
{
    peer->command({{"cmd", "autoreply"},
                   {"json", kAccepted},
                   {"byCmd", {{"update", {{"json", json::object()}, {"delayMs", 120000}}}}}});
    connect();
    syncConfig();
    ASSERT_TRUE(waitRequests("update", 1, 5000));
    peer->command({{"cmd", "autoreply"}, {"json", kAccepted}});
    ASSERT_TRUE(peer->waitFor([&] { return log.contains("warning", "Failed to receive update response"); },
                              CloudStreamClient::kReplyWaitMs + 10000));
    EXPECT_EQ(client->phase(), PhaseE::SyncInProgress);
    const json snapshot = nextUpdate();
    EXPECT_EQ(scope(snapshot), "full");
    ASSERT_TRUE(waitPhase(PhaseE::UpdatesAllowed, 5000));
    EXPECT_EQ(scope(nextUpdate()), "delta");
}

TEST_F(CloudStreamSyncTest, ACardDeletedWhileTheFullUpdateIsInFlightReachesTheNextDelta)
{
    rfid::RFIDCardData card;
    card.uid.set(stl::String("04D3L3"));
    card.name.set(stl::String("leaving"));
    card.added_at.set(stl::time::getUTCTimestamp().value());
    cp::InternalId id;
    ASSERT_EQ(manager().cardAdd(card, id), stl::ErrorE::Ok);

    peer->command({{"cmd", "autoreply"},
                   {"json", kAccepted},
                   {"byCmd", {{"update", {{"json", json::object()}, {"delayMs", 1500}}}}}});
    connect();
    syncConfig();
    ASSERT_TRUE(waitRequests("update", 1, 5000));
    EXPECT_FALSE(updates()[0]["args"].contains("rfid_card_tombstones"));
    ASSERT_EQ(manager().cardDelete(stl::String("04D3L3")), stl::ErrorE::Ok);
    ASSERT_TRUE(waitPhase(PhaseE::UpdatesAllowed, 10000)) << "the full update is acknowledged";

    const json delta = nextUpdate();
    EXPECT_EQ(scope(delta), "delta");
    ASSERT_TRUE(delta["args"].contains("rfid_card_tombstones")) << delta.dump();
    bool buried = false;
    for (const json& tombstone : delta["args"]["rfid_card_tombstones"].value("list", json::array())) {
        buried = buried || tombstone.value("internal_id", uint64_t{0}) == id.value();
    }
    EXPECT_TRUE(buried) << delta.dump();

    // Acknowledged in its turn, the tombstone goes.
    const json after = nextUpdate();
    EXPECT_FALSE(after["args"].contains("rfid_card_tombstones")) << after.dump();
}

}  // namespace
}  // namespace zarn
