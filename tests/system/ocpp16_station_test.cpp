// ctest-cost: 36
// ctest-timeout: 300
// The built firmware with OCPP 1.6 enabled in its config.json, against the strict central system
// of tests/system/csms.js: registration and connector statuses, cards the station does not know
// asked of the central system, transactions and meter values of card, whitelist and remote
// sessions, remote stop, refused starts, the authorization time-out, and transactions that
// outlive a lost link or a killed firmware.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "support/firmware_process.h"
#include "support/http_reply.h"
#include "support/tcp_proxy.h"
#include "support/test_certificates.h"
#include "support/test_support.h"
#include "system/csms_peer.h"
#include "system/ws_peer.h"

namespace zarn::test {
namespace {

using nlohmann::json;

constexpr long kStartMs = 60000;
constexpr long kWireMs = 20000;
constexpr int kTransactionId = 4711;

class Ocpp16StationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!CsmsPeer::available() || !WsPeer::available()) {
            GTEST_SKIP() << "tests/system/node_modules missing (scripts/setup.sh)";
        }
        m_csms = std::make_unique<CsmsPeer>();
        ASSERT_GT(m_csms->listen(), 0);
        acceptStarts(kTransactionId);
    }
    void TearDown() override { stopFirmware(); }

    void acceptStarts(int transactionId, const char* status = "Accepted")
    {
        m_csms->answer(
            "StartTransaction",
            json::array({{{"payload", {{"idTagInfo", {{"status", status}}}, {"transactionId", transactionId}}}}}));
    }

    void startFirmware()
    {
        if (m_httpPort == 0) {
            m_httpPort = freeTcpPort();
            m_wsPort = freeTcpPort();
            json config = {
                {"version", "1.0"},
                {"services", {{"http", {{"port", m_httpPort}}}, {"websocket", {{"port", m_wsPort}}}}},
                {"protocols",
                 {{"ocpp",
                   {{"enabled", m_ocppOn},
                    {"version", "1.6"},
                    {"station_id", "ST-16"},
                    {"server_url", "ws://127.0.0.1:1/unused"},
                    {"ocpp16", merged({{"server_url", "ws://127.0.0.1:" + std::to_string(serverPort()) + "/ocpp"}},
                                      m_ocpp16)}}}}},
            };
            if (!m_device.empty()) {
                config["device"] = m_device;
            }
            writeFile(m_dir.file("config.json"), config.dump());
        }
        m_firmware = std::make_unique<FirmwareProcess>(m_dir.path());
        ASSERT_TRUE(m_firmware->started());
        ASSERT_TRUE(waitForListener(m_httpPort, kStartMs)) << m_firmware->output();
    }

    // The port the station connects to: the proxy's when there is one.
    int serverPort() const { return m_proxy != nullptr ? m_proxy->port() : m_csms->port(); }
    static json merged(json base, const json& extra)
    {
        base.update(extra);
        return base;
    }

    void stopFirmware()
    {
        if (m_firmware != nullptr) {
            EXPECT_EQ(m_firmware->stop(), 0) << m_firmware->output();
            m_firmware.reset();
        }
    }

    HttpReply request(const std::string& method, const std::string& path, const json& body = nullptr) const
    {
        httplib::Client client("127.0.0.1", m_httpPort);
        client.set_connection_timeout(5, 0);
        client.set_read_timeout(20, 0);
        const httplib::Result result =
            method == "GET" ? client.Get(path.c_str()) : client.Post(path.c_str(), body.dump(), "application/json");
        return toHttpReply(result, method + " " + path);
    }
    json ok(const std::string& path, const json& body) const
    {
        const HttpReply reply = request("POST", path, body);
        EXPECT_EQ(reply.status, 200) << path << " " << body.dump() << ": " << reply.body;
        return reply.json;
    }
    json ocppStatus() const { return request("GET", "/ocpp/status").json; }

    uint32_t addChargePoint() const { return ok("/simulator/add", json::object()).value("internal_id", 0U); }
    // `n` new charge points in connector order: each is added once the running service has given
    // the one before its connector (a new charge point takes the next number).
    std::vector<uint32_t> addChargePoints(size_t n) const
    {
        EXPECT_TRUE(m_firmware->waitForOutput("OCPP 1.6: Mapped ", kStartMs)) << m_firmware->output();
        std::vector<uint32_t> ids;
        for (size_t i = 0; i < n; ++i) {
            ids.push_back(addChargePoint());
            EXPECT_TRUE(m_firmware->waitForOutput(
                "OCPP 1.6: Charge point " + std::to_string(ids.back()) + " mapped to connector", kStartMs))
                << m_firmware->output();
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
    json cpStatus(uint32_t cp) const { return ok("/general/cp/status", {{"internal_id", cp}}); }

    // A client of the local WebSocket server, which hears the card road's decisions.
    void openClients()
    {
        m_clients = std::make_unique<WsPeer>();
        ASSERT_TRUE(m_clients->open("c", m_wsPort));
    }
    // "accepted", or the reason of the rejection, of the first decision on a card; "" at the deadline.
    std::string cardOutcome(const std::string& uid, long timeoutMs = kWireMs)
    {
        std::string outcome;
        m_clients->waitFor(
            [&] {
                for (const WsPeer::Frame& frame : m_clients->frames("c")) {
                    const json event = json::parse(frame.text, nullptr, false);
                    if (!event.is_object() || event.value("uid", "") != uid) {
                        continue;
                    }
                    if (frame.event == "rfid_card_accepted") {
                        outcome = "accepted";
                        return true;
                    }
                    if (frame.event == "rfid_card_rejected") {
                        outcome = event.value("reason", "?");
                        return true;
                    }
                }
                return false;
            },
            timeoutMs);
        return outcome;
    }

    // How many times the local clients were told that the card was rejected for `reason`.
    size_t rejections(const std::string& uid, const std::string& reason) const
    {
        size_t n = 0;
        for (const WsPeer::Frame& frame : m_clients->frames("c", "rfid_card_rejected")) {
            const json event = json::parse(frame.text, nullptr, false);
            if (event.is_object() && event.value("uid", "") == uid && event.value("reason", "") == reason) {
                ++n;
            }
        }
        return n;
    }

    // Waits for the station's CALL of `action` (the (skip+1)-th that `match` accepts); its payload.
    std::optional<json> waitCall(const std::string& action, const std::function<bool(const json&)>& match,
                                 long timeoutMs = kWireMs, size_t skip = 0)
    {
        std::optional<json> found;
        m_csms->waitFor(
            [&] {
                size_t seen = 0;
                for (const auto& [frame, t] : m_csms->stationCalls(action)) {
                    (void)t;
                    if (match(frame[3]) && seen++ == skip) {
                        found = frame[3];
                        return true;
                    }
                }
                return false;
            },
            timeoutMs);
        return found;
    }
    std::optional<json> waitCall(const std::string& action, long timeoutMs = kWireMs)
    {
        return waitCall(
            action, [](const json&) { return true; }, timeoutMs);
    }
    // The status last reported for a connector, waited for until it is `status`.
    bool waitStatus(unsigned int connector, const std::string& status, long timeoutMs = kWireMs)
    {
        return m_csms->waitFor([&] { return lastStatus(connector) == status; }, timeoutMs);
    }
    std::string lastStatus(unsigned int connector) const
    {
        std::string last;
        for (const auto& [frame, t] : m_csms->stationCalls("StatusNotification")) {
            (void)t;
            if (frame[3].value("connectorId", 0U) == connector) {
                last = frame[3].value("status", "");
            }
        }
        return last;
    }
    // The central system's request and its answer's payload (null when it failed).
    json callStation(const std::string& action, const json& params)
    {
        const std::string ref = "r" + std::to_string(++m_ref);
        m_csms->command({{"cmd", "call"}, {"ref", ref}, {"action", action}, {"params", params}});
        json answer;
        m_csms->waitFor(
            [&] {
                for (const json& e : m_csms->events()) {
                    if (e.value("ref", "") == ref) {
                        answer = e.value("ev", "") == "callResult" ? e["result"] : json();
                        return true;
                    }
                }
                return false;
            },
            kWireMs);
        return answer;
    }
    bool waitRegistered(size_t skip = 0)
    {
        return waitCall(
                   "BootNotification", [](const json&) { return true; }, kStartMs, skip)
                   .has_value() &&
               m_csms->waitFor(
                   [&] {
                       const json s = ocppStatus();
                       return s.value("connected", false);
                   },
                   kWireMs);
    }

    // Restarts the OCPP service once its first registration is in, and waits for the next one:
    // the charge points and cards added meanwhile take part in the new boot.
    void restartService()
    {
        ASSERT_TRUE(waitRegistered()) << m_firmware->output();
        ASSERT_EQ(ok("/ocpp/stop", json::object()).at("success"), true);
        ASSERT_EQ(ok("/ocpp/start", json::object()).at("success"), true);
        ASSERT_TRUE(waitRegistered(1)) << m_firmware->output();
    }

    static size_t countIn(const std::string& text, const std::string& part)
    {
        size_t n = 0;
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
            ++n;
        }
        return n;
    }

    void expectNoFaults()
    {
        for (const json& fault : m_csms->faults()) {
            ADD_FAILURE() << "central system saw: " << fault.dump();
        }
    }

    // True when the central system has answered every CALL the station sent it.
    bool allAnswered() const
    {
        std::vector<std::string> open;
        for (const json& event : m_csms->events()) {
            if (event.value("ev", "") != "frame") {
                continue;
            }
            const json frame = json::parse(event.value("text", ""), nullptr, false);
            if (!frame.is_array() || frame.size() < 3 || !frame[1].is_string()) {
                continue;
            }
            const std::string id = frame[1].get<std::string>();
            if (event.value("dir", "") == "in" && frame[0] == 2) {
                open.push_back(id);
            } else if (event.value("dir", "") == "out" && (frame[0] == 3 || frame[0] == 4)) {
                open.erase(std::remove(open.begin(), open.end(), id), open.end());
            }
        }
        return open.empty();
    }

    // The newest charging-history record.
    json newestRecord() const
    {
        const json page = ok("/history/page", {{"offset", 0}, {"limit", 5}});
        const json records = page.is_object() ? page.value("records", json::array()) : json::array();
        return records.empty() ? json() : records.front();
    }
    // Seconds since the epoch of an OCPP time ("2026-12-28T10:53:00.000Z"); 0 when unreadable.
    static int64_t epochSeconds(const std::string& text)
    {
        std::tm parts{};
        if (::strptime(text.c_str(), "%Y-%m-%dT%H:%M:%S", &parts) == nullptr) {
            return 0;
        }
        return static_cast<int64_t>(::timegm(&parts));
    }

    TempDir m_dir;
    bool m_ocppOn = true;  // "ocpp"/"enabled" of the first config.json
    json m_ocpp16 = json::object();
    json m_device = json::object();  // the "device" section, when not empty
    std::unique_ptr<TcpProxy> m_proxy;
    std::unique_ptr<CsmsPeer> m_csms;
    std::unique_ptr<FirmwareProcess> m_firmware;
    std::unique_ptr<WsPeer> m_clients;
    uint16_t m_httpPort = 0;
    uint16_t m_wsPort = 0;
    int m_ref = 0;
};

