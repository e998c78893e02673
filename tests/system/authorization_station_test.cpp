// ctest-timeout: 240
// The built firmware's authorization rules at the wire, with simulated charge points, the
// virtual card reader and real peers: a remote start from the strict central system of
// tests/system/csms.js that outlives a card and a vehicle at another connector; the card road's
// outcomes as the local WebSocket clients hear them; a waiting authorization ended over MQTT
// (mosquitto), Modbus TCP (mbpoll) and REST; a plugged-in vehicle that draws power again once
// authorized anew; and the "device_event" of a configuration change.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "base/stl/network/netns.h"
#include "support/firmware_process.h"
#include "support/http_reply.h"
#include "support/mbpoll_client.h"
#include "support/mosquitto_broker.h"
#include "support/test_support.h"
#include "system/csms_peer.h"
#include "system/ws_peer.h"

namespace zarn::test {
namespace {

using nlohmann::json;

// Generous limits: sanitizer builds start slowly on a loaded machine.
constexpr long kStartMs = 60000;
constexpr long kStateChangeMs = 15000;
constexpr uint16_t kModbusPort = 502;

// Waits until `done` holds; false at the deadline.
bool eventually(const std::function<bool()>& done, long timeoutMs = kStateChangeMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
}

// One firmware in a working folder of the test, with free ports for its REST API and its local
// WebSocket server and the "protocols" section a test gives it.
class Station {
public:
    explicit Station(const json& protocols = json::object()) : m_httpPort(freeTcpPort()), m_wsPort(freeTcpPort())
    {
        json config = {
            {"version", "1.0"},
            {"services", {{"http", {{"port", m_httpPort}}}, {"websocket", {{"port", m_wsPort}}}}},
        };
        if (!protocols.empty()) {
            config["protocols"] = protocols;
        }
        writeFile(m_dir.file("config.json"), config.dump());
    }
    ~Station() { stop(); }

    void start()
    {
        m_firmware = std::make_unique<FirmwareProcess>(m_dir.path());
        ASSERT_TRUE(m_firmware->started());
        ASSERT_TRUE(waitForListener(m_httpPort, kStartMs)) << m_firmware->output();
    }
    void stop()
    {
        if (m_firmware != nullptr) {
            EXPECT_EQ(m_firmware->stop(), 0) << m_firmware->output();
            m_firmware.reset();
        }
    }
    std::string output() const { return m_firmware != nullptr ? m_firmware->output() : std::string(); }
    uint16_t wsPort() const { return m_wsPort; }

    HttpReply request(const std::string& method, const std::string& path, const json& body = nullptr) const
    {
        httplib::Client client("127.0.0.1", m_httpPort);
        client.set_connection_timeout(5, 0);
        client.set_read_timeout(20, 0);
        const httplib::Result result =
            method == "GET" ? client.Get(path.c_str()) : client.Post(path.c_str(), body.dump(), "application/json");
        return toHttpReply(result, method + " " + path);
    }
    json get(const std::string& path) const { return request("GET", path).json; }
    // A request that must succeed with 200; its JSON reply.
    json ok(const std::string& path, const json& body) const
    {
        const HttpReply reply = request("POST", path, body);
        EXPECT_EQ(reply.status, 200) << path << " " << body.dump() << ": " << reply.body;
        return reply.json;
    }

