// The card-reader, virtual-reader, RFID configuration and status endpoints at the wire: the
// catalogue, the list with live states, the reading rules of add and edit, serial devices, the
// removal with its tombstone, reported save failures, simulated scans and states, the whole
// configuration document, and the firmware flash of a TWN4 reader emulated on a pseudo-terminal.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "drivers/rfid/firmware_download.h"
#include "emulators/common/device_runner.h"
#include "emulators/common/pty_master.h"
#include "emulators/common/twn4_device.h"
#include "support/rfid_api_fixture.h"
#include "support/test_support.h"
#include "zarn/zarn_paths.h"

namespace zarn::test {
namespace {

using nlohmann::json;
using stl::driver::rfid::ConnectionTypeE;
using stl::driver::rfid::ManufacturerE;
using stl::driver::rfid::ModelE;

class RFIDReaderEndpointsTest : public RFIDApiTest {
protected:
    static std::vector<rfid::RFIDConfig> readers() { return rfid().config().readers_config; }

    static const rfid::RFIDConfig* reader(uint32_t id)
    {
        static std::vector<rfid::RFIDConfig> s_readers;
        s_readers = readers();
        for (const rfid::RFIDConfig& entry : s_readers) {
            if (entry.internal_id.get().value() == id) {
                return &entry;
            }
        }
        return nullptr;
    }

    static std::vector<uint32_t> readerTombstones()
    {
        std::vector<PersistedTombstone> rows;
        EXPECT_EQ(database().getAllTombstones(rows), stl::ErrorE::Ok);
        std::vector<uint32_t> ids;
        for (const PersistedTombstone& row : rows) {
            if (row.entity_type == stl::String("rfid_card_reader")) {
                ids.push_back(row.internal_id.value());
            }
        }
        return ids;
    }

    json list() const
    {
        const Reply reply = get("/rfid/reader/list");
        EXPECT_EQ(reply.status, 200) << reply.body;
        return reply.json.at("readers");
    }

