// The implementation behind zarn::Ocpp16Service: configuration, events handler, charge point and
// worker. Everything on the connector maps below runs on the worker, except what the comments
// name.
//
// Lock: m_mapLock (connector map), m_queueLock (status queue), m_pendingLock (pending
// authorization and the idTags of active transactions), m_callbackLock (status callback) and
// m_chargePointLock (the charge-point pointer against its release) are leaf locks, never nested.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "ocpp/chargepoint/i_charge_point.h"
#include "zarn/cp/cp_event.h"
#include "zarn/ocpp/ocpp_overrides.h"
#include "zarn/ocpp/charge_point_config.h"
#include "zarn/ocpp/ocpp16_events_handler_production.h"
#include "zarn/ocpp/ocpp16_service.h"
#include "zarn/ocpp/ocpp_connector_map.h"
#include "zarn/ocpp/ocpp_connector_numbers.h"
#include "zarn/ocpp/ocpp_open_sessions.h"
#include "zarn/ocpp/ocpp_pending_authorizations.h"

namespace zarn {

// One OCPP transaction of a connector.
struct ConnectorTransaction {
    int32_t transactionId = 0;
    std::string idTag;
    bool active = false;
    bool vehiclePresent = false;  // cleared when the vehicle leaves
    uint64_t historyClaim = 0;    // the charging-history row of the transaction (ZARNDatabase)
    // Set when the central system ended it: its StopTransaction, with this reason, waits until
    // the charge point has stopped, so that it carries the energy the session really ended at.
    std::optional<ocpp::types::ocpp16::Reason> stopReason;
    // When the central system ended it: a charge point that has not reported its stop within
    // kCentralStopWait is taken as stopped, so that the StopTransaction is never held back.
    std::chrono::steady_clock::time_point stopAsked{};
};

class Ocpp16Service::Ocpp16ServiceImpl : public cp::CPEventListener {
public:
    explicit Ocpp16ServiceImpl(const nlohmann::json& settings);
    ~Ocpp16ServiceImpl() override;

    bool start();
    void stop();
    bool running() const { return m_running.load(); }
    protocol::ProtocolConnectionStatusE status() const { return m_status.load(); }
    std::string notice() const { return m_handler.connectionFailure(); }
    void setStatusCallback(std::function<void(protocol::ProtocolConnectionStatusE)> callback);
    uint32_t authorizeIdTag(const stl::String& idTag);

    // Event threads, with the registry's locks held: no registry call here.
    void onCPEvent(const cp::CPEventData& event) override;

private:
    using Status = ocpp::types::ocpp16::ChargePointStatus;
    using Clock = std::chrono::steady_clock;

    struct StatusQueueEntry {
        uint32_t connectorId = 0;  // the worker sets it from the charge point when it takes the entry
        Status status = Status::Available;
        cp::CPEventE event = cp::CPEventE::None;
        bool live = false;      // the worker derives the status from the live values
        bool hasStatus = true;  // false: the entry only carries a token to arm
        cp::InternalId chargePoint;
        std::string token;  // of an unmapped charge point's event, armed once it is mapped
        bool local = true;
        cp::common::StopReasonE stopReason = cp::common::StopReasonE::Unknown;  // of a session's close
    };

    // Lifecycle (service.cpp).
    void workerLoop();
    bool initChargePoint();
    bool waitForRegistration();
    // The layer keeps booting after a Pending or Rejected answer: the status follows its
    // registration, so that a later Accepted boot makes the service Connected.
    void followRegistration();
    void setStatus(protocol::ProtocolConnectionStatusE status);
    void notifyStatus();
    void joinWorker();

    // Connectors and statuses (connectors.cpp).
    void buildConnectorMap();
    // Follows the registry (at once after an event of a charge point the map did not have,
    // otherwise once a second): a new charge point's connector is reported with its status,
    // a removed one's Unavailable, its transaction ended.
    void followRegistry();
    stl::Optional<cp::InternalId> chargePointOf(unsigned int connector) const;
    unsigned int connectorCount();
    void sendInitialStatuses();
    void processStatusQueue();
    Status mapCPStatusToOCPP(unsigned int connector) const;
    void reconcileConnectorStatuses();
    void report(unsigned int connector, Status status);

