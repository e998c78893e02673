// The RFID manager's configuration section and readers: defaults, which entries become which
// readers, identities and sync versions of the entries, and the reader operations.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "emulators/common/device_runner.h"
#include "emulators/common/netronix_device.h"
#include "emulators/common/twn4_device.h"
#include "fakes/fake_clock.h"
#include "fakes/fake_direction_line.h"
#include "support/log_capture.h"
#include "support/reader_recorder.h"
#include "support/test_support.h"
#include "zarn/config_manager.h"
#include "zarn/rfid/rfid_manager.h"
#include "zarn/zarn_database.h"
#include "zarn/zarn_rs485_service.h"

namespace zarn::rfid {
namespace {

using stl::driver::rfid::ConnectionTypeE;
using stl::driver::rfid::ManufacturerE;
using stl::driver::rfid::ModelE;
using stl::driver::rfid::RFIDConnectionStateE;
using test::eventually;
using test::LogCapture;

RFIDConfig entry(ManufacturerE manufacturer, ModelE model, ConnectionTypeE communication, uint32_t id)
{
    RFIDConfig config;
    config.manufacturer.set(manufacturer);
    config.model.set(model);
    config.communication.set(communication);
    config.internal_id.set(cp::InternalId(id));
    return config;
}

RFIDConfig virtualEntry(uint32_t id = 0)
{
    return entry(ManufacturerE::Virtual, ModelE::Virtual, ConnectionTypeE::Virtual, id);
}

class RFIDManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(ConfigManager::instance().init("./config.json"), stl::ErrorE::Ok);
        ASSERT_EQ(ZARNDatabase::instance().open(), stl::ErrorE::Ok);
    }
    void TearDown() override
    {
        RFIDManagerConfig config = manager().config();
        config.readers_config.clear();
        manager().configure(config);
        manager().stop();
        RS485Service::instance().stop();
    }

    static RFIDManager& manager() { return RFIDManager::instance(); }

    // Writes the section the manager will load at start.
    static void setSection(const RFIDManagerConfig& config)
    {
        ConfigManager::instance().setSection("rfid", config.serialize());
    }

    std::vector<RFIDStatus> readers() { return manager().status().rfid_status_list; }

    test::TempDir m_dir;
    test::ScopedCwd m_cwd{m_dir.path()};
    test::FakeDirectionLine m_line;
};

TEST_F(RFIDManagerTest, MissingSectionIsWrittenBackWithTheDefaults)
{
    ConfigManager::instance().setSection("rfid", nlohmann::json::object());
    LogCapture log;
    ASSERT_TRUE(manager().start());
    EXPECT_TRUE(log.contains("info", "RFID config section empty, saving defaults"));
    EXPECT_TRUE(log.contains("info", "RFIDManager initialized with 0 cards and 0 readers"));
    const nlohmann::json saved = ConfigManager::instance().getSection("rfid");
    EXPECT_EQ(saved["rfid_authorization_enabled"], true);
    EXPECT_EQ(saved["readers_config"], nlohmann::json::array());
    EXPECT_EQ(saved["desfire_enabled"], false);
    EXPECT_EQ(saved["desfire_app_id"], "F53901");
    EXPECT_EQ(saved["desfire_key_number"], 0);
    // And it is in the file.
    EXPECT_NE(test::readFile(m_dir.file("config.json")).find("\"desfire_app_id\""), std::string::npos);
    EXPECT_TRUE(readers().empty());

    LogCapture again;
    EXPECT_FALSE(manager().start());
    EXPECT_TRUE(again.contains("warning", "RFIDManager is already running"));
}

TEST_F(RFIDManagerTest, OnlySupportedEnabledEntriesBecomeReaders)
{
    RFIDManagerConfig config;
    RFIDConfig disabled = virtualEntry(11);
    disabled.enable.set(false);
    config.readers_config = {
        disabled,
        virtualEntry(12),
        entry(ManufacturerE::Netronix, ModelE::D4R, ConnectionTypeE::Serial, 13),
        entry(ManufacturerE::Netronix, ModelE::D4R, ConnectionTypeE::RS485, 14),
        entry(ManufacturerE::Elatec, ModelE::D4R, ConnectionTypeE::Serial, 15),
        entry(static_cast<ManufacturerE>(9), ModelE::D4R, ConnectionTypeE::Serial, 16),
    };
    setSection(config);
    LogCapture log;
    ASSERT_TRUE(manager().start());
    const std::vector<RFIDStatus> created = readers();
    ASSERT_EQ(created.size(), 1U);
    EXPECT_EQ(created[0].internal_id, cp::InternalId(12));
    EXPECT_EQ(created[0].connection_state, RFIDConnectionStateE::Online);
    EXPECT_EQ(manager().status().serialize(),
              (nlohmann::json{{"rfid_authorization_enabled", true},
                              {"rfid_status_list", {{{"internal_id", 12}, {"connection_state", 2}}}}}));

    EXPECT_TRUE(log.contains("info", "RFID reader 11 disabled, skipping"));
    EXPECT_TRUE(log.contains("error", "Unsupported Netronix connection type: 1"));
    EXPECT_TRUE(log.contains("error", "RS485 service not available for Netronix RFID reader"));
    EXPECT_TRUE(log.contains("error", "Unsupported Elatec RFID model: 1"));
    EXPECT_TRUE(log.contains("error", "Unsupported RFID manufacturer: 9"));
    for (const char* id : {"13", "14", "15", "16"}) {
        EXPECT_TRUE(log.contains("error", std::string("Failed to create RFID reader for config ") + id)) << id;
    }
    // Left out, but still configured.
    EXPECT_EQ(manager().config().readers_config.size(), 6U);
}

