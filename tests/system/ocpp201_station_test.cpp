// ctest-cost: 36
// ctest-timeout: 300
// The built firmware as an OCPP 2.0.1 charging station towards the strict test CSMS
// (tests/system/csms.js, protocol "ocpp2.0.1", every message checked against the schemas both
// ways): registration and statuses, card sessions as transactions with their meter values, a
// refused transaction, remote start and stop, and the answer to every CSMS request.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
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
using Reply = HttpReply;

constexpr long kStartMs = 60000;
constexpr long kStepMs = 20000;

class Ocpp201StationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!CsmsPeer::available()) {
            GTEST_SKIP() << "tests/system/node_modules missing (scripts/setup.sh)";
        }
        if (!fileExists(sourceDir() + "/tests/data/schemas/ocpp20/BootNotification.req.json")) {
            GTEST_SKIP() << "OCPP 2.0.1 schemas missing (scripts/setup.sh)";
        }
        ASSERT_EQ(::symlink((sourceDir() + "/tests/data/schemas").c_str(), m_dir.file("schemas").c_str()), 0);
    }

    void TearDown() override
    {
        if (m_firmware != nullptr) {
            m_firmware->stop();
            m_firmware.reset();
        }
        if (m_csms != nullptr) {
            // The answers to frames a test sent raw ("bad-" ids) are unknown to the CSMS's own
            // call tracking: not a fault of the station.
            std::vector<json> faults;
            for (const json& fault : m_csms->faults()) {
                if (fault.value("error", "").find("message ID: bad-") == std::string::npos) {
                    faults.push_back(fault);
                }
            }
            EXPECT_TRUE(faults.empty()) << json(faults).dump();
        }
    }

    // The CSMS listening, the firmware started with OCPP 2.0.1 towards it.
    void startStation(const json& ocpp20 = json::object(), const json& tls = nullptr)
    {
        listenCsms(tls);
        startFirmware(ocpp20, tls);
    }
    void listenCsms(const json& tls = nullptr)
    {
        m_csms = std::make_unique<CsmsPeer>();
        ASSERT_GT(m_csms->listen(tls), 0);
    }
    void startFirmware(const json& ocpp20 = json::object(), const json& tls = nullptr)
    {
        m_httpPort = freeTcpPort();
        m_wsPort = freeTcpPort();
        json section = {
            {"server_url", (tls.is_null() ? "ws://127.0.0.1:" : "wss://127.0.0.1:") + std::to_string(m_csms->port())},
            {"station_id", "ST201"}};
        section.update(ocpp20);
        const json config = {
            {"version", "1.0"},
            {"services", {{"http", {{"port", m_httpPort}}}, {"websocket", {{"port", m_wsPort}}}}},
            {"protocols", {{"ocpp", {{"enabled", m_ocppOn}, {"version", "2.0.1"}, {"ocpp20", section}}}}},
        };
        writeFile(m_dir.file("config.json"), config.dump());
        relaunchFirmware();
    }
    // The firmware started again on the settings and data it has.
    void relaunchFirmware()
    {
        m_firmware = std::make_unique<FirmwareProcess>(m_dir.path());
        ASSERT_TRUE(m_firmware->started());
        ASSERT_TRUE(waitForListener(m_httpPort, kStartMs)) << m_firmware->output();
    }

    // Charge points registered now get EVSEs at the next start of the service: back once the
    // worker has numbered them (and listens to their events) and the CSMS has the new connection.
    void restartService()
    {
        const auto mapped = [&] { return countIn(m_firmware->output(), "OCPP 2.0.1: Mapped "); };
        ASSERT_TRUE(eventually([&] { return mapped() > 0; })) << m_firmware->output();
        const size_t before = mapped();
        ok("/ocpp/stop", {{"version", "2.0.1"}});
        ok("/ocpp/start", {{"version", "2.0.1"}});
        ASSERT_TRUE(eventually([&] { return mapped() > before; })) << m_firmware->output();
        m_csms->drainFor(500);
    }
    static size_t countIn(const std::string& text, const std::string& part)
    {
        size_t n = 0;
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
            ++n;
        }
        return n;
    }

    Reply request(const std::string& method, const std::string& path, const json& body = nullptr) const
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
        const Reply reply = request("POST", path, body);
        EXPECT_EQ(reply.status, 200) << path << " " << body.dump() << ": " << reply.body;
        return reply.json;
    }
    uint32_t addChargePoint() const { return ok("/simulator/add", json::object()).value("internal_id", 0U); }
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

    // The payloads of the station's CALLs of one action so far.
    std::vector<json> calls(const std::string& action) const
    {
        std::vector<json> out;
        for (const auto& [frame, t] : m_csms->stationCalls(action)) {
            (void)t;
            out.push_back(frame[3]);
        }
        return out;
    }
    // Waits for the station's CALL of `action` whose payload satisfies `match`; its payload.
    json waitCall(const std::string& action, const std::function<bool(const json&)>& match, long timeoutMs = kStepMs)
    {
        json found;
        m_csms->waitFor(
            [&] {
                for (const json& payload : calls(action)) {
                    if (match(payload)) {
                        found = payload;
                        return true;
                    }
                }
                return false;
            },
            timeoutMs);
        return found;
    }
    std::vector<json> transactionEvents(const std::string& transactionId) const
    {
        std::vector<json> out;
        for (const json& payload : calls("TransactionEvent")) {
            if (payload["transactionInfo"]["transactionId"] == transactionId) {
                out.push_back(payload);
            }
        }
        return out;
    }
    // A CSMS request and the station's answer: {"ev": "callResult"|"callError", ...}.
    json csmsCall(const std::string& action, const json& params)
    {
        const std::string ref = "r" + std::to_string(++m_refs);
        m_csms->command({{"cmd", "call"}, {"ref", ref}, {"action", action}, {"params", params}});
        json found;
        m_csms->waitFor(
            [&] {
                for (const json& event : m_csms->events()) {
                    if (event.value("ref", "") == ref &&
                        (event.value("ev", "") == "callResult" || event.value("ev", "") == "callError")) {
                        found = event;
                        return true;
                    }
                }
                return false;
            },
            kStepMs);
        return found;
    }
    // True when the CSMS has answered every CALL the station sent it.
    bool answered() const
    {
        std::set<std::string> open;
        for (const json& event : m_csms->events()) {
            if (event.value("ev", "") != "frame") {
                continue;
            }
            const json frame = json::parse(event.value("text", ""), nullptr, false);
            if (!frame.is_array() || frame.size() < 3) {
                continue;
            }
            if (event.value("dir", "") == "in" && frame[0] == 2) {
                open.insert(frame[1].get<std::string>());
            } else if (event.value("dir", "") == "out" && (frame[0] == 3 || frame[0] == 4)) {
                open.erase(frame[1].get<std::string>());
            }
        }
        return open.empty();
    }
    // The "status" of the station's answer to a CSMS request, or what came instead.
    std::string answerStatus(const std::string& action, const json& params)
    {
        const json answer = csmsCall(action, params);
        return answer.contains("result") ? answer["result"].value("status", "") : answer.dump();
    }
    json status(uint32_t cp) const { return ok("/general/cp/status", {{"internal_id", cp}}); }
    bool eventually(const std::function<bool()>& done, long timeoutMs = kStepMs) const
    {
        return m_csms->waitFor(done, timeoutMs);
    }

    // One charging session of `card` on `cp`: vehicle in, tap, charging, until the Started event
    // of the session's card has reached the CSMS; its payload.
    json startCardSession(uint32_t cp, uint32_t reader, const std::string& card)
    {
        act(cp, "connect_vehicle");
        scan(reader, card);
        eventually([&] { return status(cp).value("authorized", false); });
        act(cp, "start_charging");
        const json started = waitCall("TransactionEvent", [&](const json& p) {
            return p.value("eventType", "") == "Started" && p.contains("idToken") && p["idToken"]["idToken"] == card &&
                   m_startedIds.count(p["transactionInfo"]["transactionId"].get<std::string>()) == 0;
        });
        if (!started.is_null()) {
            m_startedIds.insert(started["transactionInfo"]["transactionId"].get<std::string>());
        }
        return started;
    }
    json waitEnded(const std::string& transactionId, long timeoutMs = kStepMs)
    {
        return waitCall(
            "TransactionEvent",
            [&](const json& p) {
                return p.value("eventType", "") == "Ended" && p["transactionInfo"]["transactionId"] == transactionId;
            },
            timeoutMs);
    }
    // The station's TransactionEvent frames as the CSMS received them (the text as sent), in order.
    std::vector<std::string> transactionEventTexts() const
    {
        std::vector<std::string> out;
        for (const json& event : m_csms->events()) {
            if (event.value("ev", "") == "frame" && event.value("dir", "") == "in" &&
                event.value("text", "").find("\"TransactionEvent\"") != std::string::npos) {
                out.push_back(event["text"].get<std::string>());
            }
        }
        return out;
    }

    // The newest charging-history record.
    json newestRecord() const
    {
        const json page = ok("/history/page", {{"offset", 0}, {"limit", 5}});
        const json records = page.is_object() ? page.value("records", json::array()) : json::array();
        return records.empty() ? json() : records.front();
    }
    // The energy register (Wh) of a transaction event's meter value; -1 without one.
    static double registerOf(const json& event)
    {
        for (const json& value : event.value("meterValue", json::array())) {
            for (const json& sample : value.value("sampledValue", json::array())) {
                if (sample.value("measurand", "") == "Energy.Active.Import.Register") {
                    return sample.value("value", -1.0);
                }
            }
        }
        return -1.0;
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
    bool m_ocppOn = true;  // "ocpp"/"enabled" of config.json
    std::set<std::string> m_startedIds;
    uint16_t m_wsPort = 0;
    uint16_t m_httpPort = 0;
    std::unique_ptr<CsmsPeer> m_csms;
    std::unique_ptr<FirmwareProcess> m_firmware;
    int m_refs = 0;
};

