// The OCPP 1.6 charge point over Session, TransactionQueue and TransactionSender (see
// i_charge_point.h for what it does). Besides the session's and the sender's threads it runs one
// worker of its own for what leaves unasked: statuses once they have lasted, clock-aligned meter
// values, the messages the central system triggered (after the answer that accepted them), and
// the security events waiting in the security log.
//
// Lock: m_mutex guards the connector records, the start waiters and the worker's jobs; it is
// taken before the queue's own lock and never held while calling the handler or the session.
// The security log's lock is a leaf too, never taken under m_mutex, as is the repeat filter's.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "log/repeat_filter.h"
#include "ocpp/chargepoint/i_charge_point.h"
#include "ocpp/chargepoint/security_log.h"
#include "ocpp/chargepoint/session.h"
#include "ocpp/chargepoint/transaction_queue.h"
#include "ocpp/chargepoint/transaction_sender.h"
#include "ocpp/types/ci_string_type.h"

namespace ocpp::chargepoint {

struct ChargePointOptions {
    // Uniform in [0, 1) for the reconnection back-off; empty: seeded from the system.
    std::function<double()> jitter;
    // Wall-clock now, for clock-aligned meter values; empty: the system clock.
    std::function<ocpp::types::DateTime()> clock;
};

class ChargePoint : public IChargePoint {
public:
    ChargePoint(ocpp::config::IChargePointConfig& stackConfig, ocpp::config::IOcppConfig& ocppConfig,
                IChargePointEventsHandler& eventsHandler, ChargePointOptions options = {});
    ~ChargePoint() override;
    ChargePoint(const ChargePoint&) = delete;
    ChargePoint& operator=(const ChargePoint&) = delete;

    ocpp::types::ocpp16::RegistrationStatus getRegistrationStatus() override;
    bool resetConnectorData() override;
    bool resetData() override;
    bool start() override;
    bool stop() override;
    bool reconnect() override;
    using IChargePoint::authorize;
    ocpp::types::ocpp16::AuthorizationStatus authorize(unsigned int connectorId, const std::string& idTag,
                                                       std::string& parentIdTag, bool& answered) override;
    ocpp::types::ocpp16::AuthorizationStatus startTransaction(unsigned int connectorId, const std::string& idTag,
                                                              int& transactionId) override;
    ocpp::types::ocpp16::AuthorizationStatus startTransactionFrom(unsigned int connectorId, const std::string& idTag,
                                                                  int meterStart,
                                                                  const ocpp::types::DateTime& timestamp,
                                                                  int& transactionId) override;
    ocpp::types::ocpp16::AuthorizationStatus stopTransaction(unsigned int connectorId, const std::string& idTag,
                                                             ocpp::types::ocpp16::Reason reason) override;
    bool statusNotification(unsigned int connectorId, ocpp::types::ocpp16::ChargePointStatus status,
                            ocpp::types::ocpp16::ChargePointErrorCode errorCode, const std::string& info,
                            const std::string& vendorId, const std::string& vendorErrorCode) override;
    bool sendMeterValues(unsigned int connectorId, const std::vector<ocpp::types::ocpp16::MeterValue>& values) override;
    bool dataTransfer(const std::string& vendorId, const std::string& messageId, const std::string& requestData,
                      ocpp::types::ocpp16::DataTransferStatus& status, std::string& responseData) override;
    bool securityEventNotification(const std::string& type, const std::string& techInfo) override;
    bool exportSecurityLog(const std::string& path, const std::optional<ocpp::types::DateTime>& from,
                           const std::optional<ocpp::types::DateTime>& to) override;

private:
    struct Connector {
        bool hasStatus = false;
        bool statusSent = true;
        uint64_t statusGeneration = 0;
        ocpp::types::ocpp16::ChargePointStatus status = ocpp::types::ocpp16::ChargePointStatus::Available;
        ocpp::types::ocpp16::ChargePointErrorCode errorCode = ocpp::types::ocpp16::ChargePointErrorCode::NoError;
        std::string info;
        std::string vendorId;
        std::string vendorErrorCode;
        std::chrono::steady_clock::time_point statusChanged;
        // The newest transaction message queued when the status was made: the status leaves
        // only after it, so that the central system learns of a stop before the status after it.
        int64_t statusQueueMark = 0;
        int transactionId = 0;  // 0: none; below 0: a local id until the central system's comes
        // Its StartTransaction was given up unanswered: nothing of the transaction is sent.
        bool startGivenUp = false;
    };
    struct StartWaiter {
        bool done = false;
        bool gaveUp = false;
        bool startGivenUp = false;  // the start was given up before its caller stopped waiting
        unsigned int connectorId = 0;
        ocpp::types::ocpp16::AuthorizationStatus status = ocpp::types::ocpp16::AuthorizationStatus::Invalid;
        int transactionId = 0;
    };

