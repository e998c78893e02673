// ctest-timeout: 180
// The OCPP 2.0.1 service over a recording charging station of the layer's interface: the
// registration payload, EVSE numbering and statuses, card sessions as transactions with their
// ids, sequence numbers and meter values, a refused token, Authorize with the card kind, the
// CSMS's remote start and stop, and the endings a service stop and an immediate reset give.
#include "zarn/ocpp/ocpp201_service.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "fakes/fake_charge_point20.h"
#include "support/cp_registry_fixture.h"
#include "zarn/process/reboot_command.h"

namespace zarn::test {
namespace {

using cp::CPEventE;
using cp::common::AuthorizedByE;
using nlohmann::json;
using IdTokenTypeE = protocol::IProtocolService::IdTokenTypeE;
namespace messages = ocpp::messages::ocpp20;

constexpr auto kWait = std::chrono::seconds(10);

class Ocpp201ServiceTest : public CPRegistryTest {
protected:
    void TearDown() override { m_service.destroy(); }

    // The service keeps the mark of a requested reset beside the layer's database, relative to
    // the working directory: a folder of the test's own.
    TempDir m_workDir;
    ScopedCwd m_cwd{m_workDir.path()};

    // Registers charge points (online, no vehicle), then starts the service on them.
    void startWith(const std::vector<uint32_t>& ids, const json& settings = json::object())
    {
        for (uint32_t id : ids) {
            addCP(id);
            withCP(id, [](cp::RegisteredCP& record) {
                record.status.connection_state = cp::common::ConnectionStateE::Online;
                record.status.voltage_l1 = 230.5F;
                record.status.current_l1 = 16.25F;
                record.status.active_power = 3680.0F;
                record.status.overall_energy = 12345.5F;
            });
        }
        m_service.init(settings);
        ASSERT_TRUE(m_service.start());
        // The worker listens before it reports the EVSEs.
        ASSERT_TRUE(waitFor([&] { return countOf("StatusNotification") >= ids.size(); }));
    }

    std::vector<FakeChargePoint20::Call> calls(const std::string& action = "") const
    {
        std::lock_guard<std::mutex> lock(m_station->mutex);
        std::vector<FakeChargePoint20::Call> out;
        for (const auto& call : m_station->calls) {
            if (action.empty() || call.action == action) {
                out.push_back(call);
            }
        }
        return out;
    }
    size_t countOf(const std::string& action) const { return calls(action).size(); }
    bool waitFor(const std::function<bool()>& done) const
    {
        const auto deadline = std::chrono::steady_clock::now() + kWait;
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }
    void script(const std::string& action, std::vector<FakeChargePoint20::Answer> answers)
    {
        std::lock_guard<std::mutex> lock(m_station->mutex);
        m_station->script[action] = std::move(answers);
        m_station->used[action] = 0;
    }
    ocpp::chargepoint::ocpp20::IChargePointEventsHandler20& handler() const
    {
        std::lock_guard<std::mutex> lock(m_station->mutex);
        return *m_station->handler;
    }

    // TransactionEvents of one kind, oldest first.
    std::vector<json> transactionEvents(const std::string& type = "") const
    {
        std::vector<json> out;
        for (const auto& call : calls("TransactionEvent")) {
            if (type.empty() || call.request["eventType"] == type) {
                out.push_back(call.request);
            }
        }
        return out;
    }
    json waitEvent(const std::string& type, size_t index = 0)
    {
        EXPECT_TRUE(waitFor([&] { return transactionEvents(type).size() > index; })) << type << " #" << index;
        const auto events = transactionEvents(type);
        return events.size() > index ? events[index] : json();
    }