    uint32_t addReader(const json& body) const
    {
        const Reply reply = post("/rfid/reader/add", body);
        EXPECT_EQ(reply.status, 200) << body.dump() << " " << reply.body;
        return reply.json.is_object() ? reply.json.value("internal_id", 0U) : 0U;
    }
};

TEST_F(RFIDReaderEndpointsTest, CatalogueIsTheFixedDocument)
{
    const char* expected =
        R"([{"manufacturer":"Netronix","models":[{"connection_types":["RS485"],"description":"RFID reader for RS485 bus","model":"D4R"},)"
        R"({"connection_types":["RS485"],"description":"Compact RFID reader for RS485 bus","model":"NANO-US"}]},)"
        R"({"manufacturer":"Elatec","models":[{"connection_types":["Serial"],"description":"USB/Serial RFID reader","model":"TWN4"}]},)"
        R"({"manufacturer":"ZARN tech","models":[{"connection_types":["Virtual"],"description":"Virtual RFID reader for testing","model":"Simulator"}]}])";
    for (int i = 0; i < 2; ++i) {
        const Reply reply = get("/rfid/reader/support-list");
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(reply.body, expected);
    }
}

TEST_F(RFIDReaderEndpointsTest, ListShowsEveryConfiguredReaderInOrderWithItsLiveState)
{
    EXPECT_EQ(get("/rfid/reader/list").body, R"({"readers":[]})");
    const uint32_t disabled = addVirtualReader(false);
    const uint32_t online = addVirtualReader(true);
    // No RS-485 bus runs here: the reader is kept but gets no driver.
    const uint32_t netronix =
        addReader({{"manufacturer", "Netronix"}, {"model", "D4R"}, {"communication", "RS485"}, {"bus_id", 3}});

    json readers = list();
    ASSERT_EQ(readers.size(), 3U);
    EXPECT_EQ(readers[0], json({{"internal_id", disabled},
                                {"manufacturer", "ZARN tech"},
                                {"model", "Simulator"},
                                {"communication", "Virtual"},
                                {"serial", "/dev/ttyS0"},
                                {"rs485_id", 0},
                                {"rs485_channel_id", 1},
                                {"speaker_volume", 100},
                                {"enable", false},
                                {"connection_state", "unknown"}}));
    EXPECT_EQ(readers[1].at("internal_id"), online);
    EXPECT_EQ(readers[1].at("connection_state"), "online");
    EXPECT_EQ(readers[2].at("internal_id"), netronix);
    EXPECT_EQ(readers[2].at("manufacturer"), "Netronix");
    EXPECT_EQ(readers[2].at("model"), "D4R");
    EXPECT_EQ(readers[2].at("communication"), "RS485");
    EXPECT_EQ(readers[2].at("rs485_id"), 3);
    EXPECT_EQ(readers[2].at("connection_state"), "unknown");

    ASSERT_EQ(post("/rfid/simulator/state", {{"reader_internal_id", online}, {"state", "offline"}}).status, 200);
    EXPECT_EQ(list()[1].at("connection_state"), "offline");
    // The status names created readers only.
    EXPECT_EQ(get("/rfid/status").json,
              json({{"rfid_authorization_enabled", true},
                    {"rfid_status_list", {{{"internal_id", online}, {"connection_state", 1}}}}}));
}

TEST_F(RFIDReaderEndpointsTest, AddReadsMakerModelConnectionAndAddressByItsRules)
{
    struct Case {
        const char* why;
        std::string body;
        ManufacturerE manufacturer;
        ModelE model;
        ConnectionTypeE communication;
        uint32_t address;
    };
    const Case cases[] = {
        {"virtual reader in lower case", R"({"manufacturer":"zarn tech","model":"simulator"})", ManufacturerE::Virtual,
         ModelE::Virtual, ConnectionTypeE::Virtual, 0},
        {"virtual words in capitals match nothing", R"({"manufacturer":"ZARN TECH","model":"SIMULATOR"})",
         ManufacturerE::Unknown, ModelE::Unknown, ConnectionTypeE::Unknown, 0},
        {"names ignore letter case", R"({"manufacturer":"netronix","model":"d4r","communication":"rs485"})",
         ManufacturerE::Netronix, ModelE::D4R, ConnectionTypeE::RS485, 0},
        {"bus id as text", R"({"manufacturer":"Netronix","model":"NANO-US","bus_id":" 7x"})", ManufacturerE::Netronix,
         ModelE::NANO_US, ConnectionTypeE::Unknown, 7},
        {"rs485_id wins over bus_id", R"({"bus_id":"7","rs485_id":9})", ManufacturerE::Unknown, ModelE::Unknown,
         ConnectionTypeE::Unknown, 9},
        {"communication wins over connection_type", R"({"connection_type":"Serial","communication":"RS485"})",
         ManufacturerE::Unknown, ModelE::Unknown, ConnectionTypeE::RS485, 0},
        {"a connection type replaces the virtual one",
         R"({"manufacturer":"ZARN tech","model":"Simulator","connection_type":"Serial"})", ManufacturerE::Virtual,
         ModelE::Virtual, ConnectionTypeE::Serial, 0},
    };
    for (const Case& c : cases) {
        const Reply reply = postRaw("/rfid/reader/add", c.body);
        ASSERT_EQ(reply.status, 200) << c.why << ": " << reply.body;
        EXPECT_EQ(reply.json.at("success"), true);
        const uint32_t id = reply.json.at("internal_id").get<uint32_t>();
        ASSERT_NE(id, 0U) << c.why;
        const rfid::RFIDConfig* entry = reader(id);
        ASSERT_NE(entry, nullptr) << c.why;
        EXPECT_EQ(entry->manufacturer.get(), c.manufacturer) << c.why;
        EXPECT_EQ(entry->model.get(), c.model) << c.why;
        EXPECT_EQ(entry->communication.get(), c.communication) << c.why;
        EXPECT_EQ(entry->rs485_id.get(), c.address) << c.why;
    }
    // Defaults of a new reader, and the saved section holds every reader.
    const rfid::RFIDConfig* empty = reader(addReader(json::object()));
    ASSERT_NE(empty, nullptr);
    EXPECT_TRUE(empty->enable.get());
    EXPECT_EQ(empty->speaker_volume.get(), 100U);
    EXPECT_EQ(empty->rs485_channel_id.get(), 1U);
    EXPECT_EQ(empty->serial.get(), stl::String("/dev/ttyS0"));
    EXPECT_EQ(savedConfig().at("rfid").at("readers_config").size(), std::size(cases) + 1);
}

TEST_F(RFIDReaderEndpointsTest, AddRefusesWrongTypesAndForeignDevicePathsAndStoresNothing)
{
    struct Case {
        const char* why;
        std::string body;
        int status;
        const char* statusText;
    };
    const Case cases[] = {
        {"volume as text", R"({"speaker_volume":"50"})", 400, "general_error"},
        {"enable as number", R"({"enable":1})", 400, "general_error"},
        {"maker as number", R"({"manufacturer":5})", 400, "invalid_arguments"},
        {"model as number beside a maker", R"({"manufacturer":"Elatec","model":2})", 400, "invalid_arguments"},
        {"a maker name too long to store", "{\"manufacturer\":\"" + std::string(300, 'E') + "\"}", 400,
         "invalid_arguments"},
        {"a body that is no object", "[1,2]", 400, "invalid_arguments"},
        {"bytes after the object", "{} {}", 400, "invalid_arguments"},
        {"address as boolean", R"({"rs485_id":true})", 400, "general_error"},
        {"bus id text without a number", R"({"bus_id":"x7"})", 500, "general_error"},
        {"body is no JSON", "{\"manufacturer\":", 400, "general_error"},
        {"a file is no serial device", R"({"serial_port":"/etc/passwd"})", 400, "invalid_arguments"},
        {"a serial prefix without its number", R"({"serial_port":"/dev/ttyUSB"})", 400, "invalid_arguments"},
        {"a path that leaves the device", R"({"serial_port":"/dev/ttyUSB0/../sda"})", 400, "invalid_arguments"},
        {"a pseudo-terminal is refused by default", R"({"serial_port":"/dev/pts/3"})", 400, "invalid_arguments"},
        {"serial path as number", R"({"serial_port":3})", 400, "invalid_arguments"},
    };
    const std::string before = readFile(m_dir.file("config.json"));
    for (const Case& c : cases) {
        const Reply reply = postRaw("/rfid/reader/add", c.body);
        EXPECT_EQ(reply.status, c.status) << c.why;
        EXPECT_EQ(reply.json, json({{"status", c.statusText}})) << c.why;
    }
    EXPECT_TRUE(readers().empty());
    EXPECT_EQ(readFile(m_dir.file("config.json")), before);
}

TEST_F(RFIDReaderEndpointsTest, SerialDevicesOfTheStationKindsAreAcceptedAndOneExtraPrefixOnRequest)
{
    struct Case {
        const char* path;
        bool allowed;
    };
    const Case cases[] = {
        {"/dev/ttyAMA0", true}, {"/dev/ttyS12", true},
        {"/dev/ttyUSB3", true}, {"/dev/ttyACM0", true},
        {"/dev/ttyS", false},   {"/dev/ttyS0a", false},
        {"/dev/tty0", false},   {"/dev/ttyS0 ", false},
        {"dev/ttyS0", false},   {"", false},
        {"/dev/pts/4", false},  {"/dev/ttyACM-1", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(paths::isAllowedSerialDevice(c.path), c.allowed) << c.path;
        const Reply reply = post("/rfid/reader/add", {{"serial_port", c.path}, {"enable", false}});
        EXPECT_EQ(reply.status, c.allowed ? 200 : 400) << c.path;
    }
    paths::setExtraSerialPrefix("/dev/pts/");
    EXPECT_TRUE(paths::isAllowedSerialDevice("/dev/pts/4"));
    EXPECT_FALSE(paths::isAllowedSerialDevice("/dev/pts/"));
    EXPECT_FALSE(paths::isAllowedSerialDevice("/dev/pts/4/x"));
    EXPECT_FALSE(paths::isAllowedSerialDevice("/etc/passwd"));
    paths::resetExtraSerialPrefix();
}

TEST_F(RFIDReaderEndpointsTest, EditChangesTheChosenReaderOnlyAndIgnoresValuesOfAnotherType)
{
    const uint32_t a = addReader({{"manufacturer", "Elatec"}, {"model", "TWN4"}, {"enable", false}});
    const uint32_t b = addReader({{"enable", false}});
    const std::string path = "/rfid/reader/edit?internal_id=" + std::to_string(a);

    // The query names the reader; the body's id does not.
    Reply reply = post(path, {{"internal_id", b},
                              {"speaker_volume", 40},
                              {"serial_port", "/dev/ttyUSB1"},
                              {"connection_type", "Serial"},
                              {"communication", "RS485"},
                              {"bus_id", "12"},
                              {"rs485_channel_id", 2},
                              {"manufacturer", "Netronix"},
                              {"model", "D4R"}});
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, R"({"message":"RFID reader updated","success":true})");
    const rfid::RFIDConfig edited = *reader(a);
    EXPECT_EQ(edited.speaker_volume.get(), 40U);
    EXPECT_EQ(edited.serial.get(), stl::String("/dev/ttyUSB1"));
    EXPECT_EQ(edited.communication.get(), ConnectionTypeE::Serial);
    EXPECT_EQ(edited.rs485_id.get(), 12U);
    EXPECT_EQ(edited.rs485_channel_id.get(), 2U);
    EXPECT_EQ(edited.manufacturer.get(), ManufacturerE::Elatec) << "maker and model stay";
    EXPECT_EQ(edited.model.get(), ModelE::TWN4);
    EXPECT_EQ(reader(b)->speaker_volume.get(), 100U);

    // Values of another type are skipped; the reply is the same success.
    reply = post(path, {{"speaker_volume", "5"}, {"enable", 1}, {"bus_id", "none"}, {"serial_port", 7}});
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reader(a)->speaker_volume.get(), 40U);
    EXPECT_EQ(reader(a)->rs485_id.get(), 12U);
    EXPECT_FALSE(reader(a)->enable.get());