// `base` with the members of `extra` over it.
json merged(json base, const json& extra)
{
    base.update(extra);
    return base;
}

bool isTrigger(const json& event, const char* type, const char* trigger)
{
    return event.value("eventType", "") == type && event.value("triggerReason", "") == trigger;
}

TEST_F(Ocpp201StationTest, RegistersBeatsAndReportsEveryEvseAvailable)
{
    listenCsms();
    // The first Boot is answered Pending: it is repeated until Accepted, then beats follow at
    // the answer's interval.
    m_csms->answer("BootNotification",
                   json::array({{{"payload", {{"status", "Pending"}, {"currentTime", "now"}, {"interval", 1}}}},
                                {{"payload", {{"status", "Accepted"}, {"currentTime", "now"}, {"interval", 2}}}}}));
    // The station's serial number is the common name of its device certificate.
    TestCertificates certs;
    ASSERT_TRUE(certs.addClient("device", "ca", "ZRN-201-0007"));
    std::filesystem::create_directories(m_dir.file("data/cert/client"));
    writeFile(m_dir.file("data/cert/client/device.crt"), readFile(certs.certFile("device")));
    startFirmware();
    const uint32_t first = addChargePoint();
    const uint32_t second = addChargePoint();
    ASSERT_NE(first, 0U);
    ASSERT_NE(second, 0U);
    restartService();
    ASSERT_TRUE(eventually([&] { return calls("Heartbeat").size() >= 2; }, 30000)) << m_firmware->output();

    const std::vector<json> boots = calls("BootNotification");
    ASSERT_GE(boots.size(), 2U);
    const json& boot = boots.back();
    EXPECT_EQ(boot["reason"], "PowerUp");
    EXPECT_EQ(boot["chargingStation"]["serialNumber"], "ZRN-201-0007");
    for (const char* field : {"model", "vendorName", "serialNumber", "firmwareVersion"}) {
        EXPECT_TRUE(boot["chargingStation"].contains(field)) << field << " in " << boot.dump();
    }
    // Every EVSE reports Available on connector 1, once per start.
    std::set<int> available;
    for (const json& payload : calls("StatusNotification")) {
        EXPECT_EQ(payload["connectorId"], 1);
        if (payload["connectorStatus"] == "Available") {
            available.insert(payload["evseId"].get<int>());
        }
    }
    EXPECT_EQ(available, (std::set<int>{1, 2}));
    const Reply state = request("GET", "/ocpp/status?version=2.1");
    EXPECT_EQ(state.json.value("connection_status", ""), "Connected") << state.body;
    EXPECT_EQ(state.json.value("running", false), true) << state.body;
}

TEST_F(Ocpp201StationTest, RegistersOverTlsWithTheBasicAuthPassword)
{
    TestCertificates certs;
    ASSERT_TRUE(certs.ok());
    const json tls = {{"cert", certs.certFile("server")}, {"key", certs.keyFile("server")}, {"ca", certs.caFile()}};
    startStation({{"basic_auth_password", "s3cret-201"}, {"ca_cert", certs.caFile()}}, tls);
    const json* connect = m_csms->waitEvent("connect", kStepMs);
    ASSERT_NE(connect, nullptr) << m_firmware->output();
    EXPECT_EQ((*connect)["identity"], "ST201");
    EXPECT_EQ((*connect)["password"], "s3cret-201");
    EXPECT_EQ((*connect)["protocols"], json({"ocpp2.0.1"}));
    ASSERT_TRUE(eventually([&] { return !calls("BootNotification").empty(); })) << m_firmware->output();
    EXPECT_FALSE(m_firmware->outputContains("s3cret-201")) << "the password is never logged";
}