TEST_F(Ocpp16StationTest, StartRegistersTheStationAndARestartMapsTheChargePointsAsConnectors)
{
    startFirmware();
    ASSERT_TRUE(waitRegistered()) << m_firmware->output();
    const std::optional<json> boot = waitCall("BootNotification");
    ASSERT_TRUE(boot.has_value());
    EXPECT_FALSE(boot->value("chargePointVendor", "").empty()) << boot->dump();
    EXPECT_FALSE(boot->value("chargePointModel", "").empty()) << boot->dump();
    const json* connect = m_csms->waitEvent("connect", 1000);
    ASSERT_NE(connect, nullptr);
    EXPECT_EQ((*connect)["identity"], "ST-16") << "the version subsection's URL, the station's id";
    EXPECT_EQ(ocppStatus().at("connection_status"), "Connected");

    // Charge points added while the service runs get connectors at its next start.
    const std::vector<uint32_t> ids = {addChargePoint(), addChargePoint(), addChargePoint()};
    for (uint32_t id : ids) {
        ASSERT_NE(id, 0U);
    }
    EXPECT_EQ(ok("/ocpp/stop", json::object()).at("success"), true);
    EXPECT_EQ(ocppStatus().at("running"), false);
    EXPECT_EQ(ocppStatus().at("connection_status"), "Disconnected");
    EXPECT_EQ(ok("/ocpp/start", json::object()).at("success"), true);
    ASSERT_TRUE(waitRegistered(1)) << m_firmware->output();
    for (unsigned int connector = 1; connector <= 3; ++connector) {
        EXPECT_TRUE(waitStatus(connector, "Available")) << "connector " << connector;
    }
    EXPECT_EQ(lastStatus(4), "") << "no fourth connector";
    expectNoFaults();
}

TEST_F(Ocpp16StationTest, UnknownCardIsAskedOfTheCentralSystemAndItsSessionIsATransaction)
{
    startFirmware();
    const uint32_t cp = addChargePoint();
    const uint32_t reader = addReader();
    ASSERT_NE(cp, 0U);
    ASSERT_NE(reader, 0U);
    // Restarted once the first start is registered: its boot is the first, the restart's the second.
    ASSERT_NO_FATAL_FAILURE(restartService());
    openClients();

    // The card first, the vehicle afterwards.
    scan(reader, "CAFE0001");
    EXPECT_EQ(cardOutcome("CAFE0001"), "accepted");
    ASSERT_TRUE(waitCall("Authorize", [](const json& p) { return p.value("idTag", "") == "CAFE0001"; }));
    act(cp, "connect_vehicle");
    ASSERT_TRUE(m_csms->waitFor([&] { return cpStatus(cp).value("authorized", false); }, kWireMs))
        << cpStatus(cp).dump();
    EXPECT_EQ(cpStatus(cp).at("authorized_by"), "ocpp");
    act(cp, "start_charging");
    const std::optional<json> start = waitCall("StartTransaction");
    ASSERT_TRUE(start.has_value()) << m_firmware->output();
    EXPECT_EQ(start->at("idTag"), "CAFE0001");
    EXPECT_EQ(start->at("connectorId"), 1);
    EXPECT_TRUE(start->at("meterStart").is_number_integer()) << start->dump();

    // Periodic values every 5 s with the transaction's id.
    const auto periodic = [](const json& p) {
        return p.value("transactionId", 0) == kTransactionId &&
               p.at("meterValue").at(0).at("sampledValue").at(0).value("context", "") == "Sample.Periodic";
    };
    ASSERT_TRUE(waitCall("MeterValues", periodic, kWireMs, 1)) << m_firmware->output();
    std::vector<int64_t> times;
    for (const auto& [frame, t] : m_csms->stationCalls("MeterValues")) {
        if (periodic(frame[3])) {
            times.push_back(t);
            EXPECT_EQ(frame[3]["meterValue"][0]["sampledValue"].size(), 8U) << frame.dump();
        }
    }
    ASSERT_GE(times.size(), 2U);
    EXPECT_GE(times[1] - times[0], 4000) << "the sample interval is 5 s";

    act(cp, "stop_charging");
    const std::optional<json> stop = waitCall("StopTransaction");
    ASSERT_TRUE(stop.has_value()) << m_firmware->output();
    EXPECT_EQ(stop->at("transactionId"), kTransactionId);
    EXPECT_EQ(stop->value("reason", ""), "Local");
    act(cp, "disconnect_vehicle");
    EXPECT_TRUE(waitStatus(1, "Available"));
    expectNoFaults();
}

TEST_F(Ocpp16StationTest, CardsTheCentralSystemRefusesOrCannotAnswerAreRejected)
{
    startFirmware();
    const uint32_t reader = addReader();
    ASSERT_NE(reader, 0U);
    ASSERT_TRUE(waitRegistered()) << m_firmware->output();
    openClients();
    struct Case {
        const char* what;
        json reply;
        const char* reason;
    };
    const Case cases[] = {
        {"refused", {{"payload", {{"idTagInfo", {{"status", "Invalid"}}}}}}, "server_rejected"},
        {"blocked", {{"payload", {{"idTagInfo", {{"status", "Blocked"}}}}}}, "server_rejected"},
        {"answered with an error", {{"error", "InternalError"}}, "not_found"},
        {"not answered", {{"silent", true}}, "not_found"},
    };
    int n = 0;
    for (const Case& c : cases) {
        m_csms->answer("Authorize", json::array({c.reply}));
        const std::string uid = "BAD" + std::to_string(++n);
        scan(reader, uid);
        EXPECT_EQ(cardOutcome(uid), c.reason) << c.what;
        EXPECT_TRUE(waitCall("Authorize", [&](const json& p) { return p.value("idTag", "") == uid; })) << c.what;
    }
    // The central system gone: nothing is asked, the card is not known.
    m_csms->kill();
    ASSERT_TRUE(m_csms->waitFor([&] { return !ocppStatus().value("connected", true); }, kWireMs));
    const size_t asked = m_csms->stationCalls("Authorize").size();
    scan(reader, "GONE1");
    EXPECT_EQ(cardOutcome("GONE1"), "not_found");
    EXPECT_EQ(m_csms->stationCalls("Authorize").size(), asked);
}

TEST_F(Ocpp16StationTest, AnAcceptedBootAfterARejectedOneConnectsAndUnknownCardsAreAskedAgain)
{
    // Rejected for longer than the service waits for its registration, then Accepted.
    m_csms->answer("BootNotification",
                   json::array({{{"payload", {{"status", "Rejected"}, {"currentTime", "now"}, {"interval", 33}}}},
                                {{"payload", {{"status", "Accepted"}, {"currentTime", "now"}, {"interval", 300}}}}}));
    startFirmware();
    const uint32_t reader = addReader();
    ASSERT_NE(reader, 0U);
    ASSERT_TRUE(m_firmware->waitForOutput("Registration timeout after 30s", kStartMs)) << m_firmware->output();
    ASSERT_TRUE(m_csms->waitFor([&] { return ocppStatus().value("connection_status", "") == "Rejected"; }, kWireMs))
        << ocppStatus().dump();

    ASSERT_TRUE(waitCall(
        "BootNotification", [](const json&) { return true; }, kWireMs, 1))
        << m_firmware->output();
    EXPECT_TRUE(m_csms->waitFor([&] { return ocppStatus().value("connection_status", "") == "Connected"; }, kWireMs))
        << ocppStatus().dump();
    EXPECT_TRUE(m_firmware->waitForOutput("BootNotification accepted", kWireMs)) << m_firmware->output();
    scan(reader, "UNKN0002");
    EXPECT_TRUE(waitCall("Authorize", [](const json& p) { return p.value("idTag", "") == "UNKN0002"; }))
        << m_firmware->output();
}