    // Without a usable query the body names the reader.
    EXPECT_EQ(post("/rfid/reader/edit?internal_id=none", {{"internal_id", b}, {"speaker_volume", 7}}).status, 200);
    EXPECT_EQ(reader(b)->speaker_volume.get(), 7U);

    const std::string before = readFile(m_dir.file("config.json"));
    struct Case {
        const char* why;
        std::string path;
        json body;
        int status;
        const char* statusText;
    };
    const Case cases[] = {
        {"no id at all", "/rfid/reader/edit", {{"enable", true}}, 400, "invalid_arguments"},
        {"a text id in the body", "/rfid/reader/edit", {{"internal_id", std::to_string(a)}}, 400, "invalid_arguments"},
        {"an unknown id", "/rfid/reader/edit?internal_id=1", {{"enable", true}}, 404, "resource_not_found"},
        {"a foreign device path", path, {{"serial_port", "/tmp/x"}, {"speaker_volume", 1}}, 400, "invalid_arguments"},
    };
    for (const Case& c : cases) {
        reply = post(c.path, c.body);
        EXPECT_EQ(reply.status, c.status) << c.why;
        EXPECT_EQ(reply.json, json({{"status", c.statusText}})) << c.why;
    }
    EXPECT_EQ(readFile(m_dir.file("config.json")), before) << "refused edits change nothing";
}

TEST_F(RFIDReaderEndpointsTest, RemoveDropsTheReaderAndItsDriverAndLeavesATombstone)
{
    const uint32_t kept = addVirtualReader();
    const uint32_t gone = addVirtualReader();
    ASSERT_EQ(rfid().status().rfid_status_list.size(), 2U);

    Reply reply = post("/rfid/reader/remove", {{"internal_id", gone}});
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, R"({"success":true})");
    ASSERT_EQ(readers().size(), 1U);
    EXPECT_EQ(readers()[0].internal_id.get().value(), kept);
    const rfid::RFIDManagerStatus status = rfid().status();
    ASSERT_EQ(status.rfid_status_list.size(), 1U);
    EXPECT_EQ(status.rfid_status_list[0].internal_id.value(), kept) << "the survivor's driver is matched by id";
    EXPECT_EQ(readerTombstones(), std::vector<uint32_t>{gone});
    EXPECT_EQ(savedConfig().at("rfid").at("readers_config").size(), 1U);

