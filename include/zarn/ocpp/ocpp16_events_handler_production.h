// The events handler the OCPP 1.6 service gives its charge point: it reports the link's state to
// the service, answers the readings of the connectors the service maps, and turns the central
// system's requests that touch charge points (remote start and stop, deauthorization, reset)
// into commands for the service's worker, answering the central system at once. Certificates,
// files, diagnostics and data transfer are the base's. Nothing unlocks a connector and no
// connector can be taken out of service, so UnlockConnector is NotSupported and ChangeAvailability
// Inoperative Rejected.
//
// Lock: m_commandLock (std::mutex) guards the command queue, held only to append or swap it out;
// m_resetLock guards the reset thread's state. Both are leaf locks, as is the repeat filter's of
// the connection failures. The hooks are set before the
// charge point starts and only read afterwards.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "log/repeat_filter.h"
#include "stl/optional.h"
#include "zarn/cp/internal_id.h"
#include "zarn/ocpp/default_charge_point_events_handler.h"

namespace zarn {

// One request of the central system (or of the service itself) for the OCPP 1.6 worker.
struct OcppCommand {
    enum class Kind : uint32_t {
        RemoteStart = 0,
        RemoteStop = 1,
        TransactionDeAuth = 2,
        DeferredStart = 4,
        Shutdown = 5,
        SoftReset = 6,              // stop every transaction with the reason SoftReset
        HardReset = 7,              // stop every transaction with the reason HardReset
        TransactionIdReceived = 8,  // a start's late answer: localTransactionId is transactionId
    };
    Kind kind = Kind::Shutdown;
    uint32_t connectorId = 0;
    std::string idTag;
    int32_t localTransactionId = 0;
    int32_t transactionId = 0;
};

class Ocpp16ProductionEventsHandler : public DefaultChargePointEventsHandler {
public:
    // The charge point of a connector (from 1), as the service mapped it; empty for none.
    using ConnectorLookup = std::function<stl::Optional<cp::InternalId>(unsigned int)>;
    // Ends the process as a stop request does (soft reset).
    using StopProcess = std::function<void()>;
    // Stops the OCPP service (hard reset, before the reboot; a reboot that fails then ends the
    // process as a soft reset does).
    using StopService = std::function<void()>;

    // Time between a Reset's answer and its execution, so that the answer and the transactions'
    // stops leave first.
    static constexpr long kResetDelayMs = 2000;
    // How long a reset waits beyond that for the worker to have stopped the charge points of the
    // transactions (resetStopsDone); it goes on without when the worker does not answer.
    static constexpr long kResetStopsWaitMs = 8000;

    Ocpp16ProductionEventsHandler(ChargePointDemoConfig& config, const std::filesystem::path& workingDirectory);
    ~Ocpp16ProductionEventsHandler() override;

    void setConnectionStateCallback(std::function<void(bool)> callback);
    void setConnectorLookup(ConnectorLookup lookup);
    // The soft-reset stop (default: the process stop request) and the hard-reset service stop.
    void setResetHooks(StopProcess stopProcess, StopService stopService);
    // Ends a reset still waiting, without executing it, and joins its thread. Not from a hook.
    void cancelReset();
    // A stop ends the file transfer under way (its curl) and fails later ones; a start resumes.
    void cancelTransfers() { fileTransfers().cancel(); }
    void resumeTransfers() { fileTransfers().resume(); }

    // The worker has stopped the transactions of the reset under way (their charge points
    // first): the reset may go on.
    void resetStopsDone();

    void pushCommand(OcppCommand command);
    // The whole queue in push order; the queue is left empty.
    std::vector<OcppCommand> drainCommands();

    void connectionFailed(ocpp::types::ocpp16::RegistrationStatus status) override;
    void connectionFailureReason(const std::string& text) override;
    // The address and reason of the last failed connection attempt; empty once connected.
    std::string connectionFailure() const;
    void connectionStateChanged(bool connected) override;
    void bootNotification(ocpp::types::ocpp16::RegistrationStatus status, const DateTime& datetime) override;
    ocpp::types::ocpp16::AvailabilityStatus changeAvailabilityRequested(
        unsigned int connectorId, ocpp::types::ocpp16::AvailabilityType availability) override;
    int getTxStartStopMeterValue(unsigned int connectorId) override;
    bool getMeterValue(
        unsigned int connectorId,
        const std::pair<ocpp::types::ocpp16::Measurand, std::optional<ocpp::types::ocpp16::Phase>>& measurand,
        ocpp::types::ocpp16::MeterValue& meterValue) override;
    bool remoteStartTransactionRequested(unsigned int connectorId, const std::string& idTag) override;
    bool remoteStopTransactionRequested(unsigned int connectorId) override;
    void transactionDeAuthorized(unsigned int connectorId) override;
    void transactionIdReceived(int localId, int transactionId) override;
    bool resetRequested(ocpp::types::ocpp16::ResetType resetType) override;
    ocpp::types::ocpp16::UnlockStatus unlockConnectorRequested(unsigned int connectorId) override;

private:
    stl::Optional<cp::InternalId> chargePointOf(unsigned int connectorId) const;
    void runReset(ocpp::types::ocpp16::ResetType resetType);

    std::function<void(bool)> m_connectionCallback;
    logging::RepeatFilter m_connectFailures;  // since the last connection
    mutable std::mutex m_failureLock;         // a leaf
    std::string m_failure;
    ConnectorLookup m_lookup;
    StopProcess m_stopProcess;
    StopService m_stopService;
    std::mutex m_commandLock;
    std::vector<OcppCommand> m_commands;
    std::mutex m_resetLock;
    std::condition_variable m_resetWake;
    bool m_resetCancelled = false;
    bool m_resetStarted = false;
    bool m_resetStopsDone = false;
    std::thread m_resetThread;
};

}  // namespace zarn