TEST_F(Ocpp201StationTest, EveryCsmsRequestGetsASchemaValidAnswer)
{
    startStation();
    ASSERT_TRUE(eventually([&] { return !calls("BootNotification").empty(); })) << m_firmware->output();
    const std::string soon = "2030-01-01T00:00:00.000Z";
    const json token = {{"idToken", "T1"}, {"type", "Central"}};
    const json componentVariable = {{"component", {{"name", "EVSE"}}}, {"variable", {{"name", "Power"}}}};
    const json hashData = {
        {"hashAlgorithm", "SHA256"}, {"issuerNameHash", "a1"}, {"issuerKeyHash", "b2"}, {"serialNumber", "01"}};
    struct Row {
        const char* action;
        json params;
        json expected;  // members the answer must hold
    };
    const std::vector<Row> rows = {
        {"CancelReservation", {{"reservationId", 1}}, {{"status", "Rejected"}}},
        {"CertificateSigned", {{"certificateChain", "x"}}, {{"status", "Rejected"}}},
        {"ChangeAvailability", {{"operationalStatus", "Operative"}}, {{"status", "Accepted"}}},
        {"ChangeAvailability", {{"operationalStatus", "Inoperative"}}, {{"status", "Rejected"}}},
        {"ClearCache", json::object(), {{"status", "Accepted"}}},
        {"ClearChargingProfile", json::object(), {{"status", "Accepted"}}},
        {"ClearDisplayMessage", {{"id", 1}}, {{"status", "Accepted"}}},
        {"ClearVariableMonitoring",
         {{"id", {3, 7}}},
         {{"clearMonitoringResult", {{{"status", "Accepted"}, {"id", 3}}, {{"status", "Accepted"}, {"id", 7}}}}}},
        {"CustomerInformation", {{"requestId", 1}, {"report", false}, {"clear", false}}, {{"status", "Accepted"}}},
        {"DataTransfer", {{"vendorId", "acme"}}, {{"status", "Accepted"}}},
        {"DeleteCertificate", {{"certificateHashData", hashData}}, {{"status", "NotFound"}}},
        {"Get15118EVCertificate",
         {{"iso15118SchemaVersion", "urn:x"}, {"action", "Install"}, {"exiRequest", "AA=="}},
         {{"status", "Failed"}}},
        {"GetBaseReport", {{"requestId", 1}, {"reportBase", "FullInventory"}}, {{"status", "NotSupported"}}},
        {"GetCertificateStatus",
         {{"ocspRequestData", merged(hashData, {{"responderURL", "http://ocsp.example"}})}},
         {{"status", "Failed"}}},
        {"GetChargingProfiles",
         {{"requestId", 1}, {"chargingProfile", {{"stackLevel", 0}}}},
         {{"status", "NoProfiles"}}},
        {"GetCompositeSchedule", {{"duration", 60}, {"evseId", 1}}, {{"status", "Rejected"}}},
        {"GetDisplayMessages", {{"requestId", 1}}, {{"status", "Unknown"}}},
        {"GetInstalledCertificateIds", json::object(), {{"status", "NotFound"}}},
        {"GetLocalListVersion", json::object(), {{"versionNumber", 0}}},
        {"GetLog",
         {{"logType", "DiagnosticsLog"}, {"requestId", 1}, {"log", {{"remoteLocation", "http://logs.example"}}}},
         {{"status", "Rejected"}}},
        {"GetMonitoringReport", {{"requestId", 1}}, {{"status", "NotSupported"}}},
        {"GetReport", {{"requestId", 1}}, {{"status", "NotSupported"}}},
        {"GetTransactionStatus", json::object(), {{"messagesInQueue", false}}},
        {"GetVariables",
         {{"getVariableData",
           {{{"component", {{"name", "A"}}}, {"variable", {{"name", "X"}}}},
            {{"component", {{"name", "B"}}}, {"variable", {{"name", "Y"}}}},
            {{"component", {{"name", "C"}}}, {"variable", {{"name", "Z"}}}}}}},
         {{"getVariableResult",
           {{{"attributeStatus", "NotSupportedAttributeType"},
             {"component", {{"name", "A"}}},
             {"variable", {{"name", "X"}}}},
            {{"attributeStatus", "NotSupportedAttributeType"},
             {"component", {{"name", "B"}}},
             {"variable", {{"name", "Y"}}}},
            {{"attributeStatus", "NotSupportedAttributeType"},
             {"component", {{"name", "C"}}},
             {"variable", {{"name", "Z"}}}}}}}},
        {"InstallCertificate",
         {{"certificateType", "CSMSRootCertificate"}, {"certificate", "x"}},
         {{"status", "Rejected"}}},
        {"PublishFirmware",
         {{"location", "http://fw.example"}, {"checksum", "abc"}, {"requestId", 1}},
         {{"status", "Rejected"}}},
        {"RequestStopTransaction", {{"transactionId", "no-such-transaction"}}, {{"status", "Rejected"}}},
        {"ReserveNow", {{"id", 1}, {"expiryDateTime", soon}, {"idToken", token}}, {{"status", "Rejected"}}},
        {"SendLocalList", {{"versionNumber", 1}, {"updateType", "Full"}}, {{"status", "Failed"}}},
        {"SetChargingProfile",
         {{"evseId", 1},
          {"chargingProfile",
           {{"id", 1},
            {"stackLevel", 0},
            {"chargingProfilePurpose", "TxDefaultProfile"},
            {"chargingProfileKind", "Absolute"},
            {"chargingSchedule",
             {{{"id", 1},
               {"chargingRateUnit", "A"},
               {"chargingSchedulePeriod", {{{"startPeriod", 0}, {"limit", 16}}}}}}}}}},
         {{"status", "Rejected"}}},
        {"SetDisplayMessage",
         {{"message", {{"id", 1}, {"priority", "NormalCycle"}, {"message", {{"format", "UTF8"}, {"content", "hi"}}}}}},
         {{"status", "Rejected"}}},
        {"SetMonitoringBase", {{"monitoringBase", "All"}}, {{"status", "Accepted"}}},
        {"SetMonitoringLevel", {{"severity", 5}}, {{"status", "Accepted"}}},
        {"SetNetworkProfile",
         {{"configurationSlot", 1},
          {"connectionData",
           {{"ocppVersion", "OCPP20"},
            {"ocppTransport", "JSON"},
            {"ocppCsmsUrl", "ws://csms.example"},
            {"messageTimeout", 30},
            {"securityProfile", 1},
            {"ocppInterface", "Wired0"}}}},
         {{"status", "Rejected"}}},
        {"SetVariableMonitoring",
         {{"setMonitoringData", {merged(componentVariable, {{"value", 1}, {"type", "Delta"}, {"severity", 5}})}}},
         {{"setMonitoringResult",
           {merged(componentVariable, {{"status", "Accepted"}, {"type", "Delta"}, {"severity", 5}})}}}},
        {"SetVariables",
         {{"setVariableData", {merged(componentVariable, {{"attributeValue", "1"}})}}},
         {{"setVariableResult", {merged(componentVariable, {{"attributeStatus", "NotSupportedAttributeType"}})}}}},
        {"TriggerMessage", {{"requestedMessage", "Heartbeat"}}, {{"status", "NotImplemented"}}},
        {"UnlockConnector", {{"evseId", 1}, {"connectorId", 1}}, {{"status", "UnlockFailed"}}},
        {"UnpublishFirmware", {{"checksum", "abc"}}, {{"status", "NoFirmware"}}},
        {"UpdateFirmware",
         {{"requestId", 1}, {"firmware", {{"location", "http://fw.example"}, {"retrieveDateTime", soon}}}},
         {{"status", "Rejected"}}},
        {"RequestStartTransaction",
         {{"idToken", token}, {"remoteStartId", 1}, {"evseId", 9}},
         {{"status", "Rejected"}}},
    };
    for (const Row& row : rows) {
        const json answer = csmsCall(row.action, row.params);
        ASSERT_EQ(answer.value("ev", ""), "callResult") << row.action << ": " << answer.dump();
        for (const auto& [key, value] : row.expected.items()) {
            EXPECT_EQ(answer["result"][key], value) << row.action << ": " << answer.dump();
        }
    }
    // What the station does not serve at all, and a request its schema refuses.
    const json cost = csmsCall("CostUpdated", {{"totalCost", 1.5}, {"transactionId", "x"}});
    EXPECT_EQ(cost.value("code", ""), "NotImplemented") << cost.dump();
    m_csms->raw(R"([2,"bad-1","RequestStartTransaction",{"remoteStartId":"one"}])");
    ASSERT_TRUE(eventually([&] {
        for (const json& frame : m_csms->stationFrames()) {
            if (frame.is_array() && frame.size() >= 3 && frame[0] == 4 && frame[1] == "bad-1") {
                return true;
            }
        }
        return false;
    })) << "a CALLERROR for the schema-breaking request";
    const std::string output = m_firmware->output();
    const size_t handled = countIn(output, "RequestStartTransaction requested");
    EXPECT_EQ(handled, 1U) << "only the table's request reached the station";
}

// Events of one transaction in the order the CSMS received them carry seqNo 0, 1, 2, ...
void expectContinuous(const std::vector<json>& events)
{
    for (size_t i = 0; i < events.size(); ++i) {
        EXPECT_EQ(events[i]["seqNo"], i) << json(events).dump();
    }
}

// Every sampled value of the event's first meter value has `context`; false when there is none.
bool allSamplesIn(const json& event, const char* context)
{
    if (!event.contains("meterValue") || event["meterValue"].empty()) {
        return false;
    }
    for (const json& sample : event["meterValue"][0]["sampledValue"]) {
        if (sample.value("context", "") != context) {
            return false;
        }
    }
    return true;
}

