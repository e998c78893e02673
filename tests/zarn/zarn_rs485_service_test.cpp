// ctest-labels: concurrency
#include "zarn/zarn_rs485_service.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "drivers/board/rs485_manager.h"
#include "fakes/fake_direction_line.h"
#include "support/log_capture.h"
#include "support/pty_pair.h"
#include "support/test_support.h"
#include "zarn/config_manager.h"

namespace {

using json = nlohmann::json;
using stl::driver::board::RS485Manager;
using zarn::ConfigManager;
using zarn::RS485ChannelConfig;
using zarn::RS485Service;
using zarn::test::FakeDirectionLine;
using zarn::test::LogCapture;
using zarn::test::PtyPair;
using zarn::test::TempDir;

using Ids = std::vector<uint32_t>;

TEST(RS485ChannelEntry, KeysOfTheWrongTypeKeepTheirDefaults)
{
    struct Row {
        const char* what;
        const char* entry;
        uint32_t channelId;
        const char* port;
        uint32_t baudRate;
        uint8_t charSize;
        bool enabled;
        bool dummy;
    };
    const Row rows[] = {
        {"empty object", "{}", 1, "", 9600, 8, true, false},
        {"all keys", R"({"channel_id":3,"serial_port":"/dev/ttyAMA2","baud_rate":19200,"parity":2,"stop_bits":1,
                         "char_size":7,"enabled":false,"is_dummy":true})",
         3, "/dev/ttyAMA2", 19200, 7, false, true},
        {"signed channel id", R"({"channel_id":-3})", 1, "", 9600, 8, true, false},
        {"floating-point channel id", R"({"channel_id":2.0})", 1, "", 9600, 8, true, false},
        {"channel id as text", R"({"channel_id":"2"})", 1, "", 9600, 8, true, false},
        {"port as number", R"({"serial_port":5})", 1, "", 9600, 8, true, false},
        {"baud rate beyond 32 bits", R"({"baud_rate":4294967296})", 1, "", 9600, 8, true, false},
        {"char size beyond 8 bits", R"({"char_size":261})", 1, "", 9600, 8, true, false},
        {"char size 9 is kept as read", R"({"char_size":9})", 1, "", 9600, 9, true, false},
        {"enabled as number", R"({"enabled":0,"is_dummy":1})", 1, "", 9600, 8, true, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        RS485ChannelConfig entry;
        ASSERT_EQ(entry.deserialize(json::parse(row.entry)), stl::ErrorE::Ok);
        EXPECT_EQ(entry.channelId, row.channelId);
        EXPECT_EQ(entry.serialPort, row.port);
        EXPECT_EQ(entry.baudRate, row.baudRate);
        EXPECT_EQ(entry.charSize, row.charSize);
        EXPECT_EQ(entry.enabled, row.enabled);
        EXPECT_EQ(entry.dummy, row.dummy);
    }
    RS485ChannelConfig entry;
    EXPECT_EQ(entry.deserialize(json::array()), stl::ErrorE::ParserError);
    EXPECT_EQ(entry.deserialize(json(5)), stl::ErrorE::ParserError);
}

// A configuration file in a temporary folder, pseudo-terminals standing in for serial ports, and
// the service started on them.
class RS485ServiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_pty1.valid());
        ASSERT_TRUE(m_pty2.valid());
    }
    void TearDown() override { RS485Service::instance().stop(); }

    // Writes the configuration with `rs485` as its section (null: no section), loads it and
    // starts the service. "@1" and "@2" in the text stand for the two pseudo-terminals.
    bool startWith(const std::string& rs485)
    {
        std::string text = rs485;
        replaceAll(text, "@1", m_pty1.slavePath());
        replaceAll(text, "@2", m_pty2.slavePath());
        ConfigManager& config = ConfigManager::instance();
        if (!config.initialized()) {
            json document = json::object();
            if (text != "null") {
                document["rs485"] = json::parse(text);
            }
            zarn::test::writeFile(configPath(), document.dump());
            EXPECT_EQ(config.init(configPath()), stl::ErrorE::Ok);
        } else {
            // Loaded once per process: later documents replace the section in memory (a missing
            // section reads as an empty object).
            config.setSection("rs485", text == "null" ? json::object() : json::parse(text));
        }
        return RS485Service::instance().start();
    }

    std::string configPath() const { return m_dir.file("config.json"); }
    RS485Manager& manager() { return RS485Manager::instance(); }

    static void replaceAll(std::string& text, const std::string& from, const std::string& to)
    {
        for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
            text.replace(at, from.size(), to);
        }
    }

    // Attached before any worker runs; read only after the service has stopped.
    LogCapture m_log;
    TempDir m_dir;
    FakeDirectionLine m_line;
    PtyPair m_pty1;
    PtyPair m_pty2;
};

