// The RS-485 channel endpoints at the wire, on pseudo-terminals: add, edit, list and remove
// rewrite "rs485"."channels"; refused requests change neither the registry nor the file; a
// channel with an attached device is neither edited nor removed; an edit to a port that cannot
// open leaves the channel on its old port; entries of channels that do not run survive saves; a
// failed save answers 500 while the change stays in force; the serial-port list is the machine's.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "drivers/board/rs485_manager.h"
#include "fakes/fake_direction_line.h"
#include "fakes/fake_rs485_slave.h"
#include "support/http_service_fixture.h"
#include "support/pty_pair.h"
#include "zarn/http/rs485_endpoints.h"
#include "zarn/zarn_paths.h"

namespace zarn::test {
namespace {

using nlohmann::json;
using stl::driver::board::RS485Manager;

class RS485EndpointsTest : public HttpServiceTest {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_pty1.valid());
        ASSERT_TRUE(m_pty2.valid());
        paths::setExtraSerialPrefix("/dev/pts/");
        RS485Manager::instance().stopAll();
        loadConfig();
        http::Router router;
        http::registerRS485Routes(router);
        startService(std::move(router));
    }

    void TearDown() override
    {
        HttpServiceTest::TearDown();
        RS485Manager::instance().stopAll();
        paths::resetExtraSerialPrefix();
    }

    json fileChannels() const
    {
        const json file = json::parse(readFile(m_dir.file("config.json")));
        return file.contains("rs485") ? file.at("rs485").value("channels", json()) : json();
    }

    static json fileEntry(uint32_t id, const std::string& port, uint32_t baud, uint32_t parity, uint32_t stopBits)
    {
        return {{"channel_id", id},      {"serial_port", port}, {"baud_rate", baud}, {"parity", parity},
                {"stop_bits", stopBits}, {"char_size", 8},      {"enabled", true}};
    }

    json listed(uint32_t id) const
    {
        const Reply reply = get("/rs485/channels");
        for (const json& entry : reply.json.at("channels")) {
            if (entry.at("id") == id) {
                return entry;
            }
        }
        return nullptr;
    }

    FakeDirectionLine m_line;  // the ports open on pseudo-terminals
    PtyPair m_pty1;
    PtyPair m_pty2;
};

TEST_F(RS485EndpointsTest, AddEditListAndRemoveRewriteTheChannels)
{
    const Reply empty = get("/rs485/channels");
    ASSERT_EQ(empty.status, 200);
    EXPECT_EQ(empty.json.at("count"), 1);
    EXPECT_EQ(empty.json.at("channels").at(0).at("name"), "Dummy (Development)");

    const std::string port = m_pty1.slavePath();
    Reply reply =
        post("/rs485/channel/add",
             {{"channel_id", 2}, {"serial_port", port}, {"baud_rate", 19200}, {"parity", "odd"}, {"stop_bits", 2}});
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(reply.json, (json{{"ok", true}}));
    EXPECT_EQ(fileChannels(), json::array({fileEntry(2, port, 19200, 1, 1)}));
    EXPECT_EQ(listed(2), (json{{"baud_rate", 19200},
                               {"char_size", 8},
                               {"enabled", true},
                               {"id", 2},
                               {"is_dummy", false},
                               {"name", "Channel 2"},
                               {"parity", "odd"},
                               {"serial_port", port},
                               {"stop_bits", 2}}));
    EXPECT_EQ(get("/rs485/channels").json.at("count"), 2);

    // Keys missing from an edit take the defaults again, not the previous values.
    reply =
        post("/rs485/channel/edit", {{"channel_id", 2}, {"serial_port", port}, {"baud_rate", 38400}, {"parity", 2}});
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(fileChannels(), json::array({fileEntry(2, port, 38400, 2, 0)}));
    EXPECT_EQ(listed(2).at("parity"), "even");
    EXPECT_EQ(listed(2).at("stop_bits"), 1);

    reply = post("/rs485/channel/remove", {{"channel_id", 2}});
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(fileChannels(), json::array());
    EXPECT_EQ(listed(2), nullptr);
}

