// The facade, start and stop, the worker, registration and Authorize of the OCPP 2.0.1 service.
#include <sys/prctl.h>
#include <sys/stat.h>

#include <cstdio>
#include <exception>
#include <fstream>

#include "log/logging.h"
#include "ocpp201_service_impl.h"
#include "stl/assert.h"
#include "zarn/cp/general_cp_manager.h"
#include "zarn/ocpp/ocpp201_mapping.h"
#include "zarn/ocpp/ocpp_ini_builder.h"
#include "zarn/process/process_entry.h"
#include "zarn/process/reboot_command.h"

namespace zarn {

using protocol::IProtocolService;
using protocol::ProtocolConnectionStatusE;
namespace messages = ocpp::messages::ocpp20;
namespace types = ocpp::types::ocpp20;

// ----- facade -------------------------------------------------------------------------------

Ocpp201Service::Ocpp201Service(ChargePointFactory factory) : m_factory(std::move(factory))
{
    if (!m_factory) {
        m_factory = [](ocpp::config::IChargePointConfig20& config,
                       ocpp::chargepoint::ocpp20::IChargePointEventsHandler20& handler) {
            return ocpp::chargepoint::ocpp20::IChargePoint20::create(config, handler);
        };
    }
}

Ocpp201Service::~Ocpp201Service() = default;

void Ocpp201Service::init(const nlohmann::json& settings)
{
    m_impl.reset();
    m_impl = stl::makeUnique<Ocpp201ServiceImpl>(settings, m_factory);
}

bool Ocpp201Service::start()
{
    stl::_Assert(m_impl != nullptr, __FILE__, __LINE__, "OCPP 2.0.1 service started without init");
    return m_impl->start();
}

void Ocpp201Service::stop()
{
    if (m_impl != nullptr) {
        m_impl->stop();
    }
}

void Ocpp201Service::destroy()
{
    stop();
    m_impl.reset();
    LOG_DEBUG("OCPP 2.0.1 service destroyed (impl released)");
}

bool Ocpp201Service::running() const
{
    return m_impl != nullptr && m_impl->running();
}

std::string Ocpp201Service::notice() const
{
    return m_impl != nullptr ? m_impl->notice() : std::string();
}

ProtocolConnectionStatusE Ocpp201Service::connectionStatus() const
{
    return m_impl != nullptr ? m_impl->status() : ProtocolConnectionStatusE::Disconnected;
}

void Ocpp201Service::setConnectionStateCallback(std::function<void(ProtocolConnectionStatusE)> callback)
{
    if (m_impl != nullptr) {
        m_impl->setStatusCallback(std::move(callback));
    }
}

uint32_t Ocpp201Service::authorizeIdTag(const stl::String& idToken, IProtocolService::IdTokenTypeE idTokenType)
{
    if (m_impl == nullptr) {
        return IProtocolService::kAuthorizeNotAvailable;
    }
    return m_impl->authorizeIdTag(idToken, idTokenType);
}

// ----- implementation -----------------------------------------------------------------------

Ocpp201Service::Ocpp201ServiceImpl::Ocpp201ServiceImpl(const nlohmann::json& settings, ChargePointFactory factory)
    : m_factory(std::move(factory)), m_config(buildIniFromJson(settings, false)), m_handler(*this)
{
    // The mark of a reset the CSMS asked for is taken once: the first boot after it tells so.
    if (std::remove(resetMarkPath().c_str()) == 0) {
        m_bootReason.store(types::BootReasonEnumType::RemoteReset);
    }
}

std::string Ocpp201Service::Ocpp201ServiceImpl::resetMarkPath() const
{
    return m_config.databasePath() + ".remote-reset";
}

void Ocpp201Service::Ocpp201ServiceImpl::markRemoteReset()
{
    m_bootReason.store(types::BootReasonEnumType::RemoteReset);
    const std::string path = resetMarkPath();
    const auto slash = path.rfind('/');
    if (slash != std::string::npos && slash > 0) {
        ::mkdir(path.substr(0, slash).c_str(), 0700);
    }
    std::ofstream mark(path, std::ios::trunc);
    if (!mark) {
        LOG_WARN("OCPP 2.0.1: cannot write {}: the next boot will say PowerUp", path);
    }
}

Ocpp201Service::Ocpp201ServiceImpl::~Ocpp201ServiceImpl()
{
    {
        // A reset still under way must not start the service again while it is torn down.
        std::lock_guard<std::mutex> guard(m_stopLock);
        m_closing = true;
    }
    stop();
    if (m_resetThread.joinable()) {
        m_resetThread.join();
    }
}

std::string Ocpp201Service::Ocpp201ServiceImpl::notice() const
{
    {
        std::lock_guard<std::mutex> guard(m_noticeLock);
        if (!m_notice.empty()) {
            return m_notice;
        }
    }
    // A CSMS that cannot be reached: where the station tried and why it failed.
    return m_handler.connectionFailure();
}

void Ocpp201Service::Ocpp201ServiceImpl::setStatus(ProtocolConnectionStatusE status, bool notify)
{
    m_status.store(status);
    if (notify) {
        std::lock_guard<std::mutex> guard(m_callbackLock);
        if (m_statusCallback) {
            m_statusCallback(m_status.load());
        }
    }
}

void Ocpp201Service::Ocpp201ServiceImpl::setStatusCallback(StatusCallback callback)
{
    std::lock_guard<std::mutex> guard(m_callbackLock);
    m_statusCallback = std::move(callback);
}

void Ocpp201Service::Ocpp201ServiceImpl::connectionChanged(bool connected)
{
    if (connected) {
        setStatus(ProtocolConnectionStatusE::Connected, true);
    } else if (!m_stopRequested.load()) {
        setStatus(ProtocolConnectionStatusE::Disconnected, true);
    } else {
        setStatus(m_status.load(), true);
    }
}

bool Ocpp201Service::Ocpp201ServiceImpl::start()
{
    std::lock_guard<std::mutex> guard(m_stopLock);
    ++m_lifecycle;
    return startLocked();
}

bool Ocpp201Service::Ocpp201ServiceImpl::startLocked()
{
    if (m_running.load()) {
        LOG_WARN("OCPP 2.0.1 service already running");
        return true;
    }
    if (m_worker.joinable()) {
        m_worker.join();  // a worker that ended by itself
    }
    joinRegistrationFollower();
    m_stopRequested.store(false);
    m_status.store(ProtocolConnectionStatusE::Connecting);
    m_handler.setConnectionStateCallback([this](bool connected) { connectionChanged(connected); });
    m_running.store(true);
    m_worker = std::thread([this] { workerLoop(); });
    LOG_INFO("OCPP 2.0.1 service started (worker thread spawned)");
    return true;
}

void Ocpp201Service::Ocpp201ServiceImpl::stop()
{
    std::lock_guard<std::mutex> guard(m_stopLock);
    ++m_lifecycle;
    stopLocked();
}

void Ocpp201Service::Ocpp201ServiceImpl::stopLocked()
{
    if (!m_running.load()) {
        if (m_worker.joinable()) {
            m_worker.join();
        }
        m_stopRequested.store(true);
        joinRegistrationFollower();
        return;
    }
    LOG_DEBUG("OCPP 2.0.1 service stopping...");
    // The worker ends the running transactions on its way out, into the layer's queue, before
    // the layer is stopped (which gives queued messages a moment to leave).
    m_stopRequested.store(true);
    if (m_worker.joinable()) {
        m_worker.join();
    }
    const auto station = chargePoint();
    if (station != nullptr) {
        try {
            station->stop();
        } catch (const std::exception& e) {
            LOG_WARN("OCPP 2.0.1: Exception during stop: {}", e.what());
        } catch (...) {
            LOG_WARN("OCPP 2.0.1: Unknown exception during stop");
        }
    }
    // A boot answer it waits for ends with the layer's stop.
    joinRegistrationFollower();
    setChargePoint(nullptr);
    m_running.store(false);
    setStatus(ProtocolConnectionStatusE::Disconnected, true);
    LOG_INFO("OCPP 2.0.1 service stopped");
}

void Ocpp201Service::Ocpp201ServiceImpl::workerLoop()
{
    LOG_DEBUG("OCPP 2.0.1 worker thread started");
    // Its sleeps end at the clock-aligned instants they aim at, not up to the default 50 µs later.
    ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    bool listening = false;
    try {
        runWorker(listening);
    } catch (const std::exception& e) {
        LOG_ERROR("OCPP 2.0.1 worker exception: {}", e.what());
        m_status.store(ProtocolConnectionStatusE::Error);
    } catch (...) {
        LOG_ERROR("OCPP 2.0.1 worker unknown exception");
        m_status.store(ProtocolConnectionStatusE::Error);
    }
    if (listening) {
        cp::GeneralCPManager::instance().removeEventListener(this);
    }
    if (!m_stopRequested.load()) {
        m_running.store(false);  // ended by itself; stop keeps the flag until it is done
    }
    LOG_DEBUG("OCPP 2.0.1 worker thread exited");
}

void Ocpp201Service::Ocpp201ServiceImpl::runWorker(bool& listening)
{
    setChargePoint(nullptr);
    std::shared_ptr<ocpp::chargepoint::ocpp20::IChargePoint20> station = m_factory(m_config, m_handler);
    if (station == nullptr) {
        LOG_ERROR("OCPP 2.0.1: Failed to create IChargePoint20");
        m_status.store(ProtocolConnectionStatusE::Error);
        return;
    }
    station->resetData();
    if (!station->start()) {
        LOG_ERROR("OCPP 2.0.1: Failed to start charge point");
        m_status.store(ProtocolConnectionStatusE::Error);
        return;
    }
    setChargePoint(station);
    LOG_INFO("OCPP 2.0.1 Charge Point started. ID: {}", m_config.chargePointIdentifier());

    if (!sendBootNotification()) {
        m_registrationFollower = std::thread([this] { followRegistration(); });
    }
    renumberConnectors();
    if (!listening) {
        // Listening before the first statuses go out: an event in between is queued, not lost.
        cp::GeneralCPManager::instance().addEventListener(this);
        listening = true;
    }
    sendInitialStatuses();
    takeUpOpenSessions();

    while (!m_stopRequested.load()) {
        followRegistry();
        processStatusQueue();
        refreshUnavailableStatuses();
        processRemoteStops();
        checkAuthorizationTimeout();
        cleanupDeauthorizedTransactions();
        // The clock-aligned values first: they belong to this instant, the periodic ones may wait.
        sendClockAlignedMeterValues();
        sendPeriodicMeterValues();
        checkOnIdleReset();
        std::this_thread::sleep_for(nextSleep());
    }
    // Events still queued belong to sessions that may end here; then every transaction ends.
    processStatusQueue();
    endAllTransactions(Reason::Other, Trigger::AbnormalCondition);
}

bool Ocpp201Service::Ocpp201ServiceImpl::sendBootNotification()
{
    messages::BootNotificationReq request;
    request.reason = m_bootReason.load();
    request.chargingStation.model.assign(m_config.chargePointModel());
    request.chargingStation.vendorName.assign(m_config.chargePointVendor());
    if (!m_config.chargePointSerialNumber().empty()) {
        request.chargingStation.serialNumber.emplace();
        request.chargingStation.serialNumber->assign(m_config.chargePointSerialNumber());
    }
    if (!m_config.firmwareVersion().empty()) {
        request.chargingStation.firmwareVersion.emplace();
        request.chargingStation.firmwareVersion->assign(m_config.firmwareVersion());
    }
    messages::BootNotificationConf answer;
    std::string error;
    std::string message;
    const auto station = chargePoint();
    if (station == nullptr) {
        return false;
    }
    // The follower repeats the boot every few seconds while the CSMS is away or refuses it: the
    // first outcome of a run and each change go out as warnings, the repeats at debug level.
    if (!station->call(request, answer, error, message)) {
        const auto level = m_bootOutcomes.level(error + " - " + message, spdlog::level::warn);
        ZARN_LOG_AT(level, "OCPP 2.0.1: BootNotification call failed: {} - {}", error, message);
        return false;
    }
    switch (answer.status) {
    case types::RegistrationStatusEnumType::Accepted: {
        m_bootOutcomes.clear();
        LOG_INFO("OCPP 2.0.1: BootNotification accepted");
        m_status.store(ProtocolConnectionStatusE::Connected);
        return true;
    }
    case types::RegistrationStatusEnumType::Pending: {
        const auto level = m_bootOutcomes.level("pending", spdlog::level::warn);
        ZARN_LOG_AT(level, "OCPP 2.0.1: BootNotification pending");
        break;
    }
    case types::RegistrationStatusEnumType::Rejected: {
        const auto level = m_bootOutcomes.level("rejected", spdlog::level::warn);
        ZARN_LOG_AT(level, "OCPP 2.0.1: BootNotification rejected");
        m_status.store(ProtocolConnectionStatusE::Rejected);
        break;
    }
    }
    return false;
}

void Ocpp201Service::Ocpp201ServiceImpl::followRegistration()
{
    // Also over when the worker ended by itself: a later start joins this thread first.
    while (!m_stopRequested.load() && m_running.load()) {
        // Each call waits for the layer's next boot answer (bounded by its time-outs).
        const bool accepted = sendBootNotification();
        if (accepted) {
            setStatus(ProtocolConnectionStatusE::Connected, true);
            return;
        }
        if (chargePoint() == nullptr) {
            return;
        }
        // A call that failed at once (no link) is not repeated in a tight loop.
        for (int slice = 0; slice < 10 && !m_stopRequested.load() && m_running.load(); ++slice) {
            std::this_thread::sleep_for(kCycle);
        }
    }
}

void Ocpp201Service::Ocpp201ServiceImpl::joinRegistrationFollower()
{
    if (m_registrationFollower.joinable()) {
        m_registrationFollower.join();
    }
}

uint32_t Ocpp201Service::Ocpp201ServiceImpl::authorizeIdTag(const stl::String& idToken,
                                                            IProtocolService::IdTokenTypeE type)
{
    const auto station = chargePoint();
    if (!m_running.load() || station == nullptr) {
        return IProtocolService::kAuthorizeNotAvailable;
    }
    if (m_status.load() != ProtocolConnectionStatusE::Connected) {
        return IProtocolService::kAuthorizeNotConnected;
    }
    messages::AuthorizeReq request;
    request.idToken.idToken.assign(std::string(idToken.c_str()));
    request.idToken.type = idTokenTypeOf(type);
    messages::AuthorizeConf answer;
    std::string error;
    std::string message;
    if (!station->call(request, answer, error, message)) {
        return IProtocolService::kAuthorizeNotConnected;
    }
    if (answer.idTokenInfo.status != types::AuthorizationStatusEnumType::Accepted) {
        return IProtocolService::kAuthorizeRejected;
    }
    // The CSMS owns this session: its token waits for the vehicle like a local one.
    OcppPendingAuthorizations::Entry entry;
    entry.token = idToken.c_str();
    entry.local = false;
    entry.since = std::chrono::steady_clock::now();
    std::lock_guard<std::mutex> guard(m_pendingLock);
    m_pending.arm(entry);
    return IProtocolService::kAuthorizeAccepted;
}

std::shared_ptr<ocpp::chargepoint::ocpp20::IChargePoint20> Ocpp201Service::Ocpp201ServiceImpl::chargePoint() const
{
    std::lock_guard<std::mutex> guard(m_chargePointLock);
    return m_chargePoint;
}

void Ocpp201Service::Ocpp201ServiceImpl::setChargePoint(
    std::shared_ptr<ocpp::chargepoint::ocpp20::IChargePoint20> chargePoint)
{
    std::shared_ptr<ocpp::chargepoint::ocpp20::IChargePoint20> old;
    {
        std::lock_guard<std::mutex> guard(m_chargePointLock);
        old = std::move(m_chargePoint);
        m_chargePoint = std::move(chargePoint);
    }
    // `old` is released here, outside the lock.
}

// ----- reset --------------------------------------------------------------------------------

void Ocpp201Service::Ocpp201ServiceImpl::resetRequested(bool immediate)
{
    if (!immediate) {
        m_onIdleRequestedAt.store(std::chrono::steady_clock::now().time_since_epoch().count());
        m_onIdleReset.store(true);
        return;
    }
    std::lock_guard<std::mutex> guard(m_resetLock);
    if (m_resetStarted) {
        return;  // one reset at a time
    }
    if (m_resetThread.joinable()) {
        m_resetThread.join();  // an earlier reset that could not reboot has ended
    }
    m_resetStarted = true;
    m_resetEnded.store(false);
    m_resetThread = std::thread([this] { immediateReset(); });
}

void Ocpp201Service::Ocpp201ServiceImpl::immediateReset()
{
    const auto due = std::chrono::steady_clock::now() + kResetDelay;
    uint64_t lifecycle = 0;
    {
        // Read before the wait: a stop or start meanwhile keeps the service as it was left.
        std::lock_guard<std::mutex> guard(m_stopLock);
        lifecycle = m_lifecycle;
    }
    {
        std::lock_guard<std::mutex> guard(m_queueLock);
        m_endForReset = true;
    }
    {
        // The worker ends the transactions in its next cycle; a worker that has gone has none
        // left to end.
        std::unique_lock<std::mutex> lock(m_resetLock);
        m_resetWake.wait_until(lock, due, [this] { return m_resetEnded.load() || !m_running.load(); });
    }
    {
        std::lock_guard<std::mutex> guard(m_stopLock);
        stopLocked();
        // The worker is gone; one that had gone before the reset never took the request, and the
        // next one must not end the transactions it starts.
        std::lock_guard<std::mutex> queue(m_queueLock);
        m_endForReset = false;
    }
    std::this_thread::sleep_until(due);
    markRemoteReset();
    const int rc = process::runRebootCommands("OCPP 2.0.1: Executing Immediate reset");
    if (rc != 0) {
        // The system did not reboot: the station must not stay without OCPP while every status
        // looks normal. The service runs on, unless it was stopped or started meanwhile.
        const std::string text = "Immediate reset failed: the system did not reboot (exit status " +
                                 std::to_string(rc) + "); OCPP 2.0.1 runs on";
        LOG_ERROR("OCPP 2.0.1: {}", text);
        {
            std::lock_guard<std::mutex> guard(m_noticeLock);
            m_notice = text;
        }
        std::lock_guard<std::mutex> guard(m_stopLock);
        if (!m_closing && m_lifecycle == lifecycle) {
            startLocked();
        }
    }
    {
        std::lock_guard<std::mutex> guard(m_resetLock);
        m_resetStarted = false;  // a later Reset is carried out again
    }
}

void Ocpp201Service::Ocpp201ServiceImpl::checkOnIdleReset()
{
    if (!m_onIdleReset.load() || !m_transactions.empty()) {
        return;
    }
    // The answer leaves before the program goes.
    const auto requested =
        std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(m_onIdleRequestedAt.load()));
    if (std::chrono::steady_clock::now() - requested < kResetDelay) {
        return;
    }
    m_onIdleReset.store(false);
    LOG_WARN("OCPP 2.0.1: Executing OnIdle reset — exiting for systemd respawn");
    markRemoteReset();
    // The same stop request as SIGTERM: the program stops in order and exits with status 0.
    process::serviceStop.store(true);
}

}  // namespace zarn