TEST_F(Ocpp16StationTest, WhitelistedCardSessionIsATransactionWhoseStopSurvivesALostLink)
{
    startFirmware();
    const uint32_t cp = addChargePoint();
    const uint32_t reader = addReader();
    ASSERT_NE(ok("/rfid/card/add", {{"uid", "F1EE7001"}}).value("internal_id", 0U), 0U);
    // Restarted once the first start is registered: its boot is the first, the restart's the second.
    ASSERT_NO_FATAL_FAILURE(restartService());

    act(cp, "connect_vehicle");
    EXPECT_EQ(scan(reader, "F1EE7001").value("card_result", ""), "accepted");
    act(cp, "start_charging");
    const std::optional<json> start = waitCall("StartTransaction");
    ASSERT_TRUE(start.has_value()) << m_firmware->output();
    EXPECT_EQ(start->at("idTag"), "F1EE7001");
    EXPECT_EQ(m_csms->countOf("Authorize"), 0U) << "a whitelisted card is not asked";

    // The link goes; the session ends meanwhile; the stop waits for the link.
    m_csms->kill();
    ASSERT_TRUE(m_csms->waitFor([&] { return !ocppStatus().value("connected", true); }, kWireMs));
    act(cp, "stop_charging");
    ASSERT_TRUE(m_firmware->waitForOutput("Local stop on connector 1", kWireMs)) << m_firmware->output();
    m_csms->restart();
    const std::optional<json> stop = waitCall("StopTransaction", kStartMs);
    ASSERT_TRUE(stop.has_value()) << m_firmware->output();
    EXPECT_EQ(stop->at("transactionId"), kTransactionId);
    EXPECT_EQ(stop->value("reason", ""), "Local");
    // The stop queued during the outage goes out before the status the connector shows now.
    ASSERT_TRUE(waitStatus(1, "Finishing")) << m_firmware->output();
    const int64_t stopAt = m_csms->stationCalls("StopTransaction").front().second;
    int64_t statusAt = 0;
    for (const auto& [frame, t] : m_csms->stationCalls("StatusNotification")) {
        if (frame[3].value("connectorId", 0U) == 1U) {
            statusAt = t;
        }
    }
    EXPECT_GE(statusAt, stopAt) << "the latest status of connector 1 left before the queued stop";
    expectNoFaults();
}

TEST_F(Ocpp16StationTest, AStartAnsweredOnlyAfterARestartStillGivesItsRecordTheId)
{
    startFirmware();
    const uint32_t cp = addChargePoint();
    const uint32_t reader = addReader();
    ok("/rfid/card/add", {{"uid", "F1EE7011"}});
    ASSERT_NO_FATAL_FAILURE(restartService());

    // The central system is away for the whole session: its start waits in the queue, and the
    // firmware is stopped before the answer can come.
    m_csms->kill();
    ASSERT_TRUE(m_csms->waitFor([&] { return !ocppStatus().value("connected", true); }, kWireMs));
    act(cp, "connect_vehicle");
    EXPECT_EQ(scan(reader, "F1EE7011").value("card_result", ""), "accepted");
    act(cp, "start_charging");
    ASSERT_TRUE(m_csms->waitFor([&] { return cpStatus(cp).value("session_energy", 0.0) > 0.0; }, kWireMs))
        << m_firmware->output();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    stopFirmware();

    m_csms->restart();
    const size_t boots = m_csms->stationCalls("BootNotification").size();
    startFirmware();
    ASSERT_TRUE(waitRegistered(boots)) << m_firmware->output();
    const std::optional<json> start = waitCall("StartTransaction", kStartMs);
    ASSERT_TRUE(start.has_value()) << m_firmware->output();
    EXPECT_EQ(start->value("idTag", ""), "F1EE7011");
    json record;
    EXPECT_TRUE(m_csms->waitFor(
        [&] {
            const json records = ok("/history/page", {{"offset", 0}, {"limit", 1}}).value("records", json::array());
            record = records.empty() ? json() : records[0];
            return record.is_object() && record.value("transaction_id", "") == std::to_string(kTransactionId);
        },
        kWireMs))
        << record.dump() << m_firmware->output();
}

TEST_F(Ocpp16StationTest, TransactionOfAKilledFirmwareIsClosedWithPowerLossAfterTheRestart)
{
    startFirmware();
    const uint32_t cp = addChargePoint();
    const uint32_t reader = addReader();
    ok("/rfid/card/add", {{"uid", "F1EE7002"}});
    // Restarted once the first start is registered: its boot is the first, the restart's the second.
    ASSERT_NO_FATAL_FAILURE(restartService());
    act(cp, "connect_vehicle");
    scan(reader, "F1EE7002");
    act(cp, "start_charging");
    ASSERT_TRUE(waitCall("StartTransaction").has_value()) << m_firmware->output();

    EXPECT_EQ(m_firmware->kill(), 128 + SIGKILL);
    m_firmware.reset();
    const size_t boots = m_csms->stationCalls("BootNotification").size();
    startFirmware();
    ASSERT_TRUE(waitRegistered(boots)) << m_firmware->output();
    const std::optional<json> stop = waitCall("StopTransaction", kStartMs);
    ASSERT_TRUE(stop.has_value()) << m_firmware->output();
    EXPECT_EQ(stop->at("transactionId"), kTransactionId);
    EXPECT_EQ(stop->value("reason", ""), "PowerLoss");
}

TEST_F(Ocpp16StationTest, RemoteStartAndStopDriveASessionOnTheirConnector)
{
    startFirmware();
    const uint32_t cp = addChargePoints(2).front();  // connector 1
    // Restarted once the first start is registered: its boot is the first, the restart's the second.
    ASSERT_NO_FATAL_FAILURE(restartService());

    EXPECT_EQ(callStation("RemoteStartTransaction", {{"connectorId", 1}, {"idTag", "REMOTE01"}}),
              json({{"status", "Accepted"}}));
    EXPECT_TRUE(waitStatus(1, "Preparing"));
    act(cp, "connect_vehicle");
    const std::optional<json> start = waitCall("StartTransaction");
    ASSERT_TRUE(start.has_value()) << m_firmware->output();
    EXPECT_EQ(start->at("idTag"), "REMOTE01");
    EXPECT_EQ(start->at("connectorId"), 1);
    EXPECT_EQ(cpStatus(cp).value("authorized_by", ""), "ocpp");

    EXPECT_EQ(callStation("RemoteStopTransaction", {{"transactionId", kTransactionId + 1}}),
              json({{"status", "Rejected"}}))
        << "a transaction the station does not run";
    EXPECT_EQ(callStation("RemoteStopTransaction", {{"transactionId", kTransactionId}}),
              json({{"status", "Accepted"}}));
    const std::optional<json> stop = waitCall("StopTransaction");
    ASSERT_TRUE(stop.has_value()) << m_firmware->output();
    EXPECT_EQ(stop->value("reason", ""), "Remote");
    EXPECT_TRUE(m_csms->waitFor([&] { return !cpStatus(cp).value("authorized", true); }, kWireMs));
    expectNoFaults();
}

