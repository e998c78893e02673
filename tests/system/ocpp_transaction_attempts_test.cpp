// ctest-cost: 45
// ctest-timeout: 240
// The built firmware's transaction messages against a strict central system that refuses or
// ignores one of them on a link that answers its pings, in both OCPP versions: the message is
// tried as often as the station's attempts allow, then dropped with every message of its
// transaction, and the next session's messages follow. No message carries a transaction id the
// central system never gave. The station's other calls made while one waits for its answer
// (statuses) follow it once its wait is over: none is lost, and never two CALLs are outstanding.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <iostream>
#include <map>
#include <ostream>
#include <memory>
#include <set>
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
// The link's ping interval and the wait for a transaction message's answer (s): a silent
// central system is told from a dead link by the pongs it keeps sending within the wait; the
// station's other calls wait for their turn meanwhile.
constexpr int kPingSec = 2;
constexpr int kAnswerWaitSec = 5;
// The 1.6 attempts set by ChangeConfiguration; the 2.0.1 station's own attempts and first gap.
constexpr int kAttempts16 = 2;
constexpr int kAttempts201 = 3;
constexpr int kRetry201Sec = 5;
// The id the central system gives the session that follows.
constexpr int kNextId = 4711;

enum class Version { V16, V201 };

const char* versionText(Version version)
{
    return version == Version::V16 ? "1.6" : "2.0.1";
}

void PrintTo(Version version, std::ostream* out)
{
    *out << "OCPP " << versionText(version);
}

// The central system's way of failing an attempt.
json failure(bool silent)
{
    return silent ? json{{"silent", true}} : json{{"error", "InternalError"}, {"description", "not now"}};
}

