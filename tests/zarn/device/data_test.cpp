// The server data documents of the device manager on a real station: configuration manager,
// station database, registry, card manager with virtual readers, time windows, a fake clock and
// identity files under the data root. The snapshot is checked against a golden document and its
// version rules; the delta by its changed marks, pending cards and history; the apply by what it
// stores.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "fakes/fake_secure_random.h"
#include "support/log_capture.h"
#include "support/rfid_station_fixture.h"
#include "zarn/config_manager.h"
#include "zarn/current_limiter/current_limit_manager.h"
#include "zarn/zarn_auth_timers_manager.h"
#include "zarn/zarn_database.h"
#include "zarn/zarn_device.h"
#include "zarn/zarn_energymeter_manager.h"
#include "zarn/zarn_identity_files.h"
#include "zarn/zarn_paths.h"

namespace zarn {
namespace {

using nlohmann::json;

class ServerDataTest : public test::RFIDStationTest {
protected:
    void SetUp() override
    {
        paths::setDataRoot(m_dir.file("data"));
        identity::setCpuinfoPath(m_dir.file("cpuinfo"));
        std::filesystem::create_directories(m_dir.file("data/config"));
        std::filesystem::create_directories(m_dir.file("data/cert/client"));
        test::writeFile(m_dir.file("data/config/machine_version"), "3.0.0\n");
        test::writeFile(m_dir.file("cpuinfo"), "Serial\t\t: 10000000cafe0001\n");
        const std::string command =
            "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout '" +
            m_dir.file("data/cert/client/device.key") + "' -out '" + m_dir.file("data/cert/client/device.crt") +
            "' -days 1 -subj '/CN=station-ZS0042' >/dev/null 2>&1";
        ASSERT_EQ(std::system(command.c_str()), 0);
        test::RFIDStationTest::SetUp();
        ASSERT_EQ(device().configLoad(), stl::ErrorE::Ok);
        ASSERT_EQ(device().infoLoad(), stl::ErrorE::Ok);
        ASSERT_EQ(AuthTimerManager::loadTimerList(), stl::ErrorE::Ok);
    }

    void TearDown() override
    {
        test::RFIDStationTest::TearDown();
        paths::resetDataRoot();
        identity::setCpuinfoPath("");
    }

    static DeviceManager& device() { return DeviceManager::instance(); }

    static ServerSyncVersions zero() { return ServerSyncVersions(); }

    json snapshot(const ServerSyncVersions& versions = ServerSyncVersions()) { return device().getDataJSON(versions); }

    // The delta, or null when nothing is to be sent.
    json delta(unsigned long* count = nullptr)
    {
        json out;
        unsigned long n = 999;
        if (!device().getDeltaDataJSON(out, n)) {
            return json(nullptr);
        }
        if (count != nullptr) {
            *count = n;
        }
        return out;
    }

    // A whitelisted card added now; `expireAt` 0 for a card that never expires.
    cp::InternalId addCard(const char* uid, long expireAt)
    {
        rfid::RFIDCardData card;
        card.uid.set(stl::String(uid));
        card.name.set(stl::String(uid));
        card.added_at.set(stl::time::getUTCTimestamp().value());
        card.expires.set(expireAt > 0);
        card.expire_at.set(expireAt);
        cp::InternalId id;
        EXPECT_EQ(manager().cardAdd(card, id), stl::ErrorE::Ok);
        return id;
    }

    cp::InternalId addTimer(const char* name, long start, long stop, std::vector<uint32_t> days, bool enable)
    {
        AuthTimer window;
        window.name.set(stl::String(name));
        window.start_time.set(stl::time::TimeValue(stl::time::Mins(start)));
        window.stop_time.set(stl::time::TimeValue(stl::time::Mins(stop)));
        window.day_of_week.set(days);
        window.enable.set(enable);
        cp::InternalId id;
        EXPECT_EQ(AuthTimerManager::addAuthTimer(window, id), stl::ErrorE::Ok);
        return id;
    }

    AuthTimer timer(const cp::InternalId& id)
    {
        stl::LockGuard<stl::Mutex> guard(AuthTimerManager::m_lock);
        for (const AuthTimer& t : AuthTimerManager::m_authTimerList) {
            if (t.internal_id.get() == id) {
                return t;
            }
        }
        ADD_FAILURE() << "no window " << id.value();
        return AuthTimer();
    }

    void editCard(const char* uid, const char* name)
    {
        rfid::RFIDCardData card;
        ASSERT_EQ(manager().cardGetByUID(stl::String(uid), card), stl::ErrorE::Ok);
        rfid::RFIDCardConfig config;
        config.name.set(stl::String(name));
        config.expire_at.set(card.expire_at.get());
        config.expires.set(card.expires.get());
        config.active.set(card.active.get());
        ASSERT_EQ(manager().cardEdit(stl::String(uid), config), stl::ErrorE::Ok);
    }

    // A session started and closed on charge point `evse`.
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