TEST_F(Ocpp16StationTest, EachEndOfASessionNamesItsCauseInTheStopAndInTheHistory)
{
    startFirmware();
    const uint32_t cp = addChargePoint();
    const uint32_t reader = addReader();
    ok("/rfid/card/add", {{"uid", "F1EE7010"}});
    // Restarted once the first start is registered: its boot is the first, the restart's the second.
    ASSERT_NO_FATAL_FAILURE(restartService());

    // Each authorizes a session with its vehicle plugged in; its start follows.
    const auto cardSession = [&] {
        act(cp, "connect_vehicle");
        EXPECT_EQ(scan(reader, "F1EE7010").value("card_result", ""), "accepted");
    };
    const auto remoteSession = [&] {
        EXPECT_EQ(callStation("RemoteStartTransaction", {{"connectorId", 1}, {"idTag", "REMOTE10"}}),
                  json({{"status", "Accepted"}}));
        act(cp, "connect_vehicle");
    };
    struct Case {
        const char* end;
        std::function<void()> session;
        std::function<void()> stop;
        const char* reason;      // of the StopTransaction
        const char* stopReason;  // of the history record
    };
    const Case cases[] = {
        {"stopped at the charge point", cardSession, [&] { act(cp, "stop_charging"); }, "Local", "local"},
        {"the card tapped again", cardSession, [&] { scan(reader, "F1EE7010"); }, "Local", "local"},
        {"unplugged while charging", cardSession, [&] { act(cp, "disconnect_vehicle"); }, "EVDisconnected",
         "ev_disconnected"},
        {"stopped by the central system", remoteSession,
         [&] {
             EXPECT_EQ(callStation("RemoteStopTransaction", {{"transactionId", kTransactionId}}),
                       json({{"status", "Accepted"}}));
         },
         "Remote", "remote"},
    };
    size_t stops = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.end);
        const size_t starts = m_csms->stationCalls("StartTransaction").size();
        c.session();
        ASSERT_TRUE(m_csms->waitFor([&] { return m_csms->stationCalls("StartTransaction").size() > starts; }, kWireMs))
            << m_firmware->output();
        ASSERT_TRUE(m_csms->waitFor([&] { return cpStatus(cp).value("authorized", false); }, kWireMs));
        act(cp, "start_charging");
        ASSERT_TRUE(m_csms->waitFor([&] { return cpStatus(cp).value("session_energy", 0.0) > 0.0; }, kWireMs))
            << cpStatus(cp).dump() << m_firmware->output();
        c.stop();
        const std::optional<json> stop = waitCall(
            "StopTransaction", [](const json&) { return true; }, kWireMs, stops++);
        ASSERT_TRUE(stop.has_value()) << m_firmware->output();
        EXPECT_EQ(stop->value("reason", ""), c.reason) << stop->dump();
        json record;
        ASSERT_TRUE(m_csms->waitFor(
            [&] {
                const json records = ok("/history/page", {{"offset", 0}, {"limit", 1}}).value("records", json::array());
                record = records.empty() ? json() : records[0];
                return record.is_object() && record.value("stop_reason", "unknown") != "unknown";
            },
            kWireMs))
            << record.dump();
        EXPECT_EQ(record.value("stop_reason", ""), c.stopReason) << record.dump();
        EXPECT_EQ(record.value("transaction_id", ""), std::to_string(kTransactionId)) << record.dump();
        act(cp, "disconnect_vehicle");
        ASSERT_TRUE(waitStatus(1, "Available")) << m_firmware->output();
    }
    EXPECT_EQ(m_csms->stationCalls("StopTransaction").size(), std::size(cases)) << "one stop per session";
    expectNoFaults();
}

TEST_F(Ocpp16StationTest, RefusedStartEndsTheSessionAndAnUnusedRemoteStartTimesOut)
{
    startFirmware();
    const uint32_t cp = addChargePoints(2).front();  // connector 1
    // Restarted once the first start is registered: its boot is the first, the restart's the second.
    ASSERT_NO_FATAL_FAILURE(restartService());
    openClients();

    acceptStarts(0, "Invalid");
    callStation("RemoteStartTransaction", {{"connectorId", 1}, {"idTag", "REFUSED1"}});
    act(cp, "connect_vehicle");
    ASSERT_TRUE(waitCall("StartTransaction").has_value()) << m_firmware->output();
    EXPECT_EQ(cardOutcome("REFUSED1"), "server_rejected") << m_firmware->output();
    EXPECT_TRUE(m_csms->waitFor([&] { return !cpStatus(cp).value("authorized", true); }, kWireMs));
    EXPECT_EQ(m_csms->stationCalls("StopTransaction").size(), 0U) << "no transaction was opened";
    // The refusal stays in the history, with the id the central system gave and no energy.
    const json records = ok("/history/page", {{"offset", 0}, {"limit", 5}}).value("records", json::array());
    ASSERT_EQ(records.size(), 1U) << records.dump();
    EXPECT_EQ(records[0].value("transaction_id", "?"), "0") << records.dump();
    EXPECT_EQ(records[0].value("stop_reason", ""), "deauthorized") << records.dump();
    EXPECT_EQ(records[0].value("stop_energy", -1.0) - records[0].value("start_energy", 0.0), 0.0) << records.dump();
    act(cp, "disconnect_vehicle");
    EXPECT_TRUE(waitStatus(1, "Available"));

    // No vehicle anywhere: the remote start for connector 2 and a whitelisted card tapped meanwhile
    // (armed on connector 1 by the registry, which tells no one) both end 30 s later.
    const uint32_t reader = addReader();
    ASSERT_NE(ok("/rfid/card/add", {{"uid", "F1EE7009"}}).value("internal_id", 0U), 0U);
    callStation("RemoteStartTransaction", {{"connectorId", 2}, {"idTag", "NOBODY01"}});
    EXPECT_TRUE(waitStatus(2, "Preparing"));
    EXPECT_EQ(scan(reader, "F1EE7009").value("card_result", ""), "accepted");
    ASSERT_TRUE(m_csms->waitFor([&] { return cpStatus(cp).value("auth_pending", false); }, kWireMs))
        << cpStatus(cp).dump();
    const size_t available = m_csms->stationCalls("StatusNotification").size();
    EXPECT_EQ(cardOutcome("NOBODY01", 45000), "timeout") << m_firmware->output();
    ASSERT_TRUE(m_clients->waitFor([&] { return rejections("F1EE7009", "timeout") > 0; }, 5000))
        << m_firmware->output();
    EXPECT_TRUE(waitStatus(1, "Available"));
    EXPECT_TRUE(waitStatus(2, "Available"));
    EXPECT_GT(m_csms->stationCalls("StatusNotification").size(), available) << "Available is sent";
    EXPECT_FALSE(cpStatus(cp).value("auth_pending", true)) << "the registry's armed card is gone";
    EXPECT_FALSE(cpStatus(cp).value("authorized", true));

    // A vehicle now gets nothing, and each time-out was told once.
    act(cp, "connect_vehicle");
    m_clients->drainFor(3000);
    EXPECT_FALSE(cpStatus(cp).value("authorized", true)) << cpStatus(cp).dump();
    EXPECT_EQ(m_csms->stationCalls("StartTransaction").size(), 1U) << "only the refused one";
    EXPECT_EQ(rejections("NOBODY01", "timeout"), 1U);
    EXPECT_EQ(rejections("F1EE7009", "timeout"), 1U);
    expectNoFaults();
}

TEST_F(Ocpp16StationTest, EachTransactionCarriesItsOwnIdTagAndARemoteStopEndsOnlyItsOwn)
{
    m_csms->answer("StartTransaction",
                   json::array({{{"payload", {{"idTagInfo", {{"status", "Accepted"}}}, {"transactionId", 101}}}},
                                {{"payload", {{"idTagInfo", {{"status", "Accepted"}}}, {"transactionId", 102}}}},
                                {{"payload", {{"idTagInfo", {{"status", "Accepted"}}}, {"transactionId", 103}}}}}));
    startFirmware();
    const std::vector<uint32_t> cps = addChargePoints(3);
    const uint32_t reader = addReader();
    ok("/rfid/card/add", {{"uid", "F1EE7011"}});
    // Restarted once the first start is registered: its boot is the first, the restart's the second.
    ASSERT_NO_FATAL_FAILURE(restartService());
    ASSERT_TRUE(waitStatus(2, "Available"));

    // A remote start for connector 2 waits for its vehicle, Preparing at the central system.
    EXPECT_EQ(callStation("RemoteStartTransaction", {{"connectorId", 2}, {"idTag", "REMOTE02"}}),
              json({{"status", "Accepted"}}));
    EXPECT_TRUE(waitStatus(2, "Preparing")) << m_firmware->output();
    // Meanwhile a card session on connector 1, then the vehicle of the remote start.
    act(cps[0], "connect_vehicle");
    EXPECT_EQ(scan(reader, "F1EE7011").value("card_result", ""), "accepted");
    act(cps[0], "start_charging");
    const std::optional<json> first =
        waitCall("StartTransaction", [](const json& p) { return p.value("connectorId", 0U) == 1U; });
    ASSERT_TRUE(first.has_value()) << m_firmware->output();
    EXPECT_EQ(first->at("idTag"), "F1EE7011") << "the card's session is the card's, not the remote start's";
    act(cps[1], "connect_vehicle");
    const std::optional<json> second =
        waitCall("StartTransaction", [](const json& p) { return p.value("connectorId", 0U) == 2U; });
    ASSERT_TRUE(second.has_value()) << m_firmware->output();
    EXPECT_EQ(second->at("idTag"), "REMOTE02");
    ASSERT_EQ(m_csms->stationCalls("StartTransaction").size(), 2U);
    // A third session: a remote start for connector 3 whose vehicle is still on its way.
    EXPECT_EQ(callStation("RemoteStartTransaction", {{"connectorId", 3}, {"idTag", "REMOTE03"}}),
              json({{"status", "Accepted"}}));
    ASSERT_TRUE(m_csms->waitFor([&] { return cpStatus(cps[2]).value("authorized", false); }, kWireMs))
        << cpStatus(cps[2]).dump();

    // The remote stop of the remote session (the second transaction) ends only it.
    EXPECT_EQ(callStation("RemoteStopTransaction", {{"transactionId", 102}}), json({{"status", "Accepted"}}));
    const std::optional<json> stop = waitCall("StopTransaction");
    ASSERT_TRUE(stop.has_value()) << m_firmware->output();
    EXPECT_EQ(stop->at("transactionId"), 102);
    EXPECT_EQ(stop->value("reason", ""), "Remote");
    EXPECT_TRUE(m_csms->waitFor([&] { return !cpStatus(cps[1]).value("authorized", true); }, kWireMs));
    m_csms->drainFor(2000);
    EXPECT_EQ(m_csms->stationCalls("StopTransaction").size(), 1U);
    EXPECT_TRUE(cpStatus(cps[0]).value("authorized", false)) << "connector 1 charges on";
    EXPECT_TRUE(cpStatus(cps[2]).value("authorized", false)) << "connector 3 still waits for its vehicle";
    EXPECT_EQ(lastStatus(3), "Preparing");
    EXPECT_FALSE(m_firmware->outputContains("Also stopping connector"));
    expectNoFaults();
}