    struct Case {
        const char* why;
        std::string body;
        int status;
        const char* statusText;
    };
    const Case cases[] = {
        {"removed already", json({{"internal_id", gone}}).dump(), 404, "resource_not_found"},
        {"id as text names no reader", json({{"internal_id", std::to_string(kept)}}).dump(), 404, "resource_not_found"},
        {"no id", "{}", 400, "invalid_arguments"},
        {"body is no JSON", "{", 400, "general_error"},
    };
    for (const Case& c : cases) {
        reply = postRaw("/rfid/reader/remove", c.body);
        EXPECT_EQ(reply.status, c.status) << c.why;
        EXPECT_EQ(reply.json, json({{"status", c.statusText}})) << c.why;
    }
    EXPECT_EQ(readers().size(), 1U);
    EXPECT_EQ(readerTombstones().size(), 1U);
}

TEST_F(RFIDReaderEndpointsTest, ChangesThatCannotBeSavedAreReported)
{
    const uint32_t id = addVirtualReader();
    breakConfigSaves();
    const json failure = {{"error", "Failed to save config"}, {"status", "general_error"}, {"success", false}};
    struct Case {
        const char* path;
        json body;
    };
    const Case cases[] = {
        {"/rfid/reader/add", {{"enable", false}}},
        {"/rfid/reader/edit", {{"internal_id", id}, {"speaker_volume", 3}}},
        {"/rfid/config", {{"rfid_authorization_enabled", false}}},
        {"/rfid/reader/remove", {{"internal_id", id}}},
    };
    for (const Case& c : cases) {
        const Reply reply = post(c.path, c.body);
        EXPECT_EQ(reply.status, 500) << c.path;
        EXPECT_EQ(reply.json, failure) << c.path;
    }
    repairConfigSaves();
    // The file still holds the last configuration that could be saved.
    const json saved = savedConfig().at("rfid");
    ASSERT_EQ(saved.at("readers_config").size(), 1U);
    EXPECT_EQ(saved.at("readers_config")[0].at("internal_id"), id);
    EXPECT_EQ(saved.at("rfid_authorization_enabled"), true);
}

