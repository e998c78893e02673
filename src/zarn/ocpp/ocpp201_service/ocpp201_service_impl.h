// The implementation of the OCPP 2.0.1 service: the stack settings, the events handler, the
// OCPP layer's charging station and the worker that turns charge-point events into statuses and
// transactions.
//
// Lock: m_stopLock serialises start and stop (never held by the worker; the reset thread holds it
// to stop the service and to start it again after a failed reboot). The other locks are
// leaves, never two at once: m_mapLock (connector map), m_pendingLock (pending authorization and
// the tokens that own transactions), m_queueLock (status queue and the handler's requests),
// m_indexLock (running transactions by id, for the handler), m_callbackLock (status callback;
// the callback runs under it). onCPEvent takes them one after the other and does no I/O. The
// transaction map and the last reported statuses are the worker's alone.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "log/repeat_filter.h"
#include "ocpp/chargepoint/i_charge_point20.h"
#include "ocpp/types/ocpp20_enums.h"
#include "zarn/cp/cp_event.h"
#include "zarn/ocpp/ocpp201_config.h"
#include "zarn/ocpp/ocpp201_events_handler.h"
#include "zarn/ocpp/ocpp201_meter_schedule.h"
#include "zarn/ocpp/ocpp201_service.h"
#include "zarn/ocpp/ocpp201_transaction_ids.h"
#include "zarn/ocpp/ocpp_connector_map.h"
#include "zarn/ocpp/ocpp_connector_numbers.h"
#include "zarn/ocpp/ocpp_open_sessions.h"
#include "zarn/ocpp/ocpp_pending_authorizations.h"

namespace zarn {

// One running transaction of an EVSE.
struct Ocpp201ConnectorTransaction {
    std::string transactionId;
    std::string idToken;
    std::string idTokenType;  // as the CSMS gave it; empty: ISO14443 (a card)
    cp::InternalId chargePoint;
    int32_t seqNo = 0;  // of the last TransactionEvent made
    bool active = true;
    bool vehiclePresent = true;
    bool remoteStop = false;    // the CSMS asked to stop it
    uint64_t historyClaim = 0;  // the charging-history row of the transaction (ZARNDatabase)
};

class Ocpp201Service::Ocpp201ServiceImpl : public cp::CPEventListener, public Ocpp201EventsHandler::IStation {
public:
    using StatusCallback = std::function<void(protocol::ProtocolConnectionStatusE)>;
    using ConnectorStatus = ocpp::types::ocpp20::ConnectorStatusEnumType;

    // How long a local authorization waits for a vehicle before it is withdrawn.
    static constexpr std::chrono::seconds kAuthorizationTimeout{30};
    // The worker's cycle.
    static constexpr std::chrono::milliseconds kCycle{100};
    // Between the Reset answer and the reset itself.
    static constexpr std::chrono::milliseconds kResetDelay{2000};

    Ocpp201ServiceImpl(const nlohmann::json& settings, ChargePointFactory factory);
    ~Ocpp201ServiceImpl() override;

    bool start();
    void stop();
    bool running() const { return m_running.load(); }
    // What went wrong (a reset that could not reboot, else a failed connection attempt); empty
    // when nothing did.
    std::string notice() const;
    protocol::ProtocolConnectionStatusE status() const { return m_status.load(); }
    void setStatusCallback(StatusCallback callback);
    uint32_t authorizeIdTag(const stl::String& idToken, protocol::IProtocolService::IdTokenTypeE type);

    void onCPEvent(const cp::CPEventData& event) override;

