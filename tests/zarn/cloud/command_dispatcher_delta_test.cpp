// ctest-timeout: 300
// The cloud link's data-changing remote commands reach the server with the next delta update:
// the station syncs with the Node cloud peer, then each command of the table is sent through the
// peer and the update that follows is checked for the change (records, tombstones, the raised
// sync version); a refused command changes nothing that delta carries. "history_refetch" makes
// the deltas upload the charging history again, and a successful "try_pair" makes the next update
// the full one. The client's timers run on the fake clock, so each update comes when the test
// lets 10 s pass.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "fakes/fake_clock.h"
#include "zarn/cloud/command_peer_fixture.h"
#include "zarn/zarn_database.h"
#include "zarn/zarn_energymeter_manager.h"
#include "zarn/zarn_led_strip_manager.h"

namespace zarn {
namespace {

using nlohmann::json;
using PhaseE = CloudStreamClient::ConnectionPhaseE;

class CommandDeltaTest : public test::CloudCommandTest {
protected:
    void SetUp() override
    {
        startStation();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        // With a charge point every delta goes out, changed or not.
        m_chargePoint = createChargePoint();
        peer->notify({{"cmd", "server.sync_config"}, {"args", {{"sync_versions", json::object()}}}}, 9000);
        ASSERT_TRUE(peer->waitFor([&] { return client->phase() == PhaseE::UpdatesAllowed; }, 10000));
        ASSERT_EQ(scope(updates().at(0)), "full");
        // The first delta carries what the full update left marked; the cases start after it.
        m_lastVersion = nextUpdate()["args"].value("sync_version", 0ULL);
    }

    void TearDown() override
    {
        EnergymeterManager::instance().stop();
        test::CloudCommandTest::TearDown();
    }

    std::vector<json> updates() const
    {
        std::vector<json> out;
        for (const json& request : peer->requests("update")) {
            out.push_back(request);
        }
        return out;
    }
    static std::string scope(const json& update) { return update["args"].value("update_scope", ""); }

    // The next update that is a delta (a full update may come first).
    json nextDelta()
    {
        json update = nextUpdate();
        if (scope(update) != "delta") {
            update = nextUpdate();
        }
        EXPECT_EQ(scope(update), "delta");
        return update;
    }

    // The next update, brought by the update timer's run-out.
    json nextUpdate()
    {
        const size_t before = updates().size();
        for (int i = 0; i < 4 && updates().size() == before; ++i) {
            m_clock.advanceMs(10000);
            peer->waitFor([&] { return updates().size() > before; }, 3000);
        }
        EXPECT_GT(updates().size(), before) << "no update after the clock moved";
        return updates().size() > before ? updates()[before] : json{{"args", json::object()}};
    }

    // The value at a JSON pointer; null where there is none.
    static json pick(const json& document, const std::string& pointer)
    {
        const json::json_pointer at(pointer);
        return document.contains(at) ? document.at(at) : json();
    }

    // The element of `args[list]` (or of `args[list]["list"]` for tombstones) with that id.
    static json recordOf(const json& args, const char* list, uint64_t id)
    {
        if (!args.contains(list)) {
            return nullptr;
        }
        const json& entries = args[list].is_object() ? args[list]["list"] : args[list];
        for (const json& entry : entries) {
            if (entry.value("internal_id", 0ULL) == id) {
                return entry;
            }
        }
        return nullptr;
    }

