// ctest-cost: 40
// ctest-timeout: 240
// The built firmware against the strict central system of tests/system/csms.js, in both OCPP
// versions: when the central system ends a session it holds a transaction of (a remote stop, or
// a start it answers Invalid or Blocked), the charge point stops drawing within seconds and stays
// stopped, whatever authorized it (a whitelisted card, a card the central system accepted, a
// remote start); the stop it is told carries the energy the session really ended at, as the
// charging record does. In 1.6 the same idTag on a second connector gets a StartTransaction of
// its own, and a ConcurrentTx answer to it leaves that connector without energy. A remote start
// for a connector in a transaction is refused; one without a connector reports Preparing only
// where a vehicle takes it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "support/firmware_process.h"
#include "support/http_reply.h"
#include "support/test_support.h"
#include "system/csms_peer.h"

namespace zarn::test {
namespace {

using nlohmann::json;

constexpr long kStartMs = 60000;
constexpr long kStepMs = 20000;
// The vehicles' power, and what one reading of the simulator (a second) adds at most (with its
// jitter), plus a whole watt-hour for the 1.6 register's cut.
constexpr unsigned kVehicleW = 3600;
constexpr double kReadingWh = kVehicleW * 1.15 / 3600.0 + 1.0;
// How soon a stopped charge point must draw nothing, and how long it is watched afterwards.
constexpr long kStopWithinMs = 5000;
constexpr long kStaysStoppedMs = 3000;

enum class Version { V16, V201 };

const char* versionText(Version version)
{
    return version == Version::V16 ? "1.6" : "2.0.1";
}

class StationFixture {
protected:
    bool peersAvailable() const
    {
        return CsmsPeer::available() &&
               fileExists(sourceDir() + "/tests/data/schemas/ocpp20/BootNotification.req.json");
    }

    // The central system listening, the firmware of `version` towards it with `chargePoints`
    // simulated charge points (connectors or EVSEs 1, 2...), a card reader and the whitelisted
    // `cards`; the service started again so that it numbers them.
    void startStation(Version version, const std::vector<std::string>& cards, int chargePoints)
    {
        m_version = version;
        m_csms = std::make_unique<CsmsPeer>();
        ASSERT_GT(m_csms->listen(), 0);
        ASSERT_EQ(::symlink((sourceDir() + "/tests/data/schemas").c_str(), m_dir.file("schemas").c_str()), 0);
        m_httpPort = freeTcpPort();
        const json section = {{"server_url", "ws://127.0.0.1:" + std::to_string(m_csms->port()) + "/ocpp"},
                              {"station_id", "ST-STOP"}};
        const json config = {
            {"version", "1.0"},
            {"services", {{"http", {{"port", m_httpPort}}}, {"websocket", {{"port", freeTcpPort()}}}}},
            {"protocols",
             {{"ocpp",
               {{"enabled", true},
                {"version", versionText(version)},
                {version == Version::V16 ? "ocpp16" : "ocpp20", section}}}}},
        };
        writeFile(m_dir.file("config.json"), config.dump());
        m_firmware = std::make_unique<FirmwareProcess>(m_dir.path());
        ASSERT_TRUE(m_firmware->started());
        ASSERT_TRUE(waitForListener(m_httpPort, kStartMs)) << m_firmware->output();
        // Each charge point is added once the running service has numbered the one before, so
        // that they take connectors (EVSEs) 1, 2... in the order they came.
        const std::string mapped = version == Version::V16 ? "OCPP 1.6: Mapped " : "OCPP 2.0.1: Mapped ";
        ASSERT_TRUE(m_firmware->waitForOutput(mapped, kStartMs)) << m_firmware->output();
        const std::string numbered = version == Version::V16 ? " mapped to connector " : " mapped to EVSE ";
        for (int i = 0; i < chargePoints; ++i) {
            m_cps.push_back(ok("/simulator/add", json::object()).value("internal_id", 0U));
            ASSERT_NE(m_cps.back(), 0U);
            const std::string prefix =
                version == Version::V16 ? "OCPP 1.6: Charge point " : "OCPP 2.0.1: Charge point ";
            ASSERT_TRUE(m_firmware->waitForOutput(
                prefix + std::to_string(m_cps.back()) + numbered + std::to_string(i + 1), kStartMs))
                << m_firmware->output();
        }
        m_reader = ok("/rfid/reader/add", {{"manufacturer", "ZARN tech"}, {"model", "Simulator"}, {"enable", true}})
                       .value("internal_id", 0U);
        ASSERT_NE(m_reader, 0U);
        for (const std::string& card : cards) {
            ok("/rfid/card/add", {{"uid", card}});
        }
        ASSERT_TRUE(m_csms->waitFor([&] { return logged(mapped) > 0; }, kStartMs)) << m_firmware->output();
        ok("/ocpp/stop", {{"version", versionText(version)}});
        ok("/ocpp/start", {{"version", versionText(version)}});
        ASSERT_TRUE(m_csms->waitFor([&] { return logged(mapped) > 1; }, kStartMs)) << m_firmware->output();
        ASSERT_TRUE(m_csms->waitFor(
            [&] {
                httplib::Client client("127.0.0.1", m_httpPort);
                const std::string path = std::string("/ocpp/status?version=") + versionText(version);
                return toHttpReply(client.Get(path.c_str()), path).json.value("connected", false);
            },
            kStartMs))
            << m_firmware->output();
        m_csms->drainFor(500);
    }