    // `n` new simulated charge points in ascending id order (Modbus block order).
    std::vector<uint32_t> addChargePoints(size_t n) const
    {
        std::vector<uint32_t> ids;
        for (size_t i = 0; i < n; ++i) {
            ids.push_back(ok("/simulator/add", json::object()).value("internal_id", 0U));
            EXPECT_NE(ids.back(), 0U);
        }
        std::sort(ids.begin(), ids.end());
        return ids;
    }
    // `n` new simulated charge points in OCPP 1.6 connector order: each is added once the running
    // service has given the one before its connector (a new charge point takes the next number).
    std::vector<uint32_t> addConnectors(size_t n) const
    {
        EXPECT_TRUE(m_firmware->waitForOutput("OCPP 1.6: Mapped ", kStartMs)) << output();
        std::vector<uint32_t> ids;
        for (size_t i = 0; i < n; ++i) {
            ids.push_back(ok("/simulator/add", json::object()).value("internal_id", 0U));
            EXPECT_NE(ids.back(), 0U);
            EXPECT_TRUE(m_firmware->waitForOutput(
                "OCPP 1.6: Charge point " + std::to_string(ids.back()) + " mapped to connector", kStartMs))
                << output();
        }
        return ids;
    }
    uint32_t addReader() const
    {
        return ok("/rfid/reader/add", {{"manufacturer", "ZARN tech"}, {"model", "Simulator"}, {"enable", true}})
            .value("internal_id", 0U);
    }
    void act(uint32_t cp, const char* action) const
    {
        ok("/simulator/action", {{"internal_id", cp}, {"action", {{"type", action}}}});
    }
    json scan(uint32_t reader, const std::string& uid) const
    {
        return ok("/rfid/simulator/scan", {{"uid", uid}, {"reader_internal_id", reader}});
    }
    json status(uint32_t cp) const { return ok("/general/cp/status", {{"internal_id", cp}}); }
    // The current limiter's entry of a charge point; null when it has none.
    json consumer(uint32_t cp) const
    {
        for (const json& entry : get("/device/current-limiter/status").value("consumers", json::array())) {
            if (entry.value("internal_id", 0U) == cp) {
                return entry;
            }
        }
        return nullptr;
    }
    // The charge point's vehicle takes power: the limiter grants it some and the charge point
    // reports it.
    bool drawsPower(uint32_t cp) const
    {
        const json granted = consumer(cp);
        return granted.is_object() && granted.value("requested_power", 0.0) > 0.0 &&
               granted.value("allocated_power", 0.0) > 0.0 && status(cp).value("charging_power", 0.0) > 0.0;
    }

private:
    TempDir m_dir;
    uint16_t m_httpPort;
    uint16_t m_wsPort;
    std::unique_ptr<FirmwareProcess> m_firmware;
};

// The firmware with OCPP 1.6 to the strict central system, and a client of its local WebSocket
// server.
class CentralSystemStation : public ::testing::Test {
protected:
    static constexpr long kWireMs = 20000;

    void SetUp() override
    {
        if (!CsmsPeer::available() || !WsPeer::available()) {
            GTEST_SKIP() << "tests/system/node_modules missing (scripts/setup.sh)";
        }
        m_csms = std::make_unique<CsmsPeer>();
        ASSERT_GT(m_csms->listen(), 0);
        m_csms->answer("StartTransaction",
                       json::array({{{"payload", {{"idTagInfo", {{"status", "Accepted"}}}, {"transactionId", 501}}}},
                                    {{"payload", {{"idTagInfo", {{"status", "Accepted"}}}, {"transactionId", 502}}}}}));
        const std::string url = "ws://127.0.0.1:" + std::to_string(m_csms->port()) + "/ocpp";
        m_station = std::make_unique<Station>(json{{"ocpp",
                                                    {{"enabled", true},
                                                     {"version", "1.6"},
                                                     {"station_id", "ST-AUTH"},
                                                     {"server_url", url},
                                                     {"ocpp16", {{"server_url", url}}}}}});
        m_station->start();
    }

    // Restarts the OCPP service once its first registration is in and waits for the next one, so
    // that the charge points added meanwhile are its connectors.
    void restartService()
    {
        ASSERT_TRUE(waitRegistered(0)) << m_station->output();
        ASSERT_EQ(m_station->ok("/ocpp/stop", json::object()).at("success"), true);
        ASSERT_EQ(m_station->ok("/ocpp/start", json::object()).at("success"), true);
        ASSERT_TRUE(waitRegistered(1)) << m_station->output();
    }
    bool waitRegistered(size_t skip)
    {
        return m_csms->waitFor([&] { return m_csms->stationCalls("BootNotification").size() > skip; }, kStartMs) &&
               m_csms->waitFor([&] { return m_station->get("/ocpp/status").value("connected", false); }, kWireMs);
    }

