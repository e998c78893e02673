#include "zarn/ocpp/ocpp16_events_handler_production.h"

#include <pthread.h>

#include <chrono>
#include <ctime>

#include "log/logging.h"
#include "zarn/ocpp/ocpp16_readings.h"
#include "zarn/process/process_entry.h"
#include "zarn/process/reboot_command.h"

using namespace ocpp::types::ocpp16;

namespace zarn {

Ocpp16ProductionEventsHandler::Ocpp16ProductionEventsHandler(ChargePointDemoConfig& config,
                                                             const std::filesystem::path& workingDirectory)
    : DefaultChargePointEventsHandler(config, workingDirectory), m_stopProcess([] { process::serviceStop.store(true); })
{
}

Ocpp16ProductionEventsHandler::~Ocpp16ProductionEventsHandler()
{
    cancelReset();
}

void Ocpp16ProductionEventsHandler::setConnectionStateCallback(std::function<void(bool)> callback)
{
    m_connectionCallback = std::move(callback);
}

void Ocpp16ProductionEventsHandler::setConnectorLookup(ConnectorLookup lookup)
{
    m_lookup = std::move(lookup);
}

void Ocpp16ProductionEventsHandler::setResetHooks(StopProcess stopProcess, StopService stopService)
{
    m_stopProcess = std::move(stopProcess);
    m_stopService = std::move(stopService);
}

void Ocpp16ProductionEventsHandler::cancelReset()
{
    {
        std::lock_guard<std::mutex> guard(m_resetLock);
        m_resetCancelled = true;
    }
    m_resetWake.notify_all();
    if (m_resetThread.joinable()) {
        m_resetThread.join();
    }
}

void Ocpp16ProductionEventsHandler::resetStopsDone()
{
    {
        std::lock_guard<std::mutex> guard(m_resetLock);
        m_resetStopsDone = true;
    }
    m_resetWake.notify_all();
}

void Ocpp16ProductionEventsHandler::pushCommand(OcppCommand command)
{
    std::lock_guard<std::mutex> guard(m_commandLock);
    m_commands.push_back(std::move(command));
}

std::vector<OcppCommand> Ocpp16ProductionEventsHandler::drainCommands()
{
    std::vector<OcppCommand> taken;
    std::lock_guard<std::mutex> guard(m_commandLock);
    taken.swap(m_commands);
    return taken;
}

stl::Optional<cp::InternalId> Ocpp16ProductionEventsHandler::chargePointOf(unsigned int connectorId) const
{
    if (!m_lookup) {
        return {};
    }
    return m_lookup(connectorId);
}

void Ocpp16ProductionEventsHandler::connectionFailed(RegistrationStatus status)
{
    // The stack retries every few seconds while the central system is away: the first failure
    // and each change go out as warnings, the repeats at debug level.
    const std::string failure = connectionFailure();
    const auto level = m_connectFailures.level(std::string(toString(status)) + failure, spdlog::level::warn);
    if (failure.empty()) {
        ZARN_LOG_AT(level, "OCPP 1.6: Connection failed, status: {}", toString(status));
    } else {
        ZARN_LOG_AT(level, "OCPP 1.6: Connection failed, status: {}: {}", toString(status), failure);
    }
    if (m_connectionCallback) {
        m_connectionCallback(false);
    }
}

void Ocpp16ProductionEventsHandler::connectionFailureReason(const std::string& text)
{
    std::lock_guard<std::mutex> guard(m_failureLock);
    m_failure = text;
}

std::string Ocpp16ProductionEventsHandler::connectionFailure() const
{
    std::lock_guard<std::mutex> guard(m_failureLock);
    return m_failure;
}

void Ocpp16ProductionEventsHandler::connectionStateChanged(bool connected)
{
    if (connected) {
        m_connectFailures.clear();
        {
            std::lock_guard<std::mutex> guard(m_failureLock);
            m_failure.clear();
        }
        LOG_INFO("OCPP 1.6: Connection state changed: connected");
    } else {
        LOG_WARN("OCPP 1.6: Connection state changed: disconnected");
    }
    if (m_connectionCallback) {
        m_connectionCallback(connected);
    }
}

void Ocpp16ProductionEventsHandler::bootNotification(RegistrationStatus status, const DateTime& datetime)
{
    char text[32] = "";
    const std::time_t seconds = datetime.timestamp();
    std::tm utc{};
    if (::gmtime_r(&seconds, &utc) != nullptr) {
        std::strftime(text, sizeof(text), "%Y-%m-%dT%TZ", &utc);
    }
    LOG_DEBUG("OCPP 1.6: Boot notification: {} at {}", toString(status), text);
}

AvailabilityStatus Ocpp16ProductionEventsHandler::changeAvailabilityRequested(unsigned int connectorId,
                                                                              AvailabilityType availability)
{
    LOG_DEBUG("OCPP 1.6: Change availability requested: connector={}, availability={}", connectorId,
              toString(availability));
    // The station cannot take a connector out of service; it stays as it is.
    return availability == AvailabilityType::Operative ? AvailabilityStatus::Accepted : AvailabilityStatus::Rejected;
}

int Ocpp16ProductionEventsHandler::getTxStartStopMeterValue(unsigned int connectorId)
{
    const unsigned int energy = txStartStopEnergy(chargePointOf(connectorId), connectorId);
    return energy > 2147483647U ? 2147483647 : static_cast<int>(energy);
}

bool Ocpp16ProductionEventsHandler::getMeterValue(unsigned int connectorId,
                                                  const std::pair<Measurand, std::optional<Phase>>& measurand,
                                                  MeterValue& meterValue)
{
    return sampleMeterValue(chargePointOf(connectorId), measurand, meterValue);
}

bool Ocpp16ProductionEventsHandler::remoteStartTransactionRequested(unsigned int connectorId, const std::string& idTag)
{
    LOG_INFO("OCPP 1.6: Remote start requested: connector={}, idTag={}", connectorId, idTag);
    pushCommand({OcppCommand::Kind::RemoteStart, connectorId, idTag});
    return true;
}

bool Ocpp16ProductionEventsHandler::remoteStopTransactionRequested(unsigned int connectorId)
{
    LOG_INFO("OCPP 1.6: Remote stop requested: connector={}", connectorId);
    pushCommand({OcppCommand::Kind::RemoteStop, connectorId, std::string()});
    return true;
}

void Ocpp16ProductionEventsHandler::transactionDeAuthorized(unsigned int connectorId)
{
    LOG_WARN("OCPP 1.6: Transaction deauthorized by CS: connector={}", connectorId);
    pushCommand({OcppCommand::Kind::TransactionDeAuth, connectorId, std::string()});
}

void Ocpp16ProductionEventsHandler::transactionIdReceived(int localId, int transactionId)
{
    LOG_INFO("OCPP 1.6: Transaction {} answered late with id {}", localId, transactionId);
    OcppCommand command{OcppCommand::Kind::TransactionIdReceived, 0, std::string()};
    command.localTransactionId = localId;
    command.transactionId = transactionId;
    pushCommand(std::move(command));
}

bool Ocpp16ProductionEventsHandler::resetRequested(ResetType resetType)
{
    LOG_WARN("OCPP 1.6: Reset requested: {}", toString(resetType));
    {
        std::lock_guard<std::mutex> guard(m_resetLock);
        if (m_resetStarted || m_resetCancelled) {
            // One reset at a time; the first one decides.
            return true;
        }
        m_resetStarted = true;
        m_resetStopsDone = false;
    }
    pushCommand(
        {resetType == ResetType::Hard ? OcppCommand::Kind::HardReset : OcppCommand::Kind::SoftReset, 0, std::string()});
    m_resetThread = std::thread([this, resetType] { runReset(resetType); });
    return true;
}

void Ocpp16ProductionEventsHandler::runReset(ResetType resetType)
{
    pthread_setname_np(pthread_self(), "Ocpp16-Reset");
    {
        std::unique_lock<std::mutex> lock(m_resetLock);
        if (m_resetWake.wait_for(lock, std::chrono::milliseconds(kResetDelayMs), [this] { return m_resetCancelled; })) {
            return;
        }
        // The charge points stop before the station goes: the transactions end with the energy
        // they really stopped at.
        if (!m_resetWake.wait_for(lock, std::chrono::milliseconds(kResetStopsWaitMs),
                                  [this] { return m_resetCancelled || m_resetStopsDone; })) {
            LOG_WARN("OCPP 1.6: the transactions were not stopped in time; the reset goes on");
        }
        if (m_resetCancelled) {
            return;
        }
    }
    if (resetType == ResetType::Soft) {
        LOG_WARN("OCPP 1.6: Executing Soft reset — stopping for a restart by the supervisor");
        if (m_stopProcess) {
            m_stopProcess();
        }
        return;
    }
    // The service's stop gives the queued messages (the transactions' stops) their time first.
    if (m_stopService) {
        m_stopService();
    }
    const int rc = process::runRebootCommands("OCPP 1.6: Executing Hard reset");
    if (rc != 0) {
        // The system did not reboot: a station left without OCPP would look normal in every
        // status. The firmware restarts instead, as a soft reset does.
        LOG_ERROR("OCPP 1.6: Hard reset failed: the system did not reboot (exit status {}) — restarting the firmware",
                  rc);
        if (m_stopProcess) {
            m_stopProcess();
        }
    }
}

UnlockStatus Ocpp16ProductionEventsHandler::unlockConnectorRequested(unsigned int connectorId)
{
    LOG_DEBUG("OCPP 1.6: Unlock connector requested: connector={}", connectorId);
    // No connector of this station has a lock to open.
    return UnlockStatus::NotSupported;
}

}  // namespace zarn