    void stopStation()
    {
        if (m_firmware != nullptr) {
            EXPECT_EQ(m_firmware->stop(), 0) << m_firmware->output();
            m_firmware.reset();
        }
        if (m_csms != nullptr) {
            for (const json& fault : m_csms->faults()) {
                ADD_FAILURE() << "central system saw: " << fault.dump();
            }
        }
    }

    size_t logged(const std::string& text) const
    {
        const std::string out = m_firmware->output();
        size_t n = 0;
        for (size_t at = out.find(text); at != std::string::npos; at = out.find(text, at + 1)) {
            ++n;
        }
        return n;
    }

    json ok(const std::string& path, const json& body) const
    {
        httplib::Client client("127.0.0.1", m_httpPort);
        client.set_connection_timeout(5, 0);
        client.set_read_timeout(20, 0);
        const HttpReply reply = toHttpReply(client.Post(path.c_str(), body.dump(), "application/json"), path);
        EXPECT_EQ(reply.status, 200) << path << " " << body.dump() << ": " << reply.body;
        return reply.json;
    }
    uint32_t cp(size_t connector) const { return m_cps.at(connector - 1); }
    void act(size_t connector, const char* type) const
    {
        json action = {{"type", type}};
        if (std::string(type) == "start_charging") {
            action["power"] = kVehicleW;
        }
        ok("/simulator/action", {{"internal_id", cp(connector)}, {"action", action}});
    }
    json status(size_t connector) const { return ok("/general/cp/status", {{"internal_id", cp(connector)}}); }
    bool waitStatus(size_t connector, const std::function<bool(const json&)>& done, long timeoutMs = kStepMs) const
    {
        return m_csms->waitFor([&] { return done(status(connector)); }, timeoutMs);
    }
    void scan(const std::string& card) const
    {
        ok("/rfid/simulator/scan", {{"uid", card}, {"reader_internal_id", m_reader}});
    }

    // The charge point draws nothing within kStopWithinMs and goes on drawing nothing.
    void expectStopsAndStaysStopped(size_t connector, const std::string& what) const
    {
        const auto idle = [](const json& s) {
            return !s.value("charging", true) && s.value("active_power", 1.0) == 0.0;
        };
        ASSERT_TRUE(waitStatus(connector, idle, kStopWithinMs)) << what << ": " << status(connector).dump();
        const double energy = status(connector).value("overall_energy", 0.0);
        m_csms->drainFor(kStaysStoppedMs);
        const json later = status(connector);
        EXPECT_TRUE(idle(later)) << what << ": " << later.dump();
        EXPECT_NEAR(later.value("overall_energy", 0.0), energy, 0.01) << what << ": energy still flows";
    }