TEST_F(RFIDManagerTest, NetronixReaderIsPlacedOnChannelOneWhateverItsEntrySays)
{
    zarn::emu::PtyMaster pty;
    ASSERT_TRUE(pty.valid());
    zarn::emu::DeviceRunner<zarn::emu::NetronixDevice> device(pty);
    device.with([](zarn::emu::NetronixDevice& d) { d.setAddress(7); });
    device.start();
    ConfigManager::instance().setSection(
        "rs485", {{"channels", {{{"channel_id", 1}, {"serial_port", pty.slavePath()}, {"baud_rate", 9600}}}}});
    ASSERT_TRUE(RS485Service::instance().start());
    ASSERT_TRUE(RS485Service::instance().available());

    RFIDManagerConfig config;
    RFIDConfig netronix = entry(ManufacturerE::Netronix, ModelE::NANO_US, ConnectionTypeE::RS485, 21);
    netronix.rs485_id.set(0x107U);  // its low 8 bits are the address
    netronix.rs485_channel_id.set(2U);
    config.readers_config = {netronix};
    setSection(config);
    ASSERT_TRUE(manager().start());
    ASSERT_EQ(readers().size(), 1U);
    ASSERT_TRUE(
        eventually([&] { return device.with([](zarn::emu::NetronixDevice& d) { return d.readCardRequests(); }) > 0; }));
    ASSERT_TRUE(eventually([&] { return readers()[0].connection_state == RFIDConnectionStateE::Online; }));
    EXPECT_EQ(manager().config().readers_config[0].rs485_channel_id.get(), 2U);  // kept as given
}

TEST_F(RFIDManagerTest, ElatecReaderTakesItsCappedVolumeWhateverItsCommunication)
{
    zarn::emu::PtyMaster pty;
    ASSERT_TRUE(pty.valid());
    zarn::emu::DeviceRunner<zarn::emu::TWN4Device> device(pty);
    device.start();
    RFIDManagerConfig config;
    RFIDConfig elatec = entry(ManufacturerE::Elatec, ModelE::TWN4, ConnectionTypeE::Unknown, 31);
    elatec.serial.set(stl::String(pty.slavePath().c_str()));
    elatec.speaker_volume.set(150U);
    config.readers_config = {elatec};
    setSection(config);
    ASSERT_TRUE(manager().start());
    ASSERT_EQ(readers().size(), 1U);
    EXPECT_EQ(readers()[0].connection_state, RFIDConnectionStateE::Online);
    EXPECT_EQ(device.with([](zarn::emu::TWN4Device& d) { return d.beeperVolume(); }), 100U);

    // The APDU exchange reaches the card through this reader.
    std::vector<uint8_t> answer;
    EXPECT_TRUE(manager().exchangeAPDU({0x90, 0x60, 0x00, 0x00, 0x00}, answer));
    EXPECT_EQ(answer, (std::vector<uint8_t>{0x90, 0x00}));
}

TEST_F(RFIDManagerTest, ConfigureGivesIdentitiesKeepsSyncVersionsOfUnchangedEntriesAndTombstonesRemovedOnes)
{
    ASSERT_TRUE(manager().start());
    RFIDManagerConfig config = manager().config();
    RFIDConfig first = virtualEntry();
    first.serial.set(stl::String("/dev/ttyACM0"));
    config.readers_config = {first, virtualEntry()};
    manager().configure(config);

    RFIDManagerConfig stored = manager().config();
    ASSERT_EQ(stored.readers_config.size(), 2U);
    const cp::InternalId a = stored.readers_config[0].internal_id.get();
    const cp::InternalId b = stored.readers_config[1].internal_id.get();
    EXPECT_TRUE(a.isSet());
    EXPECT_TRUE(b.isSet());
    EXPECT_NE(a, b);
    const uint64_t versionA = stored.readers_config[0].sync_version.get();
    const uint64_t versionB = stored.readers_config[1].sync_version.get();
    EXPECT_GT(versionA, 0U);
    EXPECT_EQ(readers().size(), 2U);

    // Unchanged entries keep their versions; a changed serial path gives a new one.
    manager().configure(stored);
    EXPECT_EQ(manager().config().readers_config[0].sync_version.get(), versionA);
    EXPECT_EQ(manager().config().readers_config[1].sync_version.get(), versionB);
    stored.readers_config[0].serial.set(stl::String("/dev/ttyACM1"));
    manager().configure(stored);
    EXPECT_GT(manager().config().readers_config[0].sync_version.get(), versionB);
    EXPECT_EQ(manager().config().readers_config[1].sync_version.get(), versionB);

    // Left out: a reader tombstone, and its reader is gone.
    stored = manager().config();
    stored.readers_config.erase(stored.readers_config.begin());
    manager().configure(stored);
    std::vector<PersistedTombstone> tombstones;
    ASSERT_EQ(ZARNDatabase::instance().getAllTombstones(tombstones), stl::ErrorE::Ok);
    ASSERT_EQ(tombstones.size(), 1U);
    EXPECT_EQ(tombstones[0].entity_type, "rfid_card_reader");
    EXPECT_EQ(tombstones[0].internal_id, a);
    ASSERT_EQ(readers().size(), 1U);
    EXPECT_EQ(readers()[0].internal_id, b);
    // The file holds what the manager holds.
    EXPECT_EQ(ConfigManager::instance().getSection("rfid"), manager().config().serialize());
}