TEST_F(Ocpp16StationTest, ResetSoftStopsTheTransactionAndEndsTheFirmwareThroughItsStopSequence)
{
    startFirmware();
    const uint32_t cp = addChargePoint();
    const uint32_t reader = addReader();
    ok("/rfid/card/add", {{"uid", "F1EE7003"}});
    // Restarted once the first start is registered: its boot is the first, the restart's the second.
    ASSERT_NO_FATAL_FAILURE(restartService());

    // What the station cannot do it says so and changes nothing.
    struct Case {
        const char* action;
        json params;
        const char* status;
    };
    const Case cases[] = {
        {"UnlockConnector", {{"connectorId", 1}}, "NotSupported"},
        {"ChangeAvailability", {{"connectorId", 1}, {"type", "Inoperative"}}, "Rejected"},
        {"ChangeAvailability", {{"connectorId", 0}, {"type", "Inoperative"}}, "Rejected"},
        {"ChangeAvailability", {{"connectorId", 1}, {"type", "Operative"}}, "Accepted"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(callStation(c.action, c.params), json({{"status", c.status}})) << c.action << " " << c.params.dump();
    }

    act(cp, "connect_vehicle");
    scan(reader, "F1EE7003");
    act(cp, "start_charging");
    const std::optional<json> start = waitCall("StartTransaction");
    ASSERT_TRUE(start.has_value()) << m_firmware->output();
    EXPECT_TRUE(cpStatus(cp).value("authorized", false)) << "nothing above touched the session";
    ASSERT_TRUE(m_csms->waitFor([&] { return cpStatus(cp).value("session_energy", 0.0) >= 2.0; }, kWireMs));

    EXPECT_EQ(callStation("Reset", {{"type", "Soft"}}), json({{"status", "Accepted"}}));
    const std::optional<json> stop = waitCall("StopTransaction");
    ASSERT_TRUE(stop.has_value()) << m_firmware->output();
    EXPECT_EQ(stop->at("transactionId"), kTransactionId);
    EXPECT_EQ(stop->value("reason", ""), "SoftReset");
    int status = -1;
    ASSERT_TRUE(m_firmware->waitExit(kStartMs, status)) << m_firmware->output();
    EXPECT_EQ(status, 0) << m_firmware->output();
    EXPECT_TRUE(m_firmware->outputContains("OCPP 1.6 service stopped")) << "the stop sequence ran";
    const std::string firstRun = m_firmware->output();
    EXPECT_LT(firstRun.find("Stopping the charge point of transaction"), firstRun.find("sending StopTransaction"))
        << "the charge point stopped before the stop was reported";
    EXPECT_EQ(m_csms->stationCalls("StopTransaction").size(), 1U) << "the stop sequence found nothing left open";
    m_firmware.reset();

    // The charge point stopped before the stop went out: what the central system bills is what
    // the history holds, within a reading.
    ASSERT_NO_FATAL_FAILURE(startFirmware());
    const json records = ok("/history/page", {{"offset", 0}, {"limit", 5}}).value("records", json::array());
    ASSERT_FALSE(records.empty()) << m_firmware->output();
    const json& record = records[0];
    EXPECT_EQ(record.value("stop_reason", ""), "soft_reset") << record.dump();
    const double billed = stop->value("meterStop", 0) - start->value("meterStart", 0);
    const double recorded = record.value("stop_energy", 0.0) - record.value("start_energy", 0.0);
    EXPECT_NEAR(billed, recorded, 1.2) << "billed " << billed << " Wh: " << record.dump();
    expectNoFaults();
}

TEST_F(Ocpp16StationTest, AHardResetThatCannotRebootRestartsTheFirmwareInstead)
{
    // The reboot seam: a program that notes each command and fails, as a reboot that cannot
    // run does.
    writeFile(m_dir.file("reboot"), "#!/bin/sh\necho \"$@\" >> \"$(dirname \"$0\")/reboot.log\"\nexit 1\n");
    ASSERT_EQ(::chmod(m_dir.file("reboot").c_str(), 0700), 0);
    startFirmware();
    ASSERT_TRUE(waitRegistered()) << m_firmware->output();
    EXPECT_EQ(callStation("Reset", {{"type", "Hard"}}), json({{"status", "Accepted"}}));
    int status = -1;
    ASSERT_TRUE(m_firmware->waitExit(kStartMs, status)) << m_firmware->output();
    EXPECT_EQ(status, 0) << "for the supervisor to start it again: " << m_firmware->output();
    EXPECT_TRUE(m_firmware->outputContains("OCPP 1.6: Hard reset failed")) << m_firmware->output();
    // The fixed commands, then those of a standard system (through sudo when not root).
    const std::string sudo = ::geteuid() == 0 ? "" : "/usr/bin/sudo -n ";
    EXPECT_EQ(readFile(m_dir.file("reboot.log")),
              "/run/wrappers/bin/sudo /run/current-system/sw/bin/reboot\n"
              "/run/wrappers/bin/sudo /run/current-system/sw/bin/systemctl reboot\n" +
                  sudo + "/bin/systemctl reboot\n" + sudo + "/sbin/reboot\n");
    m_firmware.reset();
    // Started again, it registers again.
    const size_t boots = m_csms->stationCalls("BootNotification").size();
    startFirmware();
    ASSERT_TRUE(waitRegistered(boots)) << m_firmware->output();
    expectNoFaults();
}

TEST_F(Ocpp16StationTest, SilentLinkLosesNoTransactionMessageAndSendsNoneTwice)
{
    // The link dies without a close (a black hole) for longer than every retry of a message;
    // the pings notice it within two intervals and the messages wait for the next link.
    m_proxy = std::make_unique<TcpProxy>(m_csms->port());
    ASSERT_NE(m_proxy->port(), 0);
    m_ocpp16 = {{"websocket_ping_interval", 6}};
    startFirmware();
    const uint32_t cp = addChargePoint();
    const uint32_t reader = addReader();
    ok("/rfid/card/add", {{"uid", "F1EE7010"}});
    ASSERT_NO_FATAL_FAILURE(restartService());
    for (const auto& [key, value] : {std::pair<const char*, const char*>{"TransactionMessageRetryInterval", "1"},
                                     {"MeterValueSampleInterval", "2"}}) {
        EXPECT_EQ(callStation("ChangeConfiguration", {{"key", key}, {"value", value}}), json({{"status", "Accepted"}}))
            << key;
    }

    act(cp, "connect_vehicle");
    scan(reader, "F1EE7010");
    act(cp, "start_charging");
    ASSERT_TRUE(waitCall("StartTransaction").has_value()) << m_firmware->output();
    const auto periodic = [](const json& p) {
        return p.value("transactionId", 0) == kTransactionId &&
               p.at("meterValue").at(0).at("sampledValue").at(0).value("context", "") == "Sample.Periodic";
    };
    ASSERT_TRUE(waitCall("MeterValues", periodic, kWireMs, 1)) << m_firmware->output();
    ASSERT_TRUE(m_csms->waitFor([&] { return allAnswered(); }, kWireMs));
    const size_t connects = m_csms->countOf("connect");

    m_proxy->setBlackHole(true);
    std::this_thread::sleep_for(std::chrono::seconds(20));  // the hole's length is the case itself
    m_proxy->setBlackHole(false);
    ASSERT_TRUE(m_csms->waitEvent("connect", kStartMs, connects)) << m_firmware->output();
    const size_t before = m_csms->stationCalls("MeterValues").size();
    ASSERT_TRUE(waitCall("MeterValues", periodic, kWireMs, before + 1)) << m_firmware->output();
    act(cp, "stop_charging");
    const std::optional<json> stop = waitCall("StopTransaction", kWireMs);
    ASSERT_TRUE(stop.has_value()) << m_firmware->output();
    EXPECT_EQ(stop->at("transactionId"), kTransactionId);

    // Every sample of the session arrived once: no time stamp twice, none missing.
    std::vector<std::string> stamps;
    for (const auto& [frame, t] : m_csms->stationCalls("MeterValues")) {
        (void)t;
        if (periodic(frame[3])) {
            stamps.push_back(frame[3]["meterValue"][0].value("timestamp", ""));
        }
    }
    std::vector<std::string> sorted = stamps;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end()) << json(stamps).dump();
    EXPECT_EQ(sorted, stamps) << "in the order they were made";
    ASSERT_GE(stamps.size(), 12U) << "the samples of the hole came afterwards: " << json(stamps).dump();
    for (size_t i = 1; i < stamps.size(); ++i) {
        const auto at = [](const std::string& stamp) {
            std::tm tm{};
            ::strptime(stamp.c_str(), "%Y-%m-%dT%H:%M:%S", &tm);
            return ::timegm(&tm);
        };
        EXPECT_LE(at(stamps[i]) - at(stamps[i - 1]), 3) << "a sample missing before " << stamps[i];
    }
    EXPECT_EQ(m_csms->stationCalls("StopTransaction").size(), 1U);
    EXPECT_EQ(m_csms->stationCalls("StartTransaction").size(), 1U);
    expectNoFaults();
}