    // The station's CALLs of `action` whose payload `match` accepts, oldest first: frame and payload.
    std::vector<json> calls(const std::string& action, const std::function<bool(const json&)>& match) const
    {
        std::vector<json> out;
        for (const auto& [frame, t] : m_csms->stationCalls(action)) {
            (void)t;
            if (match(frame[3])) {
                out.push_back(frame);
            }
        }
        return out;
    }
    json waitCall(const std::string& action, const std::function<bool(const json&)>& match,
                  long timeoutMs = kStepMs) const
    {
        json found;
        m_csms->waitFor(
            [&] {
                const std::vector<json> seen = calls(action, match);
                if (!seen.empty()) {
                    found = seen.front();
                }
                return !found.is_null();
            },
            timeoutMs);
        return found;
    }
    // The central system's answer to the station's CALL `frame`; null while none was sent.
    json answerTo(const json& frame) const
    {
        for (const json& out : m_csms->csmsFrames()) {
            if (out.is_array() && out.size() >= 3 && out[1] == frame[1]) {
                return out;
            }
        }
        return json();
    }
    // The charging records of a connector's charge point, oldest first.
    std::vector<json> records(size_t connector) const
    {
        std::vector<json> out;
        const json page = ok("/history/page", {{"offset", 0}, {"limit", 50}});
        for (const json& record : page.value("records", json::array())) {
            if (record.value("evse_id", "") == std::to_string(cp(connector))) {
                out.insert(out.begin(), record);
            }
        }
        return out;
    }
    static double recordEnergy(const json& record)
    {
        return record.value("stop_energy", 0.0) - record.value("start_energy", 0.0);
    }
    // The energy register of a 2.0.1 event's meter value.
    static double registerOf(const json& event)
    {
        for (const json& value : event.value("meterValue", json::array())) {
            for (const json& sample : value.value("sampledValue", json::array())) {
                if (sample.value("measurand", "") == "Energy.Active.Import.Register") {
                    return sample.value("value", 0.0);
                }
            }
        }
        return NAN;
    }
    static std::string transactionOf(const json& payload)
    {
        return payload.contains("transactionInfo") ? payload["transactionInfo"].value("transactionId", "") : "";
    }

    TempDir m_dir;
    Version m_version = Version::V16;
    std::unique_ptr<CsmsPeer> m_csms;
    std::unique_ptr<FirmwareProcess> m_firmware;
    std::vector<uint32_t> m_cps;
    uint32_t m_reader = 0;
    uint16_t m_httpPort = 0;
};

// ----- the central system ends a session, whatever authorized it ----------------------------

// How the central system ends the sessions.
enum class End { RemoteStop, Invalid, Blocked };

struct EndCase {
    Version version;
    End end;
};

std::string caseName(const EndCase& c)
{
    const char* end = c.end == End::RemoteStop ? (c.version == Version::V16 ? "RemoteStop" : "RequestStop")
                      : c.end == End::Invalid  ? "StartAnsweredInvalid"
                                               : "StartAnsweredBlocked";
    return std::string(c.version == Version::V16 ? "Ocpp16" : "Ocpp201") + end;
}

void PrintTo(const EndCase& c, std::ostream* out)
{
    *out << caseName(c);
}

// The three ways a session is authorized, one per connector.
const std::string kWhitelisted = "F1EE5101";
const std::string kCentralCard = "C5A11101";
const std::string kRemoteTag = "REMOTE51";

struct Origin {
    size_t connector;
    const char* name;
    std::string idTag;
};
const std::vector<Origin> kOrigins = {{1, "whitelisted card", kWhitelisted},
                                      {2, "card the central system authorized", kCentralCard},
                                      {3, "remote start", kRemoteTag}};

class CentralSystemEndTest : public StationFixture, public ::testing::TestWithParam<EndCase> {
protected:
    void SetUp() override
    {
        if (!peersAvailable()) {
            GTEST_SKIP() << "tests/system/node_modules or the OCPP schemas missing (scripts/setup.sh)";
        }
    }
    void TearDown() override { stopStation(); }