TEST_F(RS485EndpointsTest, RefusedRequestsChangeNothing)
{
    ASSERT_EQ(post("/rs485/channel/add", {{"channel_id", 4}, {"serial_port", m_pty1.slavePath()}}).status, 200);
    const std::string fileBefore = readFile(m_dir.file("config.json"));
    const std::string port = m_pty2.slavePath();
    struct Row {
        const char* path;
        json body;
        int status;
        const char* error;
    };
    const Row rows[] = {
        {"/rs485/channel/add", {{"channel_id", 16}, {"serial_port", port}}, 400, "Invalid channel_id (must be 1-15)"},
        {"/rs485/channel/add", {{"channel_id", 0}, {"serial_port", port}}, 400, "Invalid channel_id (must be 1-15)"},
        {"/rs485/channel/add",
         {{"channel_id", 4294967298ULL}, {"serial_port", port}},
         400,
         "Invalid channel_id (must be 1-15)"},
        {"/rs485/channel/add", {{"serial_port", port}}, 400, "Invalid channel_id (must be 1-15)"},
        {"/rs485/channel/add", {{"channel_id", 4}, {"serial_port", port}}, 400, "Channel already exists"},
        {"/rs485/channel/add", {{"channel_id", 5}, {"serial_port", "/etc/passwd"}}, 400, "Invalid serial_port"},
        {"/rs485/channel/add", {{"channel_id", 5}, {"serial_port", 7}}, 400, "Invalid serial_port"},
        {"/rs485/channel/add", {{"channel_id", 5}, {"serial_port", port}, {"baud_rate", "9600"}}, 500, nullptr},
        {"/rs485/channel/add", {{"channel_id", 5}, {"serial_port", port}, {"enabled", 1}}, 500, nullptr},
        {"/rs485/channel/add", json::array({1}), 500, nullptr},
        // Numbers the settings cannot hold are refused naming the key, never converted.
        {"/rs485/channel/add",
         {{"channel_id", 5}, {"serial_port", port}, {"baud_rate", 1e30}},
         400,
         "number out of range for key baud_rate"},
        {"/rs485/channel/add",
         {{"channel_id", 5}, {"serial_port", port}, {"baud_rate", 4294967296ULL}},
         400,
         "number out of range for key baud_rate"},
        {"/rs485/channel/add",
         {{"channel_id", 5}, {"serial_port", port}, {"baud_rate", -9600}},
         400,
         "number out of range for key baud_rate"},
        {"/rs485/channel/add",
         {{"channel_id", 5}, {"serial_port", port}, {"char_size", 256}},
         400,
         "number out of range for key char_size"},
        {"/rs485/channel/add",
         {{"channel_id", 5}, {"serial_port", port}, {"char_size", -1e30}},
         400,
         "number out of range for key char_size"},
        {"/rs485/channel/add",
         {{"channel_id", 5}, {"serial_port", port}, {"parity", 1e30}},
         400,
         "number out of range for key parity"},
        {"/rs485/channel/edit",
         {{"channel_id", 4}, {"serial_port", port}, {"baud_rate", 1e30}},
         400,
         "number out of range for key baud_rate"},
        {"/rs485/channel/edit", {{"channel_id", 9}, {"serial_port", port}}, 404, "Channel not found"},
        {"/rs485/channel/edit", {{"channel_id", 4}, {"serial_port", "/dev/../etc/passwd"}}, 400, "Invalid serial_port"},
        {"/rs485/channel/remove", json::object(), 400, "Cannot remove dummy channel (channel 0)"},
        {"/rs485/channel/remove", {{"channel_id", 9}}, 404, "Channel not found"},
        {"/rs485/channel/remove", {{"channel_id", 99}}, 404, "Channel not found"},
    };
    for (const Row& row : rows) {
        const Reply reply = post(row.path, row.body);
        EXPECT_EQ(reply.status, row.status) << row.path << " " << row.body.dump() << ": " << reply.body;
        EXPECT_EQ(reply.json.value("ok", true), false) << row.body.dump();
        if (row.error != nullptr) {
            EXPECT_EQ(reply.json.value("error", ""), row.error) << row.body.dump();
        } else {
            EXPECT_FALSE(reply.json.value("error", "").empty()) << row.body.dump();
        }
    }
    EXPECT_EQ(RS485Manager::instance().getActiveChannels(), (std::vector<uint32_t>{4}));
    EXPECT_EQ(readFile(m_dir.file("config.json")), fileBefore);
}

TEST_F(RS485EndpointsTest, ChannelWithAnAttachedDeviceIsNeitherEditedNorRemoved)
{
    const std::string port = m_pty1.slavePath();
    ASSERT_EQ(post("/rs485/channel/add", {{"channel_id", 3}, {"serial_port", port}}).status, 200);
    stl::driver::board::RS485Channel* channel = RS485Manager::instance().getChannel(3);
    ASSERT_NE(channel, nullptr);
    SlaveJournal journal;
    FakeRS485Slave slave(*channel, 3600L * 1000L, journal, "board");
    channel->attachSlave(&slave);

    for (const char* path : {"/rs485/channel/edit", "/rs485/channel/remove"}) {
        const Reply reply = post(path, {{"channel_id", 3}, {"serial_port", port}, {"baud_rate", 115200}});
        EXPECT_EQ(reply.status, 409) << path << ": " << reply.body;
        EXPECT_EQ(reply.json, (json{{"ok", false}, {"error", "Channel in use"}})) << path;
    }
    EXPECT_EQ(RS485Manager::instance().getChannel(3), channel) << "the channel was replaced";
    EXPECT_EQ(listed(3).at("baud_rate"), 9600);
    EXPECT_EQ(fileChannels(), json::array({fileEntry(3, port, 9600, 0, 0)}));
    EXPECT_TRUE(channel->detachSlaveAndWait(&slave, 5000));
}