TEST_F(Ocpp201StationTest, CardSessionsAreTransactionsWithTheirMeterValues)
{
    listenCsms();
    m_csms->answer("Authorize", json::array({{{"payload", {{"idTokenInfo", {{"status", "Accepted"}}}}}}}));
    startFirmware();
    const uint32_t cp = addChargePoint();
    const uint32_t reader = addReader();
    ASSERT_NE(cp, 0U);
    ASSERT_NE(reader, 0U);
    ASSERT_NE(ok("/rfid/card/add", {{"uid", "CAFE01"}}).value("internal_id", 0U), 0U);
    restartService();

    // A whitelisted card: Started, Updated every 5 s while charging, Ended by the second tap.
    const json started = startCardSession(cp, reader, "CAFE01");
    ASSERT_FALSE(started.is_null()) << m_firmware->output();
    const std::string first = started["transactionInfo"]["transactionId"];
    EXPECT_EQ(started["seqNo"], 0);
    EXPECT_EQ(started["triggerReason"], "Authorized");
    EXPECT_EQ(started["idToken"]["type"], "ISO14443");
    EXPECT_EQ(started["evse"]["id"], 1);
    EXPECT_TRUE(allSamplesIn(started, "Transaction.Begin")) << started.dump();
    const auto updates = [&](const std::string& id) {
        std::vector<json> out;
        for (const json& event : transactionEvents(id)) {
            if (event["eventType"] == "Updated") {
                out.push_back(event);
            }
        }
        return out;
    };
    ASSERT_TRUE(eventually([&] { return updates(first).size() >= 2; }, 30000)) << m_firmware->output();
    for (const json& updated : updates(first)) {
        const std::string trigger = updated["triggerReason"];
        EXPECT_TRUE(trigger == "MeterValuePeriodic" || trigger == "MeterValueClock") << updated.dump();
    }
    const std::vector<json> periodic = updates(first);
    scan(reader, "CAFE01");
    const json ended = waitEnded(first);
    ASSERT_FALSE(ended.is_null()) << m_firmware->output();
    EXPECT_EQ(ended["triggerReason"], "StopAuthorized");
    EXPECT_EQ(ended["transactionInfo"]["stoppedReason"], "Local");
    EXPECT_TRUE(allSamplesIn(ended, "Transaction.End")) << ended.dump();
    expectContinuous(transactionEvents(first));
    act(cp, "disconnect_vehicle");

    // An unknown card goes to the CSMS, whose Accepted makes a transaction of the session.
    const json second = startCardSession(cp, reader, "BEEF99");
    ASSERT_FALSE(second.is_null()) << m_firmware->output();
    const std::vector<json> authorizes = calls("Authorize");
    ASSERT_EQ(authorizes.size(), 1U);
    EXPECT_EQ(authorizes[0]["idToken"], json({{"idToken", "BEEF99"}, {"type", "ISO14443"}}));
    EXPECT_EQ(second["seqNo"], 0);
    const std::string secondId = second["transactionInfo"]["transactionId"];
    EXPECT_NE(secondId, first) << "each session its own transaction id";
    act(cp, "disconnect_vehicle");
    ASSERT_FALSE(waitEnded(secondId).is_null()) << m_firmware->output();
    expectContinuous(transactionEvents(secondId));

    // Readings go out as their shortest decimal text, never as binary floating-point noise.
    for (const std::string& text : transactionEventTexts()) {
        for (size_t dot = text.find('.'); dot != std::string::npos; dot = text.find('.', dot + 1)) {
            const size_t end = text.find_first_not_of("0123456789", dot + 1);
            EXPECT_LT((end == std::string::npos ? text.size() : end) - dot - 1, 10U) << text;
        }
    }
}

TEST_F(Ocpp201StationTest, StartedRefusedByTheCsmsEndsTheSession)
{
    ASSERT_TRUE(WsPeer::available());
    listenCsms();
    // The Started event is answered Invalid, every later one plainly.
    m_csms->answer("TransactionEvent", json::array({{{"payload", {{"idTokenInfo", {{"status", "Invalid"}}}}}},
                                                    {{"payload", json::object()}}}));
    startFirmware();
    const uint32_t cp = addChargePoint();
    const uint32_t reader = addReader();
    ASSERT_NE(ok("/rfid/card/add", {{"uid", "CAFE02"}}).value("internal_id", 0U), 0U);
    restartService();
    WsPeer ui;
    ASSERT_TRUE(ui.open("ui", m_wsPort));

    const json started = startCardSession(cp, reader, "CAFE02");
    ASSERT_FALSE(started.is_null()) << m_firmware->output();
    const std::string id = started["transactionInfo"]["transactionId"];
    const json ended = waitEnded(id);
    ASSERT_FALSE(ended.is_null()) << m_firmware->output();
    EXPECT_EQ(ended["seqNo"], 1);
    EXPECT_EQ(ended["triggerReason"], "Deauthorized");
    EXPECT_EQ(ended["transactionInfo"]["stoppedReason"], "DeAuthorized");
    EXPECT_TRUE(eventually([&] { return !status(cp).value("authorized", true); })) << status(cp).dump();
    EXPECT_TRUE(eventually([&] {
        const std::vector<json> statuses = calls("StatusNotification");
        return !statuses.empty() && statuses.back()["connectorStatus"] == "Available";
    })) << json(calls("StatusNotification")).dump();
    ASSERT_TRUE(ui.waitFor([&] { return ui.count("ui", "rfid_card_rejected") > 0; }, kStepMs));
    const json rejected = json::parse(ui.frames("ui", "rfid_card_rejected").front().text);
    EXPECT_EQ(rejected["uid"], "CAFE02");
    EXPECT_EQ(rejected["reason"], "server_rejected");
    // The session that charged stays in the history, with the id its Started event was sent with.
    json record;
    EXPECT_TRUE(eventually([&] {
        const json records = ok("/history/page", {{"offset", 0}, {"limit", 1}}).value("records", json::array());
        record = records.empty() ? json() : records[0];
        return record.is_object() && record.value("stop_reason", "unknown") != "unknown";
    })) << record.dump();
    EXPECT_EQ(record.value("transaction_id", ""), id) << record.dump();
}

TEST_F(Ocpp201StationTest, RemoteStartAndStopActOnTheNamedEvseAndTransactionOnly)
{
    startStation();
    // The charge point added first (EVSE 1) has connector_id 2, the one added next (EVSE 2)
    // connector_id 1: the CSMS's EVSE 2 is the latter. Each is added once the running service
    // has given the one before its number.
    ASSERT_TRUE(m_firmware->waitForOutput("OCPP 2.0.1: Mapped ", kStartMs)) << m_firmware->output();
    const uint32_t other = ok("/simulator/add", {{"connector_id", 2}}).value("internal_id", 0U);
    ASSERT_TRUE(
        m_firmware->waitForOutput("OCPP 2.0.1: Charge point " + std::to_string(other) + " mapped to EVSE 1", kStartMs))
        << m_firmware->output();
    const uint32_t named = ok("/simulator/add", {{"connector_id", 1}}).value("internal_id", 0U);
    ASSERT_TRUE(
        m_firmware->waitForOutput("OCPP 2.0.1: Charge point " + std::to_string(named) + " mapped to EVSE 2", kStartMs))
        << m_firmware->output();
    const uint32_t reader = addReader();
    ASSERT_NE(named, 0U);
    ASSERT_NE(other, 0U);
    ASSERT_NE(ok("/rfid/card/add", {{"uid", "CAFE03"}}).value("internal_id", 0U), 0U);
    restartService();

    const json token = {{"idToken", "REMOTE1"}, {"type", "Central"}};
    EXPECT_EQ(answerStatus("RequestStartTransaction", {{"idToken", token}, {"remoteStartId", 7}, {"evseId", 9}}),
              "Rejected");
    ASSERT_EQ(answerStatus("RequestStartTransaction", {{"idToken", token}, {"remoteStartId", 42}, {"evseId", 2}}),
              "Accepted");
    EXPECT_TRUE(status(named).value("auth_pending", false)) << status(named).dump();
    EXPECT_FALSE(status(other).value("auth_pending", true)) << status(other).dump();

    act(named, "connect_vehicle");
    ASSERT_TRUE(eventually([&] { return status(named).value("authorized", false); })) << status(named).dump();
    EXPECT_FALSE(waitCall("StatusNotification",
                          [](const json& p) { return p["evseId"] == 2 && p["connectorStatus"] == "Occupied"; })
                     .is_null())
        << "the vehicle shows on EVSE 2";
    act(named, "start_charging");
    const json started =
        waitCall("TransactionEvent", [](const json& p) { return isTrigger(p, "Started", "RemoteStart"); });
    ASSERT_FALSE(started.is_null()) << m_firmware->output();
    EXPECT_EQ(started["transactionInfo"]["remoteStartId"], 42);
    EXPECT_EQ(started["idToken"], token) << "the token keeps the type the CSMS gave it";
    EXPECT_EQ(started["evse"]["id"], 2);
    // A card session beside it, which the stop of the remote one leaves alone.
    const json card = startCardSession(other, reader, "CAFE03");
    ASSERT_FALSE(card.is_null()) << m_firmware->output();

    EXPECT_EQ(answerStatus("RequestStopTransaction", {{"transactionId", "no-such-transaction"}}), "Rejected");
    const std::string id = started["transactionInfo"]["transactionId"];
    EXPECT_EQ(answerStatus("RequestStopTransaction", {{"transactionId", id}}), "Accepted");
    const json ended = waitEnded(id);
    ASSERT_FALSE(ended.is_null()) << m_firmware->output();
    EXPECT_EQ(ended["triggerReason"], "RemoteStop");
    EXPECT_EQ(ended["transactionInfo"]["stoppedReason"], "Remote");
    EXPECT_EQ(ended["idToken"], token);
    EXPECT_TRUE(eventually([&] { return !status(named).value("authorized", true); })) << status(named).dump();
    json record;
    EXPECT_TRUE(eventually([&] {
        for (const json& r : ok("/history/page", {{"offset", 0}, {"limit", 5}}).value("records", json::array())) {
            if (r.value("transaction_id", "") == id) {
                record = r;
            }
        }
        return record.value("stop_reason", "unknown") != "unknown";
    })) << record.dump();
    EXPECT_EQ(record.value("stop_reason", ""), "remote") << "the history names the CSMS's stop: " << record.dump();
    EXPECT_TRUE(status(other).value("authorized", false)) << "the card session goes on";
    EXPECT_TRUE(waitEnded(card["transactionInfo"]["transactionId"], 1000).is_null());
}