    // A session of `origin` on its connector, charging.
    void startSession(const Origin& origin)
    {
        const bool v16 = m_version == Version::V16;
        const size_t c = origin.connector;
        if (origin.idTag == kRemoteTag) {
            const json answer =
                v16 ? m_csms->request("RemoteStartTransaction", {{"connectorId", c}, {"idTag", kRemoteTag}})
                    : m_csms->request("RequestStartTransaction",
                                      {{"idToken", {{"idToken", kRemoteTag}, {"type", "Central"}}},
                                       {"remoteStartId", 51},
                                       {"evseId", c}});
            ASSERT_EQ(answer.value("result", json()).value("status", ""), "Accepted") << answer.dump();
            act(c, "connect_vehicle");
        } else {
            act(c, "connect_vehicle");
            scan(origin.idTag);
        }
        ASSERT_TRUE(waitStatus(c, [](const json& s) { return s.value("authorized", false); }))
            << origin.name << ": " << status(c).dump() << m_firmware->output();
        act(c, "start_charging");
        ASSERT_TRUE(waitStatus(
            c, [](const json& s) { return s.value("charging", false); }, 5000))
            << origin.name << ": " << status(c).dump();
    }
};

TEST_P(CentralSystemEndTest, TheChargePointStopsItsStopCarriesTheEnergyItEndedAtAndNothingChargesOn)
{
    const EndCase c = GetParam();
    const bool v16 = c.version == Version::V16;
    const bool refused = c.end != End::RemoteStop;
    const char* refusal = c.end == End::Invalid ? "Invalid" : "Blocked";
    startStation(c.version, {kWhitelisted}, 3);
    if (HasFatalFailure()) {
        return;
    }
    if (v16) {
        // Refused starts are answered after a while, so that the vehicles already charge then.
        json replies = json::array();
        for (int id : {901, 902, 903}) {
            replies.push_back(
                {{"payload", {{"idTagInfo", {{"status", refused ? refusal : "Accepted"}}}, {"transactionId", id}}},
                 {"delayMs", refused ? 1500 : 0}});
        }
        m_csms->answer("StartTransaction", replies);
    } else {
        m_csms->answer("Authorize", json::array({{{"payload", {{"idTokenInfo", {{"status", "Accepted"}}}}}}}));
        if (refused) {
            m_csms->answer("TransactionEvent", json::array({{{"payload", {{"idTokenInfo", {{"status", refusal}}}}}}}),
                           {{"eventType", "Started"}});
        }
    }

    for (const Origin& origin : kOrigins) {
        startSession(origin);
        if (HasFatalFailure()) {
            return;
        }
    }
    m_csms->drainFor(6000);  // energy flows a while
    if (!refused) {
        for (const Origin& origin : kOrigins) {
            if (v16) {
                const json start =
                    waitCall("StartTransaction", [&](const json& p) { return p["idTag"] == origin.idTag; });
                ASSERT_FALSE(start.is_null()) << origin.name;
                const json answer = answerTo(start);
                ASSERT_FALSE(answer.is_null()) << origin.name;
                EXPECT_EQ(m_csms->request("RemoteStopTransaction", {{"transactionId", answer[2]["transactionId"]}})
                              .value("result", json()),
                          json({{"status", "Accepted"}}))
                    << origin.name;
            } else {
                const json started = waitCall("TransactionEvent", [&](const json& p) {
                    return p["eventType"] == "Started" && p["idToken"]["idToken"] == origin.idTag;
                });
                ASSERT_FALSE(started.is_null()) << origin.name << m_firmware->output();
                EXPECT_EQ(m_csms->request("RequestStopTransaction", {{"transactionId", transactionOf(started[3])}})
                              .value("result", json()),
                          json({{"status", "Accepted"}}))
                    << origin.name;
            }
        }
    }

    for (const Origin& origin : kOrigins) {
        const size_t connector = origin.connector;
        expectStopsAndStaysStopped(connector, origin.name);
        // The vehicle asks again: nothing until a new authorization.
        act(connector, "start_charging");
    }
    m_csms->drainFor(1500);
    for (const Origin& origin : kOrigins) {
        const size_t connector = origin.connector;
        EXPECT_FALSE(status(connector).value("charging", true)) << origin.name << ": " << status(connector).dump();
        // What the central system was told the session drew, and what the record holds.
        double told = NAN;
        std::string transaction;
        if (v16) {
            const std::vector<json> starts =
                calls("StartTransaction", [&](const json& p) { return p["idTag"] == origin.idTag; });
            ASSERT_EQ(starts.size(), 1U) << origin.name << ": one start, never a second one";
            const int id = 901 + static_cast<int>(connector) - 1;
            const json stop = waitCall("StopTransaction", [&](const json& p) { return p["transactionId"] == id; });
            ASSERT_FALSE(stop.is_null()) << origin.name << m_firmware->output();
            EXPECT_EQ(stop[3].value("reason", ""), refused ? "DeAuthorized" : "Remote") << origin.name;
            told = stop[3].value("meterStop", 0.0) - starts[0][3].value("meterStart", 0.0);
            transaction = std::to_string(id);
        } else {
            const std::vector<json> starts = calls("TransactionEvent", [&](const json& p) {
                return p["eventType"] == "Started" && p["idToken"]["idToken"] == origin.idTag;
            });
            ASSERT_EQ(starts.size(), 1U) << origin.name << ": one start, never a second one";
            transaction = transactionOf(starts[0][3]);
            const json ended = waitCall("TransactionEvent", [&](const json& p) {
                return p["eventType"] == "Ended" && transactionOf(p) == transaction;
            });
            ASSERT_FALSE(ended.is_null()) << origin.name << m_firmware->output();
            EXPECT_EQ(ended[3]["transactionInfo"].value("stoppedReason", ""), refused ? "DeAuthorized" : "Remote")
                << origin.name;
            told = registerOf(ended[3]) - registerOf(starts[0][3]);
        }
        const std::vector<json> held = records(connector);
        ASSERT_EQ(held.size(), 1U) << origin.name << ": " << json(held).dump();
        EXPECT_NEAR(recordEnergy(held[0]), told, kReadingWh) << origin.name << ": " << held[0].dump();
        // A refused start is recorded too, with the id its start was answered or sent with.
        EXPECT_EQ(held[0].value("transaction_id", ""), transaction) << origin.name << ": " << held[0].dump();
        if (!refused) {
            EXPECT_GT(told, 0.0) << origin.name << ": the session drew energy before its stop: " << held[0].dump();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Table, CentralSystemEndTest,
                         ::testing::Values(EndCase{Version::V16, End::RemoteStop},
                                           EndCase{Version::V201, End::RemoteStop}, EndCase{Version::V16, End::Invalid},
                                           EndCase{Version::V16, End::Blocked}, EndCase{Version::V201, End::Invalid},
                                           EndCase{Version::V201, End::Blocked}),
                         [](const ::testing::TestParamInfo<EndCase>& info) { return caseName(info.param); });

// ----- 1.6: one idTag on two connectors ------------------------------------------------------

class SameIdTagTest : public StationFixture, public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        if (!peersAvailable()) {
            GTEST_SKIP() << "tests/system/node_modules or the OCPP schemas missing (scripts/setup.sh)";
        }
    }
    void TearDown() override { stopStation(); }
};

TEST_P(SameIdTagTest, TheSecondConnectorGetsAStartOfItsOwnOrNoEnergy)
{
    const bool concurrent = GetParam();
    const std::string card = "C5A11102";  // the central system accepts it
    const std::string whitelisted = "F1EE5102";
    startStation(Version::V16, {whitelisted}, 4);
    if (HasFatalFailure()) {
        return;
    }
    // Connectors 1 and 3 get their transactions; 2 and 4, the same idTags again, get theirs or
    // ConcurrentTx.
    m_csms->answer("StartTransaction",
                   json::array({{{"payload", {{"idTagInfo", {{"status", "Accepted"}}}, {"transactionId", 301}}}},
                                {{"payload", {{"idTagInfo", {{"status", "Accepted"}}}, {"transactionId", 303}}}}}));
    for (int connector : {2, 4}) {
        m_csms->answer("StartTransaction",
                       json::array({{{"payload",
                                      {{"idTagInfo", {{"status", concurrent ? "ConcurrentTx" : "Accepted"}}},
                                       {"transactionId", 300 + connector}}}}}),
                       {{"connectorId", connector}});
    }
    const auto charging = [](const json& s) { return s.value("charging", false); };
    const auto authorized = [](const json& s) { return s.value("authorized", false); };

    // The card the central system accepted, on connector 1 and then, tapped again while a
    // vehicle waits there, on connector 2.
    act(1, "connect_vehicle");
    scan(card);
    ASSERT_TRUE(waitStatus(1, authorized)) << m_firmware->output();
    act(1, "start_charging");
    act(2, "connect_vehicle");
    scan(card);
    // A whitelisted card on connector 3, and its idTag authorized on connector 4 over the API.
    act(3, "connect_vehicle");
    scan(whitelisted);
    ASSERT_TRUE(waitStatus(3, authorized)) << m_firmware->output();
    act(3, "start_charging");
    act(4, "connect_vehicle");
    ok("/cp/authorize", {{"internal_id", cp(4)}, {"token", whitelisted}});
    for (size_t connector : {2, 4}) {
        // Authorized, or already refused and ended.
        waitStatus(connector, [](const json& s) {
            return s.value("authorized", false) || s.value("charging_state", "") == "charging_done";
        });
        act(connector, "start_charging");
    }
    m_csms->drainFor(3000);

    struct Pair {
        int first;
        int second;
        std::string idTag;
    };
    for (const Pair& pair : {Pair{1, 2, card}, Pair{3, 4, whitelisted}}) {
        const auto startsOn = [&](int connector) {
            return calls("StartTransaction",
                         [&](const json& p) { return p["idTag"] == pair.idTag && p["connectorId"] == connector; });
        };
        // Each start may wait behind the others on a busy machine: they leave one at a time.
        for (const int connector : {pair.first, pair.second}) {
            waitCall("StartTransaction",
                     [&](const json& p) { return p["idTag"] == pair.idTag && p["connectorId"] == connector; });
        }
        EXPECT_EQ(startsOn(pair.first).size(), 1U) << pair.idTag << m_firmware->output();
        ASSERT_EQ(startsOn(pair.second).size(), 1U)
            << pair.idTag << ": a StartTransaction of its own" << m_firmware->output();
        EXPECT_TRUE(charging(status(pair.first))) << "connector " << pair.first << " charges on";
        const int id = 300 + pair.second;
        if (concurrent) {
            expectStopsAndStaysStopped(pair.second, "ConcurrentTx on connector " + std::to_string(pair.second));
        } else {
            EXPECT_TRUE(charging(status(pair.second))) << status(pair.second).dump();
            // Its own meter values, with its own transaction id.
            EXPECT_FALSE(waitCall("MeterValues",
                                  [&](const json& p) {
                                      return p["connectorId"] == pair.second && p.value("transactionId", 0) == id;
                                  })
                             .is_null())
                << m_firmware->output();
        }
    }
    // No energy outside a transaction: every record that holds energy has its transaction's id.
    for (size_t connector = 1; connector <= 4; ++connector) {
        for (const json& record : records(connector)) {
            if (recordEnergy(record) > kReadingWh) {
                EXPECT_NE(record.value("transaction_id", ""), "") << "connector " << connector << ": " << record.dump();
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Answers, SameIdTagTest, ::testing::Bool(), [](const ::testing::TestParamInfo<bool>& info) {
    return info.param ? "ConcurrentTx" : "Accepted";
});

// ----- 1.6: remote starts take one connector ---------------------------------------------------

class RemoteStartTargetTest : public StationFixture, public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!peersAvailable()) {
            GTEST_SKIP() << "tests/system/node_modules or the OCPP schemas missing (scripts/setup.sh)";
        }
    }
    void TearDown() override { stopStation(); }

    std::string lastStatus(int connector) const
    {
        std::string last;
        for (const json& frame :
             calls("StatusNotification", [&](const json& p) { return p["connectorId"] == connector; })) {
            last = frame[3].value("status", "");
        }
        return last;
    }
};

TEST_F(RemoteStartTargetTest, AConnectorInATransactionIsRefusedAndAnUntargetedStartPreparesOnlyItsTaker)
{
    const std::string whitelisted = "F1EE5103";
    startStation(Version::V16, {whitelisted}, 3);
    if (HasFatalFailure()) {
        return;
    }
    m_csms->answer("StartTransaction",
                   json::array({{{"payload", {{"idTagInfo", {{"status", "Accepted"}}}, {"transactionId", 401}}}},
                                {{"payload", {{"idTagInfo", {{"status", "Accepted"}}}, {"transactionId", 402}}}}}));
    act(1, "connect_vehicle");
    scan(whitelisted);
    ASSERT_TRUE(waitStatus(1, [](const json& s) { return s.value("authorized", false); }));
    act(1, "start_charging");
    ASSERT_FALSE(waitCall("StartTransaction", [](const json&) { return true; }).is_null());
    m_csms->drainFor(1000);

    // Connector 1 is in its transaction: refused, and nothing changes there.
    EXPECT_EQ(
        m_csms->request("RemoteStartTransaction", {{"connectorId", 1}, {"idTag", "REMOTE61"}}).value("result", json()),
        json({{"status", "Rejected"}}));
    m_csms->drainFor(1500);
    EXPECT_EQ(status(1).value("token", ""), whitelisted) << status(1).dump();
    EXPECT_EQ(lastStatus(1), "Charging");

    // Without a connector and with a vehicle waiting at connector 3 only: it takes the start,
    // and connector 2, empty, stays Available.
    act(3, "connect_vehicle");
    ASSERT_TRUE(m_csms->waitFor([&] { return lastStatus(3) == "Preparing"; }, kStepMs));
    const size_t statuses2 = calls("StatusNotification", [](const json& p) { return p["connectorId"] == 2; }).size();
    EXPECT_EQ(m_csms->request("RemoteStartTransaction", {{"idTag", "REMOTE62"}}).value("result", json()),
              json({{"status", "Accepted"}}));
    ASSERT_FALSE(waitCall("StartTransaction", [](const json& p) { return p["idTag"] == "REMOTE62"; }).is_null())
        << m_firmware->output();
    EXPECT_EQ(waitCall("StartTransaction", [](const json& p) { return p["idTag"] == "REMOTE62"; })[3]["connectorId"],
              3);
    // Longer than MinimumStatusDuration (2 s), after which a status reported meanwhile would go out.
    m_csms->drainFor(3500);
    EXPECT_EQ(calls("StatusNotification", [](const json& p) { return p["connectorId"] == 2; }).size(), statuses2)
        << "connector 2 was told nothing";
    EXPECT_EQ(lastStatus(2), "Available");
    EXPECT_FALSE(status(2).value("authorized", true));
}

}  // namespace
}  // namespace zarn::test