class TransactionAttemptsFixture {
protected:
    // The central system listening, the firmware of `version` towards it with `chargePoints`
    // simulated charge points (connectors or EVSEs 1, 2...), a card reader and the whitelisted
    // `cards`; a transaction message waits `answerWaitSec` for its answer, and the central system
    // takes any CALL that comes sooner after an unanswered one for a second one outstanding.
    void startStation(Version version, const std::vector<std::string>& cards, int answerWaitSec = kAnswerWaitSec,
                      int chargePoints = 2)
    {
        m_version = version;
        m_csms = std::make_unique<CsmsPeer>();
        ASSERT_GT(m_csms->listen(nullptr, answerWaitSec * 1000L), 0);
        ASSERT_EQ(::symlink((sourceDir() + "/tests/data/schemas").c_str(), m_dir.file("schemas").c_str()), 0);
        m_httpPort = freeTcpPort();
        const json section = {{"server_url", "ws://127.0.0.1:" + std::to_string(m_csms->port()) + "/ocpp"},
                              {"station_id", "ST-ATTEMPTS"},
                              {"websocket_ping_interval", kPingSec},
                              {"transaction_request_timeout", answerWaitSec}};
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
        // In connector (EVSE) order: each is added once the running service has given the one
        // before its number (a new charge point takes the next number).
        const std::string prefix = version == Version::V16 ? "OCPP 1.6: " : "OCPP 2.0.1: ";
        ASSERT_TRUE(m_firmware->waitForOutput(prefix + "Mapped ", kStartMs)) << m_firmware->output();
        for (int i = 0; i < chargePoints; ++i) {
            m_cps.push_back(ok("/simulator/add", json::object()).value("internal_id", 0U));
            ASSERT_NE(m_cps.back(), 0U);
            ASSERT_TRUE(m_firmware->waitForOutput(
                prefix + "Charge point " + std::to_string(m_cps.back()) + " mapped to ", kStartMs))
                << m_firmware->output();
        }
        m_reader = ok("/rfid/reader/add", {{"manufacturer", "ZARN tech"}, {"model", "Simulator"}, {"enable", true}})
                       .value("internal_id", 0U);
        ASSERT_NE(m_reader, 0U);
        for (const std::string& card : cards) {
            ok("/rfid/card/add", {{"uid", card}});
        }
        // The service numbers the charge points at its start: started again once it has run.
        const std::string mapped = version == Version::V16 ? "OCPP 1.6: Mapped " : "OCPP 2.0.1: Mapped ";
        ASSERT_TRUE(m_csms->waitFor([&] { return countIn(m_firmware->output(), mapped) > 0; }, kStartMs))
            << m_firmware->output();
        ok("/ocpp/stop", {{"version", versionText(version)}});
        ok("/ocpp/start", {{"version", versionText(version)}});
        ASSERT_TRUE(m_csms->waitFor([&] { return countIn(m_firmware->output(), mapped) > 1; }, kStartMs))
            << m_firmware->output();
        // Registered on the new link as the station itself sees it.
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

    // 1.6: the central system changes the station's configuration keys, each Accepted.
    void configure(const std::vector<std::pair<std::string, std::string>>& keys)
    {
        for (const auto& [key, value] : keys) {
            const json answer = m_csms->request("ChangeConfiguration", {{"key", key}, {"value", value}}, kStepMs);
            ASSERT_EQ(answer.value("result", json()), json({{"status", "Accepted"}}))
                << key << ": " << answer.dump() << "\n"
                << m_firmware->output();
        }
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

    static size_t countIn(const std::string& text, const std::string& part)
    {
        size_t n = 0;
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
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
    void act(size_t connector, const char* action) const
    {
        ok("/simulator/action", {{"internal_id", m_cps.at(connector - 1)}, {"action", {{"type", action}}}});
    }
    // A session of `card` on connector (EVSE) `connector`: vehicle in, the card, charging.
    void startSession(size_t connector, const std::string& card) const
    {
        act(connector, "connect_vehicle");
        ok("/rfid/simulator/scan", {{"uid", card}, {"reader_internal_id", m_reader}});
        m_csms->waitFor(
            [&] {
                return ok("/general/cp/status", {{"internal_id", m_cps.at(connector - 1)}}).value("authorized", false);
            },
            kStepMs);
        act(connector, "start_charging");
    }

    // The station's CALLs of `action` that `match` accepts: the frame and its arrival (ms).
    std::vector<std::pair<json, int64_t>> calls(const std::string& action,
                                                const std::function<bool(const json&)>& match) const
    {
        std::vector<std::pair<json, int64_t>> out;
        for (auto& [frame, t] : m_csms->stationCalls(action)) {
            if (match(frame[3])) {
                out.emplace_back(std::move(frame), t);
            }
        }
        return out;
    }
    // Waits until `n` such CALLs have come; the n-th, null at the deadline.
    json waitCalls(const std::string& action, const std::function<bool(const json&)>& match, size_t n,
                   long timeoutMs = kStepMs) const
    {
        json found;
        m_csms->waitFor(
            [&] {
                const auto seen = calls(action, match);
                if (seen.size() >= n) {
                    found = seen[n - 1].first;
                }
                return !found.is_null();
            },
            timeoutMs);
        return found;
    }
    // The central system's answer to the station's CALL `frame`; null when none was sent.
    json answerTo(const json& frame) const
    {
        for (const json& out : m_csms->csmsFrames()) {
            if (out.is_array() && out.size() >= 3 && out[1] == frame[1]) {
                return out;
            }
        }
        return json();
    }

    // How many times the firmware logged `text` so far.
    size_t logged(const std::string& text) const { return countIn(m_firmware->output(), text); }

    static bool startOf(const json& payload, Version version, const std::string& card)
    {
        if (version == Version::V16) {
            return payload.value("idTag", "") == card;
        }
        return payload.value("eventType", "") == "Started" && payload.contains("idToken") &&
               payload["idToken"].value("idToken", "") == card;
    }
    static std::string eventTransaction(const json& payload)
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

// The text that tells a message was given up.
const char* const kDroppedLine = "dropped after its last attempt";

// One row: how the central system fails the start, and whether the session ends (its stop
// queued) while the start is still being tried or only after it was dropped.
struct StartCase {
    Version version;
    bool silent;
    bool stopBeforeDrop;
    int retrySec;  // 1.6 TransactionMessageRetryInterval (2.0.1: its own kRetry201Sec)
};

std::string caseName(const StartCase& c)
{
    return std::string(c.version == Version::V16 ? "Ocpp16" : "Ocpp201") + (c.silent ? "Unanswered" : "CallError") +
           (c.stopBeforeDrop ? "StopQueuedBeforeTheLastAttempt" : "StopQueuedAfterTheDrop");
}

void PrintTo(const StartCase& c, std::ostream* out)
{
    *out << caseName(c);
}

class RefusedStartTest : public TransactionAttemptsFixture, public ::testing::TestWithParam<StartCase> {
protected:
    void TearDown() override { stopStation(); }
};

TEST_P(RefusedStartTest, StartIsTriedItsAttemptsThenDroppedWithItsTransactionAndTheNextSessionFollows)
{
    const StartCase c = GetParam();
    const bool v16 = c.version == Version::V16;
    const std::string first = "F1EE0A01";
    const std::string next = "F1EE0B02";
    startStation(c.version, {first, next});
    if (HasFatalFailure()) {
        return;
    }
    const int attempts = v16 ? kAttempts16 : kAttempts201;
    if (v16) {
        configure({{"TransactionMessageAttempts", std::to_string(kAttempts16)},
                   {"TransactionMessageRetryInterval", std::to_string(c.retrySec)},
                   {"MeterValueSampleInterval", "1"}});
        if (HasFatalFailure()) {
            return;
        }
    }
    // Every attempt of the first start fails; the next session's start is answered.
    json replies = json::array();
    for (int i = 0; i < attempts; ++i) {
        replies.push_back(failure(c.silent));
    }
    if (v16) {
        replies.push_back({{"payload", {{"idTagInfo", {{"status", "Accepted"}}}, {"transactionId", kNextId}}}});
        m_csms->answer("StartTransaction", replies);
    } else {
        replies.push_back({{"payload", json::object()}});
        m_csms->answer("TransactionEvent", replies, {{"eventType", "Started"}});
    }
    const std::string startAction = v16 ? "StartTransaction" : "TransactionEvent";
    const auto startsOf = [&](const std::string& card) {
        return [&, card](const json& p) { return startOf(p, c.version, card); };
    };

    const size_t dropsBefore = logged(kDroppedLine);
    startSession(1, first);
    const json firstStart = waitCalls(startAction, startsOf(first), 1);
    ASSERT_FALSE(firstStart.is_null()) << m_firmware->output();
    const std::string firstTransaction = v16 ? "" : eventTransaction(firstStart[3]);
    if (c.stopBeforeDrop) {
        act(1, "stop_charging");  // its stop waits behind the start's attempts
    }
    startSession(2, next);
    // The start's attempts: at most attempts times (the wait plus the gaps) and some room.
    const long dropMs = v16 ? attempts * (kAnswerWaitSec + c.retrySec * attempts) * 1000L + kStepMs
                            : attempts * kAnswerWaitSec * 1000L + 3 * kRetry201Sec * 1000L + kStepMs;
    ASSERT_TRUE(m_csms->waitFor([&] { return logged(kDroppedLine) > dropsBefore; }, dropMs)) << m_firmware->output();
    if (!c.stopBeforeDrop) {
        act(1, "stop_charging");  // after the drop: nothing of that transaction may leave
    }

    // The next session's start arrives and is answered; its stop follows with its id.
    const json nextStart = waitCalls(startAction, startsOf(next), 1);
    ASSERT_FALSE(nextStart.is_null()) << m_firmware->output();
    ASSERT_TRUE(m_csms->waitFor([&] { return !answerTo(nextStart).is_null(); }, kStepMs));
    EXPECT_EQ(answerTo(nextStart)[0], 3) << "answered: " << answerTo(nextStart).dump();
    const std::string nextTransaction = v16 ? "" : eventTransaction(nextStart[3]);
    m_csms->drainFor(1500);  // the next session's meter values while it charges
    act(2, "stop_charging");
    const auto nextStop = [&](const json& p) {
        return v16 ? p.value("transactionId", 0) == kNextId
                   : p.value("eventType", "") == "Ended" && eventTransaction(p) == nextTransaction;
    };
    ASSERT_FALSE(waitCalls(v16 ? "StopTransaction" : "TransactionEvent", nextStop, 1).is_null())
        << m_firmware->output();
    m_csms->drainFor(2000);
    act(1, "disconnect_vehicle");
    act(2, "disconnect_vehicle");

    // The attempts the central system saw, and the hold of the next start behind them.
    const auto firstStarts = calls(startAction, startsOf(first));
    EXPECT_EQ(firstStarts.size(), static_cast<size_t>(attempts)) << m_firmware->output();
    const int64_t held = calls(startAction, startsOf(next)).at(0).second - firstStarts.at(0).second;
    std::cout << "[ figure ] " << caseName(c) << ": the next session's start arrived " << held
              << " ms after the refused start's first attempt\n";
    RecordProperty("next_start_after_ms", std::to_string(held));
    // The first session's stop went with its start, or was refused once the start was gone;
    // the log says which.
    const std::string out = m_firmware->output();
    if (v16) {
        EXPECT_EQ(out.find("1 StopTransaction; nothing of it is sent later") != std::string::npos, c.stopBeforeDrop)
            << out;
        EXPECT_EQ(out.find("no StopTransaction for connector 1") != std::string::npos, !c.stopBeforeDrop) << out;
    } else {
        EXPECT_EQ(out.find("TransactionEvent.Ended call failed: NotSent") != std::string::npos, !c.stopBeforeDrop)
            << out;
    }
    // No message with an id the central system did not give: 1.6 ids are the one it answered,
    // 2.0.1 transactions are only those whose Started event it took.
    if (v16) {
        for (const char* action : {"StopTransaction", "MeterValues"}) {
            for (const auto& [frame, t] : m_csms->stationCalls(action)) {
                (void)t;
                if (frame[3].contains("transactionId")) {
                    EXPECT_EQ(frame[3]["transactionId"], kNextId) << frame.dump();
                }
            }
        }
        EXPECT_EQ(m_csms->stationCalls("StopTransaction").size(), 1U) << "the next session's only";
    } else {
        for (const auto& [frame, t] : m_csms->stationCalls("TransactionEvent")) {
            (void)t;
            if (eventTransaction(frame[3]) == firstTransaction) {
                EXPECT_EQ(frame[3].value("eventType", ""), "Started") << frame.dump();
            } else {
                EXPECT_EQ(eventTransaction(frame[3]), nextTransaction) << frame.dump();
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Table, RefusedStartTest,
                         ::testing::Values(
                             // 1.6: a retry interval of 1 s drops the start before its session's
                             // stop is queued, one of 5 s only after.
                             StartCase{Version::V16, false, false, 1}, StartCase{Version::V16, false, true, 5},
                             StartCase{Version::V16, true, false, 1}, StartCase{Version::V16, true, true, 5},
                             // 2.0.1: the station's own gaps (5 s, then 10 s); the session ends
                             // before or after them.
                             StartCase{Version::V201, false, false, 0}, StartCase{Version::V201, false, true, 0},
                             StartCase{Version::V201, true, false, 0}, StartCase{Version::V201, true, true, 0}),
                         [](const ::testing::TestParamInfo<StartCase>& info) { return caseName(info.param); });

class UnansweredStopTest : public TransactionAttemptsFixture, public ::testing::TestWithParam<Version> {
protected:
    void TearDown() override { stopStation(); }
};

TEST_P(UnansweredStopTest, StopArrivesOncePerAttemptAndTheNextSessionFollows)
{
    const Version version = GetParam();
    const bool v16 = version == Version::V16;
    const std::string first = "F1EE0C03";
    const std::string next = "F1EE0D04";
    startStation(version, {first, next});
    if (HasFatalFailure()) {
        return;
    }
    const int attempts = v16 ? kAttempts16 : kAttempts201;
    const int retrySec = v16 ? 1 : kRetry201Sec;
    if (v16) {
        configure({{"TransactionMessageAttempts", std::to_string(kAttempts16)},
                   {"TransactionMessageRetryInterval", std::to_string(retrySec)}});
        if (HasFatalFailure()) {
            return;
        }
        m_csms->answer("StartTransaction",
                       json::array({{{"payload", {{"idTagInfo", {{"status", "Accepted"}}}, {"transactionId", 100}}}},
                                    {{"payload", {{"idTagInfo", {{"status", "Accepted"}}}, {"transactionId", 101}}}}}));
    }
    // The first session's stop is never answered, while pings and every other message are.
    json replies = json::array();
    for (int i = 0; i < attempts; ++i) {
        replies.push_back(failure(true));
    }
    replies.push_back(v16 ? json{{"payload", {{"idTagInfo", {{"status", "Accepted"}}}}}}
                          : json{{"payload", json::object()}});
    if (v16) {
        m_csms->answer("StopTransaction", replies);
    } else {
        m_csms->answer("TransactionEvent", replies, {{"eventType", "Ended"}});
    }
    const std::string stopAction = v16 ? "StopTransaction" : "TransactionEvent";
    const auto startsOf = [&](const std::string& card) {
        return [&, card](const json& p) { return startOf(p, version, card); };
    };

    startSession(1, first);
    const json firstStart = waitCalls(v16 ? "StartTransaction" : "TransactionEvent", startsOf(first), 1);
    ASSERT_FALSE(firstStart.is_null()) << m_firmware->output();
    const std::string firstTransaction = v16 ? "" : eventTransaction(firstStart[3]);
    const auto firstStop = [&](const json& p) {
        return v16 ? p.value("transactionId", 0) == 100
                   : p.value("eventType", "") == "Ended" && eventTransaction(p) == firstTransaction;
    };
    m_csms->drainFor(1000);
    act(1, "stop_charging");
    ASSERT_FALSE(waitCalls(stopAction, firstStop, 1).is_null()) << m_firmware->output();
    const size_t dropsBefore = logged(kDroppedLine);
    startSession(2, next);
    const long dropMs = (attempts * kAnswerWaitSec + retrySec * attempts * (attempts - 1) / 2) * 1000L + kStepMs;
    ASSERT_TRUE(m_csms->waitFor([&] { return logged(kDroppedLine) > dropsBefore; }, dropMs)) << m_firmware->output();

    // The next session's messages follow: its start, then its stop, answered.
    const json nextStart = waitCalls(v16 ? "StartTransaction" : "TransactionEvent", startsOf(next), 1);
    ASSERT_FALSE(nextStart.is_null()) << m_firmware->output();
    const std::string nextTransaction = v16 ? "" : eventTransaction(nextStart[3]);
    act(2, "stop_charging");
    const auto nextStop = [&](const json& p) {
        return v16 ? p.value("transactionId", 0) == 101
                   : p.value("eventType", "") == "Ended" && eventTransaction(p) == nextTransaction;
    };
    const json stop = waitCalls(stopAction, nextStop, 1);
    ASSERT_FALSE(stop.is_null()) << m_firmware->output();
    ASSERT_TRUE(m_csms->waitFor([&] { return !answerTo(stop).is_null(); }, kStepMs));
    EXPECT_EQ(answerTo(stop)[0], 3);
    // Room for one more attempt, which must not come.
    m_csms->drainFor((kAnswerWaitSec + retrySec * attempts) * 1000L);
    act(1, "disconnect_vehicle");
    act(2, "disconnect_vehicle");

    // Once per attempt: as many as the attempts, each its own CALL, each after the wait for the
    // answer and the gap (the retry interval times the attempts so far).
    const auto stops = calls(stopAction, firstStop);
    ASSERT_EQ(stops.size(), static_cast<size_t>(attempts)) << m_firmware->output();
    std::set<std::string> ids;
    for (size_t i = 0; i < stops.size(); ++i) {
        ids.insert(stops[i].first[1].get<std::string>());
        EXPECT_EQ(stops[i].first[3], stops[0].first[3]) << "the same message each time";
        EXPECT_TRUE(answerTo(stops[i].first).is_null()) << "never answered";
        if (i > 0) {
            EXPECT_GE(stops[i].second - stops[i - 1].second,
                      (kAnswerWaitSec + retrySec * static_cast<int>(i)) * 1000L - 100)
                << "attempt " << i + 1;
        }
    }
    EXPECT_EQ(ids.size(), stops.size()) << "each attempt a CALL of its own";
    EXPECT_GE(calls(v16 ? "StartTransaction" : "TransactionEvent", startsOf(next)).at(0).second,
              stops.back().second + kAnswerWaitSec * 1000L - 100)
        << "the next start waited for the last attempt's time-out";
}

INSTANTIATE_TEST_SUITE_P(Versions, UnansweredStopTest, ::testing::Values(Version::V16, Version::V201),
                         [](const ::testing::TestParamInfo<Version>& info) {
                             return info.param == Version::V16 ? "Ocpp16" : "Ocpp201";
                         });

// ----- the station's other calls behind an unanswered transaction message --------------------

struct BehindCase {
    Version version;
    int answerWaitSec;  // an even and an odd multiple of the other calls' 2 s time-out
};

std::string caseName(const BehindCase& c)
{
    return std::string(c.version == Version::V16 ? "Ocpp16" : "Ocpp201") + "AnswerWait" +
           std::to_string(c.answerWaitSec) + "s";
}

void PrintTo(const BehindCase& c, std::ostream* out)
{
    *out << caseName(c);
}

class CallsBehindAnUnansweredMessageTest : public TransactionAttemptsFixture,
                                           public ::testing::TestWithParam<BehindCase> {
protected:
    void TearDown() override { stopStation(); }

    // The connector (EVSE) and status of a StatusNotification's payload.
    std::pair<int, std::string> statusOf(const json& payload) const
    {
        if (m_version == Version::V16) {
            return {payload.value("connectorId", 0), payload.value("status", "")};
        }
        return {payload.value("evseId", 0), payload.value("connectorStatus", "")};
    }
    // The last status the central system was told of each connector.
    std::map<int, std::string> lastStatuses() const
    {
        std::map<int, std::string> out;
        for (const auto& [frame, t] : m_csms->stationCalls("StatusNotification")) {
            (void)t;
            const auto [connector, status] = statusOf(frame[3]);
            out[connector] = status;
        }
        return out;
    }
};

TEST_P(CallsBehindAnUnansweredMessageTest, StatusesRaisedMeanwhileFollowItNoneIsLostAndNoTwoCallsAreOutstanding)
{
    const BehindCase c = GetParam();
    const bool v16 = c.version == Version::V16;
    const std::string card = "F1EE0E05";
    startStation(c.version, {card}, c.answerWaitSec, 3);
    if (HasFatalFailure()) {
        return;
    }
    // The start's first attempt is never answered, its second is.
    if (v16) {
        configure({{"TransactionMessageAttempts", "2"}, {"TransactionMessageRetryInterval", "1"}});
        if (HasFatalFailure()) {
            return;
        }
        m_csms->answer(
            "StartTransaction",
            json::array(
                {failure(true), {{"payload", {{"idTagInfo", {{"status", "Accepted"}}}, {"transactionId", kNextId}}}}}));
    } else {
        m_csms->answer("TransactionEvent", json::array({failure(true), {{"payload", json::object()}}}),
                       {{"eventType", "Started"}});
    }
    const std::string startAction = v16 ? "StartTransaction" : "TransactionEvent";
    const auto isStart = [&](const json& p) { return startOf(p, c.version, card); };

    startSession(1, card);
    ASSERT_FALSE(waitCalls(startAction, isStart, 1).is_null()) << m_firmware->output();
    const int64_t startAt = calls(startAction, isStart).at(0).second;
    // Vehicles arrive at the other two charge points while the start waits for its answer.
    act(2, "connect_vehicle");
    act(3, "connect_vehicle");
    const std::string occupied = v16 ? "Preparing" : "Occupied";
    const std::map<int, std::string> expected = {{1, v16 ? "Charging" : "Occupied"}, {2, occupied}, {3, occupied}};
    EXPECT_TRUE(m_csms->waitFor([&] { return lastStatuses() == expected; }, c.answerWaitSec * 1000L + kStepMs))
        << m_firmware->output();
    ASSERT_FALSE(waitCalls(startAction, isStart, 2).is_null()) << m_firmware->output();
    m_csms->drainFor(500);

    // Each reached the central system once, after the start's wait for its answer had ended.
    for (int connector : {2, 3}) {
        size_t arrived = 0;
        for (const auto& [frame, t] : m_csms->stationCalls("StatusNotification")) {
            if (statusOf(frame[3]) == std::make_pair(connector, occupied)) {
                ++arrived;
                EXPECT_GE(t, startAt + c.answerWaitSec * 1000L - 100) << frame.dump();
            }
        }
        EXPECT_EQ(arrived, 1U) << "connector " << connector << ": " << m_firmware->output();
    }
    EXPECT_EQ(lastStatuses(), expected);
    // The central system's fault check (two CALLs outstanding) runs in stopStation().
}

INSTANTIATE_TEST_SUITE_P(Table, CallsBehindAnUnansweredMessageTest,
                         ::testing::Values(BehindCase{Version::V16, 4}, BehindCase{Version::V16, 6},
                                           BehindCase{Version::V201, 4}, BehindCase{Version::V201, 6}),
                         [](const ::testing::TestParamInfo<BehindCase>& info) { return caseName(info.param); });

}  // namespace
}  // namespace zarn::test