TEST_F(Ocpp201StationTest, AVehicleUnpluggedWhileChargingEndsItsTransactionAsEVDisconnected)
{
    startStation();
    const uint32_t cp = addChargePoint();
    const uint32_t reader = addReader();
    ASSERT_NE(ok("/rfid/card/add", {{"uid", "CAFE07"}}).value("internal_id", 0U), 0U);
    restartService();

    const json started = startCardSession(cp, reader, "CAFE07");
    ASSERT_FALSE(started.is_null()) << m_firmware->output();
    const std::string id = started["transactionInfo"]["transactionId"];
    act(cp, "disconnect_vehicle");
    const json ended = waitEnded(id);
    ASSERT_FALSE(ended.is_null()) << m_firmware->output();
    EXPECT_EQ(ended["triggerReason"], "EVCommunicationLost") << ended.dump();
    EXPECT_EQ(ended["transactionInfo"]["stoppedReason"], "EVDisconnected") << ended.dump();
    const json record = ok("/history/page", {{"offset", 0}, {"limit", 1}}).value("records", json::array()).at(0);
    EXPECT_EQ(record.value("transaction_id", ""), id) << record.dump();
    EXPECT_EQ(record.value("stop_reason", ""), "ev_disconnected") << record.dump();
}

TEST_F(Ocpp201StationTest, EventsOfAnOfflineSessionArriveInOrderAndACrashEndsItWithPowerLoss)
{
    startStation();
    const uint32_t cp = addChargePoint();
    const uint32_t reader = addReader();
    ASSERT_NE(ok("/rfid/card/add", {{"uid", "CAFE04"}}).value("internal_id", 0U), 0U);
    restartService();

    const json started = startCardSession(cp, reader, "CAFE04");
    ASSERT_FALSE(started.is_null()) << m_firmware->output();
    const std::string id = started["transactionInfo"]["transactionId"];
    ASSERT_TRUE(eventually([&] { return status(cp).value("charging_power", 0.0) > 0.0; })) << status(cp).dump();

    // The CSMS goes away while the vehicle charges, right after a periodic Updated was answered
    // (so that nothing is in flight); the session ends while it is away.
    ASSERT_TRUE(eventually([&] { return transactionEvents(id).size() >= 2; }, 10000)) << m_firmware->output();
    ASSERT_TRUE(eventually([&] { return answered(); })) << "every station CALL answered";
    m_csms->kill();
    std::this_thread::sleep_for(std::chrono::seconds(6));  // at least one periodic Updated meanwhile
    scan(reader, "CAFE04");
    ASSERT_TRUE(eventually([&] { return !status(cp).value("authorized", true); })) << status(cp).dump();
    act(cp, "disconnect_vehicle");  // the EVSE's status changes while the CSMS is away too
    const size_t before = transactionEvents(id).size();
    m_csms->restart();
    ASSERT_FALSE(waitEnded(id, kStartMs).is_null()) << m_firmware->output();
    // The events queued while it was away go out before the status the EVSE shows now.
    ASSERT_TRUE(eventually([&] {
        const std::vector<json> statuses = calls("StatusNotification");
        return !statuses.empty() && statuses.back()["connectorStatus"] == "Available";
    })) << m_firmware->output();
    int64_t endedAt = 0;
    for (const auto& [frame, t] : m_csms->stationCalls("TransactionEvent")) {
        if (frame[3]["eventType"] == "Ended" && frame[3]["transactionInfo"]["transactionId"] == id) {
            endedAt = t;
        }
    }
    int64_t availableAt = 0;
    for (const auto& [frame, t] : m_csms->stationCalls("StatusNotification")) {
        if (frame[3]["evseId"] == 1 && frame[3]["connectorStatus"] == "Available") {
            availableAt = t;
        }
    }
    EXPECT_GE(availableAt, endedAt) << "the status left before the transaction's queued end";
    const std::vector<json> events = transactionEvents(id);
    expectContinuous(events);
    ASSERT_GT(events.size(), before + 1) << "an Updated and the Ended from the time offline";
    for (size_t i = before; i < events.size(); ++i) {
        EXPECT_EQ(events[i].value("offline", false), true) << events[i].dump();
    }
    EXPECT_EQ(events.back()["eventType"], "Ended");

    // A second session, cut by the program's sudden death, is ended when it comes back.
    act(cp, "disconnect_vehicle");
    const json crashed = startCardSession(cp, reader, "CAFE04");
    ASSERT_FALSE(crashed.is_null()) << m_firmware->output();
    const std::string crashedId = crashed["transactionInfo"]["transactionId"];
    // Killed once its Started is answered: a Started still in flight would rightly go again.
    ASSERT_TRUE(eventually([&] { return answered(); })) << "every station CALL answered";
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    m_firmware->kill();
    relaunchFirmware();
    const json powerLoss = waitEnded(crashedId, kStartMs);
    ASSERT_FALSE(powerLoss.is_null()) << m_firmware->output();
    EXPECT_EQ(powerLoss["transactionInfo"]["stoppedReason"], "PowerLoss");
    expectContinuous(transactionEvents(crashedId));
}

TEST_F(Ocpp201StationTest, OnIdleResetWaitsForTheSessionToEndAndThenExits)
{
    startStation();
    const uint32_t cp = addChargePoint();
    const uint32_t reader = addReader();
    ASSERT_NE(ok("/rfid/card/add", {{"uid", "CAFE05"}}).value("internal_id", 0U), 0U);
    restartService();
    const json started = startCardSession(cp, reader, "CAFE05");
    ASSERT_FALSE(started.is_null()) << m_firmware->output();

    EXPECT_EQ(answerStatus("Reset", {{"type", "OnIdle"}}), "Scheduled");
    int exitStatus = -1;
    EXPECT_FALSE(m_firmware->waitExit(4000, exitStatus)) << "a session still runs";
    scan(reader, "CAFE05");
    ASSERT_FALSE(waitEnded(started["transactionInfo"]["transactionId"]).is_null()) << m_firmware->output();
    ASSERT_TRUE(m_firmware->waitExit(kStartMs, exitStatus)) << m_firmware->output();
    EXPECT_EQ(exitStatus, 0) << m_firmware->output();
}