TEST_F(RS485ServiceTest, SectionEntriesGiveTheirChannels)
{
    struct Row {
        const char* what;
        const char* section;
        Ids channels;
        const char* level;
        const char* message;
    };
    const Row rows[] = {
        {"no section",
         "null",
         {0},
         "info",
         "RS485 service started (default channel: unavailable, dummy channel: available, total channels: 1)"},
        {"no channels key", R"({"other": 1})", {0}, "info", "total channels: 1"},
        {"channels not an array", R"({"channels": {"channel_id": 1}})", {0}, "info", "total channels: 1"},
        {"entry without port",
         R"({"channels": [{"channel_id": 2}]})",
         {0},
         "warning",
         "RS485: channel 2 has no serial_port configured — skipping. Set rs485.channels[].serial_port in config.json."},
        {"dummy entry without port",
         R"({"channels": [{"channel_id": 2, "is_dummy": true}]})",
         {0, 2},
         "info",
         "RS485 Channel 2 (DUMMY) started"},
        {"id 16 refused, the rest loads",
         R"({"channels": [{"channel_id": 16, "serial_port": "@1"},
                                                          {"channel_id": 2, "serial_port": "@2"}]})",
         {0, 2},
         "error",
         "RS485Manager: Invalid channel ID 16"},
        {"entry that is not an object",
         R"({"channels": [7, {"channel_id": 1, "serial_port": "@1"}]})",
         {0, 1},
         "warning",
         "RS485: Failed to deserialize channel config from config.json"},
        {"entry for channel 0 skipped",
         R"({"channels": [{"channel_id": 0, "serial_port": "@1"}]})",
         {0},
         "info",
         "total channels: 1"},
        {"signed id falls back to 1",
         R"({"channels": [{"channel_id": -3, "serial_port": "@1"}]})",
         {0, 1},
         "info",
         "RS485 service started (default channel: available, dummy channel: available, total channels: 2)"},
        {"port that does not open",
         R"({"channels": [{"channel_id": 4, "serial_port": "/nonexistent/ttyS4"}]})",
         {0},
         "warning",
         "RS485: Failed to init channel 4 from config.json"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        LogCapture log;
        ASSERT_TRUE(startWith(row.section));
        EXPECT_EQ(manager().getActiveChannels(), row.channels);
        RS485Service::instance().stop();
        EXPECT_TRUE(log.contains(row.level, row.message)) << log.text();
        EXPECT_TRUE(manager().getActiveChannels().empty());
    }
}

TEST_F(RS485ServiceTest, RealDefaultChannelMakesTheServiceAvailable)
{
    ASSERT_TRUE(startWith(R"({"channels": [{"channel_id": 1, "serial_port": "@1", "baud_rate": 115200,
                                              "parity": 1, "stop_bits": 1, "char_size": 5}]})"));
    EXPECT_TRUE(RS485Service::instance().available());
    EXPECT_TRUE(RS485Service::instance().dummyInitialized());
    auto* bus = manager().getChannel(1);
    ASSERT_NE(bus, nullptr);
    EXPECT_EQ(bus->framing().baudRate, 115200U);
    EXPECT_EQ(bus->framing().parity, 1U);
    EXPECT_EQ(bus->framing().stopBits, 1U);
    EXPECT_EQ(bus->framing().charSize, 3U);  // five data bits

    // A second start changes nothing.
    EXPECT_TRUE(RS485Service::instance().start());
    EXPECT_EQ(manager().getActiveChannels(), (Ids{0, 1}));

    RS485Service::instance().stop();
    EXPECT_FALSE(RS485Service::instance().available());
    EXPECT_FALSE(RS485Service::instance().running());
    EXPECT_FALSE(RS485Service::instance().dummyInitialized());
    EXPECT_TRUE(manager().getActiveChannels().empty());
    EXPECT_TRUE(m_log.contains("info", "RS485: Loaded channel 1 from config.json (port: " + m_pty1.slavePath() + ")"));
    EXPECT_TRUE(m_log.contains("warning", "RS485 service already running"));
    EXPECT_TRUE(m_log.contains("info", "RS485 service stopped"));
}