TEST_F(Ocpp16StationTest, SlowCentralSystemGetsOneStartAndEveryMessageCarriesItsId)
{
    // The start's answer takes longer than the station's wait for it: the session goes on with
    // a local id meanwhile, and the answer, when it comes, gives every message its id.
    m_csms->answer(
        "StartTransaction",
        json::array({{{"payload", {{"idTagInfo", {{"status", "Accepted"}}}, {"transactionId", kTransactionId}}},
                      {"delayMs", 2500}}}));
    startFirmware();
    const uint32_t cp = addChargePoint();
    const uint32_t reader = addReader();
    ok("/rfid/card/add", {{"uid", "F1EE7011"}});
    ASSERT_NO_FATAL_FAILURE(restartService());
    EXPECT_EQ(callStation("ChangeConfiguration", {{"key", "MeterValueSampleInterval"}, {"value", "1"}}),
              json({{"status", "Accepted"}}));

    act(cp, "connect_vehicle");
    scan(reader, "F1EE7011");
    act(cp, "start_charging");
    ASSERT_TRUE(waitCall("StartTransaction").has_value()) << m_firmware->output();
    ASSERT_TRUE(waitCall(
        "MeterValues", [](const json& p) { return p.contains("transactionId"); }, kWireMs, 3))
        << m_firmware->output();
    act(cp, "stop_charging");
    const std::optional<json> stop = waitCall("StopTransaction");
    ASSERT_TRUE(stop.has_value()) << m_firmware->output();
    EXPECT_EQ(stop->at("transactionId"), kTransactionId);
    m_csms->drainFor(3000);

    EXPECT_EQ(m_csms->stationCalls("StartTransaction").size(), 1U) << "sent once, answered once";
    for (const auto& [frame, t] : m_csms->stationCalls("MeterValues")) {
        (void)t;
        if (frame[3].contains("transactionId")) {
            EXPECT_EQ(frame[3]["transactionId"], kTransactionId) << frame.dump();
        }
    }
    EXPECT_EQ(m_csms->stationCalls("StopTransaction").size(), 1U);
    expectNoFaults();
}

TEST_F(Ocpp16StationTest, ChangesThatWouldLockTheStationOutAreRefusedAndTheOthersSurviveARestart)
{
    startFirmware();
    ASSERT_TRUE(waitRegistered()) << m_firmware->output();
    const std::string key = "0123456789abcdef0123";
    struct Case {
        const char* key;
        std::string value;
        const char* status;
    };
    const Case cases[] = {
        {"AuthorizationKey", "", "Rejected"},
        {"AuthorizationKey", "0123456789abcde", "Rejected"},  // shorter than 16
        {"SecurityProfile", "1", "Rejected"},                 // no key to send yet
        {"SecurityProfile", "2", "Rejected"},                 // ws:// cannot carry it
        {"AuthorizationKey", key, "Accepted"},
        {"SecurityProfile", "1", "Accepted"},
        {"ConnectionUrl", "wss://127.0.0.1:1/ocpp", "Rejected"},  // profile 1 is ws://
        {"SecurityProfile", "2", "Rejected"},
        {"AuthorizationKey", "", "Rejected"},
        {"CpoName", "Other-CPO", "Accepted"},
    };
    for (const Case& c : cases) {
        const size_t boots = m_csms->stationCalls("BootNotification").size();
        EXPECT_EQ(callStation("ChangeConfiguration", {{"key", c.key}, {"value", c.value}}),
                  json({{"status", c.status}}))
            << c.key << "=" << c.value;
        const std::string changed = c.key;
        if (std::string(c.status) == "Accepted" && (changed == "AuthorizationKey" || changed == "SecurityProfile")) {
            // Accepted credentials reconnect with them: back once the new link is registered.
            ASSERT_TRUE(waitRegistered(boots)) << m_firmware->output();
        }
    }
    // The new credentials apply to the next connection.
    const auto lastPassword = [&] {
        const std::vector<json> events = m_csms->events();
        json password;
        for (const json& e : events) {
            if (e.value("ev", "") == "connect") {
                password = e["password"];
            }
        }
        return password;
    };
    EXPECT_TRUE(m_csms->waitFor([&] { return lastPassword() == key; }, kWireMs)) << m_firmware->output();

    // A restart keeps every accepted change: the next handshake carries the password.
    const size_t connects = m_csms->countOf("connect");
    const size_t boots = m_csms->stationCalls("BootNotification").size();
    stopFirmware();
    startFirmware();
    ASSERT_NE(m_csms->waitEvent("connect", kStartMs, connects), nullptr) << m_firmware->output();
    EXPECT_EQ((*m_csms->waitEvent("connect", 0, connects))["password"], key);
    ASSERT_TRUE(waitRegistered(boots)) << m_firmware->output();
    const json got = callStation("GetConfiguration", {{"key", {"CpoName", "SecurityProfile", "AuthorizationKey"}}});
    std::map<std::string, json> values;
    for (const json& entry : got.value("configurationKey", json::array())) {
        values[entry.value("key", "")] = entry.contains("value") ? entry["value"] : json();
    }
    EXPECT_EQ(values["CpoName"], "Other-CPO") << got.dump();
    EXPECT_EQ(values["SecurityProfile"], "1") << got.dump();
    EXPECT_TRUE(values["AuthorizationKey"].is_null()) << "never shown: " << got.dump();
    EXPECT_EQ(m_firmware->output().find(key), std::string::npos) << "the key is never logged";
    expectNoFaults();
}

TEST_F(Ocpp16StationTest, InstalledRootsAreListedAndDeletedByTheirListedHashData)
{
    TestCertificates certs;
    ASSERT_TRUE(certs.ok());
    const std::string root = readFile(certs.caFile());
    startFirmware();
    ASSERT_TRUE(waitRegistered()) << m_firmware->output();
    const auto listed = [&](const char* type) {
        return callStation("GetInstalledCertificateIds", {{"certificateType", type}});
    };

    // A manufacturer root: installed, listed, deleted with the listed data, gone.
    EXPECT_EQ(
        callStation("InstallCertificate", {{"certificateType", "ManufacturerRootCertificate"}, {"certificate", root}}),
        json({{"status", "Accepted"}}));
    const json ids = listed("ManufacturerRootCertificate");
    ASSERT_EQ(ids.value("status", ""), "Accepted") << ids.dump();
    ASSERT_EQ(ids["certificateHashData"].size(), 1U) << ids.dump();
    const json hash = ids["certificateHashData"][0];
    EXPECT_EQ(callStation("DeleteCertificate", {{"certificateHashData", hash}}), json({{"status", "Accepted"}}))
        << hash.dump();
    EXPECT_EQ(listed("ManufacturerRootCertificate").value("status", ""), "NotFound");
    EXPECT_EQ(callStation("DeleteCertificate", {{"certificateHashData", hash}}), json({{"status", "NotFound"}}));

    // A central-system root: its answer arrives, then the station reconnects to trust it; the
    // root in use is not deleted.
    // The counts are taken before the install: the new link may register before the wait below.
    const size_t connects = m_csms->countOf("connect");
    const size_t boots = m_csms->stationCalls("BootNotification").size();
    EXPECT_EQ(
        callStation("InstallCertificate", {{"certificateType", "CentralSystemRootCertificate"}, {"certificate", root}}),
        json({{"status", "Accepted"}}));
    ASSERT_NE(m_csms->waitEvent("connect", kWireMs, connects), nullptr) << m_firmware->output();
    ASSERT_TRUE(waitRegistered(boots)) << m_firmware->output();
    const json central = listed("CentralSystemRootCertificate");
    ASSERT_EQ(central.value("status", ""), "Accepted") << central.dump();
    EXPECT_EQ(callStation("DeleteCertificate", {{"certificateHashData", central["certificateHashData"][0]}}),
              json({{"status", "Failed"}}));
    expectNoFaults();
}