TEST_F(Ocpp201StationTest, CardWithoutAVehicleIsWithdrawnAfterThirtySeconds)
{
    ASSERT_TRUE(WsPeer::available());
    listenCsms();
    m_csms->answer("Authorize", json::array({{{"payload", {{"idTokenInfo", {{"status", "Accepted"}}}}}}}));
    startFirmware();
    const uint32_t cp = addChargePoint();
    const uint32_t reader = addReader();
    restartService();
    WsPeer ui;
    ASSERT_TRUE(ui.open("ui", m_wsPort));

    // A card the CSMS accepted waits for a vehicle that does not come.
    scan(reader, "FEED07");
    ASSERT_TRUE(eventually([&] { return status(cp).value("auth_pending", false); })) << status(cp).dump();
    ASSERT_TRUE(ui.waitFor([&] { return ui.count("ui", "rfid_card_rejected") > 0; }, 45000)) << m_firmware->output();
    const json rejected = json::parse(ui.frames("ui", "rfid_card_rejected").front().text);
    EXPECT_EQ(rejected["uid"], "FEED07");
    EXPECT_EQ(rejected["reason"], "timeout");
    EXPECT_TRUE(eventually([&] { return !status(cp).value("auth_pending", true); })) << status(cp).dump();
    EXPECT_EQ(calls("StatusNotification").back()["connectorStatus"], "Available");

    // The withdrawn card no longer waits: a vehicle now starts nothing.
    act(cp, "connect_vehicle");
    ui.drainFor(3000);
    EXPECT_FALSE(status(cp).value("authorized", true)) << status(cp).dump();
    EXPECT_EQ(ui.count("ui", "rfid_card_rejected"), 1U) << "the time-out reported once";
    EXPECT_TRUE(calls("TransactionEvent").empty());
}

TEST_F(Ocpp201StationTest, SilentLinkLosesNoTransactionEventAndSendsNoneTwice)
{
    // The link dies without a close (a black hole) while the vehicle charges; the WebSocket
    // pings notice it within two intervals, the events wait for the next link.
    listenCsms();
    TcpProxy proxy(static_cast<uint16_t>(m_csms->port()));
    ASSERT_NE(proxy.port(), 0);
    startFirmware({{"server_url", "ws://127.0.0.1:" + std::to_string(proxy.port())}, {"websocket_ping_interval", 6}});
    const uint32_t cp = addChargePoint();
    const uint32_t reader = addReader();
    ASSERT_NE(ok("/rfid/card/add", {{"uid", "CAFE05"}}).value("internal_id", 0U), 0U);
    restartService();

    const json started = startCardSession(cp, reader, "CAFE05");
    ASSERT_FALSE(started.is_null()) << m_firmware->output();
    const std::string id = started["transactionInfo"]["transactionId"];
    ASSERT_TRUE(eventually([&] { return transactionEvents(id).size() >= 2; }, 10000)) << m_firmware->output();
    ASSERT_TRUE(eventually([&] { return answered(); })) << "every station CALL answered";
    const size_t connects = m_csms->countOf("connect");

    proxy.setBlackHole(true);
    std::this_thread::sleep_for(std::chrono::seconds(20));  // the hole's length is the case itself
    proxy.setBlackHole(false);
    ASSERT_NE(m_csms->waitEvent("connect", kStartMs, connects), nullptr) << m_firmware->output();
    const size_t before = transactionEvents(id).size();
    ASSERT_TRUE(eventually([&] { return transactionEvents(id).size() > before + 1; })) << m_firmware->output();
    scan(reader, "CAFE05");
    ASSERT_FALSE(waitEnded(id).is_null()) << m_firmware->output();
    const std::vector<json> events = transactionEvents(id);
    expectContinuous(events);
    // Updated every 5 s: those of the 20 s without a link came afterwards, none missing.
    EXPECT_GE(events.size(), 6U) << json(events).dump();
    const auto second = [](const json& event) {
        std::tm tm{};
        ::strptime(event.value("timestamp", "").c_str(), "%Y-%m-%dT%H:%M:%S", &tm);
        return ::timegm(&tm);
    };
    for (size_t i = 1; i < events.size(); ++i) {
        EXPECT_LE(second(events[i]) - second(events[i - 1]), 6) << "an event missing before " << events[i].dump();
    }
}

TEST_F(Ocpp201StationTest, RemoteStartAndWhitelistedCardWithoutVehiclesAreWithdrawnAfterThirtySeconds)
{
    ASSERT_TRUE(WsPeer::available());
    startStation();
    const uint32_t first = addChargePoint();
    const uint32_t second = addChargePoint();
    const uint32_t reader = addReader();
    ASSERT_NE(ok("/rfid/card/add", {{"uid", "F1EE0808"}}).value("internal_id", 0U), 0U);
    restartService();
    WsPeer ui;
    ASSERT_TRUE(ui.open("ui", m_wsPort));

    // A remote start for EVSE 2 and a whitelisted card (armed by the registry on EVSE 1, with
    // no event) wait for vehicles that do not come.
    const json token = {{"idToken", "REMOTE8"}, {"type", "Central"}};
    ASSERT_EQ(answerStatus("RequestStartTransaction", {{"idToken", token}, {"remoteStartId", 8}, {"evseId", 2}}),
              "Accepted");
    EXPECT_EQ(scan(reader, "F1EE0808").value("card_result", ""), "accepted");
    ASSERT_TRUE(eventually([&] { return status(first).value("auth_pending", false); })) << status(first).dump();
    ASSERT_TRUE(status(second).value("auth_pending", false)) << status(second).dump();
    const size_t before = calls("StatusNotification").size();
    const auto timeouts = [&](const std::string& uid) {
        size_t n = 0;
        for (const WsPeer::Frame& frame : ui.frames("ui", "rfid_card_rejected")) {
            const json event = json::parse(frame.text, nullptr, false);
            n += event.value("uid", "") == uid && event.value("reason", "") == "timeout" ? 1 : 0;
        }
        return n;
    };
    ASSERT_TRUE(ui.waitFor([&] { return timeouts("REMOTE8") > 0 && timeouts("F1EE0808") > 0; }, 45000))
        << m_firmware->output();
    EXPECT_TRUE(eventually([&] {
        return !status(first).value("auth_pending", true) && !status(second).value("auth_pending", true);
    })) << status(first).dump()
        << status(second).dump();
    m_csms->drainFor(1000);
    const std::vector<json> statuses = calls("StatusNotification");
    std::set<int> available;
    for (size_t i = before; i < statuses.size(); ++i) {
        if (statuses[i]["connectorStatus"] == "Available") {
            available.insert(statuses[i]["evseId"].get<int>());
        }
    }
    EXPECT_EQ(available, (std::set<int>{1, 2})) << json(statuses).dump() << m_firmware->output();

    // Vehicles now start nothing, and each time-out was told once.
    act(first, "connect_vehicle");
    act(second, "connect_vehicle");
    ui.drainFor(3000);
    EXPECT_FALSE(status(first).value("authorized", true)) << status(first).dump();
    EXPECT_FALSE(status(second).value("authorized", true)) << status(second).dump();
    EXPECT_EQ(timeouts("REMOTE8"), 1U);
    EXPECT_EQ(timeouts("F1EE0808"), 1U);
    EXPECT_TRUE(calls("TransactionEvent").empty());
}