    // Transactions and meter values (transactions.cpp).
    void recordPending(unsigned int connector, const std::string& idTag, bool local);
    // Arms a session token for the connector's next transaction, unless it owns one.
    void armToken(unsigned int connector, const std::string& token, bool local);
    void recordPendingFromStatus(unsigned int connector);
    // Tokens the registry armed without an event (a card tapped with no vehicle) join the pending.
    void recordRegistryPendings();
    // Reports every connector's live status that is Available or differs from the last report.
    void reportLiveStatuses();
    void transactionSteps(const StatusQueueEntry& entry);
    void tryEnqueueStartTransaction(unsigned int connector);
    void processCommands();
    void handleRemoteStart(unsigned int connector, const std::string& idTag);
    void handleRemoteStop(unsigned int connector);
    void handleTransactionDeAuth(unsigned int connector);
    void handleDeferredStartTransaction(unsigned int connector, const std::string& idTag);
    // The sessions that charge already when the service comes up get their transactions.
    void takeUpOpenSessions();
    // StartTransaction on the stack: from the session's begin for one taken up, else now.
    ocpp::types::ocpp16::AuthorizationStatus sendStartTransaction(unsigned int connector, const std::string& idTag,
                                                                  int& transactionId);
    // A start the central system refused: the session stays in the charging history with the
    // id it was given, in its own row when it charged, else in a row without energy.
    void recordRefusedStart(const cp::InternalId& id, uint64_t claim, const std::string& idTag, int32_t transactionId);
    // A start's late answer: the transaction and its charging-history row get the id.
    void handleTransactionIdReceived(int32_t localId, int32_t transactionId);
    void checkAuthorizationTimeouts();
    // Ends the transactions whose charge point no longer charges for them: those the central
    // system ended once their session is over, those whose authorization and vehicle are gone.
    void cleanupDeauthorizedTransactions();
    void stopAllTransactions(ocpp::types::ocpp16::Reason reason);
    // A reset stops the charge points of the active transactions first (for `reason`), so that
    // each transaction ends with the energy its charge point really stopped at; those that have
    // not reported their stop within kResetStopWait end as they are. The events handler hears
    // when none is left.
    void beginResetStop(cp::common::StopReasonE reason);
    void checkResetStop();
    void endTransaction(unsigned int connector, ocpp::types::ocpp16::Reason reason);
    // The central system ends the connector's transaction: its charge point is deauthorized,
    // whoever authorized it, and the StopTransaction follows once it no longer charges.
    void stopTransactionByCentralSystem(unsigned int connector, cp::common::StopReasonE cause);
    // Deauthorizes the connector's charge point in the name of whoever authorized it.
    void deauthorizeConnector(unsigned int connector,
                              cp::common::StopReasonE reason = cp::common::StopReasonE::Deauthorized);
    // True while the connector's charge point is authorized or has a charging session open.
    bool stillCharges(unsigned int connector) const;
    void sendPeriodicMeterValues();
    void emitRejected(const std::string& idTag, const char* reason);

    std::filesystem::path m_workingDirectory;
    // The central system's accepted changes, applied over every freshly built document.
    OcppOverrides m_overrides;
    ChargePointDemoConfig m_config;
    Ocpp16ProductionEventsHandler m_handler;
    std::shared_ptr<ocpp::chargepoint::IChargePoint> m_chargePoint;
    mutable std::shared_mutex m_chargePointLock;
    std::thread m_worker;
    std::mutex m_lifecycleLock;  // start and stop of one implementation, one at a time
    std::atomic<bool> m_running{false};
    std::atomic<bool> m_stopRequested{false};
    std::atomic<protocol::ProtocolConnectionStatusE> m_status{protocol::ProtocolConnectionStatusE::Disconnected};

    std::mutex m_queueLock;
    std::vector<StatusQueueEntry> m_statusQueue;
    std::map<unsigned int, Status> m_lastReported;
    mutable std::mutex m_mapLock;
    OcppConnectorMap m_connectorMap;
    OcppConnectorNumbers m_numbers;             // the connector numbers kept across starts
    std::atomic<bool> m_followRegistry{false};  // an event came from a charge point not mapped
    Clock::time_point m_lastRegistryFollow{};

    std::map<unsigned int, ConnectorTransaction> m_transactions;
    std::map<unsigned int, bool> m_vehicleConnected;
    std::map<unsigned int, bool> m_startPending;
    std::map<unsigned int, OcppOpenSession> m_openSessions;  // taken up at the start, until their StartTransaction
    std::mutex m_pendingLock;
    OcppPendingAuthorizations m_pending;
    // The idTag of each connector's transaction, from its StartTransaction to its stop: the
    // session's events do not arm it again for that connector.
    std::map<unsigned int, std::string> m_transactionTags;
    // Starts that went on with a local id: their history row's claim, by local id, until the
    // late answer comes; at most kMaxLateStarts, the oldest going first.
    static constexpr size_t kMaxLateStarts = 64;
    std::map<int32_t, uint64_t> m_lateStarts;
    // The rows of those starts, kept on disk beside the layer's database (local id -> row
    // internal_id): the queued start outlives a restart, and so must the row its answer names.
    // Written once the row is known; the local ids whose row is still to come wait here.
    std::set<int32_t> m_lateUnsaved;
    std::string lateStartsPath() const;
    void saveLateStarts();
    // The row an earlier run kept for a local id, taken out of the file; empty when none.
    std::string takeSavedLateStart(int32_t localId);

    // A reset's stop under way: its reason and when the transactions left end regardless.
    static constexpr std::chrono::seconds kResetStopWait{5};
    // Longest wait of a central system's stop for its charge point's own report of the stop.
    static constexpr std::chrono::seconds kCentralStopWait{10};
    std::optional<std::pair<cp::common::StopReasonE, Clock::time_point>> m_resetStop;

    Clock::time_point m_lastMeterValues{};
    Clock::time_point m_lastRegistryScan{};
    ocpp::types::ocpp16::RegistrationStatus m_registration = ocpp::types::ocpp16::RegistrationStatus::Pending;

    std::mutex m_callbackLock;
    std::function<void(protocol::ProtocolConnectionStatusE)> m_statusCallback;
};

}  // namespace zarn