TEST_F(RFIDReaderEndpointsTest, ScanAnswersTheWhitelistVerdictOfTheCard)
{
    const uint32_t readerId = addVirtualReader();
    addCard({{"uid", "AA01"}});
    addCard({{"uid", "AA02"}, {"expires", true}, {"expire_at", 1000}});
    addCard({{"uid", "AA03"}, {"active", false}});
    struct Case {
        const char* uid;
        json expected;
    };
    const Case cases[] = {
        {"AA01", {{"success", true}, {"card_result", "accepted"}}},
        {"AA02", {{"success", true}, {"card_result", "rejected"}, {"card_reason", "deactivated"}}},
        {"AA03", {{"success", true}, {"card_result", "rejected"}, {"card_reason", "deactivated"}}},
        {"aa01", {{"success", true}, {"card_result", "rejected"}, {"card_reason", "not_found"}}},
        {"FF99", {{"success", true}, {"card_result", "rejected"}, {"card_reason", "not_found"}}},
    };
    for (const Case& c : cases) {
        const Reply reply = post("/rfid/simulator/scan", {{"uid", c.uid}, {"reader_internal_id", readerId}});
        EXPECT_EQ(reply.status, 200) << c.uid;
        EXPECT_EQ(reply.json, c.expected) << c.uid;
    }
}

TEST_F(RFIDReaderEndpointsTest, OfflineVirtualReaderProcessesNoScanUntilItIsOnlineAgain)
{
    const uint32_t readerId = addVirtualReader();
    const json scan = {{"uid", "C0FFEE"}, {"reader_internal_id", readerId}};
    ASSERT_EQ(get("/rfid/card/load/start").status, 200);

    // Only the exact lower-case "online" means online.
    EXPECT_EQ(post("/rfid/simulator/state", {{"reader_internal_id", readerId}, {"state", "Online"}}).body,
              R"({"success":true})");
    Reply reply = post("/rfid/simulator/scan", scan);
    EXPECT_EQ(reply.status, 409);
    EXPECT_EQ(reply.json, json({{"success", false}, {"error", "Reader is offline"}}));
    EXPECT_EQ(get("/rfid/card/load/status").json.at("status"), "in_progress") << "the scan reached nothing";

    EXPECT_EQ(post("/rfid/simulator/state", {{"reader_internal_id", readerId}, {"state", "online"}}).status, 200);
    // Setting the state it has already is a success too.
    EXPECT_EQ(post("/rfid/simulator/state", {{"reader_internal_id", readerId}, {"state", "online"}}).status, 200);
    EXPECT_EQ(post("/rfid/simulator/scan", scan).status, 200);
    const json learned = get("/rfid/card/load/status").json;
    EXPECT_EQ(learned.at("status"), "successful");
    EXPECT_EQ(learned.at("uid"), "C0FFEE");
}