TEST_F(Ocpp16StationTest, StalledDiagnosticsUploadLeavesStatusesFlowingAndTheStopInTime)
{
    // A server that takes the connection (the kernel's backlog) and never answers.
    const int sink = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(sink, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(sink, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(::listen(sink, 4), 0);
    socklen_t length = sizeof(address);
    ASSERT_EQ(::getsockname(sink, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const std::string location = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/upload";

    startFirmware();
    const uint32_t cp = addChargePoint();
    ASSERT_NO_FATAL_FAILURE(restartService());
    ASSERT_TRUE(waitStatus(1, "Available"));

    const json answer = callStation("GetDiagnostics", {{"location", location}});
    EXPECT_TRUE(answer.contains("fileName")) << answer.dump();
    ASSERT_TRUE(waitCall("DiagnosticsStatusNotification", [](const json& p) {
        return p.value("status", "") == "Uploading";
    })) << m_firmware->output();
    ASSERT_TRUE(m_firmware->waitForOutput("OCPP 1.6: uploading", kWireMs)) << m_firmware->output();

    // The upload hangs; the vehicle's status goes out all the same.
    act(cp, "connect_vehicle");
    EXPECT_TRUE(waitStatus(1, "Preparing", 3000)) << m_firmware->output();

    // SIGTERM ends the upload and the firmware within its bound.
    const auto stopping = std::chrono::steady_clock::now();
    EXPECT_EQ(m_firmware->stop(), 0) << m_firmware->output();
    const auto took =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - stopping).count();
    EXPECT_LT(took, 15000) << m_firmware->output();
    m_firmware.reset();
    ::close(sink);
    expectNoFaults();
}

TEST_F(Ocpp16StationTest, AChargePointAddedOrRemovedWhileTheServiceRunsIsFollowed)
{
    startFirmware();
    ASSERT_TRUE(waitRegistered()) << m_firmware->output();
    const uint32_t reader = addReader();
    ok("/rfid/card/add", {{"uid", "F1EE7020"}});
    ok("/rfid/card/add", {{"uid", "F1EE7021"}});

    // A whitelisted card's session on the charge point added now: its transaction whole.
    const auto session = [&](uint32_t cp, const char* card, unsigned int connector) {
        const size_t starts = m_csms->stationCalls("StartTransaction").size();
        act(cp, "connect_vehicle");
        EXPECT_EQ(scan(reader, card).value("card_result", ""), "accepted");
        ASSERT_TRUE(m_csms->waitFor([&] { return cpStatus(cp).value("authorized", false); }, kWireMs))
            << cpStatus(cp).dump();
        act(cp, "start_charging");
        const std::optional<json> start = waitCall(
            "StartTransaction", [](const json&) { return true; }, kWireMs, starts);
        ASSERT_TRUE(start.has_value()) << m_firmware->output();
        EXPECT_EQ(start->at("idTag"), card);
        EXPECT_EQ(start->at("connectorId"), connector);
        EXPECT_TRUE(waitStatus(connector, "Charging")) << lastStatus(connector);
    };
    const uint32_t first = addChargePoint();
    ASSERT_NE(first, 0U);
    ASSERT_NO_FATAL_FAILURE(session(first, "F1EE7020", 1));
    act(first, "stop_charging");
    const std::optional<json> stop = waitCall("StopTransaction");
    ASSERT_TRUE(stop.has_value()) << m_firmware->output();
    EXPECT_EQ(stop->at("transactionId"), kTransactionId);
    act(first, "disconnect_vehicle");
    EXPECT_TRUE(waitStatus(1, "Available"));

    // A second one is the next connector, whatever its id; the central system may name it.
    const uint32_t second = addChargePoint();
    ASSERT_NE(second, 0U);
    EXPECT_TRUE(waitStatus(2, "Available")) << m_firmware->output();
    const json got = callStation("GetConfiguration", {{"key", {"NumberOfConnectors"}}});
    EXPECT_EQ(got.value("configurationKey", json::array()).at(0).value("value", ""), "2") << got.dump();
    ASSERT_NO_FATAL_FAILURE(session(second, "F1EE7021", 2));

    // The first one removed: its connector is Unavailable, the second keeps its number.
    ASSERT_EQ(ok("/simulator/remove", {{"internal_id", first}}).value("success", false), true);
    EXPECT_TRUE(waitStatus(1, "Unavailable")) << m_firmware->output();
    act(second, "stop_charging");
    const std::optional<json> secondStop = waitCall(
        "StopTransaction", [](const json&) { return true; }, kWireMs, 1);
    ASSERT_TRUE(secondStop.has_value()) << m_firmware->output();
    EXPECT_EQ(m_csms->stationCalls("BootNotification").size(), 1U) << "no restart on the way";
    expectNoFaults();
}

TEST_F(Ocpp16StationTest, ASessionChargingWhenOcppIsSwitchedOnIsBilledFromItsStart)
{
    m_ocppOn = false;
    startFirmware();
    const uint32_t cp = addChargePoint();
    const uint32_t reader = addReader();
    ok("/rfid/card/add", {{"uid", "F1EE7030"}});
    act(cp, "connect_vehicle");
    EXPECT_EQ(scan(reader, "F1EE7030").value("card_result", ""), "accepted");
    act(cp, "start_charging");
    // It charges a while before the central system hears of the station.
    ASSERT_TRUE(m_csms->waitFor([&] { return cpStatus(cp).value("session_energy", 0.0) >= 2.0; }, kWireMs))
        << cpStatus(cp).dump();
    EXPECT_EQ(m_csms->countOf("connect"), 0U);
    const double before = cpStatus(cp).value("session_energy", 0.0);

    ok("/protocols/developer", {{"ocpp", {{"enabled", true}}}});
    const std::optional<json> start = waitCall("StartTransaction", kStartMs);
    ASSERT_TRUE(start.has_value()) << m_firmware->output();
    EXPECT_EQ(start->at("idTag"), "F1EE7030");
    EXPECT_EQ(start->at("connectorId"), 1);
    const json running = newestRecord();
    EXPECT_NEAR(epochSeconds(start->value("timestamp", "")), running.value("start_timestamp", int64_t(0)) / 1000, 1)
        << "dated from the session's start: " << start->dump() << " " << running.dump();
    EXPECT_TRUE(waitCall("MeterValues", [](const json& p) { return p.value("transactionId", 0) == kTransactionId; }))
        << m_firmware->output();

    act(cp, "stop_charging");
    const std::optional<json> stop = waitCall("StopTransaction");
    ASSERT_TRUE(stop.has_value()) << m_firmware->output();
    EXPECT_EQ(stop->at("transactionId"), kTransactionId);
    const double billed = stop->value("meterStop", 0) - start->value("meterStart", 0);
    ASSERT_TRUE(m_csms->waitFor([&] { return newestRecord().value("stop_reason", "") != "in_progress"; }, kWireMs));
    const json record = newestRecord();
    EXPECT_EQ(record.value("transaction_id", ""), std::to_string(kTransactionId)) << record.dump();
    const double recorded = record.value("stop_energy", 0.0) - record.value("start_energy", 0.0);
    EXPECT_GE(billed + 1.0, before) << "the energy charged before OCPP was on is billed too";
    EXPECT_NEAR(billed, recorded, 2.0) << start->dump() << " " << stop->dump() << " " << record.dump();
    for (const auto& [frame, t] : m_csms->stationCalls("MeterValues")) {
        (void)t;
        EXPECT_TRUE(frame[3].contains("transactionId") ||
                    frame[3]["meterValue"][0]["sampledValue"][0].value("context", "") != "Sample.Periodic")
            << "periodic values belong to the transaction: " << frame.dump();
    }
    expectNoFaults();
}

TEST_F(Ocpp16StationTest, EveryChargePointKeepsItsConnectorWhenOneIsAddedAndTheFirmwareRestarts)
{
    startFirmware();
    ASSERT_TRUE(waitRegistered()) << m_firmware->output();
    std::vector<uint32_t> ids = {addChargePoint(), addChargePoint(), addChargePoint()};
    std::sort(ids.begin(), ids.end());
    stopFirmware();
    // A station of an earlier version with the two higher ids: it kept no connector numbers. The
    // lowest id is the charge point added later.
    json config = json::parse(readFile(m_dir.file("config.json")));
    json lowest;
    json& entries = config["charging_points"];
    for (auto it = entries.begin(); it != entries.end(); ++it) {
        if ((*it).value("internal_id", 0U) == ids[0]) {
            lowest = *it;
            entries.erase(it);
            break;
        }
    }
    ASSERT_FALSE(lowest.is_null()) << config.dump();
    writeFile(m_dir.file("config.json"), config.dump());
    std::remove(m_dir.file("ocpp/connector-numbers.json").c_str());
    std::remove(m_dir.file("ocpp/connector-numbers.json.backup").c_str());

    const auto restart = [&] {
        const size_t boots = m_csms->stationCalls("BootNotification").size();
        startFirmware();
        ASSERT_TRUE(waitRegistered(boots)) << m_firmware->output();
    };
    // The connector a vehicle at the charge point is reported on.
    const auto connectorOf = [&](uint32_t cp) {
        const size_t before = m_csms->stationCalls("StatusNotification").size();
        act(cp, "connect_vehicle");
        unsigned int connector = 0;
        m_csms->waitFor(
            [&] {
                const auto all = m_csms->stationCalls("StatusNotification");
                for (size_t i = before; i < all.size(); ++i) {
                    if (all[i].first[3].value("status", "") == "Preparing") {
                        connector = all[i].first[3].value("connectorId", 0U);
                        return true;
                    }
                }
                return false;
            },
            kWireMs);
        act(cp, "disconnect_vehicle");
        EXPECT_TRUE(connector == 0 || waitStatus(connector, "Available")) << connector;
        return connector;
    };
    ASSERT_NO_FATAL_FAILURE(restart());
    EXPECT_EQ(connectorOf(ids[1]), 1U) << "today's numbers, by internal id";
    EXPECT_EQ(connectorOf(ids[2]), 2U);

    // The lowest id added, then a restart: it takes the next number, the others keep theirs.
    stopFirmware();
    config = json::parse(readFile(m_dir.file("config.json")));
    config["charging_points"].push_back(lowest);
    writeFile(m_dir.file("config.json"), config.dump());
    ASSERT_NO_FATAL_FAILURE(restart());
    EXPECT_EQ(connectorOf(ids[1]), 1U);
    EXPECT_EQ(connectorOf(ids[2]), 2U);
    EXPECT_EQ(connectorOf(ids[0]), 3U);

    // One more through the API while the service runs, then a restart: the same again.
    const uint32_t added = addChargePoints(1).front();
    EXPECT_EQ(connectorOf(added), 4U);
    stopFirmware();
    ASSERT_NO_FATAL_FAILURE(restart());
    const std::pair<uint32_t, unsigned int> expected[] = {{ids[1], 1}, {ids[2], 2}, {ids[0], 3}, {added, 4}};
    for (const auto& [cp, connector] : expected) {
        EXPECT_EQ(connectorOf(cp), connector) << cp;
    }
    expectNoFaults();
}

TEST_F(Ocpp16StationTest, ChangeConfigurationRefusesAValueItsKeyCannotHold)
{
    startFirmware();
    ASSERT_TRUE(waitRegistered()) << m_firmware->output();
    struct Case {
        const char* key;
        const char* value;
        const char* status;
    };
    const Case cases[] = {
        {"HeartbeatInterval", "abc", "Rejected"},
        {"HeartbeatInterval", "-5", "Rejected"},
        {"HeartbeatInterval", "12.5", "Rejected"},
        {"HeartbeatInterval", "4294967296", "Rejected"},  // beyond 32 bits
        {"MeterValueSampleInterval", " 10", "Rejected"},
        {"MeterValueSampleInterval", "", "Rejected"},
        {"TransactionMessageAttempts", "three", "Rejected"},
        {"LightIntensity", "101", "Rejected"},  // a percentage
        {"WebSocketPingInterval", "ten", "Rejected"},
        {"HeartbeatInterval", "120", "Accepted"},
        {"LightIntensity", "80", "Accepted"},
        {"ResetRetries", "4294967295", "Accepted"},
        {"WebSocketPingInterval", "20", "RebootRequired"},
        {"CpoName", "abc", "Accepted"},  // a text takes any text
    };
    for (const Case& c : cases) {
        EXPECT_EQ(callStation("ChangeConfiguration", {{"key", c.key}, {"value", c.value}}),
                  json({{"status", c.status}}))
            << c.key << "=\"" << c.value << '"';
    }
    // What the central system reads back: the refused values changed nothing.
    const json got = callStation(
        "GetConfiguration",
        {{"key", {"HeartbeatInterval", "MeterValueSampleInterval", "TransactionMessageAttempts", "LightIntensity"}}});
    std::map<std::string, json> values;
    for (const json& entry : got.value("configurationKey", json::array())) {
        values[entry.value("key", "")] = entry.value("value", "");
    }
    EXPECT_EQ(values["HeartbeatInterval"], "120") << got.dump();
    EXPECT_EQ(values["MeterValueSampleInterval"], "5") << got.dump();
    EXPECT_EQ(values["TransactionMessageAttempts"], "3") << got.dump();
    EXPECT_EQ(values["LightIntensity"], "80") << got.dump();
    expectNoFaults();
}

TEST_F(Ocpp16StationTest, TheConnectionLossRestrictionDecidesWhetherCentralSessionsChargeOn)
{
    // The shortest delay the setting takes that a loaded machine still tells apart.
    constexpr int kDelaySec = 3;
    m_device = {{"ocpp_connection_loss_deauth_delay_sec", kDelaySec}};
    startFirmware();
    const uint32_t cp = addChargePoint();
    ASSERT_NO_FATAL_FAILURE(restartService());
    const auto charging = [&] {
        const json status = cpStatus(cp);
        return status.value("authorized", false) && status.value("charging", false);
    };
    // A session of the central system's own: the only kind the restriction ends.
    const auto remoteSession = [&](const char* idTag) {
        EXPECT_EQ(callStation("RemoteStartTransaction", {{"connectorId", 1}, {"idTag", idTag}}),
                  json({{"status", "Accepted"}}));
        act(cp, "connect_vehicle");
        ASSERT_TRUE(m_csms->waitFor([&] { return cpStatus(cp).value("authorized", false); }, kWireMs))
            << cpStatus(cp).dump();
        act(cp, "start_charging");
        ASSERT_TRUE(waitCall("StartTransaction", [&](const json& p) { return p.value("idTag", "") == idTag; }))
            << m_firmware->output();
        ASSERT_TRUE(m_csms->waitFor(charging, kWireMs)) << cpStatus(cp).dump();
        ASSERT_EQ(cpStatus(cp).value("authorized_by", ""), "ocpp");
    };

    // On (the default): a loss ends the session once the delay has passed, not before.
    ASSERT_EQ(request("GET", "/device/config").json.value("restrict_charging_on_ocpp_connection_loss", false), true);
    ASSERT_NO_FATAL_FAILURE(remoteSession("REMOTE41"));
    m_csms->kill();
    const auto lost = std::chrono::steady_clock::now();
    ASSERT_TRUE(m_csms->waitFor([&] { return !cpStatus(cp).value("authorized", true); }, kWireMs))
        << cpStatus(cp).dump() << m_firmware->output();
    const auto after = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - lost);
    EXPECT_GE(after.count(), kDelaySec * 1000 - 500) << "not before the delay";
    EXPECT_TRUE(m_firmware->outputContains("deauthorizing all CPs")) << m_firmware->output();
    const size_t boots = m_csms->stationCalls("BootNotification").size();
    m_csms->restart();
    ASSERT_TRUE(waitRegistered(boots)) << m_firmware->output();
    ASSERT_TRUE(m_firmware->waitForOutput("OCPP reconnected after", kWireMs)) << "the loss is over";
    // No OCPP reason names the loss of the central system: Other, at the wire and in the history.
    const std::optional<json> lossStop = waitCall("StopTransaction", kWireMs);
    ASSERT_TRUE(lossStop.has_value()) << m_firmware->output();
    EXPECT_EQ(lossStop->value("reason", ""), "Other") << lossStop->dump();
    const json lossRecord = ok("/history/page", {{"offset", 0}, {"limit", 1}}).value("records", json::array()).at(0);
    EXPECT_EQ(lossRecord.value("stop_reason", ""), "other") << lossRecord.dump();
    act(cp, "disconnect_vehicle");

    // Off: the central system goes away for many times the delay and the session charges on.
    ASSERT_EQ(request("POST", "/device/config", {{"restrict_charging_on_ocpp_connection_loss", false}}).status, 200);
    ASSERT_EQ(request("GET", "/device/config").json.value("restrict_charging_on_ocpp_connection_loss", true), false);
    ASSERT_NO_FATAL_FAILURE(remoteSession("REMOTE42"));
    m_csms->kill();
    for (int second = 0; second < 6 * kDelaySec; ++second) {
        ASSERT_TRUE(charging()) << "after " << second << " s: " << cpStatus(cp).dump();
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    EXPECT_EQ(countIn(m_firmware->output(), "deauthorizing all CPs"), 1U) << "the first loss's only";
}

TEST_F(Ocpp16StationTest, AnUnreachableCentralSystemIsWarnedOfOnceNotAtEveryRetry)
{
    // Nothing listens at the station's URL: the stack retries its connection with a growing
    // wait (1 s, 2 s, 4 s, 8 s, then every 30 s), five attempts in the 16 s watched here.
    m_csms->kill();
    startFirmware();
    ASSERT_TRUE(m_firmware->waitForOutput("OCPP 1.6: Connection failed", kWireMs)) << m_firmware->output();
    std::this_thread::sleep_for(std::chrono::seconds(16));
    const std::string output = m_firmware->output();
    size_t warnings = 0;
    size_t failures = 0;
    for (size_t start = 0, end = output.find('\n'); end != std::string::npos;
         start = end + 1, end = output.find('\n', start)) {
        const std::string line = output.substr(start, end - start);
        if (line.find("OCPP") == std::string::npos) {
            continue;
        }
        failures += line.find("Connection failed") != std::string::npos ? 1 : 0;
        warnings += line.find("warn") != std::string::npos || line.find("erro") != std::string::npos ? 1 : 0;
    }
    EXPECT_EQ(failures, 1U) << output;
    EXPECT_LE(warnings, 2U) << output;
    // The one warning and the status name the address tried and why it failed.
    const std::string url = "ws://127.0.0.1:" + std::to_string(serverPort()) + "/ocpp";
    EXPECT_TRUE(m_firmware->outputContains("OCPP 1.6: Connection failed, status: Pending: " + url + ": ")) << output;
    std::string lastError;
    for (const json& entry : request("GET", "/protocols/status").json.value("protocols", json::array())) {
        if (entry.value("type", "") == "ocpp16") {
            lastError = entry.value("last_error", "");
        }
    }
    EXPECT_EQ(lastError.rfind(url + ": ", 0), 0U) << lastError;
    EXPECT_GT(lastError.size(), url.size() + 2) << "a reason follows the address: " << lastError;
}

}  // namespace
}  // namespace zarn::test