TEST_F(RFIDManagerTest, BrokenSectionKeepsWhatWasReadBeforeTheBrokenEntry)
{
    ConfigManager::instance().setSection(
        "rfid", {{"rfid_authorization_enabled", false},
                 {"readers_config", {virtualEntry(41).serialize(), 5, virtualEntry(42).serialize()}},
                 {"desfire_enabled", true}});
    LogCapture log;
    ASSERT_TRUE(manager().start());
    EXPECT_TRUE(log.contains("error", "Invalid RFID reader config data"));
    EXPECT_TRUE(log.contains("warning", "RFIDManager config load failed, using defaults: 83"));
    const RFIDManagerConfig config = manager().config();
    EXPECT_FALSE(config.rfid_authorization_enabled);
    ASSERT_EQ(config.readers_config.size(), 1U);
    EXPECT_EQ(config.readers_config[0].internal_id.get(), cp::InternalId(41));
    EXPECT_FALSE(config.desfire_enabled);  // after the broken entry: not read
    EXPECT_EQ(readers().size(), 1U);
}

TEST_F(RFIDManagerTest, ReaderOperationsFindOnlyTheirKindOfReader)
{
    RFIDManagerConfig config;
    config.readers_config = {virtualEntry(51)};
    setSection(config);
    ASSERT_TRUE(manager().start());
    stl::event::channel::EventReceiver receiver;
    std::vector<nlohmann::json> events;
    ASSERT_TRUE(manager().subscribe(receiver, [&](stl::event::EventBase& event) {
        events.push_back(dynamic_cast<stl::event::SerializableEventBase&>(event).serialize());
        return true;
    }));

    LogCapture log;
    EXPECT_EQ(manager().setReaderSimulatedState(cp::InternalId(51), RFIDConnectionStateE::Offline), stl::ErrorE::Ok);
    EXPECT_EQ(manager().setReaderSimulatedState(cp::InternalId(51), RFIDConnectionStateE::Offline), stl::ErrorE::Ok);
    EXPECT_EQ(log.count("info", "[VirtualRFID] Connection state changed to Offline"), 1U);
    ASSERT_EQ(events.size(), 1U);
    EXPECT_EQ(
        events[0],
        (nlohmann::json{{"event", "rfid_reader_status"}, {"reader_internal_id", 51}, {"connection_state", "offline"}}));
    EXPECT_EQ(readers()[0].connection_state, RFIDConnectionStateE::Offline);
    EXPECT_EQ(manager().simulateScan(cp::InternalId(51), "04AA"), stl::ErrorE::InvalidState);

    EXPECT_EQ(manager().setReaderSimulatedState(cp::InternalId(52), RFIDConnectionStateE::Online),
              stl::ErrorE::NotFound);
    EXPECT_EQ(manager().simulateScan(cp::InternalId(52), "04AA"), stl::ErrorE::NotFound);
    EXPECT_EQ(manager().flashReaderFirmware(cp::InternalId(51), "2.0.0"), stl::ErrorE::NotFound);
    std::vector<uint8_t> answer;
    EXPECT_FALSE(manager().exchangeAPDU({0x00}, answer));
    EXPECT_TRUE(log.contains("error", "No Elatec TWN4 reader available for APDU exchange"));
}

TEST(RFIDManagerWithoutDatabase, StartFailsWhenTheCardsCannotBeCounted)
{
    test::TempDir dir;
    test::ScopedCwd cwd(dir.path());
    ASSERT_EQ(ConfigManager::instance().init("./config.json"), stl::ErrorE::Ok);
    RFIDManagerConfig config;
    config.readers_config = {virtualEntry(61)};
    ConfigManager::instance().setSection("rfid", config.serialize());
    LogCapture log;
    EXPECT_FALSE(RFIDManager::instance().start());
    EXPECT_TRUE(log.contains("error", "RFIDManager cannot get RFID card count from database 40"));
    EXPECT_TRUE(log.contains("error", "RFIDManager cannot be started, initialization error"));
    EXPECT_TRUE(RFIDManager::instance().status().rfid_status_list.empty());
    EXPECT_FALSE(RFIDManager::instance().running());
}

}  // namespace
}  // namespace zarn::rfid