TEST_F(RFIDReaderEndpointsTest, SimulatorRoutesFindOnlyCreatedVirtualReadersByTheirOwnId)
{
    const uint32_t disabled = addVirtualReader(false);
    const uint32_t netronix = addReader({{"manufacturer", "Netronix"}, {"model", "D4R"}, {"communication", "RS485"}});
    const uint32_t virtualId = addVirtualReader();
    struct Case {
        const char* why;
        const char* path;
        std::string body;
        int status;
        json expected;
    };
    const json notFound = {{"success", false}, {"error", "Virtual reader not found"}};
    const json invalidId = {{"success", false}, {"error", "Invalid reader_internal_id"}};
    const json invalidArguments = {{"status", "invalid_arguments"}};
    auto scanOf = [](const json& reader) { return json({{"uid", "01"}, {"reader_internal_id", reader}}).dump(); };
    auto stateOf = [](const json& reader) {
        return json({{"state", "offline"}, {"reader_internal_id", reader}}).dump();
    };
    const Case cases[] = {
        {"scan on a disabled virtual reader", "/rfid/simulator/scan", scanOf(disabled), 404, notFound},
        {"scan on a Netronix reader", "/rfid/simulator/scan", scanOf(netronix), 404, notFound},
        {"scan with the id as text", "/rfid/simulator/scan", scanOf(std::to_string(virtualId)), 400, invalidId},
        {"scan without reader", "/rfid/simulator/scan", R"({"uid":"01"})", 400, invalidArguments},
        {"scan with a numeric uid", "/rfid/simulator/scan",
         json({{"uid", 1}, {"reader_internal_id", virtualId}}).dump(), 400, invalidArguments},
        {"scan body is no JSON", "/rfid/simulator/scan", "{", 400, {{"status", "general_error"}}},
        {"state of a disabled virtual reader", "/rfid/simulator/state", stateOf(disabled), 404, notFound},
        {"state of a Netronix reader", "/rfid/simulator/state", stateOf(netronix), 404, notFound},
        {"state with the id as text", "/rfid/simulator/state", stateOf("1"), 400, invalidId},
        {"state without state", "/rfid/simulator/state", json({{"reader_internal_id", virtualId}}).dump(), 400,
         invalidArguments},
    };
    for (const Case& c : cases) {
        const Reply reply = postRaw(c.path, c.body);
        EXPECT_EQ(reply.status, c.status) << c.why;
        EXPECT_EQ(reply.json, c.expected) << c.why;
    }
    // The virtual reader created after a disabled one is found by its own id.
    EXPECT_EQ(postRaw("/rfid/simulator/scan", scanOf(virtualId)).status, 200);
}

TEST_F(RFIDReaderEndpointsTest, ConfigurationDocumentRoundTripsAndKeepsTheReadersItDoesNotChange)
{
    EXPECT_EQ(get("/rfid/config").body, R"({"desfire_app_id":"F53901","desfire_enabled":false,"desfire_key_number":0,)"
                                        R"("readers_config":[],"rfid_authorization_enabled":true})");
    const uint32_t id = addVirtualReader();
    const json before = get("/rfid/config").json;
    const uint64_t version = before.at("readers_config")[0].at("sync_version").get<uint64_t>();

    // One flag changes; the reader keeps its id and sync version.
    Reply reply = post("/rfid/config", {{"rfid_authorization_enabled", false}, {"desfire_key_number", 2}});
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, "null");
    json after = get("/rfid/config").json;
    EXPECT_EQ(after.at("rfid_authorization_enabled"), false);
    EXPECT_EQ(after.at("desfire_key_number"), 2);
    EXPECT_EQ(after.at("readers_config"), before.at("readers_config"));

    // The document read back and posted unchanged changes no sync version.
    EXPECT_EQ(post("/rfid/config", after).status, 200);
    EXPECT_EQ(get("/rfid/config").json.at("readers_config")[0].at("sync_version"), version);

    // Refused documents change nothing.
    const std::string saved = readFile(m_dir.file("config.json"));
    struct Case {
        const char* why;
        std::string body;
        int status;
        const char* statusText;
    };
    const Case cases[] = {
        {"a reader that is no object", R"({"readers_config":[{},3]})", 400, "general_error"},
        {"a document that is no object", "[]", 400, "invalid_arguments"},
        {"a body that is no JSON", "{", 500, "general_error"},
        {"a new reader on a foreign path", R"({"readers_config":[{"serial":"/root/x"}]})", 400, "invalid_arguments"},
    };
    for (const Case& c : cases) {
        reply = postRaw("/rfid/config", c.body);
        EXPECT_EQ(reply.status, c.status) << c.why;
        EXPECT_EQ(reply.json, json({{"status", c.statusText}})) << c.why;
    }
    EXPECT_EQ(readFile(m_dir.file("config.json")), saved);
    EXPECT_EQ(readers().size(), 1U);

    // "enable" of another type is ignored; a list without the reader removes it.
    EXPECT_EQ(
        post("/rfid/config", {{"readers_config", {{{"internal_id", id}, {"enable", 0}, {"manufacturer", 3}}}}}).status,
        200);
    EXPECT_TRUE(readers().at(0).enable.get());
    EXPECT_EQ(post("/rfid/config", {{"readers_config", json::array()}}).status, 200);
    EXPECT_TRUE(readers().empty());
    EXPECT_TRUE(rfid().status().rfid_status_list.empty());
    EXPECT_EQ(readerTombstones(), std::vector<uint32_t>{id});
}

