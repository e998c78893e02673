// ctest-cost: 40
// ctest-timeout: 240
// The charging history of the built firmware as /history/page shows it, against what its charge
// points report on /general/cp/status: a session's record holds the energy and time measured up
// to a few seconds before the firmware stopped, was reset by the central system or was killed;
// its time and energy are split by the charging strategies that were active while they were drawn
// (a simulated grid meter lets every strategy run); and the transaction id of each session, the
// one a strict 1.6 central system gives however late or the one a 2.0.1 station makes, lands in
// that session's own record, also with several sessions begun close together.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "support/firmware_process.h"
#include "support/test_support.h"
#include "system/csms_peer.h"

namespace zarn::test {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr long kStartMs = 60000;
constexpr long kWireMs = 20000;
constexpr uint32_t kGridMeter = 4242;
constexpr uint32_t kFirstCP = 101;
constexpr uint32_t kSecondCP = 102;
// What the simulated vehicles draw: about 1 Wh a second, well under the station's 7360 W.
constexpr unsigned kVehicleW = 3600;
// Seconds of charging a killed firmware may lose: the running record's write interval and a tick.
constexpr double kRunningWriteLossS = 6.0;

double secondsSince(Clock::time_point since)
{
    return std::chrono::duration<double>(Clock::now() - since).count();
}

class ChargingHistoryStation : public ::testing::Test {
protected:
    void TearDown() override
    {
        if (m_firmware != nullptr) {
            m_firmware->stop();
        }
    }

    // A simulated charge point entry of the "charging_points" section: present from the start,
    // so that the OCPP service maps it as a connector.
    static json simulatedCP(uint32_t id)
    {
        return {{"internal_id", id}, {"manufacturer", "ZARN tech"}, {"model", "Simulator"}, {"name", "Bay"}};
    }

    // Writes config.json with the ports and `sections`, and listens with a central system when
    // `withCsms` is set (OCPP `version` then points at it).
    void configure(json sections, bool withCsms, const std::string& version = "1.6")
    {
        m_ocppVersion = version;
        if (withCsms) {
            m_csms = std::make_unique<CsmsPeer>();
            ASSERT_GT(m_csms->listen(), 0);
            sections["protocols"] = {
                {"ocpp",
                 {{"enabled", true},
                  {"version", version},
                  {"station_id", "ST-HIST"},
                  {version == "1.6" ? "ocpp16" : "ocpp20",
                   {{"server_url", "ws://127.0.0.1:" + std::to_string(m_csms->port()) + "/ocpp"}}}}}};
        }
        m_port = freeTcpPort();
        sections["version"] = "1.0";
        sections["services"] = {{"http", {{"port", m_port}}}, {"websocket", {{"port", freeTcpPort()}}}};
        writeFile(m_dir.file("config.json"), sections.dump());
    }

    void startFirmware()
    {
        m_firmware = std::make_unique<FirmwareProcess>(m_dir.path());
        ASSERT_TRUE(m_firmware->started());
        ASSERT_TRUE(waitForListener(m_port, kStartMs)) << m_firmware->output();
    }

    json request(const std::string& path, const json* body) const
    {
        httplib::Client client("127.0.0.1", m_port);
        client.set_connection_timeout(5, 0);
        client.set_read_timeout(10, 0);
        const httplib::Result result =
            body != nullptr ? client.Post(path.c_str(), body->dump(), "application/json") : client.Get(path.c_str());
        if (!result) {
            ADD_FAILURE() << path << ": no response: " << httplib::to_string(result.error());
            return json();
        }
        EXPECT_EQ(result->status, 200) << path << " " << result->body;
        return json::parse(result->body, nullptr, false);
    }
    json post(const std::string& path, const json& body) const { return request(path, &body); }
    json get(const std::string& path) const { return request(path, nullptr); }

    void act(uint32_t cp, const char* type, unsigned powerW = 0) const
    {
        json action = {{"type", type}};
        if (powerW != 0) {
            action["power"] = powerW;
        }
        post("/simulator/action", {{"internal_id", cp}, {"action", action}});
    }
    json status(uint32_t cp) const { return post("/general/cp/status", {{"internal_id", cp}}); }
    double sessionEnergy(uint32_t cp) const { return status(cp).value("session_energy", 0.0); }
    // The records, newest first.
    json history() const
    {
        const json page = post("/history/page", {{"offset", 0}, {"limit", 20}});
        return page.is_object() ? page.value("records", json::array()) : json::array();
    }
    static double recordEnergy(const json& record)
    {
        return record.value("stop_energy", 0.0) - record.value("start_energy", 0.0);
    }