    static cp::CPEventData sessionEvent(CPEventE code, uint32_t id, const char* token, AuthorizedByE source)
    {
        cp::CPEventData ev = event(code, id);
        ev.session.token = stl::String(token);
        ev.session.authorizedBy = source;
        return ev;
    }
    // A card session's events up to its start on charge point `id`.
    void cardSessionStarts(uint32_t id, const char* token, AuthorizedByE source = AuthorizedByE::RFID)
    {
        registry().handleCPEvent(sessionEvent(CPEventE::VehicleConnected, id, token, source));
        registry().handleCPEvent(sessionEvent(CPEventE::Authorized, id, token, source));
        registry().handleCPEvent(sessionEvent(CPEventE::ChargingStarted, id, token, source));
    }

    std::shared_ptr<FakeChargePoint20::Shared> m_station = std::make_shared<FakeChargePoint20::Shared>();
    Ocpp201Service m_service{FakeChargePoint20::factory(m_station)};
};

TEST_F(Ocpp201ServiceTest, BootCarriesTheIdentityAndEveryEvseIsReportedInIdOrder)
{
    startWith({9, 4, 7});
    const auto boots = calls("BootNotification");
    ASSERT_EQ(boots.size(), 1U);
    EXPECT_EQ(boots[0].request["reason"], "PowerUp");
    EXPECT_TRUE(boots[0].request["chargingStation"].contains("model"));
    EXPECT_TRUE(boots[0].request["chargingStation"].contains("vendorName"));
    EXPECT_EQ(m_service.connectionStatus(), protocol::ProtocolConnectionStatusE::Connected) << "Boot Accepted";

    const auto statuses = calls("StatusNotification");
    ASSERT_EQ(statuses.size(), 3U);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(statuses[i].request["evseId"], static_cast<int>(i) + 1);
        EXPECT_EQ(statuses[i].request["connectorId"], 1);
        EXPECT_EQ(statuses[i].request["connectorStatus"], "Available");
    }
    // Charge point 7 is EVSE 2: its vehicle makes EVSE 2 Occupied, once; an update reports nothing.
    send(CPEventE::VehicleConnected, 7);
    send(CPEventE::ChargingUpdate, 7);
    send(CPEventE::Authorized, 7);
    ASSERT_TRUE(waitFor([&] { return countOf("StatusNotification") == 4; }));
    EXPECT_EQ(calls("StatusNotification")[3].request["evseId"], 2);
    EXPECT_EQ(calls("StatusNotification")[3].request["connectorStatus"], "Occupied");
    send(CPEventE::VehicleDisconnected, 7);
    ASSERT_TRUE(waitFor([&] { return countOf("StatusNotification") == 5; }));
    EXPECT_EQ(calls("StatusNotification")[4].request["connectorStatus"], "Available");
    EXPECT_EQ(countOf("BootNotification"), 1U) << "registration is the layer's";
}

TEST_F(Ocpp201ServiceTest, CardSessionIsOneTransactionWithContinuousSequenceNumbers)
{
    startWith({1, 2});
    cardSessionStarts(2, "CAFE01");
    const json started = waitEvent("Started");
    EXPECT_EQ(started["seqNo"], 0);
    EXPECT_EQ(started["triggerReason"], "Authorized");
    EXPECT_EQ(started["idToken"], json({{"idToken", "CAFE01"}, {"type", "ISO14443"}}));
    EXPECT_EQ(started["evse"], json({{"id", 2}, {"connectorId", 1}}));
    EXPECT_EQ(started["transactionInfo"]["chargingState"], "Charging");
    const std::string id = started["transactionInfo"]["transactionId"];
    EXPECT_TRUE(id.size() == 12 && id.find_first_not_of("0123456789") == 10 && id.compare(10, 2, "-2") == 0) << id;
    ASSERT_EQ(started["meterValue"].size(), 1U);
    const json& samples = started["meterValue"][0]["sampledValue"];
    ASSERT_EQ(samples.size(), 8U);
    const char* measurands[] = {"Voltage",
                                "Voltage",
                                "Voltage",
                                "Current.Import",
                                "Current.Import",
                                "Current.Import",
                                "Power.Active.Import",
                                "Energy.Active.Import.Register"};
    for (size_t i = 0; i < 8; ++i) {
        EXPECT_EQ(samples[i]["measurand"], measurands[i]) << i;
        EXPECT_EQ(samples[i]["context"], "Transaction.Begin") << i;
    }
    EXPECT_EQ(samples[0]["value"], 230.5) << samples[0].dump();
    EXPECT_EQ(samples[0]["unitOfMeasure"]["unit"], "V");
    EXPECT_EQ(samples[7]["value"], 12345.5);
    EXPECT_EQ(samples[7]["unitOfMeasure"]["unit"], "Wh");
    EXPECT_FALSE(samples[7].contains("phase"));

    // The periodic series samples the running transaction (at once, then every 5 s).
    const json updated = waitEvent("Updated");
    EXPECT_EQ(updated["triggerReason"], "MeterValuePeriodic");
    EXPECT_EQ(updated["meterValue"][0]["sampledValue"][0]["context"], "Sample.Periodic");
    EXPECT_FALSE(updated.contains("idToken"));

    // Stopped at the charge point: the cause its close names reads Local.
    cp::CPEventData stopped = sessionEvent(CPEventE::ChargingStopped, 2, "CAFE01", AuthorizedByE::RFID);
    stopped.session.stopReason = cp::common::StopReasonE::Local;
    registry().handleCPEvent(stopped);
    const json ended = waitEvent("Ended");
    EXPECT_EQ(ended["triggerReason"], "StopAuthorized");
    EXPECT_EQ(ended["transactionInfo"]["stoppedReason"], "Local");
    EXPECT_EQ(ended["transactionInfo"]["chargingState"], "Idle");
    EXPECT_EQ(ended["meterValue"][0]["sampledValue"][0]["context"], "Transaction.End");
    const auto events = transactionEvents();
    for (size_t i = 0; i < events.size(); ++i) {
        EXPECT_EQ(events[i]["seqNo"], static_cast<int>(i)) << json(events).dump();
        EXPECT_EQ(events[i]["transactionInfo"]["transactionId"], id);
    }

    // A second session on the same EVSE right away gets an id of its own.
    cardSessionStarts(2, "CAFE02");
    const json again = waitEvent("Started", 1);
    EXPECT_NE(again["transactionInfo"]["transactionId"], id);
    EXPECT_EQ(again["idToken"]["idToken"], "CAFE02");
    registry().handleCPEvent(sessionEvent(CPEventE::ChargingStopped, 2, "CAFE02", AuthorizedByE::RFID));
    waitEvent("Ended", 1);
    // A token that owned a transaction is not armed again by its session's last events.
    registry().handleCPEvent(sessionEvent(CPEventE::VehicleDisconnected, 2, "CAFE02", AuthorizedByE::RFID));
    send(CPEventE::ChargingStarted, 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_EQ(transactionEvents("Started").size(), 2U) << "no transaction without a token";
}

TEST_F(Ocpp201ServiceTest, StartedRefusedByTheCsmsEndsAtOnceAndDeauthorizes)
{
    startWith({1});
    script("TransactionEvent", {{{{"idTokenInfo", {{"status", "Invalid"}}}}, ""}, {json::object(), ""}});
    cardSessionStarts(1, "BAD01");
    const json ended = waitEvent("Ended");
    EXPECT_EQ(ended["seqNo"], 1);
    EXPECT_EQ(ended["triggerReason"], "Deauthorized");
    EXPECT_EQ(ended["transactionInfo"]["stoppedReason"], "DeAuthorized");
    EXPECT_EQ(calls("StatusNotification").back().request["connectorStatus"], "Available");
    bool deauthorized = false;
    for (const auto& call : m_vendor.calls()) {
        deauthorized = deauthorized || (!call.authorize && call.id == cp::InternalId(1));
    }
    EXPECT_TRUE(deauthorized) << "the charge point of a refused token stops";
}

TEST_F(Ocpp201ServiceTest, LateRefusalEndsTheTransactionAsAnImmediateOneDoes)
{
    startWith({1});
    cardSessionStarts(1, "LATE01");
    waitEvent("Started");
    handler().transactionDeauthorized(1);
    const json ended = waitEvent("Ended");
    EXPECT_EQ(ended["triggerReason"], "Deauthorized");
    EXPECT_EQ(ended["transactionInfo"]["stoppedReason"], "DeAuthorized");
}

TEST_F(Ocpp201ServiceTest, AuthorizeCarriesTheCardKindAndMapsTheAnswer)
{
    EXPECT_EQ(m_service.authorizeIdTag(stl::String("X"), IdTokenTypeE::Iso14443), 3U) << "no implementation";
    startWith({1});
    struct Row {
        IdTokenTypeE kind;
        FakeChargePoint20::Answer answer;
        const char* type;
        uint32_t result;
    };
    const Row rows[] = {
        {IdTokenTypeE::Iso15693, {{{"idTokenInfo", {{"status", "Accepted"}}}}, ""}, "ISO15693", 0},
        {IdTokenTypeE::Iso14443, {{{"idTokenInfo", {{"status", "Accepted"}}}}, ""}, "ISO14443", 0},
        {IdTokenTypeE::Iso14443, {{{"idTokenInfo", {{"status", "Invalid"}}}}, ""}, "ISO14443", 1},
        {IdTokenTypeE::Iso14443, {{{"idTokenInfo", {{"status", "Blocked"}}}}, ""}, "ISO14443", 1},
        {IdTokenTypeE::Iso14443, {json(), "Timeout"}, "ISO14443", 2},  // no answer
    };
    for (const Row& row : rows) {
        script("Authorize", {row.answer});
        EXPECT_EQ(m_service.authorizeIdTag(stl::String("CARD77"), row.kind), row.result) << row.type;
        const json request = calls("Authorize").back().request;
        EXPECT_EQ(request, json({{"idToken", {{"idToken", "CARD77"}, {"type", row.type}}}}));
    }
    m_service.stop();
    EXPECT_EQ(m_service.authorizeIdTag(stl::String("X"), IdTokenTypeE::Iso14443), 3U) << "stopped";
}

TEST_F(Ocpp201ServiceTest, UnknownCardAcceptedByTheCsmsBecomesATransaction)
{
    startWith({1});
    ASSERT_EQ(m_service.authorizeIdTag(stl::String("NEW01"), IdTokenTypeE::Iso14443), 0U);
    // The registry's session for it carries the source ocpp.
    cardSessionStarts(1, "NEW01", AuthorizedByE::OCPP);
    const json started = waitEvent("Started");
    EXPECT_EQ(started["idToken"]["idToken"], "NEW01");
    EXPECT_EQ(started["triggerReason"], "Authorized");
}

TEST_F(Ocpp201ServiceTest, RemoteStartAndStopActOnTheNamedEvseAndTransactionOnly)
{
    startWith({1, 2});
    // The first charge point has connector_id 2, the second 1: EVSE id 1 still names the first,
    // the one the station reports as EVSE 1.
    withCP(1, [](cp::RegisteredCP& record) { record.config.connector_id.set(2U); });
    withCP(2, [](cp::RegisteredCP& record) { record.config.connector_id.set(1U); });

    messages::RequestStartTransactionReq start;
    start.evseId = 1;
    start.idToken.idToken.assign("REMOTE1");
    start.idToken.type = ocpp::types::ocpp20::IdTokenEnumType::Central;
    start.remoteStartId = 42;
    messages::RequestStartTransactionConf startAnswer;
    std::string error;
    std::string message;
    ASSERT_TRUE(handler().onRequestStartTransaction(start, startAnswer, error, message));
    EXPECT_EQ(startAnswer.status, ocpp::types::ocpp20::RequestStartStopStatusEnumType::Accepted);
    // No vehicle yet: the charge point of EVSE 1 waits for one, the other does not.
    EXPECT_TRUE(snapshot(1).status.auth_pending.get());
    EXPECT_FALSE(snapshot(2).status.auth_pending.get());

    // An EVSE the station does not have: Rejected, nothing armed or authorized.
    start.evseId = 5;
    start.idToken.idToken.assign("REMOTE9");
    ASSERT_TRUE(handler().onRequestStartTransaction(start, startAnswer, error, message));
    EXPECT_EQ(startAnswer.status, ocpp::types::ocpp20::RequestStartStopStatusEnumType::Rejected);
    EXPECT_FALSE(snapshot(2).status.auth_pending.get());
    EXPECT_TRUE(m_vendor.calls().empty());

    cardSessionStarts(1, "REMOTE1", AuthorizedByE::OCPP);
    const json started = waitEvent("Started");
    EXPECT_EQ(started["triggerReason"], "RemoteStart");
    EXPECT_EQ(started["transactionInfo"]["remoteStartId"], 42);
    EXPECT_EQ(started["evse"]["id"], 1);
    cardSessionStarts(2, "CARD2");
    const json other = waitEvent("Started", 1);

    messages::RequestStopTransactionReq stop;
    messages::RequestStopTransactionConf stopAnswer;
    stop.transactionId.assign("no-such-transaction");
    ASSERT_TRUE(handler().onRequestStopTransaction(stop, stopAnswer, error, message));
    EXPECT_EQ(stopAnswer.status, ocpp::types::ocpp20::RequestStartStopStatusEnumType::Rejected);
    stop.transactionId.assign(started["transactionInfo"]["transactionId"].get<std::string>());
    ASSERT_TRUE(handler().onRequestStopTransaction(stop, stopAnswer, error, message));
    EXPECT_EQ(stopAnswer.status, ocpp::types::ocpp20::RequestStartStopStatusEnumType::Accepted);
    ASSERT_TRUE(waitFor([&] {
        for (const auto& call : m_vendor.calls()) {
            if (!call.authorize && call.id == cp::InternalId(1)) {
                return true;
            }
        }
        return false;
    })) << "the named transaction's charge point is deauthorized";
    for (const auto& call : m_vendor.calls()) {
        EXPECT_FALSE(!call.authorize && call.id == cp::InternalId(2)) << "the other session goes on";
    }
    registry().handleCPEvent(sessionEvent(CPEventE::ChargingStopped, 1, "REMOTE1", AuthorizedByE::OCPP));
    const json ended = waitEvent("Ended");
    EXPECT_EQ(ended["transactionInfo"]["transactionId"], started["transactionInfo"]["transactionId"]);
    EXPECT_EQ(ended["triggerReason"], "RemoteStop");
    EXPECT_EQ(ended["transactionInfo"]["stoppedReason"], "Remote");
    EXPECT_EQ(transactionEvents("Ended").size(), 1U) << other.dump();
}

TEST_F(Ocpp201ServiceTest, ServiceStopEndsEveryRunningTransaction)
{
    startWith({1, 2});
    cardSessionStarts(1, "A1");
    cardSessionStarts(2, "B2");
    waitEvent("Started", 1);
    m_service.stop();
    const auto ended = transactionEvents("Ended");
    ASSERT_EQ(ended.size(), 2U);
    for (const json& event : ended) {
        EXPECT_EQ(event["triggerReason"], "AbnormalCondition");
        EXPECT_EQ(event["transactionInfo"]["stoppedReason"], "Other");
    }
    EXPECT_FALSE(m_service.running());
    EXPECT_EQ(m_service.connectionStatus(), protocol::ProtocolConnectionStatusE::Disconnected);
}

// Records the reboot commands and how many TransactionEvents had been made when they ran.
class RecordingReboot : public process::IRebootCommand {
public:
    explicit RecordingReboot(std::function<size_t()> ended) : m_ended(std::move(ended)) {}
    int run(const std::vector<std::string>& argv) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_runs.push_back(argv);
        m_endedAtRun = m_ended();
        return 1;  // fails: the fallback follows
    }
    std::vector<std::vector<std::string>> runs() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_runs;
    }
    size_t endedAtRun() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_endedAtRun;
    }

