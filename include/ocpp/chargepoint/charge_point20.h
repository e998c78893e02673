// The OCPP 2.0.1 charging station over Session, TransactionQueue and TransactionSender (see
// i_charge_point20.h for what it does).
//
// - BootNotification: the session sends the payload of the first call(BootNotificationReq)
//   (until one comes, the station's identity from the settings with the reason PowerUp); the
//   call returns the answer to the next boot the session sends, or the last one when the
//   registration is already Accepted.
// - TransactionEvent: queued on disk; the call waits CallRequestTimeout for its answer, or for
//   its first failed attempt, whose CALLERROR or schema fault it returns (the event stays queued
//   for its further attempts); queueTransactionEvent returns once it is queued, its answer taken
//   as a late one, and queueTransactionEvents queues several in one commit. One made while the session has no Accepted boot carries
//   "offline": true. The open transactions
//   (EVSE, id, id token, last seqNo, last energy register) are kept beside the queue, with the
//   process that opened them: those of an earlier process are ended at start (PowerLoss,
//   AbnormalCondition, the next seqNo, the last energy register).
//
// - StatusNotification: a status thread sends the latest of each EVSE and connector that was not
//   delivered since the last Accepted boot (so each again after every Accepted boot: the CSMS's
//   view starts afresh with each registration), in the order they were made, each once its turn
//   comes (behind a transaction event that waits for its answer, too). The call waits
//   CallRequestTimeout for its status's answer; one not sent by then stays for the thread, and
//   one a newer status replaces before it left returns at once as at its time-out.
//
// Lock: m_mutex guards the boot state, the waiters and the latest statuses; it is taken before
// the queue's own lock and never held while calling the handler or the session. The repeat
// filter's lock is a leaf.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "log/repeat_filter.h"
#include "ocpp/chargepoint/i_charge_point20.h"
#include "ocpp/chargepoint/session.h"
#include "ocpp/chargepoint/transaction_queue.h"
#include "ocpp/chargepoint/transaction_sender.h"

namespace ocpp::chargepoint::ocpp20 {

struct ChargePoint20Options {
    // Uniform in [0, 1) for the reconnection back-off; empty: seeded from the system.
    std::function<double()> jitter;
    // Tries of a queued TransactionEvent, and the wait after the first failed one (doubled,
    // tripled... after the next ones).
    uint32_t transactionAttempts = 3;
    std::chrono::seconds transactionRetryInterval{5};
};

class ChargePoint20 : public IChargePoint20 {
public:
    ChargePoint20(ocpp::config::IChargePointConfig20& stackConfig, IChargePointEventsHandler20& eventsHandler,
                  ChargePoint20Options options = {});
    ~ChargePoint20() override;
    ChargePoint20(const ChargePoint20&) = delete;
    ChargePoint20& operator=(const ChargePoint20&) = delete;

    bool resetData() override;
    bool start() override;
    bool stop() override;
    bool reconnect() override;
    bool queueTransactionEvent(const ocpp::messages::ocpp20::TransactionEventReq& request, std::string& error,
                               std::string& message) override;
    bool queueTransactionEvents(const std::vector<ocpp::messages::ocpp20::TransactionEventReq>& requests,
                                std::string& error, std::string& message) override;

protected:
    bool callAction(const std::string& action, const nlohmann::json& request, nlohmann::json& response,
                    std::string& error, std::string& message) override;

private:
    // This run's open transactions (transaction id, the queue's record of it).
    using OpenRecords = std::vector<std::pair<std::string, nlohmann::json>>;

    struct EventWaiter {
        bool done = false;
        bool gaveUp = false;
        bool superseded = false;  // a newer status of its connector took its place before it left
        ocpp::rpc::CallOutcome outcome;
    };