    // Polls `done` every 200 ms (reading the central system's events meanwhile) until it holds.
    bool pollUntil(const std::function<bool()>& done, long timeoutMs)
    {
        auto next = Clock::now();
        const auto paced = [&] {
            if (Clock::now() < next) {
                return false;
            }
            next = Clock::now() + std::chrono::milliseconds(200);
            return done();
        };
        if (m_csms != nullptr) {
            return m_csms->waitFor(paced, timeoutMs);
        }
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        while (Clock::now() < deadline) {
            if (paced()) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    void wait(long ms)
    {
        pollUntil([] { return false; }, ms);
    }

    bool waitRegistered()
    {
        return pollUntil([&] { return get("/ocpp/status?version=" + m_ocppVersion).value("connected", false); },
                         kStartMs);
    }
    // The central system's request and its answer's payload (null when it failed).
    json callStation(const std::string& action, const json& params)
    {
        const json answer = m_csms->request(action, params, kWireMs);
        return answer.value("ev", "") == "callResult" ? answer["result"] : json();
    }
    // Payloads of the station's CALLs of `action`, oldest first.
    std::vector<json> calls(const std::string& action) const
    {
        std::vector<json> payloads;
        for (const auto& [frame, t] : m_csms->stationCalls(action)) {
            (void)t;
            payloads.push_back(frame[3]);
        }
        return payloads;
    }

    TempDir m_dir;
    std::string m_ocppVersion = "1.6";
    uint16_t m_port = 0;
    std::unique_ptr<CsmsPeer> m_csms;
    std::unique_ptr<FirmwareProcess> m_firmware;
};

// ----- the record of a session the firmware's end cut short --------------------------------

struct FirmwareEnd {
    const char* name;
    const char* stopReason;  // of the record afterwards
    double lossS;            // seconds of charging the record may miss
};

void PrintTo(const FirmwareEnd& row, std::ostream* out)
{
    *out << row.name;
}

class SessionCutShort : public ChargingHistoryStation, public ::testing::WithParamInterface<FirmwareEnd> {
protected:
    // Ends the firmware as the row says; its exit status.
    int end(const std::string& how)
    {
        if (how == "SIGTERM") {
            return m_firmware->stop();
        }
        if (how == "kill -9") {
            return m_firmware->kill();
        }
        EXPECT_EQ(callStation("Reset", {{"type", "Soft"}}), json({{"status", "Accepted"}}));
        int exitStatus = -1;
        EXPECT_TRUE(m_firmware->waitExit(30000, exitStatus)) << "a soft reset ends the process";
        return exitStatus;
    }
};

const FirmwareEnd kFirmwareEnds[] = {
    {"SIGTERM", "soft_reset", 1.0},
    {"soft reset", "soft_reset", 1.0},
    {"kill -9", "reboot", kRunningWriteLossS},
};

TEST_P(SessionCutShort, RecordKeepsWhatWasMeasuredUpToTheEnd)
{
    const FirmwareEnd& row = GetParam();
    if (!CsmsPeer::available()) {
        GTEST_SKIP() << "tests/system/node_modules missing (scripts/setup.sh)";
    }
    ASSERT_NO_FATAL_FAILURE(configure({{"charging_points", json::array({simulatedCP(kFirstCP)})}}, true));
    ASSERT_NO_FATAL_FAILURE(startFirmware());
    ASSERT_TRUE(waitRegistered()) << m_firmware->output();

    act(kFirstCP, "connect_vehicle");
    act(kFirstCP, "authorize");
    act(kFirstCP, "start_charging", kVehicleW);
    ASSERT_TRUE(pollUntil([&] { return sessionEnergy(kFirstCP) >= 10.0; }, 2 * kWireMs)) << status(kFirstCP).dump();

    // While it runs, the record follows the session.
    const json running = status(kFirstCP);
    const double energy = running.value("session_energy", 0.0);
    const double perSecond = running.value("active_power", 0.0) / 3600.0;
    const json open = history().at(0);
    EXPECT_EQ(open.value("stop_reason", ""), "unknown") << open.dump();
    EXPECT_GE(recordEnergy(open), energy - kRunningWriteLossS * perSecond - 0.5) << open.dump();
    EXPECT_GT(open.value("charging_time", 0), 0) << open.dump();

    const int exitStatus = end(row.name);
    if (std::string(row.name) != "kill -9") {
        EXPECT_EQ(exitStatus, 0) << m_firmware->output();
    }
    ASSERT_NO_FATAL_FAILURE(startFirmware());

    const json records = history();
    ASSERT_EQ(records.size(), 1U) << records.dump();
    const json& record = records[0];
    EXPECT_EQ(record.value("stop_reason", ""), row.stopReason) << record.dump();
    const double recorded = recordEnergy(record);
    EXPECT_GT(recorded, 0.0) << record.dump();
    EXPECT_GE(recorded, energy - row.lossS * perSecond - 0.5) << "reported " << energy << ": " << record.dump();
    // After the status read the session went on up to the end (a soft reset waits 2 s).
    EXPECT_LE(recorded, energy + 5.0 * perSecond + 0.5) << "reported " << energy << ": " << record.dump();
    const double split =
        record.value("boost_energy", 0.0) + record.value("normal_energy", 0.0) + record.value("eko_energy", 0.0);
    EXPECT_NEAR(split, recorded, 0.5) << record.dump();
    EXPECT_GE(record.value("charging_time", 0), running.value("session_duration", 0) - row.lossS - 2.0)
        << record.dump();
}

INSTANTIATE_TEST_SUITE_P(EveryEnd, SessionCutShort, ::testing::ValuesIn(kFirmwareEnds),
                         [](const ::testing::TestParamInfo<FirmwareEnd>& info) {
                             std::string name;
                             for (const char* c = info.param.name; *c != '\0'; ++c) {
                                 if (std::isalnum(static_cast<unsigned char>(*c)) != 0) {
                                     name += *c;
                                 }
                             }
                             return name;
                         });

// ----- the strategy split --------------------------------------------------------------------

struct StrategySpan {
    const char* strategy;  // as POST /device/config takes it
    long seconds;
};

TEST_F(ChargingHistoryStation, EachStrategysShareOfASessionIsBookedOnIt)
{
    // Normal starts at 0 A and raises the current only after 30 s, Eco charges only from export
    // (the simulated house meter imports): spans under them draw nothing, Boost draws at once.
    const std::vector<std::vector<StrategySpan>> sessions = {
        {{"normal", 10}, {"eco", 8}, {"boost", 12}},
        {{"boost", 12}, {"normal", 8}},
    };
    const json gridMeter = {{"manufacturer", "ZARN tech"}, {"model", "Simulator"}, {"communication", "simulator"},
                            {"internal_id", kGridMeter},   {"name", "house"},      {"enable", true}};
    ASSERT_NO_FATAL_FAILURE(
        configure({{"device", {{"charging_strategy", "boost"}, {"main_energymeter_internal_id", kGridMeter}}},
                   {"energymeters", json::array({gridMeter})},
                   {"charging_points", json::array({simulatedCP(kFirstCP)})}},
                  false));
    ASSERT_NO_FATAL_FAILURE(startFirmware());
    ASSERT_TRUE(m_firmware->waitForOutput("[CurrentLimiter] Mode set to: boost", kStartMs)) << m_firmware->output();

    const std::map<std::string, std::pair<const char*, const char*>> columns = {
        {"normal", {"normal_time", "normal_energy"}},
        {"eco", {"eko_time", "eko_energy"}},
        {"boost", {"boost_time", "boost_energy"}}};
    for (size_t s = 0; s < sessions.size(); ++s) {
        std::map<std::string, double> seconds;
        std::map<std::string, double> energy;
        double peakW = 0.0;
        double before = 0.0;
        act(kFirstCP, "connect_vehicle");
        act(kFirstCP, "authorize");
        for (size_t i = 0; i < sessions[s].size(); ++i) {
            const StrategySpan& span = sessions[s][i];
            post("/device/config", {{"charging_strategy", span.strategy}});
            ASSERT_TRUE(pollUntil(
                [&] { return get("/device/current-limiter/status").value("strategy", "") == span.strategy; }, 5000))
                << span.strategy;
            if (i == 0) {
                act(kFirstCP, "start_charging", kVehicleW);
            }
            const auto since = Clock::now();
            wait(span.seconds * 1000);
            const json now = status(kFirstCP);
            peakW = std::max(peakW, now.value("active_power", 0.0));
            seconds[span.strategy] += secondsSince(since);
            energy[span.strategy] += now.value("session_energy", 0.0) - before;
            before = now.value("session_energy", 0.0);
        }
        act(kFirstCP, "stop_charging");
        act(kFirstCP, "disconnect_vehicle");

        const json record = history().at(0);
        // One tick of the simulator (1 s) either way of each change of strategy.
        const double slackS = 2.0;
        const double slackWh = slackS * peakW / 3600.0 + 0.5;
        for (const auto& [strategy, names] : columns) {
            EXPECT_NEAR(record.value(names.first, 0), seconds[strategy], slackS)
                << "session " << s << " " << strategy << ": " << record.dump();
            EXPECT_NEAR(record.value(names.second, 0.0), energy[strategy], slackWh)
                << "session " << s << " " << strategy << ": " << record.dump();
        }
        EXPECT_GT(record.value("boost_energy", 0.0), 2.0 * slackWh) << "a share worth comparing: " << record.dump();
    }
}

// ----- the transaction id of a late answer ---------------------------------------------------

struct LateStart {
    const char* name;
    bool twoChargePoints;  // the second session on another charge point, or on the same one
};

void PrintTo(const LateStart& row, std::ostream* out)
{
    *out << row.name;
}

class LateTransactionId : public ChargingHistoryStation, public ::testing::WithParamInterface<LateStart> {};

const LateStart kLateStarts[] = {
    {"SecondSessionOnTheSameChargePoint", false},
    {"SecondSessionOnAnotherChargePoint", true},
};

TEST_P(LateTransactionId, EachRecordCarriesTheIdOfItsOwnTransaction)
{
    const LateStart& row = GetParam();
    if (!CsmsPeer::available()) {
        GTEST_SKIP() << "tests/system/node_modules missing (scripts/setup.sh)";
    }
    const uint32_t second = row.twoChargePoints ? kSecondCP : kFirstCP;
    json cps = json::array({simulatedCP(kFirstCP)});
    if (row.twoChargePoints) {
        cps.push_back(simulatedCP(kSecondCP));
    }
    ASSERT_NO_FATAL_FAILURE(configure({{"charging_points", cps}}, true));
    // Both answers come after the station's 2 s wait for them.
    m_csms->answer(
        "StartTransaction",
        json::array(
            {{{"payload", {{"idTagInfo", {{"status", "Accepted"}}}, {"transactionId", 5001}}}, {"delayMs", 2500}},
             {{"payload", {{"idTagInfo", {{"status", "Accepted"}}}, {"transactionId", 5002}}}, {"delayMs", 2500}}}));
    ASSERT_NO_FATAL_FAILURE(startFirmware());
    ASSERT_TRUE(waitRegistered()) << m_firmware->output();
    const uint32_t reader =
        post("/rfid/reader/add", {{"manufacturer", "ZARN tech"}, {"model", "Simulator"}, {"enable", true}})
            .value("internal_id", 0U);
    const std::vector<std::string> cards = {"F1EE7011", row.twoChargePoints ? "F1EE7022" : "F1EE7011"};
    post("/rfid/card/add", {{"uid", cards[0]}});
    if (cards[1] != cards[0]) {
        post("/rfid/card/add", {{"uid", cards[1]}});
    }

    act(kFirstCP, "connect_vehicle");
    post("/rfid/simulator/scan", {{"uid", cards[0]}, {"reader_internal_id", reader}});
    act(kFirstCP, "start_charging", kVehicleW);
    ASSERT_TRUE(pollUntil([&] { return !calls("StartTransaction").empty(); }, kWireMs)) << m_firmware->output();
    const auto firstStart = Clock::now();
    ASSERT_EQ(history().size(), 1U);

    // The second session begins before the first start is answered.
    if (row.twoChargePoints) {
        act(second, "connect_vehicle");
        post("/rfid/simulator/scan", {{"uid", cards[1]}, {"reader_internal_id", reader}});
    } else {
        act(kFirstCP, "stop_charging");
    }
    act(second, "start_charging", kVehicleW);
    ASSERT_TRUE(pollUntil([&] { return history().size() == 2U; }, kWireMs)) << history().dump();
    EXPECT_LT(secondsSince(firstStart), 2.0) << "the second session began before the first answer came";

    const auto ids = [&] {
        std::vector<std::string> out;
        for (const json& record : history()) {
            out.insert(out.begin(), record.value("transaction_id", ""));  // oldest first
        }
        return out;
    };
    EXPECT_TRUE(pollUntil(
        [&] {
            return ids() == std::vector<std::string>{"5001", "5002"};
        },
        kWireMs))
        << history().dump() << m_firmware->output();

    // The stops tell the central system the same ids.
    act(second, "stop_charging");
    if (row.twoChargePoints) {
        act(kFirstCP, "stop_charging");
    }
    ASSERT_TRUE(pollUntil([&] { return calls("StopTransaction").size() == 2U; }, kWireMs)) << m_firmware->output();
    std::vector<int> stopped;
    for (const json& stop : calls("StopTransaction")) {
        stopped.push_back(stop.value("transactionId", 0));
    }
    std::sort(stopped.begin(), stopped.end());
    EXPECT_EQ(stopped, (std::vector<int>{5001, 5002}));
    EXPECT_EQ(ids(), (std::vector<std::string>{"5001", "5002"})) << history().dump();
    for (const json& fault : m_csms->faults()) {
        ADD_FAILURE() << "central system saw: " << fault.dump();
    }
}

INSTANTIATE_TEST_SUITE_P(AnsweredAfterTheWait, LateTransactionId, ::testing::ValuesIn(kLateStarts),
                         [](const ::testing::TestParamInfo<LateStart>& info) { return std::string(info.param.name); });

// ----- the 2.0.1 transaction id of each session ------------------------------------------------

TEST_F(ChargingHistoryStation, TwoOcpp201SessionsStartedTogetherEachCarryTheirOwnTransactionId)
{
    if (!CsmsPeer::available()) {
        GTEST_SKIP() << "tests/system/node_modules missing (scripts/setup.sh)";
    }
    ASSERT_NO_FATAL_FAILURE(
        configure({{"charging_points", json::array({simulatedCP(kFirstCP), simulatedCP(kSecondCP)})}}, true, "2.0.1"));
    // Each Started event is answered a while later: the other session begins meanwhile.
    m_csms->answer("TransactionEvent", json::array({{{"payload", json::object()}, {"delayMs", 1000}}}),
                   {{"eventType", "Started"}});
    ASSERT_NO_FATAL_FAILURE(startFirmware());
    ASSERT_TRUE(waitRegistered()) << m_firmware->output();
    const uint32_t reader =
        post("/rfid/reader/add", {{"manufacturer", "ZARN tech"}, {"model", "Simulator"}, {"enable", true}})
            .value("internal_id", 0U);
    const std::map<uint32_t, std::string> cards = {{kFirstCP, "F1EE7033"}, {kSecondCP, "F1EE7044"}};
    for (const auto& [cp, card] : cards) {
        post("/rfid/card/add", {{"uid", card}});
    }
    for (const auto& [cp, card] : cards) {
        act(cp, "connect_vehicle");
        post("/rfid/simulator/scan", {{"uid", card}, {"reader_internal_id", reader}});
        ASSERT_TRUE(pollUntil([&, cp = cp] { return status(cp).value("authorized", false); }, kWireMs));
        act(cp, "start_charging", kVehicleW);
    }

    // The transaction of each charge point as the CSMS was told of it (EVSE 1 and 2 in id order).
    const auto started = [&] {
        std::map<std::string, std::string> out;  // charge point -> transaction id
        for (const json& event : calls("TransactionEvent")) {
            if (event.value("eventType", "") == "Started") {
                const int evse = event["evse"].value("id", 0);
                out[std::to_string(evse == 1 ? kFirstCP : kSecondCP)] =
                    event["transactionInfo"].value("transactionId", "");
            }
        }
        return out;
    };
    const auto recorded = [&] {
        std::map<std::string, std::string> out;  // charge point -> transaction id of its record
        for (const json& record : history()) {
            out[record.value("evse_id", "")] = record.value("transaction_id", "");
        }
        return out;
    };
    ASSERT_TRUE(pollUntil([&] { return started().size() == 2U; }, kWireMs)) << m_firmware->output();
    EXPECT_NE(started().begin()->second, std::next(started().begin())->second);
    EXPECT_TRUE(pollUntil([&] { return recorded() == started(); }, kWireMs)) << history().dump() << "\n"
                                                                             << m_firmware->output();
    EXPECT_EQ(history().size(), 2U);

    // Ended, each record keeps its own.
    for (const auto& [cp, card] : cards) {
        act(cp, "stop_charging");
    }
    ASSERT_TRUE(pollUntil(
        [&] {
            const auto events = calls("TransactionEvent");
            return std::count_if(events.begin(), events.end(),
                                 [](const json& e) { return e.value("eventType", "") == "Ended"; }) == 2;
        },
        kWireMs))
        << m_firmware->output();
    EXPECT_EQ(recorded(), started()) << history().dump();
    for (const json& fault : m_csms->faults()) {
        ADD_FAILURE() << "central system saw: " << fault.dump();
    }
}

}  // namespace
}  // namespace zarn::test