TEST_F(Ocpp201StationTest, AnAcceptedBootAfterARejectedOneConnectsAndUnknownCardsAreAskedAgain)
{
    listenCsms();
    m_csms->answer("BootNotification",
                   json::array({{{"payload", {{"status", "Rejected"}, {"currentTime", "now"}, {"interval", 3}}}},
                                {{"payload", {{"status", "Accepted"}, {"currentTime", "now"}, {"interval", 300}}}}}));
    m_csms->answer("Authorize", json::array({{{"payload", {{"idTokenInfo", {{"status", "Accepted"}}}}}}}));
    startFirmware();
    const uint32_t reader = addReader();
    ASSERT_NE(reader, 0U);
    ASSERT_TRUE(m_firmware->waitForOutput("BootNotification rejected", kStartMs)) << m_firmware->output();
    ASSERT_TRUE(eventually([&] { return m_csms->stationCalls("BootNotification").size() >= 2; }))
        << m_firmware->output();
    EXPECT_TRUE(eventually([&] {
        return request("GET", "/ocpp/status?version=2.1").json.value("connection_status", "") == "Connected";
    })) << request("GET", "/ocpp/status?version=2.1").body;
    EXPECT_TRUE(m_firmware->waitForOutput("OCPP 2.0.1: BootNotification accepted", kStepMs)) << m_firmware->output();
    scan(reader, "UNKN0201");
    EXPECT_FALSE(waitCall("Authorize", [](const json& p) { return p["idToken"]["idToken"] == "UNKN0201"; }).is_null())
        << m_firmware->output();
}

TEST_F(Ocpp201StationTest, AfterARestartIdleEvsesAreAvailableSoonAfterTheAcceptedBoot)
{
    startStation();
    ASSERT_NE(addChargePoint(), 0U);
    ASSERT_NE(addChargePoint(), 0U);
    restartService();
    ASSERT_EQ(m_firmware->stop(), 0) << m_firmware->output();
    const size_t boots = m_csms->stationCalls("BootNotification").size();
    const size_t statuses = calls("StatusNotification").size();
    relaunchFirmware();
    ASSERT_TRUE(eventually([&] { return m_csms->stationCalls("BootNotification").size() > boots; }, kStartMs))
        << m_firmware->output();
    const int64_t accepted = m_csms->stationCalls("BootNotification").back().second;
    // The last status of each EVSE since the restart, and when it came.
    const auto latest = [&](int evse) {
        std::pair<std::string, int64_t> last;
        const auto all = m_csms->stationCalls("StatusNotification");
        for (size_t i = statuses; i < all.size(); ++i) {
            if (all[i].first[3]["evseId"] == evse) {
                last = {all[i].first[3]["connectorStatus"].get<std::string>(), all[i].second};
            }
        }
        return last;
    };
    EXPECT_TRUE(eventually([&] { return latest(1).first == "Available" && latest(2).first == "Available"; }, 10000))
        << json(calls("StatusNotification")).dump() << m_firmware->output();
    EXPECT_LE(latest(1).second - accepted, 5000);
    EXPECT_LE(latest(2).second - accepted, 5000);
}

TEST_F(Ocpp201StationTest, AChargePointAddedWhileTheServiceRunsIsAnEvseAndARemovalMovesNoOther)
{
    listenCsms();
    m_csms->answer("Authorize", json::array({{{"payload", {{"idTokenInfo", {{"status", "Accepted"}}}}}}}));
    startFirmware();
    ASSERT_TRUE(m_firmware->waitForOutput("OCPP 2.0.1: BootNotification accepted", kStartMs)) << m_firmware->output();
    const uint32_t reader = addReader();
    ASSERT_NE(ok("/rfid/card/add", {{"uid", "CAFE21"}}).value("internal_id", 0U), 0U);
    ASSERT_NE(ok("/rfid/card/add", {{"uid", "CAFE22"}}).value("internal_id", 0U), 0U);
    const auto boots = [&] { return m_csms->stationCalls("BootNotification").size(); };
    ASSERT_TRUE(eventually([&] { return boots() > 0; })) << m_firmware->output();
    const size_t bootsAtStart = boots();
    const auto lastStatusOf = [&](int evse) {
        std::string last;
        for (const json& p : calls("StatusNotification")) {
            if (p["evseId"] == evse) {
                last = p.value("connectorStatus", "");
            }
        }
        return last;
    };

    // Added now: EVSE 1, and its session is a transaction from Started to Ended.
    const uint32_t first = addChargePoint();
    ASSERT_NE(first, 0U);
    EXPECT_TRUE(eventually([&] { return lastStatusOf(1) == "Available"; })) << m_firmware->output();
    const json started = startCardSession(first, reader, "CAFE21");
    ASSERT_FALSE(started.is_null()) << m_firmware->output();
    EXPECT_EQ(started["evse"]["id"], 1);
    scan(reader, "CAFE21");
    const json ended = waitEnded(started["transactionInfo"]["transactionId"]);
    ASSERT_FALSE(ended.is_null()) << m_firmware->output();
    EXPECT_EQ(ended["evse"]["id"], 1);
    act(first, "disconnect_vehicle");

    // A second one is EVSE 2, whatever its id.
    const uint32_t second = addChargePoint();
    ASSERT_NE(second, 0U);
    EXPECT_TRUE(eventually([&] { return lastStatusOf(2) == "Available"; })) << m_firmware->output();
    EXPECT_EQ(boots(), bootsAtStart) << "additions register nothing again";

    // The first one removed: EVSE 1 is Unavailable, and the second one stays EVSE 2 without a
    // new registration.
    ASSERT_EQ(ok("/simulator/remove", {{"internal_id", first}}).value("success", false), true);
    EXPECT_TRUE(eventually([&] { return lastStatusOf(1) == "Unavailable"; })) << m_firmware->output();
    const json again = startCardSession(second, reader, "CAFE22");
    ASSERT_FALSE(again.is_null()) << m_firmware->output();
    EXPECT_EQ(again["evse"]["id"], 2);
    scan(reader, "CAFE22");
    EXPECT_FALSE(waitEnded(again["transactionInfo"]["transactionId"]).is_null()) << m_firmware->output();
    EXPECT_EQ(boots(), bootsAtStart);
}

TEST_F(Ocpp201StationTest, ASessionChargingWhenOcppIsSwitchedOnIsBilledFromItsStart)
{
    listenCsms();
    m_ocppOn = false;
    startFirmware();
    const uint32_t cp = addChargePoint();
    const uint32_t reader = addReader();
    ASSERT_NE(ok("/rfid/card/add", {{"uid", "CAFE30"}}).value("internal_id", 0U), 0U);
    act(cp, "connect_vehicle");
    scan(reader, "CAFE30");
    ASSERT_TRUE(eventually([&] { return status(cp).value("authorized", false); })) << status(cp).dump();
    act(cp, "start_charging");
    // It charges a while before the CSMS hears of the station.
    ASSERT_TRUE(eventually([&] { return status(cp).value("session_energy", 0.0) >= 2.0; })) << status(cp).dump();
    EXPECT_EQ(m_csms->countOf("connect"), 0U);
    const double before = status(cp).value("session_energy", 0.0);

    ok("/protocols/developer", {{"ocpp", {{"enabled", true}}}});
    const json started = waitCall(
        "TransactionEvent",
        [](const json& p) { return p.value("eventType", "") == "Started" && p["idToken"]["idToken"] == "CAFE30"; },
        kStartMs);
    ASSERT_FALSE(started.is_null()) << m_firmware->output();
    EXPECT_EQ(started["evse"]["id"], 1);
    const json running = newestRecord();
    EXPECT_NEAR(epochSeconds(started.value("timestamp", "")), running.value("start_timestamp", int64_t(0)) / 1000, 1)
        << "dated from the session's start: " << started.dump() << " " << running.dump();
    const std::string id = started["transactionInfo"]["transactionId"];

    scan(reader, "CAFE30");
    const json ended = waitEnded(id);
    ASSERT_FALSE(ended.is_null()) << m_firmware->output();
    ASSERT_GE(registerOf(started), 0.0) << started.dump();
    ASSERT_GE(registerOf(ended), 0.0) << ended.dump();
    const double billed = registerOf(ended) - registerOf(started);
    ASSERT_TRUE(eventually([&] { return newestRecord().value("stop_reason", "") != "in_progress"; }));
    const json record = newestRecord();
    EXPECT_EQ(record.value("transaction_id", ""), id) << record.dump();
    const double recorded = record.value("stop_energy", 0.0) - record.value("start_energy", 0.0);
    EXPECT_GE(billed + 1.0, before) << "the energy charged before OCPP was on is billed too";
    EXPECT_NEAR(billed, recorded, 2.0) << started.dump() << " " << ended.dump() << " " << record.dump();
}