    SessionHooks sessionHooks();
    // The settings of the next connection (told to the handler when the URL changed).
    ocpp::rpc::RpcConnectSettings connectSettings();
    ocpp::rpc::RpcConnectSettings currentConnectSettings();
    // Why a ChangeConfiguration of `name` to `value` would keep the station from connecting
    // again; empty when it would not.
    std::string lockoutRefusal(const ocpp::types::CiStringType<50>& name, const std::string& value);
    nlohmann::json bootPayload();
    // Answers a CALL of the central system; a reconnection asked for meanwhile follows the answer.
    ocpp::rpc::CallReply answerCall(const std::string& action, const nlohmann::json& payload);
    ocpp::rpc::CallReply onCall(const std::string& action, const nlohmann::json& payload);
    ocpp::rpc::CallReply onTriggerMessage(const nlohmann::json& payload);
    ocpp::rpc::CallReply onChangeConfiguration(const nlohmann::json& payload);
    ocpp::rpc::CallReply onGetConfiguration(const nlohmann::json& payload);
    // Rejected for a connector in a transaction. Otherwise, AuthorizeRemoteTxRequests true:
    // Accepted at once, the handler asked after an Accepted Authorize of the idTag; false: the
    // handler's answer.
    ocpp::rpc::CallReply onRemoteStart(bool hasConnector, unsigned int connector, const std::string& idTag);
    // The connector has a transaction, or its StartTransaction waits for an answer.
    bool connectorInTransaction(unsigned int connectorId);
    ocpp::rpc::CallReply onRemoteStop(const nlohmann::json& payload);
    ocpp::rpc::CallReply onGetDiagnostics(const nlohmann::json& payload);
    ocpp::rpc::CallReply onUpdateFirmware(const nlohmann::json& payload);
    ocpp::rpc::CallReply onCertificateRequest(const std::string& action, const nlohmann::json& payload);
    ocpp::rpc::CallReply onGetLog(const nlohmann::json& payload);
    ocpp::rpc::CallReply onSignedUpdateFirmware(const nlohmann::json& payload);
    ocpp::rpc::CallReply onExtendedTriggerMessage(const nlohmann::json& payload);
    // OCPP's hash data of a certificate (SHA-256); null when its issuer's key is not at hand.
    static nlohmann::json certificateHashData(const ocpp::x509::Certificate& certificate,
                                              const std::vector<ocpp::x509::Certificate>& others);
    void onTransactionAnswered(const TransactionQueue::Entry& entry, const ocpp::rpc::CallOutcome& outcome);
    // Takes a transaction message given up out of the queue: a StartTransaction with every
    // message of its transaction, which is then never reported. False when it stays queued.
    bool discardTransactionMessage(const TransactionQueue::Entry& entry);
    void onRegistered(ocpp::types::ocpp16::RegistrationStatus status);
    void closeCrashedTransactions();
    // Logs a security event and has it told to the central system; false for a type that
    // cannot be sent.
    bool recordSecurityEvent(const std::string& type, const std::string& techInfo);
    // Sends the security events waiting in the log, oldest first, while registered (worker).
    void notifySecurityEvents();
    // Sends one security event; true once the central system has answered (or refused) it.
    bool sendSecurityEvent(Session& session, const SecurityLog::Event& event);
    // Notes the energy register of a transaction's meter values (m_mutex held).
    void noteEnergy(unsigned int connectorId, const std::vector<ocpp::types::ocpp16::MeterValue>& values);

    // The worker.
    void post(std::function<void()> job);
    // File transfers (diagnostics, logs, firmware) run on a thread of their own, so that a slow
    // or stalled server never holds the statuses, meter values and triggered messages.
    void postTransfer(std::function<void()> job);
    void transferLoop();
    void workerLoop();
    // Sends the statuses that have lasted long enough; when to look again (the time the next one
    // will have lasted, or soon for one whose turn did not come).
    std::chrono::steady_clock::time_point sendDueStatuses();
    // A transaction message left the queue: the statuses that waited for it may go.
    void wakeForStatuses();
    // Sends the connector's latest status, waiting for its turn behind a transaction message;
    // it counts as sent once it left (answered or not). False when it did not leave because its
    // turn did not come (it is sent again); one that found no connection waits for the next
    // Accepted boot.
    bool sendStatus(unsigned int connectorId, bool triggered);
    void sendAlignedMeterValues(const ocpp::types::DateTime& at);
    // Meter values of one connector for the measurands of a configuration list; false when the
    // handler gave none.
    bool sampleConnector(unsigned int connectorId, const std::string& measurands,
                         ocpp::types::ocpp16::ReadingContext context, ocpp::types::ocpp16::MeterValue& out);
    void sendMeterValuesNow(unsigned int connectorId, const ocpp::types::ocpp16::MeterValue& value, bool triggered);
    std::chrono::system_clock::time_point nextAlignedTime() const;
    ocpp::types::DateTime now() const;
    std::chrono::milliseconds callTimeout() const;
    // The wait of a transaction message for its answer.
    std::chrono::milliseconds transactionTimeout() const;

    ocpp::config::IChargePointConfig& m_stackConfig;
    ocpp::config::IOcppConfig& m_ocppConfig;
    IChargePointEventsHandler& m_handler;
    ChargePointOptions m_options;

    TransactionQueue m_queue;
    SecurityLog m_securityLog;
    std::unique_ptr<Session> m_session;
    std::unique_ptr<TransactionSender> m_sender;

    logging::RepeatFilter m_settingsRefusals;  // of the connection settings, asked at every attempt

    std::mutex m_mutex;
    std::condition_variable m_cv;  // start waiters and the worker
    std::map<unsigned int, Connector> m_connectors;
    std::map<int64_t, std::shared_ptr<StartWaiter>> m_startWaiters;
    std::deque<std::function<void()>> m_jobs;
    std::deque<std::function<void()>> m_transferJobs;
    bool m_running = false;
    bool m_stopping = false;
    bool m_workerWoken = false;  // a status or a setting changed: the worker looks again
    std::string m_lastUrl;
    std::thread m_worker;
    std::thread m_transferWorker;
};

}  // namespace ocpp::chargepoint