private:
    std::function<size_t()> m_ended;
    mutable std::mutex m_mutex;
    std::vector<std::vector<std::string>> m_runs;
    size_t m_endedAtRun = 0;
};

TEST_F(Ocpp201ServiceTest, ImmediateResetEndsTransactionsStopsAndRebootsOrRunsOn)
{
    RecordingReboot reboot([this] { return transactionEvents("Ended").size(); });
    process::setRebootCommand(&reboot);
    startWith({1});
    cardSessionStarts(1, "R1");
    waitEvent("Started");

    messages::ResetReq reset;
    reset.type = ocpp::types::ocpp20::ResetEnumType::Immediate;
    messages::ResetConf answer;
    std::string error;
    std::string message;
    const auto asked = std::chrono::steady_clock::now();
    ASSERT_TRUE(handler().onReset(reset, answer, error, message));
    EXPECT_EQ(answer.status, ocpp::types::ocpp20::ResetStatusEnumType::Accepted);
    ASSERT_TRUE(waitFor([&] { return reboot.runs().size() == 4; }));
    EXPECT_GE(std::chrono::steady_clock::now() - asked, std::chrono::milliseconds(1900)) << "2 s after the answer";
    EXPECT_EQ(reboot.runs(), process::rebootCommands(::geteuid() == 0))
        << "the fixed commands, then those of a standard system";
    EXPECT_EQ(reboot.endedAtRun(), 1U) << "the transaction ended before the reboot";
    const json ended = transactionEvents("Ended").at(0);
    EXPECT_EQ(ended["triggerReason"], "ResetCommand");
    EXPECT_EQ(ended["transactionInfo"]["stoppedReason"], "ImmediateReset");
    // Neither command rebooted the system: the service runs on and says why it went away.
    EXPECT_TRUE(waitFor([&] { return m_service.running(); })) << "OCPP runs on";
    EXPECT_NE(m_service.notice().find("Immediate reset failed"), std::string::npos) << m_service.notice();
    // The boot of the service that runs on tells that the CSMS asked for the reset.
    ASSERT_TRUE(waitFor([&] { return countOf("BootNotification") >= 2; }));
    EXPECT_EQ(calls("BootNotification").back().request["reason"], "RemoteReset");
    m_service.destroy();
    process::setRebootCommand(nullptr);
    // The mark it left for the next process: taken by the next service, which boots RemoteReset.
    Ocpp201Service next{FakeChargePoint20::factory(m_station)};
    next.init(json::object());
    ASSERT_TRUE(next.start());
    ASSERT_TRUE(waitFor([&] { return countOf("BootNotification") >= 3; }));
    EXPECT_EQ(calls("BootNotification").back().request["reason"], "RemoteReset");
    next.destroy();
    Ocpp201Service after{FakeChargePoint20::factory(m_station)};
    after.init(json::object());
    ASSERT_TRUE(after.start());
    ASSERT_TRUE(waitFor([&] { return countOf("BootNotification") >= 4; }));
    EXPECT_EQ(calls("BootNotification").back().request["reason"], "PowerUp") << "the mark is taken once";
    after.destroy();
}