    void setStrategy(device::ChargingStrategyE strategy)
    {
        ASSERT_EQ(device().deviceUpdate(
                      [strategy](DeviceConfig& config) {
                          config.charging_strategy.set(strategy);
                          return stl::ErrorE::Ok;
                      },
                      true),
                  stl::ErrorE::Ok);
    }

    // Identifiers drawn from a fixed source, so the golden document holds the same ids each run.
    test::FixedSecureRandom m_random{0x5eed1234U};
};

// The station of the golden document.
class GoldenStationTest : public ServerDataTest {
protected:
    void SetUp() override
    {
        ServerDataTest::SetUp();
        addCP(101, cp::common::CurrentFlowE::AC);
        addCP(102, cp::common::CurrentFlowE::DC);
        addCP(103, cp::common::CurrentFlowE::DC);
        withCP(101, [](cp::RegisteredCP& r) {
            r.config.current_flow.set(stl::String("ac"));
            r.config.name.set(stl::String("Left"));
            r.config.link.set(stl::String(""));
            r.status.voltage_l1.set(230.5F);
            r.status.voltage_l2.set(231.0F);
            r.status.voltage_l3.set(229.5F);
            r.status.current_l1.set(16.0F);
            r.status.current_l2.set(15.5F);
            r.status.current_l3.set(16.25F);
            r.status.previous_history_record_internal_id.set(cp::InternalId(7));
            r.status.warnings.push_back(stl::String("overtemperature"));
        });
        withCP(102, [](cp::RegisteredCP& r) {
            r.config.current_flow.set(stl::String("dc"));
            r.config.name.set(stl::String("Fast"));
            r.config.link.set(stl::String("https://example.invalid/fast"));
            r.status.charging_current.set(120.0F);
            r.status.charging_voltage.set(400.0F);
            r.status.battery_soc.set(55.5F);
        });
        // "DC" in capitals is not the dc text: the charge point reports as AC.
        withCP(103, [](cp::RegisteredCP& r) { r.config.current_flow.set(stl::String("DC")); });

        m_morning = addTimer("Morning", 360, 600, {0, 1, 2, 3, 4}, true);
        m_weekend = addTimer("Weekend", 1200, 120, {5, 6}, false);

        m_clock.setUtcSeconds(1767225600);  // 2026-01-01 00:00:00 UTC
        const cp::InternalId used = addCard("04A1B2C3", 0);
        addCard("04D4E5F6", 1798761600000L);  // expires 2027-01-01
        addCard("0499AA00", 0);               // never used
        m_clock.setUtcSeconds(1767229200);
        ASSERT_EQ(rfid::RFIDManager::cardSessionEnded(used, 1500), stl::ErrorE::Ok);

        // A second reader, disabled, so the manager creates no reader and reports no status for it.
        rfid::RFIDManagerConfig config = manager().config();
        rfid::RFIDConfig second = virtualReader();
        second.enable.set(false);
        config.readers_config.push_back(second);
        manager().configure(config);
        ASSERT_EQ(manager().config().readers_config.size(), 2U);

        addEvseTombstone(cp::InternalId(900));
        addTimerTombstone(cp::InternalId(901));
        addRfidCardTombstone(cp::InternalId(902));
        addEnergymeterTombstone(cp::InternalId(903));
        addRfidCardReaderTombstone(cp::InternalId(904));
    }