TEST_F(RS485ServiceTest, CharacterSizeOutsideFiveToEightOpensWithEightBits)
{
    ASSERT_TRUE(startWith(R"({"channels": [{"channel_id": 2, "serial_port": "@1", "char_size": 9}]})"));
    auto* bus = manager().getChannel(2);
    ASSERT_NE(bus, nullptr);
    EXPECT_EQ(bus->framing().charSize, 0U);
    EXPECT_EQ(manager().getChannelConfig(2)->charSize, 9);
}

TEST_F(RS485ServiceTest, LaterEntryWithTheSameIdReplacesTheEarlierOne)
{
    ASSERT_TRUE(startWith(R"({"channels": [{"channel_id": 1, "serial_port": "@1"},
                                           {"channel_id": 1, "serial_port": "@2", "baud_rate": 19200}]})"));
    const auto stored = manager().getChannelConfig(1);
    ASSERT_TRUE(stored.hasValue());
    EXPECT_EQ(stored->serialPort, m_pty2.slavePath().c_str());
    EXPECT_EQ(manager().getChannel(1)->framing().baudRate, 19200U);
    RS485Service::instance().stop();
    EXPECT_TRUE(m_log.contains("info", "RS485Manager: Channel 1 removed"));
}

TEST_F(RS485ServiceTest, LaterEntryWithoutPortStillRemovesTheEarlierOne)
{
    ASSERT_TRUE(startWith(R"({"channels": [{"channel_id": 1, "serial_port": "@1"}, {"channel_id": 1}]})"));
    EXPECT_EQ(manager().getChannel(1), nullptr);
    EXPECT_FALSE(RS485Service::instance().available());
    EXPECT_TRUE(RS485Service::instance().running());
}

TEST_F(RS485ServiceTest, WriteBackKeepsDummiesAndOtherKeysAndLeavesOutChannelZero)
{
    ASSERT_TRUE(startWith(R"({"keep": "me", "channels": [
        {"channel_id": 3, "is_dummy": true, "enabled": false},
        {"channel_id": 2, "serial_port": "@1", "baud_rate": 57600, "stop_bits": 1}]})"));
    ASSERT_EQ(RS485Service::saveChannelsToConfig(), stl::ErrorE::Ok);

    const json written = json::parse(zarn::test::readFile(configPath()))["rs485"];
    const json expected = {
        {"keep", "me"},
        {"channels",
         {{{"channel_id", 2},
           {"serial_port", m_pty1.slavePath()},
           {"baud_rate", 57600},
           {"parity", 0},
           {"stop_bits", 1},
           {"char_size", 8},
           {"enabled", true}},
          {{"channel_id", 3},
           {"serial_port", ""},
           {"baud_rate", 9600},
           {"parity", 0},
           {"stop_bits", 0},
           {"char_size", 8},
           {"enabled", false},
           {"is_dummy", true}}}},
    };
    EXPECT_EQ(written, expected);

    // The next start sets up the same channels from what was written: channel 3 is a dummy again.
    // (Channel 2 keeps a framing that a pseudo-terminal accepts again on reopening.)
    RS485Service::instance().stop();
    ASSERT_TRUE(RS485Service::instance().start());
    EXPECT_EQ(manager().getActiveChannels(), (Ids{0, 2, 3}));
    ASSERT_NE(manager().getChannel(3), nullptr);
    EXPECT_TRUE(manager().getChannel(3)->dummy());
    EXPECT_FALSE(manager().getChannel(3)->active());
}

TEST_F(RS485ServiceTest, WriteBackCreatesTheSectionWhenItIsMissing)
{
    ASSERT_TRUE(startWith("null"));
    ConfigManager::instance().setSection("rs485", json::array());  // not an object either
    ASSERT_EQ(RS485Service::saveChannelsToConfig(), stl::ErrorE::Ok);
    const json written = json::parse(zarn::test::readFile(configPath()));
    EXPECT_EQ(written["rs485"], (json{{"channels", json::array()}}));
}

}  // namespace