    SessionHooks sessionHooks();
    ocpp::rpc::RpcConnectSettings connectSettings();
    nlohmann::json bootPayload();
    ocpp::rpc::CallReply onCall(const std::string& action, const nlohmann::json& payload);
    bool bootCall(const nlohmann::json& request, nlohmann::json& response, std::string& error, std::string& message);
    bool sessionCall(const std::string& action, const nlohmann::json& request, nlohmann::json& response,
                     std::string& error, std::string& message);
    // Hands the status to the status thread and waits CallRequestTimeout for its answer.
    bool statusCall(const nlohmann::json& request, nlohmann::json& response, std::string& error, std::string& message);
    void statusLoop();
    // Queues the event and, with `waitForAnswer`, waits for its answer (see call()).
    bool transactionEventCall(nlohmann::json request, nlohmann::json& response, std::string& error,
                              std::string& message, bool waitForAnswer);
    static nlohmann::json recordAfter(const OpenRecords& records, const nlohmann::json& event,
                                      const std::string& transactionId, int& evseId);
    static void keepRecord(OpenRecords& records, const std::string& transactionId, const nlohmann::json& record);
    // The transaction's Started event was given up: none of its events is sent.
    static bool givenUp(const OpenRecords& records, const std::string& transactionId);
    // An event of a transaction given up is not queued: an Ended event forgets its record
    // (m_mutex held). True when `event` is such an event.
    bool refuseGivenUp(const nlohmann::json& event, const std::string& transactionId);
    // Takes an event given up out of the queue: a Started event with every event of its
    // transaction, which is then never reported. False when it stays queued.
    bool discardTransactionEvent(const TransactionQueue::Entry& entry);
    void onBootAnswered(const nlohmann::json& answer);
    void onRegistered(RegistrationStatus status);
    void onTransactionFailed(const TransactionQueue::Entry& entry, const ocpp::rpc::CallOutcome& outcome);
    void onTransactionAnswered(const TransactionQueue::Entry& entry, const ocpp::rpc::CallOutcome& outcome);
    void closeCrashedTransactions();
    std::chrono::milliseconds callTimeout() const;
    // The wait of a transaction message for its answer.
    std::chrono::milliseconds transactionTimeout() const;

    ocpp::config::IChargePointConfig20& m_stackConfig;
    IChargePointEventsHandler20& m_handler;
    ChargePoint20Options m_options;

    TransactionQueue m_queue;
    std::unique_ptr<Session> m_session;
    std::unique_ptr<TransactionSender> m_sender;

    logging::RepeatFilter m_settingsRemarks;  // of the connection settings, since the last connection

    std::mutex m_mutex;
    std::condition_variable m_cv;       // boot waiters and the status loop
    std::condition_variable m_eventCv;  // event waiters and the drain at stop
    bool m_running = false;
    bool m_stopping = false;
    std::optional<nlohmann::json> m_bootPayload;  // from the first call(BootNotificationReq)
    uint64_t m_bootAnswers = 0;                   // boot answers seen
    nlohmann::json m_lastBootAnswer;
    std::map<int64_t, std::shared_ptr<EventWaiter>> m_eventWaiters;  // by queue sequence number
    std::map<int64_t, int> m_eventEvse;                              // the EVSE of each queued event this run made
    OpenRecords m_openRecords;
    uint64_t m_registration = 0;  // Accepted boots so far

    // The latest StatusNotification of each (EVSE, connector): the registration it was last
    // delivered in (0: not yet), its number in the order they were made, and its caller while
    // one waits for its answer.
    struct LatestStatus {
        nlohmann::json payload;
        uint64_t registration = 0;
        uint64_t made = 0;
        std::shared_ptr<EventWaiter> waiter;
        // The newest TransactionEvent queued when the status was made: the status leaves only
        // after it, so that the CSMS learns of a transaction's end before the status after it.
        int64_t queueMark = 0;
    };
    std::map<std::pair<int, int>, LatestStatus> m_latestStatus;
    uint64_t m_statusesMade = 0;
    uint64_t m_statusSending = 0;  // `made` of the status the thread delivers (0: none)
    // The registration in which a status found no connection: none is sent before the next one.
    uint64_t m_statusesHeldIn = 0;
    std::thread m_statusThread;  // sends the statuses not delivered since the last Accepted boot
};

}  // namespace ocpp::chargepoint::ocpp20