TEST_F(Ocpp201StationTest, EveryChargePointKeepsItsEvseWhenOneIsAddedAndTheFirmwareRestarts)
{
    listenCsms();
    startFirmware();
    ASSERT_TRUE(m_firmware->waitForOutput("OCPP 2.0.1: Mapped ", kStartMs)) << m_firmware->output();
    std::vector<uint32_t> ids = {addChargePoint(), addChargePoint(), addChargePoint()};
    std::sort(ids.begin(), ids.end());
    const auto stopFirmware = [&] {
        EXPECT_EQ(m_firmware->stop(), 0) << m_firmware->output();
        m_firmware.reset();
    };
    stopFirmware();
    // A station of an earlier version with the two higher ids: it kept no EVSE numbers. The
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
        relaunchFirmware();
        ASSERT_TRUE(m_firmware->waitForOutput("OCPP 2.0.1: BootNotification accepted", kStartMs))
            << m_firmware->output();
        ASSERT_TRUE(m_firmware->waitForOutput("OCPP 2.0.1: Mapped ", kStartMs)) << m_firmware->output();
    };
    // The EVSE a vehicle at the charge point is reported on.
    const auto evseOf = [&](uint32_t cp) {
        const size_t before = calls("StatusNotification").size();
        act(cp, "connect_vehicle");
        int evse = 0;
        eventually([&] {
            const std::vector<json> all = calls("StatusNotification");
            for (size_t i = before; i < all.size(); ++i) {
                if (all[i].value("connectorStatus", "") == "Occupied") {
                    evse = all[i].value("evseId", 0);
                    return true;
                }
            }
            return false;
        });
        act(cp, "disconnect_vehicle");
        eventually([&] {
            const std::vector<json> all = calls("StatusNotification");
            return !all.empty() && all.back().value("evseId", 0) == evse &&
                   all.back().value("connectorStatus", "") == "Available";
        });
        return evse;
    };
    ASSERT_NO_FATAL_FAILURE(restart());
    EXPECT_EQ(evseOf(ids[1]), 1) << "today's numbers, by internal id";
    EXPECT_EQ(evseOf(ids[2]), 2);

    // The lowest id added, then a restart: it takes the next number, the others keep theirs.
    stopFirmware();
    config = json::parse(readFile(m_dir.file("config.json")));
    config["charging_points"].push_back(lowest);
    writeFile(m_dir.file("config.json"), config.dump());
    ASSERT_NO_FATAL_FAILURE(restart());
    EXPECT_EQ(evseOf(ids[1]), 1);
    EXPECT_EQ(evseOf(ids[2]), 2);
    EXPECT_EQ(evseOf(ids[0]), 3);

    // One more through the API while the service runs, then a restart: the same again.
    const uint32_t added = addChargePoint();
    ASSERT_TRUE(
        m_firmware->waitForOutput("OCPP 2.0.1: Charge point " + std::to_string(added) + " mapped to EVSE 4", kStartMs))
        << m_firmware->output();
    stopFirmware();
    ASSERT_NO_FATAL_FAILURE(restart());
    const std::pair<uint32_t, int> expected[] = {{ids[1], 1}, {ids[2], 2}, {ids[0], 3}, {added, 4}};
    for (const auto& [cp, evse] : expected) {
        EXPECT_EQ(evseOf(cp), evse) << cp;
    }
}

TEST_F(Ocpp201StationTest, AnImmediateResetThatCannotRebootLeavesOcppRunningAndSaysSo)
{
    // The machine's reboot seam: a program that notes its arguments and fails, as a reboot
    // that cannot run does.
    writeFile(m_dir.file("reboot"), "#!/bin/sh\necho \"$@\" >> \"$(dirname \"$0\")/reboot.log\"\nexit 1\n");
    ASSERT_EQ(::chmod(m_dir.file("reboot").c_str(), 0700), 0);
    startStation();
    ASSERT_TRUE(m_firmware->waitForOutput("OCPP 2.0.1: BootNotification accepted", kStartMs)) << m_firmware->output();
    ASSERT_TRUE(eventually([&] { return m_csms->stationCalls("BootNotification").size() == 1; }));

    EXPECT_EQ(answerStatus("Reset", {{"type", "Immediate"}}), "Accepted");
    ASSERT_TRUE(m_firmware->waitForOutput("Immediate reset failed", kStepMs)) << m_firmware->output();
    // Every reboot command was tried, through the seam only: the fixed ones, then those of a
    // standard system (through sudo when the firmware is not root).
    const std::string sudo = ::geteuid() == 0 ? "" : "/usr/bin/sudo -n ";
    EXPECT_EQ(readFile(m_dir.file("reboot.log")),
              "/run/wrappers/bin/sudo /run/current-system/sw/bin/reboot\n"
              "/run/wrappers/bin/sudo /run/current-system/sw/bin/systemctl reboot\n" +
                  sudo + "/bin/systemctl reboot\n" + sudo + "/sbin/reboot\n");
    // OCPP runs on: registered again, and the status tells why it went away for a moment.
    ASSERT_TRUE(eventually([&] { return m_csms->stationCalls("BootNotification").size() == 2; }))
        << m_firmware->output();
    EXPECT_EQ(m_csms->stationCalls("BootNotification").back().first[3].value("reason", ""), "RemoteReset")
        << "the boot after a reset the CSMS asked for";
    const auto state = [&] { return request("GET", "/ocpp/status?version=2.1").json; };
    EXPECT_TRUE(eventually([&] { return state().value("connection_status", "") == "Connected"; })) << state().dump();
    EXPECT_EQ(state().value("running", false), true) << state().dump();
    json service;
    for (const json& entry : request("GET", "/protocols/status").json.value("protocols", json::array())) {
        if (entry.value("type", "") == "ocpp21") {
            service = entry;
        }
    }
    EXPECT_EQ(service.value("running", false), true) << service.dump();
    EXPECT_NE(service.value("last_error", "").find("Immediate reset failed"), std::string::npos) << service.dump();
    EXPECT_EQ(answerStatus("Reset", {{"type", "Immediate"}}), "Accepted") << "a later reset is tried again";
    EXPECT_TRUE(eventually([&] { return countIn(readFile(m_dir.file("reboot.log")), "\n") == 8; }))
        << m_firmware->output();
}

TEST_F(Ocpp201StationTest, AnUnreachableCsmsIsWarnedOfOnceNotAtEveryBootAttempt)
{
    // Nothing listens at the station's URL: the boot follower asks again every 4 to 5 s and the
    // stack retries its connection with a growing wait, several times each in the 16 s watched.
    listenCsms();
    m_csms->kill();
    startFirmware();
    ASSERT_TRUE(m_firmware->waitForOutput("OCPP 2.0.1: BootNotification call failed", kStepMs)) << m_firmware->output();
    std::this_thread::sleep_for(std::chrono::seconds(16));
    const std::string output = m_firmware->output();
    size_t warnings = 0;
    for (size_t start = 0, end = output.find('\n'); end != std::string::npos;
         start = end + 1, end = output.find('\n', start)) {
        const std::string line = output.substr(start, end - start);
        if (line.find("OCPP") != std::string::npos &&
            (line.find("warn") != std::string::npos || line.find("erro") != std::string::npos)) {
            ++warnings;
        }
    }
    EXPECT_EQ(countIn(output, "BootNotification call failed"), 1U) << output;
    EXPECT_EQ(countIn(output, "Connection failed"), 1U) << output;
    // The boot, the connection and the settings' lack of authentication, once each.
    EXPECT_LE(warnings, 3U) << output;
}

}  // namespace
}  // namespace zarn::test