    test::FakeClock m_clock;
    cp::InternalId m_chargePoint;
    uint64_t m_lastVersion = 0;
    uint64_t m_cardId = 0;
    uint64_t m_timerId = 0;
    long m_askedAtSeconds = 0;
};

TEST_F(CommandDeltaTest, ChangesReachTheNextDelta)
{
    namespace em = stl::driver::energymeter;
    EnergymeterSet meter;
    meter.manufacturer.set(em::ManufacturerE::Simulator);
    meter.model.set(em::ModelE::Simulator);
    meter.communication.set(em::ConnectionTypeE::Simulator);
    meter.internal_id.set(cp::InternalId(4711));
    meter.enable.set(true);
    ASSERT_EQ(EnergymeterManager::instance().set({meter}), stl::ErrorE::Ok);
    m_lastVersion = nextUpdate()["args"].value("sync_version", 0ULL);

    const std::string cp = std::to_string(m_chargePoint.value());
    struct Case {
        const char* what;
        std::function<json()> request;
        int status;
        bool raisesVersion;
        std::function<void(const json& reply, const json& delta)> check;
    };
    const Case cases[] = {
        {"rfid_card_add",
         [] {
             return json{{"cmd", "rfid_card_add"}, {"args", {{"uid", "04DE17A0"}, {"name", "Delta"}}}};
         },
         1, true,
         [this](const json& reply, const json& delta) {
             m_cardId = pick(reply, "/json/data/internal_id").get<uint64_t>();
             const json card = recordOf(delta, "rfid_cards", m_cardId);
             ASSERT_TRUE(card.is_object()) << delta.dump();
             EXPECT_EQ(pick(card, "/info/uid"), "04DE17A0");
             EXPECT_EQ(pick(card, "/config/custom_name"), "Delta");
             EXPECT_EQ(pick(card, "/info/added_at_utc"), m_askedAtSeconds) << "added when asked";
         }},
        {"rfid_card_edit",
         [this] {
             return json{
                 {"cmd", "rfid_card_edit"},
                 {"args",
                  {{"internal_id", m_cardId}, {"config", {{"name", "Renamed"}, {"expire_at", 1893456000000LL}}}}}};
         },
         1, true,
         [this](const json&, const json& delta) {
             const json card = recordOf(delta, "rfid_cards", m_cardId);
             ASSERT_TRUE(card.is_object()) << delta.dump();
             EXPECT_EQ(pick(card, "/config/custom_name"), "Renamed");
             EXPECT_EQ(pick(card, "/config/expires"), true);
             EXPECT_EQ(pick(card, "/config/expire_at_utc"), 1893456000LL);
         }},
        {"rfid_card_delete",
         [this] {
             return json{{"cmd", "rfid_card_delete"}, {"args", {{"internal_id", std::to_string(m_cardId)}}}};
         },
         1, true,
         [this](const json&, const json& delta) {
             EXPECT_TRUE(recordOf(delta, "rfid_card_tombstones", m_cardId).is_object()) << delta.dump();
             EXPECT_TRUE(recordOf(delta, "rfid_cards", m_cardId).is_null()) << delta.dump();
         }},
        {"rfid_card_delete of an unknown card",
         [] {
             return json{{"cmd", "rfid_card_delete"}, {"args", {{"internal_id", 424242}}}};
         },
         35, false,
         [](const json&, const json& delta) { EXPECT_FALSE(delta.contains("rfid_card_tombstones")) << delta.dump(); }},
        {"timer_add",
         [] {
             return json{{"cmd", "timer_add"},
                         {"args", {{"start_time_min", 1320}, {"stop_time_min", 360}, {"day_of_week", {5, 6}}}}};
         },
         1, true,
         [this](const json& reply, const json& delta) {
             m_timerId = pick(reply, "/json/data/internal_id").get<uint64_t>();
             const json timer = recordOf(delta, "timers", m_timerId);
             ASSERT_TRUE(timer.is_object()) << delta.dump();
             EXPECT_EQ(pick(timer, "/config/start_time_min"), 1320);
             EXPECT_EQ(pick(timer, "/config/stop_time_min"), 360);
             EXPECT_EQ(pick(timer, "/config/day_of_week"), (json{5, 6}));
         }},
        {"timer_edit",
         [this] {
             return json{{"cmd", "timer_edit"},
                         {"args", {{"internal_id", m_timerId}, {"config", {{"enable", false}}}}}};
         },
         1, true,
         [this](const json&, const json& delta) {
             const json timer = recordOf(delta, "timers", m_timerId);
             ASSERT_TRUE(timer.is_object()) << delta.dump();
             EXPECT_EQ(pick(timer, "/config"), (json{{"enable", false}})) << "only what changed";
         }},
        {"timer_delete",
         [this] {
             return json{{"cmd", "timer_delete"}, {"args", {{"internal_id", m_timerId}}}};
         },
         1, true,
         [this](const json&, const json& delta) {
             EXPECT_TRUE(recordOf(delta, "timer_tombstones", m_timerId).is_object()) << delta.dump();
         }},
        {"timer_delete of an unknown window",
         [this] {
             return json{{"cmd", "timer_delete"}, {"args", {{"internal_id", m_timerId}}}};
         },
         35, false,
         [](const json&, const json& delta) { EXPECT_FALSE(delta.contains("timer_tombstones")) << delta.dump(); }},
        {"charging_point_config_edit",
         [cp] {
             return json{{"cmd", "charging_point_config_edit"},
                         {"args", {{"internal_id", cp}, {"config", {{"name", "Bay 7"}, {"price_per_kwh", 0.4}}}}}};
         },
         1, true,
         // A delta carries the charge points' status only: of new settings it carries the raised
         // version.
         [this](const json&, const json& delta) {
             const json record = recordOf(delta, "evse", m_chargePoint.value());
             EXPECT_TRUE(pick(record, "/config").is_null()) << delta.dump();
         }},
        {"charging_point_config_edit of an unknown charge point",
         [] {
             return json{{"cmd", "charging_point_config_edit"},
                         {"args", {{"internal_id", 99}, {"config", {{"name", "nobody"}}}}}};
         },
         35, false, [](const json&, const json&) {}},
        {"device_config_edit",
         [] {
             return json{{"cmd", "device_config_edit"},
                         {"args", {{"config", {{"charging", {{"charging_power_user_max_w", 12345}}}}}}}};
         },
         1, true,
         [](const json&, const json& delta) {
             EXPECT_EQ(pick(delta, "/config/charging/charging_power_user_max_w"), 12345) << delta.dump();
         }},
        {"led_config_edit",
         [] {
             return json{{"cmd", "led_config_edit"},
                         {"args", {{"config", {{"color_charging", "00ff00"}, {"brightness_max", 40}}}}}};
         },
         // As for charge points, the LED settings travel in the full update; the delta carries the
         // raised version.
         1, true, [](const json&, const json& delta) { EXPECT_FALSE(delta.contains("led")) << delta.dump(); }},
        {"energymeter_config_edit",
         [] {
             return json{{"cmd", "energymeter_config_edit"},
                         {"args", {{"internal_id", 4711}, {"config", {{"enable", false}}}}}};
         },
         1, true,
         [](const json&, const json& delta) {
             const json entry = recordOf(delta, "energymeters", 4711);
             ASSERT_TRUE(entry.is_object()) << delta.dump();
             EXPECT_EQ(pick(entry, "/config/enable"), false);
         }},
        {"energymeter_config_edit that changes nothing",
         [] {
             return json{{"cmd", "energymeter_config_edit"},
                         {"args", {{"internal_id", 4711}, {"config", {{"enable", false}}}}}};
         },
         1, false,
         [](const json&, const json& delta) {
             // The meter's readings may travel; its settings do not.
             EXPECT_TRUE(pick(recordOf(delta, "energymeters", 4711), "/config").is_null()) << delta.dump();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m_askedAtSeconds = m_clock.utcSeconds();
        const json reply = ask(c.request());
        ASSERT_EQ(reply.value("status", -1), c.status) << reply.dump();
        const uint64_t afterCommand = DeviceManager::instance().syncVersion();
        const json update = nextUpdate();
        ASSERT_EQ(scope(update), "delta");
        const json& delta = update["args"];
        const uint64_t version = delta.value("sync_version", 0ULL);
        EXPECT_GE(version, afterCommand) << "the delta carries the station's version";
        if (c.raisesVersion) {
            EXPECT_GT(version, m_lastVersion) << "the change raised the version";
        } else {
            EXPECT_EQ(version, m_lastVersion) << "nothing changed";
        }
        c.check(reply, delta);
        m_lastVersion = version;
    }
}

TEST_F(CommandDeltaTest, HistoryRefetchAndPairingReachTheNextUpdates)
{
    // One finished session: the next delta uploads it, the server's answer marks it as sent.
    ASSERT_EQ(
        ZARNDatabase::instance().writeChargingStart(stl::String("04AABB"), stl::String(""), 100.0F, stl::String("7"),
                                                    cp::common::AuthorizedByE::RFID, 1, ChargingRecordPricing()),
        stl::ErrorE::Ok);
    ASSERT_EQ(ZARNDatabase::instance().updateLastCharging(stl::String("7"), 900.0F, cp::common::StopReasonE::Local),
              stl::ErrorE::Ok);
    const auto uidsOf = [](const json& update) {
        std::vector<std::string> out;
        for (const json& record : pick(update, "/args/charging_history/records")) {
            out.push_back(record.value("rfid_uid", ""));
        }
        return out;
    };
    ASSERT_EQ(uidsOf(nextDelta()), std::vector<std::string>{"04AABB"});
    EXPECT_EQ(uidsOf(nextDelta()), std::vector<std::string>{}) << "acknowledged records stay sent";

    EXPECT_EQ(ask({{"cmd", "history_refetch"}}).value("status", -1), 0);
    EXPECT_EQ(uidsOf(nextDelta()), std::vector<std::string>{"04AABB"}) << "the history goes again";
    EXPECT_EQ(uidsOf(nextDelta()), std::vector<std::string>{});

    // A wrong code leaves the deltas going; the right one makes the next update the full one.
    DeviceManager::instance().pairingStart();
    const std::string shown = DeviceManager::instance().pairingCode().c_str();
    const std::string wrong = shown == "000000" ? "111111" : "000000";
    EXPECT_EQ(ask({{"cmd", "try_pair"}, {"args", {{"pairing_code", wrong}}}}).value("status", -1), 45);
    EXPECT_EQ(scope(nextUpdate()), "delta");
    // The fake clock has moved on; a fresh window gives the code to type.
    DeviceManager::instance().pairingStart();
    const std::string code = DeviceManager::instance().pairingCode().c_str();
    EXPECT_EQ(ask({{"cmd", "try_pair"}, {"args", {{"pairing_code", code}}}}).value("status", -1), 1);
    DeviceManager::instance().pairingStop();
    EXPECT_EQ(scope(nextUpdate()), "full");
    EXPECT_EQ(scope(nextUpdate()), "delta");
}

}  // namespace
}  // namespace zarn