TEST_F(RS485EndpointsTest, EditToAPortThatCannotOpenKeepsTheOldPort)
{
    const std::string port = m_pty1.slavePath();
    ASSERT_EQ(post("/rs485/channel/add", {{"channel_id", 6}, {"serial_port", port}}).status, 200);
    const Reply reply =
        post("/rs485/channel/edit", {{"channel_id", 6}, {"serial_port", "/dev/pts/987654"}, {"baud_rate", 19200}});
    EXPECT_EQ(reply.status, 500) << reply.body;
    EXPECT_EQ(reply.json.value("error", ""), "Failed to re-initialize channel with new config");
    ASSERT_NE(RS485Manager::instance().getChannel(6), nullptr) << "the channel was left stopped";
    EXPECT_EQ(listed(6).at("serial_port"), port);
    EXPECT_EQ(listed(6).at("baud_rate"), 9600);
    EXPECT_TRUE(RS485Manager::instance().isChannelAvailable(6));
    EXPECT_EQ(fileChannels(), json::array({fileEntry(6, port, 9600, 0, 0)}));
}

TEST_F(RS485EndpointsTest, EntriesOfChannelsThatDoNotRunSurviveSaves)
{
    // Channel 7's port was missing at the start; channel 8 is a dummy of the file.
    const json absent = fileEntry(7, "/dev/ttyUSB7", 9600, 0, 0);
    json dummy = fileEntry(8, "", 9600, 0, 0);
    dummy["is_dummy"] = true;
    ConfigManager::instance().setSection("rs485", {{"channels", {absent, dummy}}, {"keep", "me"}});
    const std::string port = m_pty1.slavePath();
    ASSERT_EQ(post("/rs485/channel/add", {{"channel_id", 9}, {"serial_port", port}}).status, 200);
    EXPECT_EQ(fileChannels(), json::array({absent, dummy, fileEntry(9, port, 9600, 0, 0)}));
    ASSERT_EQ(post("/rs485/channel/remove", {{"channel_id", 9}}).status, 200);
    EXPECT_EQ(fileChannels(), json::array({absent, dummy}));
    const json file = json::parse(readFile(m_dir.file("config.json")));
    EXPECT_EQ(file.at("rs485").at("keep"), "me");
}

TEST_F(RS485EndpointsTest, FailedSaveAnswers500AndTheChannelStaysInForce)
{
    ASSERT_TRUE(std::filesystem::create_directory(m_dir.file("config.json.tmp")));
    const Reply reply = post("/rs485/channel/add", {{"channel_id", 2}, {"serial_port", m_pty1.slavePath()}});
    std::filesystem::remove(m_dir.file("config.json.tmp"));
    EXPECT_EQ(reply.status, 500) << reply.body;
    EXPECT_EQ(reply.json, (json{{"ok", false}, {"error", "Failed to save RS485 channel config"}}));
    EXPECT_NE(RS485Manager::instance().getChannel(2), nullptr);
}

TEST_F(RS485EndpointsTest, SerialPortsAreThoseTheMachineHas)
{
    json expected = json::array();
    for (const char* prefix : {"/dev/ttyS", "/dev/ttyAMA", "/dev/ttyACM", "/dev/ttyUSB"}) {
        for (int i = 0; i < 8; ++i) {
            if (std::filesystem::exists(prefix + std::to_string(i))) {
                expected.push_back(prefix + std::to_string(i));
            }
        }
    }
    const Reply reply = get("/rs485/serial-ports");
    ASSERT_EQ(reply.status, 200);
    EXPECT_EQ(reply.json, (json{{"ports", expected}}));
}

TEST(RS485Parity, TextsAreExactAndCaseSensitive)
{
    const std::pair<const char*, uint32_t> rows[] = {{"even", 2}, {"odd", 1}, {"none", 0},
                                                     {"EVEN", 0}, {"Odd", 0}, {"", 0}};
    for (const auto& [text, code] : rows) {
        EXPECT_EQ(http::parseParityString(text), code) << text;
    }
}

}  // namespace
}  // namespace zarn::test