    cp::InternalId m_morning;
    cp::InternalId m_weekend;
};

TEST_F(GoldenStationTest, SnapshotWithAllVersionsZeroIsTheGoldenDocument)
{
    json doc = snapshot();
    ASSERT_TRUE(doc["status"]["runtime_s"].is_number_integer());
    doc["status"]["runtime_s"] = 0;
    const std::string golden = test::readFile(std::string(ZARN_TEST_DATA_DIR) + "/server_snapshot.json");
    if (std::getenv("ZARN_WRITE_GOLDEN") != nullptr) {
        test::writeFile(std::string(ZARN_TEST_DATA_DIR) + "/server_snapshot.json", doc.dump(2) + "\n");
    }
    EXPECT_EQ(doc.dump(2) + "\n", golden);
}

// The version rules of the snapshot, on the golden station with received versions.
TEST_F(GoldenStationTest, ReceivedVersionsLeaveOutWhatTheServerHoldsAndMarkFullSyncs)
{
    const json base = snapshot();
    const uint64_t counter = base["sync_version"].get<uint64_t>();
    const uint64_t morning = timer(m_morning).sync_version.get();
    const uint64_t weekend = timer(m_weekend).sync_version.get();
    ASSERT_LT(morning, weekend);
    const uint64_t meterTombstone = base["energymeter_tombstones"]["sync_version"].get<uint64_t>();

    const auto received = [](auto set) {
        ServerSyncVersions v;
        v.received = true;
        set(v);
        return v;
    };
    struct Case {
        const char* name;
        ServerSyncVersions versions;
        std::function<void(const json&)> check;
    };
    const Case cases[] = {
        {"not received: every record, the config, no full sync",
         [] {
             ServerSyncVersions v;
             v.timer = 1000000;
             v.config = 1000000;
             return v;
         }(),
         [&](const json& doc) {
             EXPECT_EQ(doc["evse"].size(), 3U);
             EXPECT_EQ(doc["timers"].size(), 2U);
             EXPECT_EQ(doc["rfid_cards"].size(), 3U);
             EXPECT_TRUE(doc.contains("config"));
             for (const char* key : {"evse_full_sync", "timer_full_sync", "rfid_card_full_sync",
                                     "energymeter_full_sync", "rfid_card_reader_full_sync"}) {
                 EXPECT_FALSE(doc.contains(key)) << key;
             }
         }},
        {"evse 0 applies nothing", received([](ServerSyncVersions& v) { v.evse = 0; }),
         [](const json& doc) {
             EXPECT_EQ(doc["evse"].size(), 3U);
             EXPECT_FALSE(doc.contains("evse_full_sync"));
         }},
        {"a server ahead of the counter gets a full sync with every card",
         received([&](ServerSyncVersions& v) { v.rfid_card = counter + 15; }),
         [](const json& doc) {
             EXPECT_EQ(doc["rfid_card_full_sync"], true);
             EXPECT_EQ(doc["rfid_cards"].size(), 3U) << "a full sync carries the whole set";
         }},
        {"a deletion newer than the server's version: full sync, every tombstone",
         received([&](ServerSyncVersions& v) { v.energymeter = meterTombstone - 1; }),
         [](const json& doc) {
             EXPECT_EQ(doc["energymeter_full_sync"], true);
             EXPECT_EQ(doc["energymeter_tombstones"]["list"].size(), 1U);
         }},
        {"the deletion held: no full sync, the tombstone still listed",
         received([&](ServerSyncVersions& v) { v.energymeter = meterTombstone; }),
         [](const json& doc) {
             EXPECT_FALSE(doc.contains("energymeter_full_sync"));
             EXPECT_EQ(doc["energymeter_tombstones"]["list"].size(), 1U);
         }},
        {"config held at the counter", received([&](ServerSyncVersions& v) { v.config = counter; }),
         [](const json& doc) { EXPECT_FALSE(doc.contains("config")); }},
        {"config one below the counter", received([&](ServerSyncVersions& v) { v.config = counter - 1; }),
         [](const json& doc) { EXPECT_TRUE(doc.contains("config")); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const json doc = snapshot(c.versions);
        c.check(doc);
        // Whatever the versions, the header keys stay.
        EXPECT_EQ(doc["update_scope"], "full");
        EXPECT_EQ(doc["led"]["sync_version"], doc["sync_version"]);
        EXPECT_EQ(
            doc["charging_history"],
            json({{"sync_version", counter}, {"config", {{"age_max_sec", 63072000}}}, {"records", json::array()}}));
        EXPECT_EQ(doc["timer_sync_version"], weekend > base["timer_tombstones"]["sync_version"].get<uint64_t>()
                                                 ? weekend
                                                 : base["timer_tombstones"]["sync_version"].get<uint64_t>());
    }
}

TEST_F(ServerDataTest, CounterBelowTheServersCardVersionSendsEveryCard)
{
    // The station's counter at 40 and the server holding cards up to 55 (a restored station).
    whitelist("04000001");
    whitelist("04000002");
    {
        auto section = ConfigManager::instance().lockSection("device");
        (*section)["sync_version"] = uint64_t{40};
    }
    ASSERT_EQ(device().configLoad(), stl::ErrorE::Ok);
    ASSERT_EQ(device().syncVersion(), 40U);
    ServerSyncVersions versions;
    versions.received = true;
    versions.rfid_card = 55;
    const json doc = snapshot(versions);
    EXPECT_EQ(doc["rfid_card_full_sync"], true);
    EXPECT_EQ(doc["rfid_cards"].size(), 2U);
}

TEST_F(ServerDataTest, AWindowOfTheServersVersionIsLeftOutANewerOneWritten)
{
    const cp::InternalId older = addTimer("Older", 60, 120, {0}, true);
    const cp::InternalId newer = addTimer("Newer", 60, 120, {1}, true);
    ServerSyncVersions versions;
    versions.received = true;
    versions.timer = timer(older).sync_version.get();
    ASSERT_LT(versions.timer, timer(newer).sync_version.get());
    const json doc = snapshot(versions);
    ASSERT_EQ(doc["timers"].size(), 1U);
    EXPECT_EQ(doc["timers"][0]["internal_id"], newer.value());
    EXPECT_FALSE(doc.contains("timer_full_sync"));
    EXPECT_EQ(doc["timer_sync_version"], timer(newer).sync_version.get()) << "counted whether written or not";
}

TEST_F(ServerDataTest, LedObjectReportsTheNightModeTheStripsUse)
{
    {
        auto led = ConfigManager::instance().lockSection("led");
        (*led)["night_mode_enabled"] = true;
        (*led)["night_mode_brightness"] = -20;
        (*led)["night_mode_start_hour"] = 25;
        (*led)["night_mode_end_minute"] = 30;
        (*led)["night_mode_auto_sunset"] = 1;  // not a boolean
    }
    const json doc = snapshot();
    const json& config = doc["led"]["config"];
    EXPECT_EQ(config["night_mode_enabled"], true);
    EXPECT_EQ(config["night_mode_brightness"], 0U) << "a negative brightness counts as 0";
    EXPECT_EQ(config["night_mode_start_min"], 1500U) << "no range check";
    EXPECT_EQ(config["night_mode_end_min"], 390U);
    EXPECT_EQ(config["night_mode_auto_sunset"], false);
    EXPECT_EQ(doc["led"]["sync_version"], doc["sync_version"]);
}

TEST_F(ServerDataTest, NoChargePointsGiveAnEmptyListAndTheTombstoneVersion)
{
    json doc = snapshot();
    EXPECT_EQ(doc["evse"], json::array());
    EXPECT_EQ(doc["evse_sync_version"], 0U);
    EXPECT_EQ(doc["info"]["charging_power_max_w"], 0U);
    addEvseTombstone(cp::InternalId(5));
    doc = snapshot();
    EXPECT_EQ(doc["evse_sync_version"], doc["evse_tombstones"]["sync_version"]);
}

TEST_F(GoldenStationTest, VersionsTakenBackGiveNothingUntilSomethingChanges)
{
    const json first = snapshot();
    ServerSyncVersions held;
    held.received = true;
    held.config = first["sync_version"].get<uint64_t>();
    held.evse = first["evse_sync_version"].get<uint64_t>();
    held.timer = first["timer_sync_version"].get<uint64_t>();
    held.rfid_card = first["rfid_card_sync_version"].get<uint64_t>();
    held.energymeter = first["energymeter_sync_version"].get<uint64_t>();
    held.rfid_card_reader = first["rfid_card_reader_sync_version"].get<uint64_t>();

    json doc = snapshot(held);
    for (const char* list : {"evse", "timers", "rfid_cards", "energymeters", "rfid_card_readers"}) {
        EXPECT_EQ(doc[list], json::array()) << list;
    }
    EXPECT_FALSE(doc.contains("config"));
    for (const char* key : {"evse_full_sync", "timer_full_sync", "rfid_card_full_sync", "energymeter_full_sync",
                            "rfid_card_reader_full_sync"}) {
        EXPECT_FALSE(doc.contains(key)) << key;
    }

    // One card edit: that card alone, and the configuration again (the counter moved on).
    editCard("04D4E5F6", "Renamed");
    doc = snapshot(held);
    ASSERT_EQ(doc["rfid_cards"].size(), 1U);
    EXPECT_EQ(doc["rfid_cards"][0]["info"]["uid"], "04D4E5F6");
    EXPECT_EQ(doc["rfid_cards"][0]["config"]["custom_name"], "Renamed");
    EXPECT_TRUE(doc.contains("config"));
    EXPECT_EQ(doc["timers"], json::array());

    // A deletion: its tombstone, a full sync and the whole remaining set.
    ASSERT_EQ(manager().cardDelete(stl::String("04A1B2C3")), stl::ErrorE::Ok);
    doc = snapshot(held);
    EXPECT_EQ(doc["rfid_card_full_sync"], true);
    EXPECT_EQ(doc["rfid_cards"].size(), 2U);
    EXPECT_EQ(doc["rfid_card_tombstones"]["list"].size(), 2U);
}

// ----- the delta -----------------------------------------------------------------------

std::set<std::string> keysOf(const json& object)
{
    std::set<std::string> keys;
    for (auto it = object.begin(); it != object.end(); ++it) {
        keys.insert(it.key());
    }
    return keys;
}

TEST_F(GoldenStationTest, SecondDeltaCarriesOnlyWhatIsAlwaysCarried)
{
    m_clock.advanceMs(5000);
    const json first = delta();
    ASSERT_TRUE(first.is_object());
    EXPECT_EQ(first["update_scope"], "delta");
    EXPECT_TRUE(first.contains("info"));
    EXPECT_TRUE(first.contains("config"));
    EXPECT_EQ(first["timers"].size(), 2U);

    const json second = delta();
    ASSERT_TRUE(second.is_object());
    EXPECT_EQ(keysOf(second), (std::set<std::string>{"update_scope", "sync_version", "status", "evse", "rfid_cards",
                                                     "evse_tombstones", "timer_tombstones", "rfid_card_tombstones",
                                                     "energymeter_tombstones", "rfid_card_reader_tombstones"}));
    EXPECT_EQ(keysOf(second["status"]), std::set<std::string>{"runtime_s"});
    EXPECT_EQ(second["status"]["runtime_s"], 5);
    ASSERT_EQ(second["evse"].size(), 3U);
    EXPECT_EQ(keysOf(second["evse"][0]), (std::set<std::string>{"internal_id", "current_flow", "status"}));
    EXPECT_EQ(second["rfid_cards"].size(), 3U) << "cards stay pending until acknowledged";
    for (const char* absent : {"rfid_card_readers", "led", "evse_full_sync", "evse_sync_version"}) {
        EXPECT_FALSE(first.contains(absent)) << absent;
    }
}

TEST_F(GoldenStationTest, DeltaCarriesEachChangeOnceByItsMarks)
{
    m_clock.advanceMs(2000);
    delta();

    // A strategy change alone: "charging" whole, no electrical parameters.
    setStrategy(device::ChargingStrategyE::Eco);
    json doc = delta();
    ASSERT_TRUE(doc.contains("config"));
    EXPECT_EQ(keysOf(doc["config"]), std::set<std::string>{"charging"});
    EXPECT_EQ(doc["config"]["charging"],
              json({{"strategy", "eco"},
                    {"charging_power_user_max_w", device().deviceGet().config.charging_power_user_max_w.get()},
                    {"auto_authorize", false},
                    {"deactivate", false},
                    {"reactivate_at_utc", nullptr}}));

    // A deactivation appears in the next delta only.
    ASSERT_EQ(device().deviceUpdate(
                  [](DeviceConfig& config) {
                      config.deactivate.set(true);
                      return stl::ErrorE::Ok;
                  },
                  true),
              stl::ErrorE::Ok);
    doc = delta();
    EXPECT_EQ(doc["config"]["charging"]["deactivate"], true);
    EXPECT_EQ(doc["status"]["status"], "maintenance");
    doc = delta();
    EXPECT_FALSE(doc.contains("config"));
    EXPECT_FALSE(doc["status"].contains("status"));

    // An enable-only window change: the id and the enable flag.
    AuthTimer window = timer(m_weekend);
    window.enable.set(true);
    ASSERT_EQ(AuthTimerManager::editAuthTimer(window), stl::ErrorE::Ok);
    doc = delta();
    ASSERT_EQ(doc["timers"].size(), 1U);
    EXPECT_EQ(doc["timers"][0], json({{"internal_id", m_weekend.value()}, {"config", {{"enable", true}}}}));
    EXPECT_FALSE(delta().contains("timers"));

    // The breaker rating alone: the electrical parameters whole.
    ASSERT_EQ(device().deviceUpdate(
                  [](DeviceConfig& config) {
                      config.main_circuit_breaker_current_max.set(63U);
                      return stl::ErrorE::Ok;
                  },
                  true),
              stl::ErrorE::Ok);
    doc = delta();
    EXPECT_EQ(keysOf(doc["config"]), std::set<std::string>{"electrical_parameters"});
    EXPECT_EQ(keysOf(doc["config"]["electrical_parameters"]),
              (std::set<std::string>{"main_circuit_breaker_current_max_a", "charger_circuit_breaker_current_max_a",
                                     "input_phase_count"}));
    EXPECT_EQ(doc["config"]["electrical_parameters"]["main_circuit_breaker_current_max_a"], 63U);
}

TEST_F(GoldenStationTest, CardEnergyIsAnIntegerInTheDeltaAndAFloatInTheSnapshot)
{
    const json doc = delta();
    ASSERT_TRUE(doc.contains("rfid_cards"));
    rfid::RFIDCardData card;
    ASSERT_EQ(manager().cardGetByUID(stl::String("04A1B2C3"), card), stl::ErrorE::Ok);
    ASSERT_EQ(rfid::RFIDManager::cardSessionEnded(card.internal_id.get(), 1234), stl::ErrorE::Ok);
    const uint64_t total = card.overall_energy.get() + 1234;
    const auto recordOf = [&card](const json& doc) {
        for (const json& record : doc["rfid_cards"]) {
            if (record["internal_id"] == card.internal_id.get().value()) {
                return record;
            }
        }
        return json();
    };
    const json inDelta = recordOf(delta());
    ASSERT_TRUE(inDelta.is_object());
    EXPECT_TRUE(inDelta["status"]["total_energy_wh"].is_number_integer());
    EXPECT_EQ(inDelta["status"]["total_energy_wh"], total);
    const json inSnapshot = recordOf(snapshot());
    ASSERT_TRUE(inSnapshot.is_object());
    EXPECT_TRUE(inSnapshot["status"]["total_energy_wh"].is_number_float());
    EXPECT_EQ(inSnapshot["status"]["total_energy_wh"], static_cast<double>(total));
    // A card without an expiry time reports neither key; one with a time reports both.
    for (const json& record : doc["rfid_cards"]) {
        const bool expiring = record["info"]["uid"] == "04D4E5F6";
        EXPECT_EQ(record.contains("config") && record["config"].contains("expire_at_utc"), expiring);
        if (expiring) {
            EXPECT_EQ(record["config"]["expires"], true);
            EXPECT_EQ(record["config"]["expire_at_utc"], 1798761600);
        }
    }
}

TEST_F(ServerDataTest, HistoryGoesTwentyAtATimeAndTombstonesUntilPurged)
{
    for (int i = 0; i < 25; ++i) {
        m_clock.advanceMs(1000);
        historyRecord("101", 100.0F + static_cast<float>(i));
    }
    addTimerTombstone(cp::InternalId(77));
    unsigned long count = 0;
    json doc = delta(&count);
    EXPECT_EQ(count, 20U);
    EXPECT_EQ(doc["charging_history"]["records"].size(), 20U);
    EXPECT_EQ(doc["charging_history"]["sync_version"], doc["sync_version"]);
    EXPECT_EQ(doc["charging_history"]["config"], json({{"age_max_sec", 63072000}}));
    EXPECT_TRUE(doc.contains("timer_tombstones"));

    ASSERT_EQ(ZARNDatabase::instance().markOldestChargingRecordsAsSent(count), stl::ErrorE::Ok);
    doc = delta(&count);
    EXPECT_EQ(count, 5U);
    EXPECT_TRUE(doc.contains("timer_tombstones")) << "until the server acknowledged it";
    device().purgeTombstonesUpTo(device().tombstoneHighWaterMark());
    ASSERT_EQ(ZARNDatabase::instance().markOldestChargingRecordsAsSent(count), stl::ErrorE::Ok);
    unsigned long untouched = 999;
    doc = delta(&untouched);
    EXPECT_FALSE(doc.is_object() && doc.contains("timer_tombstones"));
    EXPECT_FALSE(doc.is_object() && doc.contains("charging_history"));
    EXPECT_EQ(untouched, 999U) << "no history: the count is left alone";
}

TEST_F(ServerDataTest, NothingChangedInTheFirstSecondSendsNothing)
{
    delta();
    json out = {{"kept", true}};
    unsigned long count = 7;
    EXPECT_FALSE(device().getDeltaDataJSON(out, count));
    EXPECT_EQ(out, json({{"kept", true}}));
    EXPECT_EQ(count, 7U);
}

TEST_F(ServerDataTest, PendingCardsLeaveThirtyTwoAtATimeOnAcknowledgement)
{
    for (int i = 0; i < 40; ++i) {
        whitelist(("04C0" + std::to_string(1000 + i)).c_str());
    }
    const auto uids = [](const json& doc) {
        std::vector<std::string> out;
        if (!doc.is_object() || !doc.contains("rfid_cards")) {
            return out;
        }
        for (const json& record : doc["rfid_cards"]) {
            out.push_back(record["info"]["uid"].get<std::string>());
        }
        return out;
    };
    const std::vector<std::string> first = uids(delta());
    ASSERT_EQ(first.size(), 32U);
    EXPECT_EQ(uids(delta()), first) << "without an acknowledgement the same cards go again";

    // A card edited between the build and the acknowledgement stays pending.
    editCard(first[3].c_str(), "edited in flight");
    ASSERT_EQ(ZARNDatabase::instance().markLastRFIDCardBatchAsSent(), stl::ErrorE::Ok);
    const std::vector<std::string> second = uids(delta());
    ASSERT_EQ(second.size(), 9U);
    EXPECT_EQ(second[0], first[3]);
    ASSERT_EQ(ZARNDatabase::instance().markLastRFIDCardBatchAsSent(), stl::ErrorE::Ok);
    EXPECT_EQ(uids(delta()), std::vector<std::string>{});
}

TEST_F(ServerDataTest, MeterRecordsInTheSnapshotAndOnceInTheDelta)
{
    namespace em = stl::driver::energymeter;
    EnergymeterSet meter;
    meter.manufacturer.set(em::ManufacturerE::Noark);
    meter.model.set(em::ModelE::EX9EMS);
    meter.communication.set(em::ConnectionTypeE::PulseEvse);
    meter.internal_id.set(cp::InternalId(4242));
    meter.pulses_per_kwh.set(1000U);
    meter.modbus_id.set(stl::String("7"));
    meter.enable.set(true);
    ASSERT_EQ(EnergymeterManager::instance().set({meter}), stl::ErrorE::Ok);
    const std::vector<EnergymeterGet> held = EnergymeterManager::instance().get();
    ASSERT_EQ(held.size(), 1U);

    const json doc = snapshot();
    ASSERT_EQ(doc["energymeters"].size(), 1U);
    const json& record = doc["energymeters"][0];
    EXPECT_EQ(record["internal_id"], 4242U);
    EXPECT_EQ(record["info"], json({{"input_phase_count", "3-phase"}}));
    EXPECT_EQ(record["config"]["pulses_per_kwh"], 1000U);
    EXPECT_EQ(record["config"]["communication"], em::emConnectionTypeToString(em::ConnectionTypeE::PulseEvse).c_str());
    EXPECT_EQ(record["config"]["modbus_id"], "7");
    EXPECT_EQ(record["config"]["enable"], true);
    EXPECT_EQ(keysOf(record["status"]["last_measurement"]),
              (std::set<std::string>{"total_energy_wh", "voltage_v", "current_a", "line_frequency_hz", "power_factor",
                                     "active_power_w"}));
    EXPECT_EQ(record["status"]["connection_status"],
              EnergymeterManager::instance().get()[0].online() ? "online" : "offline");
    EXPECT_EQ(record["status"]["warning_list"], json::array());
    EXPECT_EQ(doc["energymeter_sync_version"], held[0].config.sync_version.get());

    // The delta carries the meter under its raised marks once, without the snapshot-only keys.
    m_clock.advanceMs(2000);
    const json first = delta();
    ASSERT_EQ(first["energymeters"].size(), 1U);
    EXPECT_EQ(first["energymeters"][0]["internal_id"], 4242U);
    EXPECT_FALSE(first["energymeters"][0].contains("info"));
    EXPECT_FALSE(first["energymeters"][0]["config"].contains("modbus_id"));
    EXPECT_FALSE(delta().contains("energymeters"));
}

// ----- applying the server's configuration ---------------------------------------------

TEST_F(ServerDataTest, ApplyMergesStoresWithANewVersionAndSetsTheLogLevel)
{
    const int savedLevel = logging::log;
    struct Case {
        const char* name;
        const char* arg;
        stl::ErrorE result;
        bool stored;   // a new sync version was drawn
        int logLevel;  // -1: unchanged
    };
    const Case cases[] = {
        {"log level alone still stores", R"({"config":{"log":{"log_level_max":1}}})", stl::ErrorE::Ok, true, 1},
        {"an empty config stores", R"({"config":{}})", stl::ErrorE::Ok, true, -1},
        {"a level above 9 is kept as given", R"({"config":{"log":{"log_level_max":12}}})", stl::ErrorE::Ok, true, 12},
        {"without config nothing happens", R"({"other":{}})", stl::ErrorE::Ok, false, -1},
        {"a text log level changes nothing", R"({"config":{"custom_name":"X","log":{"log_level_max":"debug"}}})",
         stl::ErrorE::ParserError, false, -1},
        {"a config that is no object", R"({"config":[1]})", stl::ErrorE::InvalidArgument, false, -1},
        {"a fraction past 2^32 changes nothing", R"({"config":{"custom_name":"X","log":{"log_level_max":1e20}}})",
         stl::ErrorE::ParserError, false, -1},
        {"a negative fraction changes nothing", R"({"config":{"custom_name":"X","log":{"log_level_max":-0.5}}})",
         stl::ErrorE::ParserError, false, -1},
        {"a fraction in range is cut to its whole part", R"({"config":{"log":{"log_level_max":3.7}}})", stl::ErrorE::Ok,
         true, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        logging::log = 2;
        const uint64_t before = device().syncVersion();
        const std::string nameBefore = device().deviceGet().config.custom_name.get().c_str();
        test::LogCapture log;
        EXPECT_EQ(device().applyDataJSON(json::parse(c.arg)), c.result);
        EXPECT_EQ(device().syncVersion(), c.stored ? before + 1 : before);
        EXPECT_EQ(logging::log, c.logLevel < 0 ? 2 : c.logLevel);
        if (c.logLevel >= 0) {
            EXPECT_TRUE(log.contains("warning", "Log level max set to: " + std::to_string(c.logLevel)));
            const json saved = json::parse(test::readFile(m_dir.file("config.json")));
            EXPECT_EQ(saved["device"]["log_level_max"], c.logLevel) << "the level reaches the file";
        }
        if (c.result != stl::ErrorE::Ok) {
            EXPECT_EQ(std::string(device().deviceGet().config.custom_name.get().c_str()), nameBefore);
        }
    }
    logging::log = savedLevel;
    logging::setLevel(static_cast<logging::LvlE>(savedLevel));
}

TEST_F(GoldenStationTest, SnapshotConfigAppliedBackChangesNothingButTheVersion)
{
    ASSERT_EQ(device().deviceUpdate(
                  [](DeviceConfig& config) {
                      config.custom_name.set(stl::String("Depot 4"));
                      config.timezone_gmt.set(-5);
                      config.location_latitude.set(48.25);
                      config.charging_strategy.set(device::ChargingStrategyE::Eco);
                      config.input_phase_count.set(1U);
                      config.nominal_voltage.set(240.0F);
                      config.cso_vat_id.set(stl::String("AT123"));
                      return stl::ErrorE::Ok;
                  },
                  false),
              stl::ErrorE::Ok);
    const json before = device().deviceGet().config.serialize();
    const uint64_t version = device().syncVersion();
    ASSERT_EQ(device().applyDataJSON({{"config", snapshot()["config"]}}), stl::ErrorE::Ok);
    EXPECT_EQ(device().deviceGet().config.serialize(), before);
    EXPECT_EQ(device().syncVersion(), version + 1);
}

TEST_F(ServerDataTest, BreakerRatingsUnderTheirReportedNamesReachTheCurrentLimiter)
{
    ASSERT_EQ(device().applyDataJSON(json::parse(
                  R"({"config":{"electrical_parameters":{"main_circuit_breaker_current_max_a":50,
                      "charger_circuit_breaker_current_max_a":20}}})")),
              stl::ErrorE::Ok);
    EXPECT_EQ(device().deviceGet().config.main_circuit_breaker_current_max.get(), 50U);
    EXPECT_FLOAT_EQ(CurrentLimitManager::instance().getMainCBIMax(), 50.0F);
    EXPECT_FLOAT_EQ(CurrentLimitManager::instance().getChrgCBIMax(), 20.0F);

    // The reader's own name wins over the reported one.
    ASSERT_EQ(device().applyDataJSON(json::parse(
                  R"({"config":{"electrical_parameters":{"main_circuit_breaker_current_max_a":10,
                      "main_circuit_breaker_current_max":40}}})")),
              stl::ErrorE::Ok);
    EXPECT_EQ(device().deviceGet().config.main_circuit_breaker_current_max.get(), 40U);
}

TEST_F(ServerDataTest, ReactivationTimeOnlyForATemporaryDeactivation)
{
    struct Case {
        bool deactivate;
        bool temporarily;
        int64_t at;
        json expected;
    };
    const Case cases[] = {
        {true, true, 1767300000, 1767300000},
        {true, false, 1767300000, nullptr},  // deactivated for good: no reactivation
        {false, true, 1767300000, nullptr},
        {true, true, 0, nullptr},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(device().deviceUpdate(
                      [&c](DeviceConfig& config) {
                          config.deactivate.set(c.deactivate);
                          config.deactivated_temporarily.set(c.temporarily);
                          config.reactivation_timestamp.set(c.at);
                          return stl::ErrorE::Ok;
                      },
                      false),
                  stl::ErrorE::Ok);
        EXPECT_EQ(snapshot()["config"]["charging"]["reactivate_at_utc"], c.expected)
            << c.deactivate << c.temporarily << " " << c.at;
        EXPECT_EQ(delta()["config"]["charging"]["reactivate_at_utc"], c.expected);
    }
}

TEST_F(ServerDataTest, AnAppliedDeactivationEntersMaintenanceAndReachesTheNextDelta)
{
    delta();
    ASSERT_EQ(device().applyDataJSON(json::parse(R"({"config":{"charging":{"deactivate":true}}})")), stl::ErrorE::Ok);
    EXPECT_TRUE(device().inMaintenance());
    const json doc = delta();
    EXPECT_EQ(doc["config"]["charging"]["deactivate"], true);
    EXPECT_EQ(doc["status"]["status"], "maintenance");
}

TEST_F(ServerDataTest, AFailedSaveIsReturned)
{
    std::filesystem::create_directory(m_dir.file("config.json") + ".tmp");
    EXPECT_NE(device().applyDataJSON(json::parse(R"({"config":{"custom_name":"Y"}})")), stl::ErrorE::Ok);
    std::filesystem::remove(m_dir.file("config.json") + ".tmp");
}

TEST_F(ServerDataTest, ATimerArrayEditsAndDeletesWindowsWithTheEndpointsChecks)
{
    const cp::InternalId a = addTimer("A", 60, 120, {0}, true);
    const cp::InternalId b = addTimer("B", 60, 120, {1}, true);
    const std::string aText = std::to_string(a.value());
    const json arg = {
        {"timer",
         json::array({
             {{"internal_id", aText}, {"config", {{"start_time_min", 300}, {"day_of_week", {2, 3}}, {"name", "A2"}}}},
             {{"internal_id", b.value()}, {"config", {{"stop_time_min", 1440}}}},
             {{"internal_id", b.value()}, {"config", {{"day_of_week", {7}}}}},
             {{"internal_id", b.value()}, {"config", {{"enable", "yes"}}}},
             {{"internal_id", 424242}, {"config", {{"enable", false}}}},
             {{"config", {{"enable", false}}}},
             {{"internal_id", b.value()}, {"action", 1}},
         })},
    };
    test::LogCapture log;
    EXPECT_EQ(device().applyDataJSON(arg), stl::ErrorE::Ok);
    EXPECT_EQ(stl::time::Mins(timer(a).start_time.get()).value(), 300);
    EXPECT_EQ(timer(a).day_of_week.get(), (std::vector<uint32_t>{2, 3}));
    EXPECT_STREQ(timer(a).name.get().c_str(), "A2");
    EXPECT_TRUE(log.contains("info", "Auth timer edited " + aText));
    const AuthTimer untouched = timer(b);
    EXPECT_EQ(stl::time::Mins(untouched.stop_time.get()).value(), 120) << "1440 is not a minute of the day";
    EXPECT_EQ(untouched.day_of_week.get(), std::vector<uint32_t>{1}) << "7 is not a week day";
    EXPECT_TRUE(untouched.enable.get());
    EXPECT_EQ(log.count("warning", "not edited"), 3U);
    EXPECT_TRUE(log.contains("warning", "Auth timer not found 424242"));
    EXPECT_TRUE(log.contains("warning", "Internal ID not found in timer object"));
    EXPECT_TRUE(log.contains("warning", "missing config object"));

    EXPECT_EQ(device().applyDataJSON({{"timer", json::array({{{"internal_id", b.value()}, {"action", 2}}})}}),
              stl::ErrorE::Ok);
    stl::LockGuard<stl::Mutex> guard(AuthTimerManager::m_lock);
    ASSERT_EQ(AuthTimerManager::m_authTimerList.size(), 1U);
    EXPECT_EQ(AuthTimerManager::m_authTimerList[0].internal_id.get(), a);
}

}  // namespace
}  // namespace zarn