    // The payload of the station's first CALL of `action` that `match` accepts.
    std::optional<json> waitCall(const std::string& action, const std::function<bool(const json&)>& match)
    {
        std::optional<json> found;
        m_csms->waitFor(
            [&] {
                for (const auto& [frame, t] : m_csms->stationCalls(action)) {
                    (void)t;
                    if (match(frame[3])) {
                        found = frame[3];
                        return true;
                    }
                }
                return false;
            },
            kWireMs);
        return found;
    }
    // The central system's request and the station's answer (null when none came).
    json callStation(const std::string& action, const json& params)
    {
        const json answer = m_csms->request(action, params, kWireMs);
        return answer.value("ev", "") == "callResult" ? answer["result"] : json();
    }

    void openClient()
    {
        m_clients = std::make_unique<WsPeer>();
        ASSERT_TRUE(m_clients->open("ui", m_station->wsPort()));
    }
    // The card events the client heard for `uid`, by event name, in order.
    std::vector<std::string> cardEvents(const std::string& uid) const
    {
        std::vector<std::string> names;
        for (const WsPeer::Frame& frame : m_clients->frames("ui")) {
            const json event = json::parse(frame.text, nullptr, false);
            if (event.is_object() && event.value("uid", "") == uid) {
                names.push_back(frame.event + (event.contains("reason") ? ":" + event.value("reason", "") : ""));
            }
        }
        return names;
    }
    // The outcomes (accepted, rejected) among them.
    std::vector<std::string> cardOutcomes(const std::string& uid) const
    {
        std::vector<std::string> outcomes;
        for (const std::string& name : cardEvents(uid)) {
            if (name != "rfid_card_pending") {
                outcomes.push_back(name);
            }
        }
        return outcomes;
    }

    void expectNoFaults()
    {
        for (const json& fault : m_csms->faults()) {
            ADD_FAILURE() << "central system saw: " << fault.dump();
        }
    }