    // Ocpp201EventsHandler::IStation, on the stack's threads.
    stl::Optional<cp::InternalId> chargePointOfEvse(int evseId) const override;
    void remoteStartRequested(const std::string& idToken, const std::string& idTokenType, int remoteStartId,
                              int evseId) override;
    void remoteStartRefused(const std::string& idToken) override;
    bool remoteStopRequested(const std::string& transactionId) override;
    bool transactionsRunning() const override;
    bool evseInTransaction(int evseId) const override;
    void resetRequested(bool immediate) override;
    void transactionDeauthorized(int evseId) override;

private:
    // The EVSE of an entry is looked up when the worker takes it, by the charge point: the
    // numbering may have changed since the event (a charge point added or removed).
    struct StatusQueueEntry {
        ConnectorStatus status;
        cp::CPEventE event;
        cp::InternalId internalId;
        std::string token;      // of the event's session; empty when it carries none
        bool local = true;      // the session's authorization was not the CSMS's
        bool live = false;      // the worker reads the status from the charge point's live values
        bool hasStatus = true;  // false: the entry only carries a token to arm
        bool armLater = false;  // the charge point had no EVSE yet: the worker arms the token
        int32_t evseId = 0;     // set by the worker
        cp::common::StopReasonE stopReason = cp::common::StopReasonE::Unknown;  // of a session's close
    };
    struct Pending {
        std::string token;  // empty: none pending
        bool local = false;
        std::chrono::steady_clock::time_point since;
        std::optional<int> remoteStartId;
        std::string idTokenType;  // empty: ISO14443
    };
    using Reason = ocpp::types::ocpp20::ReasonEnumType;
    using Trigger = ocpp::types::ocpp20::TriggerReasonEnumType;

    // start and stop with m_stopLock held.
    bool startLocked();
    void stopLocked();
    void connectionChanged(bool connected);
    void setStatus(protocol::ProtocolConnectionStatusE status, bool notify);
    void workerLoop();
    // The station's registration, from the creation of the layer's charging station to the end
    // of the loop.
    void runWorker(bool& listening);
    // Follows the registry (at once after an event of a charge point without an EVSE, else
    // once a second): a new charge point's EVSE is reported with its status; a removed one's is
    // reported Unavailable and its transaction ended. Every other EVSE keeps its number.
    void followRegistry();
    // The EVSEs of the registry's charge points under their kept numbers at each registration;
    // the pending authorizations follow their charge points and the statuses are reported anew.
    void renumberConnectors();
    // Arms a local session token for the EVSE's next transaction, unless it owns one.
    void armToken(int evseId, const std::string& token);
    // True when the CSMS accepted the boot.
    bool sendBootNotification();
    // The layer keeps booting after a Pending or Rejected answer (or none): this thread waits for
    // each of its boot answers until one is Accepted, so that the status follows the registration.
    void followRegistration();
    void joinRegistrationFollower();

    // Connectors, statuses and transactions (transactions.cpp).
    void sendInitialStatuses();
    ConnectorStatus mapCPStatusToOCPP(const cp::InternalId& id) const;
    void sendStatusNotification(int evseId, ConnectorStatus status);
    // An EVSE last reported Unavailable (its charge point had no link yet when the first
    // statuses went out) is reported anew once a second when its live status differs.
    void refreshUnavailableStatuses();
    void processStatusQueue();
    // Who authorized the session of a ChargingStarted entry: the event's token, else the one
    // the registry keeps for the charge point; empty when neither has one.
    Pending sessionOwner(const StatusQueueEntry& entry) const;
    void processRemoteStops();
    void checkAuthorizationTimeout();
    // Tokens the registry armed without an event (a card tapped with no vehicle) join the pending.
    void recordRegistryPendings();
    void cleanupDeauthorizedTransactions();
    // False when the CSMS refused the token at once (no transaction stored). `open`: a session
    // that charged already, whose Started event is dated from its begin.
    bool startTransaction(int evseId, const cp::InternalId& id, const Pending& pending,
                          const OcppOpenSession* open = nullptr);
    // The sessions that charge already when the station registers get their transactions.
    void takeUpOpenSessions();
    void endTransaction(int evseId, Ocpp201ConnectorTransaction& transaction, Reason reason, Trigger trigger);
    // Ends every running transaction with one reason (stop of the service, reset).
    void endAllTransactions(Reason reason, Trigger trigger);
    void forgetTransaction(int evseId);
    void checkOnIdleReset();