TEST_F(Ocpp201ServiceTest, AStopWhileAnImmediateResetWaitsKeepsTheServiceStoppedWhenTheRebootFails)
{
    RecordingReboot reboot([this] { return transactionEvents("Ended").size(); });
    process::setRebootCommand(&reboot);
    startWith({1});
    cardSessionStarts(1, "S1");
    waitEvent("Started");
    auto& events = handler();

    std::thread stopper;
    {
        // The layer answers nothing for a while: the worker is held in its next call, so the reset
        // still waits for the transaction to end when the service is stopped.
        std::unique_lock<std::mutex> hold(m_station->mutex);
        messages::ResetReq reset;
        reset.type = ocpp::types::ocpp20::ResetEnumType::Immediate;
        messages::ResetConf answer;
        std::string error;
        std::string message;
        events.onReset(reset, answer, error, message);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        stopper = std::thread([this] { m_service.stop(); });
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    stopper.join();
    EXPECT_FALSE(m_service.running());
    ASSERT_TRUE(waitFor([&] { return reboot.runs().size() == 4; }));
    ASSERT_TRUE(waitFor([&] { return !m_service.notice().empty(); }));
    // The failed reboot does not start a service that was stopped on purpose.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_FALSE(m_service.running());
    m_service.destroy();
    process::setRebootCommand(nullptr);
}

TEST_F(Ocpp201ServiceTest, AWorkerStartedAfterAFailedResetKeepsTheTransactionsItStarts)
{
    RecordingReboot reboot([] { return size_t{0}; });
    process::setRebootCommand(&reboot);
    addCP(1);
    withCP(1, [](cp::RegisteredCP& record) { record.status.connection_state = cp::common::ConnectionStateE::Online; });
    {
        std::lock_guard<std::mutex> lock(m_station->mutex);
        m_station->startFails = true;
    }
    m_service.init(json::object());
    ASSERT_TRUE(m_service.start());
    // The worker ends by itself before the reset comes, so none takes the reset's request.
    ASSERT_TRUE(waitFor([&] { return !m_service.running(); }));
    {
        std::lock_guard<std::mutex> lock(m_station->mutex);
        m_station->startFails = false;
        m_station->held = "StatusNotification";
    }
    messages::ResetReq reset;
    reset.type = ocpp::types::ocpp20::ResetEnumType::Immediate;
    messages::ResetConf answer;
    std::string error;
    std::string message;
    handler().onReset(reset, answer, error, message);
    // The reboot fails and the service runs on: a session starts while its first statuses go out.
    const bool reporting = waitFor([&] { return countOf("StatusNotification") == 1; });
    if (reporting) {
        cardSessionStarts(1, "K1");
    }
    {
        std::lock_guard<std::mutex> lock(m_station->mutex);
        m_station->held.clear();
        m_station->changed.notify_all();
    }
    ASSERT_TRUE(reporting);
    waitEvent("Started");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_TRUE(transactionEvents("Ended").empty()) << transactionEvents("Ended").at(0).dump();
    EXPECT_TRUE(m_service.running());
    m_service.destroy();
    process::setRebootCommand(nullptr);
}

TEST_F(Ocpp201ServiceTest, AChargePointLeavingKeepsEveryOtherEvseAndRegistersNothingAgain)
{
    startWith({1, 2});
    registry().unregisterCP(cp::InternalId(1));
    ASSERT_TRUE(waitFor([&] {
        const auto statuses = calls("StatusNotification");
        return statuses.back().request["evseId"] == 1 && statuses.back().request["connectorStatus"] == "Unavailable";
    }));
    // Charge point 2 is still EVSE 2; the station made no second registration for the gap.
    const size_t before = countOf("StatusNotification");
    send(CPEventE::VehicleConnected, 2);
    ASSERT_TRUE(waitFor([&] { return countOf("StatusNotification") > before; }));
    EXPECT_EQ(calls("StatusNotification").back().request["evseId"], 2);
    EXPECT_EQ(calls("StatusNotification").back().request["connectorStatus"], "Occupied");
    EXPECT_EQ(countOf("BootNotification"), 1U);
    std::lock_guard<std::mutex> lock(m_station->mutex);
    EXPECT_EQ(m_station->made, 1);
    EXPECT_EQ(m_station->stopped, 0);
}

}  // namespace
}  // namespace zarn::test