    std::unique_ptr<CsmsPeer> m_csms;
    std::unique_ptr<Station> m_station;
    std::unique_ptr<WsPeer> m_clients;
};

TEST_F(CentralSystemStation, ARemoteStartForOneConnectorOutlivesACardAndAVehicleAtAnother)
{
    Station& station = *m_station;
    const std::vector<uint32_t> cps = station.addConnectors(2);  // connectors 1 and 2
    const uint32_t reader = station.addReader();
    ASSERT_NE(station.ok("/rfid/card/add", {{"uid", "CA4D0001"}}).value("internal_id", 0U), 0U);
    ASSERT_NO_FATAL_FAILURE(restartService());

    EXPECT_EQ(callStation("RemoteStartTransaction", {{"connectorId", 2}, {"idTag", "REMOTE02"}}),
              json({{"status", "Accepted"}}));
    ASSERT_TRUE(eventually([&] { return station.status(cps[1]).value("authorized", false); }))
        << station.status(cps[1]).dump();

    // A driver taps before plugging in at connector 1, then plugs in there.
    EXPECT_EQ(station.scan(reader, "CA4D0001").value("card_result", ""), "accepted");
    ASSERT_TRUE(eventually([&] { return station.status(cps[0]).value("auth_pending", false); }))
        << station.status(cps[0]).dump();
    station.act(cps[0], "connect_vehicle");
    ASSERT_TRUE(eventually([&] { return station.status(cps[0]).value("authorized", false); }))
        << station.status(cps[0]).dump();
    EXPECT_EQ(station.status(cps[0]).at("token"), "CA4D0001");

    // The remote start's driver arrives at connector 2 and charges on its idTag.
    EXPECT_TRUE(station.status(cps[1]).value("authorized", false)) << station.output();
    station.act(cps[1], "connect_vehicle");
    const std::optional<json> start =
        waitCall("StartTransaction", [](const json& p) { return p.value("connectorId", 0) == 2; });
    ASSERT_TRUE(start.has_value()) << station.output();
    EXPECT_EQ(start->at("idTag"), "REMOTE02");
    const json remote = station.status(cps[1]);
    EXPECT_TRUE(remote.value("authorized", false)) << remote.dump();
    EXPECT_EQ(remote.at("authorized_by"), "ocpp");
    EXPECT_EQ(remote.at("token"), "REMOTE02");
    station.act(cps[1], "start_charging");
    EXPECT_TRUE(eventually([&] { return station.status(cps[1]).value("charging", false); }))
        << station.status(cps[1]).dump();
    expectNoFaults();
}

TEST_F(CentralSystemStation, EachCardsOutcomeReachesTheLocalClientsOnce)
{
    Station& station = *m_station;
    const std::vector<uint32_t> cps = station.addConnectors(3);
    const uint32_t reader = station.addReader();
    ASSERT_NE(station.ok("/rfid/card/add", {{"uid", "CA4D0002"}}).value("internal_id", 0U), 0U);
    ASSERT_NO_FATAL_FAILURE(restartService());
    openClient();

    // A card the station does not know, accepted by the central system: the scan's reply is the
    // whitelist's verdict; the clients hear the acceptance, and the session follows.
    station.act(cps[0], "connect_vehicle");
    EXPECT_EQ(station.scan(reader, "CE4E0001"),
              json({{"success", true}, {"card_result", "rejected"}, {"card_reason", "not_found"}}));
    ASSERT_TRUE(waitCall("Authorize", [](const json& p) { return p.value("idTag", "") == "CE4E0001"; }));
    ASSERT_TRUE(eventually([&] { return station.status(cps[0]).value("authorized", false); }))
        << station.status(cps[0]).dump();
    station.act(cps[0], "start_charging");
    const std::optional<json> start =
        waitCall("StartTransaction", [](const json& p) { return p.value("idTag", "") == "CE4E0001"; });
    ASSERT_TRUE(start.has_value()) << station.output();

    // A whitelisted card while two vehicles wait: the whitelist lets it through, the station
    // does not know which vehicle it is for and refuses it.
    station.act(cps[1], "connect_vehicle");
    station.act(cps[2], "connect_vehicle");
    ASSERT_TRUE(eventually([&] { return station.status(cps[2]).at("vehicle_state") != "not_connected"; }));
    EXPECT_EQ(station.scan(reader, "CA4D0002"), json({{"success", true}, {"card_result", "accepted"}}));
    EXPECT_FALSE(station.status(cps[1]).value("authorized", true));
    EXPECT_FALSE(station.status(cps[2]).value("authorized", true));

    m_clients->drainFor(3000);
    EXPECT_EQ(cardOutcomes("CE4E0001"), std::vector<std::string>{"rfid_card_accepted"})
        << "heard: " << json(cardEvents("CE4E0001")).dump();
    EXPECT_EQ(cardOutcomes("CA4D0002"), std::vector<std::string>{"rfid_card_rejected:ambiguous_target"})
        << "heard: " << json(cardEvents("CA4D0002")).dump();
    expectNoFaults();
}

// A way to give a charge point without a vehicle an authorization, and a way to end it.
struct WaitingEndCase {
    const char* what;
    std::function<void(uint32_t cp, size_t block)> arm;
    std::function<void(uint32_t cp, size_t block)> end;
};

TEST(AuthorizationRoads, AWaitingAuthorizationEndedOnAnyRoadIsNotTakenByTheNextVehicle)
{
    // Modbus TCP listens on its fixed port: the whole station runs in a namespace of its own.
    const auto r = runInNetworkNamespace(
        {"ip link set lo up"},
        [] {
            TempDir brokerDir;
            const uint16_t brokerPort = freeTcpPort();
            MosquittoBroker broker(brokerDir.path(), brokerPort);
            ASSERT_NO_FATAL_FAILURE(broker.start());
            Station station(json{{"modbus_tcp", {{"enabled", true}}},
                                 {"mqtt",
                                  {{"enabled", true},
                                   {"broker_address", "127.0.0.1"},
                                   {"port", brokerPort},
                                   {"topic", "station/#"},
                                   {"username", "station"},
                                   {"password", "s3cret-pass"}}}});
            ASSERT_NO_FATAL_FAILURE(station.start());
            ASSERT_TRUE(waitForListener(kModbusPort, kStartMs)) << station.output();
            ASSERT_TRUE(eventually([&] { return broker.log().find("station/#") != std::string::npos; }))
                << "the station subscribes: " << broker.log();

            const auto mqttAuthorize = [&](uint32_t cp, size_t) {
                broker.publish(R"({"cmd":"authorize","token":"MQ-)" + std::to_string(cp) + R"(","internal_id":)" +
                               std::to_string(cp) + "}");
            };
            // Block i of the charge points starts at 0x2000 + 0x80 * i: +1 authorizes, +2 ends.
            const auto modbusFlag = [](size_t block, unsigned offset) {
                const std::string reg = std::to_string(0x2000 + 0x80 * block + offset);
                ASSERT_EQ(mbpoll(kModbusPort, "-t 4 -r " + reg, "1").status, 0);
            };
            const WaitingEndCase cases[] = {
                {"MQTT ends MQTT's pending one", mqttAuthorize,
                 [&](uint32_t, size_t) { broker.publish(R"({"cmd":"deauthorize"})"); }},
                {"REST ends MQTT's pending one", mqttAuthorize,
                 [&](uint32_t cp, size_t) {
                     station.ok("/cp/deauthorize", {{"internal_id", cp}});
                 }},
                {"Modbus ends its own", [&](uint32_t, size_t block) { modbusFlag(block, 1); },
                 [&](uint32_t, size_t block) { modbusFlag(block, 2); }},
                {"REST ends its own",
                 [&](uint32_t cp, size_t) {
                     station.ok("/cp/authorize", {{"internal_id", cp}});
                 },
                 [&](uint32_t cp, size_t) {
                     station.ok("/cp/deauthorize", {{"internal_id", cp}});
                 }},
            };
            const std::vector<uint32_t> cps = station.addChargePoints(std::size(cases));
            size_t block = 0;
            for (const WaitingEndCase& c : cases) {
                const uint32_t cp = cps[block];
                c.arm(cp, block);
                ASSERT_TRUE(eventually([&] {
                    const json s = station.status(cp);
                    return s.value("auth_pending", false) || s.value("authorized", false);
                })) << c.what
                    << ": " << station.status(cp).dump();
                c.end(cp, block);
                ASSERT_TRUE(eventually([&] {
                    const json s = station.status(cp);
                    return !s.value("auth_pending", true) && !s.value("authorized", true);
                })) << c.what
                    << ": " << station.status(cp).dump();

                station.act(cp, "connect_vehicle");
                station.act(cp, "start_charging");
                std::this_thread::sleep_for(std::chrono::milliseconds(1500));
                const json s = station.status(cp);
                EXPECT_FALSE(s.value("authorized", true)) << c.what << ": " << s.dump();
                EXPECT_FALSE(s.value("charging", true)) << c.what << ": " << s.dump();
                ++block;
            }
            station.stop();
        },
        "", 3 * kStartMs);
    if (r.unavailable) {
        GTEST_SKIP() << r.reason;
    }
    EXPECT_TRUE(r.passed) << r.reason;
}

// How a plugged-in vehicle's authorization ends and how it is given anew.
struct ReauthorizeCase {
    const char* what;
    std::function<void(const Station&, uint32_t cp)> authorize;
    std::function<void(const Station&, uint32_t cp)> end;
};

TEST(AuthorizationRoads, APluggedInVehicleAuthorizedAgainDrawsPowerAgain)
{
    Station station;
    ASSERT_NO_FATAL_FAILURE(station.start());
    const uint32_t reader = station.addReader();
    station.ok("/rfid/card/add", {{"uid", "CA4D0003"}});
    // A window around the station's local time now, on every day.
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    const long minute = local.tm_hour * 60 + local.tm_min;
    json window = {{"name", "Now"},
                   {"enable", false},
                   {"start_time", (minute + 1440 - 10) % 1440},
                   {"stop_time", (minute + 60) % 1440},
                   {"day_of_week", {0, 1, 2, 3, 4, 5, 6}}};
    const uint32_t windowId = station.ok("/timer/add", window).value("internal_id", 0U);
    ASSERT_NE(windowId, 0U);
    const auto setWindow = [&](const Station& s, bool open) {
        window["enable"] = open;
        s.ok("/timer/edit?internal_id=" + std::to_string(windowId), window);
    };

    const ReauthorizeCase cases[] = {
        {"the API",
         [](const Station& s, uint32_t cp) {
             s.ok("/cp/authorize", {{"internal_id", cp}});
         },
         [](const Station& s, uint32_t cp) {
             s.ok("/cp/deauthorize", {{"internal_id", cp}});
         }},
        {"a card", [&](const Station& s, uint32_t) { s.scan(reader, "CA4D0003"); },
         [&](const Station& s, uint32_t) { s.scan(reader, "CA4D0003"); }},
        {"a time window's end and the next window", [&](const Station& s, uint32_t) { setWindow(s, true); },
         [&](const Station& s, uint32_t) { setWindow(s, false); }},
    };
    for (const ReauthorizeCase& c : cases) {
        const uint32_t cp = station.addChargePoints(1).front();
        station.act(cp, "connect_vehicle");
        for (int round = 1; round <= 2; ++round) {
            c.authorize(station, cp);
            ASSERT_TRUE(eventually([&] { return station.status(cp).value("authorized", false); }))
                << c.what << ", round " << round << ": " << station.status(cp).dump();
            station.act(cp, "start_charging");
            EXPECT_TRUE(eventually([&] { return station.drawsPower(cp); }))
                << c.what << ", round " << round << ": " << station.consumer(cp).dump() << " "
                << station.status(cp).dump();
            c.end(station, cp);
            ASSERT_TRUE(eventually([&] { return !station.status(cp).value("authorized", true); }))
                << c.what << ", round " << round << ": " << station.status(cp).dump();
            EXPECT_EQ(station.status(cp).at("charging_state"), "charging_done") << c.what;
        }
        station.act(cp, "disconnect_vehicle");
        station.ok("/simulator/remove", {{"internal_id", cp}});
    }
}

TEST(AuthorizationRoads, EveryConfigurationChangeTellsTheClientsTheStatusWithItsRuntime)
{
    if (!WsPeer::available()) {
        GTEST_SKIP() << "tests/system/node_modules missing (scripts/setup.sh)";
    }
    Station station;
    const auto started = std::chrono::steady_clock::now();
    ASSERT_NO_FATAL_FAILURE(station.start());
    WsPeer clients;
    ASSERT_TRUE(clients.open("ui", station.wsPort()));
    ASSERT_TRUE(clients.waitFor([&] { return !clients.frames("ui", "device_event").empty(); }, 5000));
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    const size_t before = clients.frames("ui", "device_event").size();

    ASSERT_EQ(station.request("POST", "/device/config", {{"custom_name", "Depot 9"}}).status, 200);
    ASSERT_TRUE(clients.waitFor([&] { return clients.frames("ui", "device_event").size() > before; }, 5000))
        << "a new name is a configuration change";
    const long upperSec =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started).count() + 1;
    const json event = json::parse(clients.frames("ui", "device_event").back().text);
    const json& status = event.at("payload").at("status");
    EXPECT_EQ(status.at("status"), "operational") << event.dump();
    EXPECT_GE(status.at("runtime").get<long>(), 2) << event.dump();
    EXPECT_LE(status.at("runtime").get<long>(), upperSec) << event.dump();
    EXPECT_EQ(station.get("/device/info").value("name", ""), "Depot 9");
}

}  // namespace
}  // namespace zarn::test