    // Meter values (meter_values.cpp).
    bool buildMeterValue(const cp::InternalId& id, ocpp::types::ocpp20::ReadingContextEnumType context,
                         std::vector<ocpp::types::ocpp20::MeterValueType>& out) const;
    void sendPeriodicMeterValues();
    void sendClockAlignedMeterValues();
    void sendUpdated(ocpp::types::ocpp20::ReadingContextEnumType context, Trigger trigger);
    // The worker's next sleep: one cycle, cut short so that it wakes at a clock-aligned instant
    // that falls within it while a transaction runs (to the microsecond: the aligned events
    // leave at the instant, not up to a millisecond after it).
    std::chrono::microseconds nextSleep() const;

    void immediateReset();
    // A reset the CSMS asked for leaves a mark beside the layer's database before it is carried
    // out, so that the boot after it (in this process or the next) says RemoteReset.
    std::string resetMarkPath() const;
    void markRemoteReset();
    std::shared_ptr<ocpp::chargepoint::ocpp20::IChargePoint20> chargePoint() const;
    void setChargePoint(std::shared_ptr<ocpp::chargepoint::ocpp20::IChargePoint20> chargePoint);

    ChargePointFactory m_factory;
    Ocpp201Config m_config;
    Ocpp201EventsHandler m_handler;
    // Shared so that Authorize on a caller's thread keeps it alive while stop releases it.
    mutable std::mutex m_chargePointLock;
    std::shared_ptr<ocpp::chargepoint::ocpp20::IChargePoint20> m_chargePoint;
    std::thread m_worker;
    std::thread m_resetThread;
    std::thread m_registrationFollower;
    std::atomic<bool> m_running{false};
    std::atomic<bool> m_stopRequested{false};
    std::atomic<protocol::ProtocolConnectionStatusE> m_status{protocol::ProtocolConnectionStatusE::Disconnected};
    std::mutex m_stopLock;
    uint64_t m_lifecycle = 0;  // under m_stopLock: counts the calls of start and stop
    bool m_closing = false;    // under m_stopLock: the destructor runs
    mutable std::mutex m_noticeLock;
    std::string m_notice;

    mutable std::mutex m_queueLock;
    std::vector<StatusQueueEntry> m_statusQueue;
    std::vector<std::string> m_remoteStops;  // transaction ids the CSMS asked to stop
    std::vector<int> m_lateRejections;       // EVSEs whose Started the CSMS refused late
    bool m_endForReset = false;              // the worker ends every transaction for a reset
    std::map<int, ConnectorStatus> m_lastStatus;

    mutable std::mutex m_mapLock;
    OcppConnectorMap m_connectors;
    std::atomic<bool> m_followRegistry{false};  // an event came from a charge point without an EVSE
    std::chrono::steady_clock::time_point m_lastRegistryFollow{};
    OcppConnectorNumbers m_numbers;  // the EVSE numbers kept across starts

    std::map<int, Ocpp201ConnectorTransaction> m_transactions;  // by EVSE id
    mutable std::mutex m_indexLock;
    std::map<std::string, int> m_transactionIndex;  // running transaction id -> EVSE id

    mutable std::mutex m_pendingLock;
    OcppPendingAuthorizations m_pending;
    std::chrono::steady_clock::time_point m_lastRegistryScan{};
    std::chrono::steady_clock::time_point m_lastUnavailableCheck{};
    std::set<std::string> m_ownedTokens;  // tokens of running transactions

    Ocpp201TransactionIds m_transactionIds;
    Ocpp201MeterSchedule m_meterSchedule;

    // The reason of the next BootNotification: RemoteReset after a reset the CSMS asked for.
    std::atomic<ocpp::types::ocpp20::BootReasonEnumType> m_bootReason{ocpp::types::ocpp20::BootReasonEnumType::PowerUp};
    std::atomic<bool> m_onIdleReset{false};
    std::atomic<int64_t> m_onIdleRequestedAt{0};  // steady-clock ticks of the OnIdle request
    std::atomic<bool> m_resetEnded{false};        // the worker ended the transactions of a reset
    std::mutex m_resetLock;
    bool m_resetStarted = false;  // under m_resetLock
    std::condition_variable m_resetWake;

    std::mutex m_callbackLock;
    StatusCallback m_statusCallback;

    logging::RepeatFilter m_bootOutcomes;  // of the boots that were not accepted
};

}  // namespace zarn