// A station whose "rfid" section names where reader firmware comes from (a download program of
// the test's own) and a device path it keeps from the file.
class RFIDConfigFileTest : public RFIDReaderEndpointsTest {
protected:
    void beforeStart() override
    {
        ConfigManager::instance().setSection(
            "rfid", {{"readers_config",
                      {{{"manufacturer", 3},
                        {"model", 4},
                        {"communication", 3},
                        {"internal_id", 4242},
                        {"serial", "/var/hand-written"}}}},
                     {"twn4_firmware", {{"host", "fw.example"}, {"sha256", "00"}, {"curl_path", "/usr/bin/curl"}}}});
    }
};

TEST_F(RFIDConfigFileTest, DownloadSettingsAreNeitherShownNorChangedAndStoredPathsStay)
{
    const json shown = get("/rfid/config").json;
    EXPECT_FALSE(shown.contains("twn4_firmware"));
    // Posting the document back keeps the reader's path as the file had it.
    json changed = shown;
    changed["twn4_firmware"] = {{"host", "evil.example"}, {"sha256", "11"}, {"curl_path", "/bin/sh"}};
    EXPECT_EQ(post("/rfid/config", changed).status, 200);
    const rfid::RFIDManagerConfig config = rfid().config();
    EXPECT_EQ(config.twn4_firmware.host, stl::String("fw.example"));
    EXPECT_EQ(config.twn4_firmware.sha256, stl::String("00"));
    EXPECT_EQ(config.twn4_firmware.curl_path, stl::String("/usr/bin/curl"));
    ASSERT_EQ(config.readers_config.size(), 1U);
    EXPECT_EQ(config.readers_config[0].serial.get(), stl::String("/var/hand-written"));
    // Changing that path must name a serial device.
    changed["readers_config"][0]["serial"] = "/var/other";
    EXPECT_EQ(post("/rfid/config", changed).status, 400);
    changed["readers_config"][0]["serial"] = "/dev/ttyUSB0";
    EXPECT_EQ(post("/rfid/config", changed).status, 200);
    EXPECT_EQ(rfid().config().readers_config[0].serial.get(), stl::String("/dev/ttyUSB0"));
}

// A TWN4 reader emulated on a pseudo-terminal, and a download program of the test's own that
// delivers a firmware image.
class FlashFirmwareTest : public RFIDReaderEndpointsTest {
protected:
    static constexpr size_t kImageBytes = 1000;  // four bootloader blocks

    void beforeStart() override
    {
        ASSERT_TRUE(m_pty.valid());
        m_device.start();
        m_device.with([](emu::TWN4Device& d) { d.setFlashedVersion("2.0.0"); });
        for (size_t i = 0; i < kImageBytes; ++i) {
            m_image.push_back(static_cast<uint8_t>(i * 7));
        }
        writeFile(m_tools.file("image"), std::string(m_image.begin(), m_image.end()));
        const std::string script = m_tools.file("curl");
        writeFile(script,
                  "#!/bin/sh\n"
                  "out=''; prev=''\n"
                  "for a in \"$@\"; do [ \"$prev\" = '-o' ] && out=\"$a\"; prev=\"$a\"; done\n"
                  "cat '" +
                      m_tools.file("image") + "' > \"$out\"\n");
        ASSERT_EQ(::chmod(script.c_str(), 0755), 0);
        ConfigManager::instance().setSection(
            "rfid", {{"twn4_firmware", {{"host", "fw.example"}, {"sha256", digest()}, {"curl_path", script}}}});
        paths::setExtraSerialPrefix("/dev/pts/");
    }

    void TearDown() override
    {
        RFIDReaderEndpointsTest::TearDown();
        m_device.stop();
        paths::resetExtraSerialPrefix();
    }

    virtual std::string digest() const { return stl::driver::rfid::FirmwareDownload::sha256Hex(m_image); }

    uint32_t addTWN4() const
    {
        return addReader({{"manufacturer", "Elatec"},
                          {"model", "TWN4"},
                          {"communication", "Serial"},
                          {"serial_port", m_pty.slavePath()}});
    }

    size_t blocksWritten()
    {
        return m_device.with([](emu::TWN4Device& d) { return d.blocks().size(); });
    }

    emu::PtyMaster m_pty;
    emu::DeviceRunner<emu::TWN4Device> m_device{m_pty};
    TempDir m_tools;
    std::vector<uint8_t> m_image;
};

TEST_F(FlashFirmwareTest, FlashWritesTheImageIntoTheChosenTWN4ReaderAndReportsIt)
{
    const uint32_t virtualId = addVirtualReader();
    const uint32_t twn4 = addTWN4();
    ASSERT_EQ(list()[1].at("connection_state"), "online");

    struct Case {
        const char* why;
        std::string body;
        int status;
        json expected;
    };
    const json notFound = {{"success", false}, {"status", "resource_not_found"}};
    const Case refused[] = {
        {"a virtual reader", json({{"internal_id", virtualId}}).dump(), 404, notFound},
        {"an unknown reader", R"({"internal_id":1})", 404, notFound},
        {"the id as text",
         json({{"internal_id", std::to_string(twn4)}}).dump(),
         400,
         {{"status", "invalid_arguments"}}},
        {"no id", "{}", 400, {{"status", "invalid_arguments"}, {"error", "Missing internal_id"}}},
        {"a body that is no object",
         "[1]",
         400,
         {{"status", "invalid_arguments"}, {"success", false}, {"error", "body must be a JSON object, but is array"}}},
        {"a body that is no JSON", "{", 500, {{"status", "general_error"}}},
    };
    for (const Case& c : refused) {
        const Reply reply = postRaw("/rfid/reader/flash-firmware", c.body);
        EXPECT_EQ(reply.status, c.status) << c.why;
        EXPECT_EQ(reply.json, c.expected) << c.why;
    }
    EXPECT_EQ(blocksWritten(), 0U);

    const Reply reply = post("/rfid/reader/flash-firmware", {{"internal_id", twn4}});
    EXPECT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(reply.json, json({{"success", true}, {"message", "Firmware flash scheduled"}, {"internal_id", twn4}}));
    const std::vector<emu::TWN4Device::Block> blocks = m_device.with([](emu::TWN4Device& d) { return d.blocks(); });
    ASSERT_EQ(blocks.size(), 4U);
    std::vector<uint8_t> written;
    for (const auto& block : blocks) {
        written.insert(written.end(), block.data.begin(), block.data.end());
    }
    EXPECT_EQ(written, m_image);
    EXPECT_TRUE(m_device.with([](emu::TWN4Device& d) { return d.resetSeen(); }));
}

class FlashWithWrongDigestTest : public FlashFirmwareTest {
protected:
    std::string digest() const override { return std::string(64, 'a'); }
};

TEST_F(FlashWithWrongDigestTest, FailedFlashIsReportedAndTheReaderIsLeftUntouched)
{
    const uint32_t twn4 = addTWN4();
    const Reply reply = post("/rfid/reader/flash-firmware", {{"internal_id", twn4}});
    EXPECT_EQ(reply.status, 500);
    EXPECT_EQ(reply.json, json({{"success", false},
                                {"error", "Firmware image not available"},
                                {"status", "resource_not_found"},
                                {"internal_id", twn4}}));
    EXPECT_EQ(blocksWritten(), 0U);
    EXPECT_EQ(m_device.with([](emu::TWN4Device& d) { return d.mode(); }), emu::TWN4Device::ModeE::Command);
}

}  // namespace
}  // namespace zarn::test
