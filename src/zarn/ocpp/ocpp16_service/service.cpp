#include <pthread.h>

#include <exception>
#include <string>

#include "log/logging.h"
#include "ocpp16_service_impl.h"
#include "stl/assert.h"
#include "stl/filesystem.h"
#include "zarn/cp/general_cp_manager.h"
#include "zarn/ocpp/ocpp_ini_builder.h"
#include "zarn/process/process_entry.h"

using namespace ocpp::types::ocpp16;
using zarn::protocol::ProtocolConnectionStatusE;

namespace zarn {

namespace {

constexpr int kRegistrationAttempts = 30;  // one a second
constexpr long kWorkerCycleMs = 100;
constexpr auto kReconcilePeriod = std::chrono::seconds(30);

}  // namespace

// ----- facade -----------------------------------------------------------------------------

Ocpp16Service::Ocpp16Service() = default;

Ocpp16Service::~Ocpp16Service()
{
    destroy();
}

void Ocpp16Service::init(const nlohmann::json& settings)
{
    std::unique_lock<std::shared_mutex> guard(m_implLock);
    // The earlier implementation stops in its destructor before the new one is built.
    m_impl.reset();
    m_impl = std::make_unique<Ocpp16ServiceImpl>(settings);
}

bool Ocpp16Service::start()
{
    std::shared_lock<std::shared_mutex> guard(m_implLock);
    stl::_Assert(m_impl != nullptr, __FILE__, __LINE__, "OCPP 1.6 service started before init");
    return m_impl->start();
}

void Ocpp16Service::stop()
{
    std::shared_lock<std::shared_mutex> guard(m_implLock);
    if (m_impl != nullptr) {
        m_impl->stop();
    }
}

void Ocpp16Service::destroy()
{
    std::unique_lock<std::shared_mutex> guard(m_implLock);
    if (m_impl == nullptr) {
        return;
    }
    m_impl->stop();
    m_impl.reset();
    LOG_DEBUG("OCPP 1.6 service destroyed (impl released)");
}

bool Ocpp16Service::running() const
{
    std::shared_lock<std::shared_mutex> guard(m_implLock);
    return m_impl != nullptr && m_impl->running();
}

std::string Ocpp16Service::notice() const
{
    std::shared_lock<std::shared_mutex> guard(m_implLock);
    return m_impl != nullptr ? m_impl->notice() : std::string();
}

ProtocolConnectionStatusE Ocpp16Service::connectionStatus() const
{
    std::shared_lock<std::shared_mutex> guard(m_implLock);
    return m_impl != nullptr ? m_impl->status() : ProtocolConnectionStatusE::Disconnected;
}

void Ocpp16Service::setConnectionStateCallback(std::function<void(ProtocolConnectionStatusE)> callback)
{
    std::shared_lock<std::shared_mutex> guard(m_implLock);
    if (m_impl != nullptr) {
        m_impl->setStatusCallback(std::move(callback));
    }
}

uint32_t Ocpp16Service::authorizeIdTag(const stl::String& idTag)
{
    std::shared_lock<std::shared_mutex> guard(m_implLock);
    if (m_impl == nullptr) {
        return protocol::IProtocolService::kAuthorizeNotAvailable;
    }
    return m_impl->authorizeIdTag(idTag);
}

// ----- implementation: construction, start and stop -----------------------------------------

Ocpp16Service::Ocpp16ServiceImpl::Ocpp16ServiceImpl(const nlohmann::json& settings)
    : m_workingDirectory(stl::filesystem::getCurrentDirectory()),
      m_config(buildIniFromJson(settings, true)),
      m_handler(m_config, m_workingDirectory)
{
    // What the central system changed lasts across starts and restarts, unless the installer
    // has changed the same setting since.
    const size_t kept = m_overrides.apply(m_config.document);
    if (kept > 0) {
        LOG_INFO("OCPP 1.6: {} setting(s) of the central system applied", kept);
    }
    const OcppConfigChangeSink keep = [this](const std::string& section, const std::string& key,
                                             const std::string& value) {
        if (!m_overrides.record(section, key, value)) {
            LOG_WARN("OCPP 1.6: the change of \"{}\" could not be kept; it lasts until the next start", key);
        }
    };
    m_config.ocppConfig.setChangeSink(keep);
    m_config.stackConfig.setChangeSink(keep);
    m_handler.setConnectorLookup([this](unsigned int connector) { return chargePointOf(connector); });
    m_handler.setResetHooks([] { process::serviceStop.store(true); }, [this] { stop(); });
}

Ocpp16Service::Ocpp16ServiceImpl::~Ocpp16ServiceImpl()
{
    // A reset still waiting must not act on a service being torn down.
    m_handler.cancelReset();
    stop();
    joinWorker();
}

void Ocpp16Service::Ocpp16ServiceImpl::joinWorker()
{
    if (m_worker.joinable()) {
        m_worker.join();
    }
    // A charge point left by a worker that ended by itself is stopped before anything else.
    std::shared_ptr<ocpp::chargepoint::IChargePoint> left;
    {
        std::unique_lock<std::shared_mutex> guard(m_chargePointLock);
        left.swap(m_chargePoint);
    }
    if (left != nullptr) {
        left->stop();
    }
}

bool Ocpp16Service::Ocpp16ServiceImpl::start()
{
    std::lock_guard<std::mutex> lifecycle(m_lifecycleLock);
    if (m_running.load()) {
        LOG_WARN("OCPP 1.6 service already running");
        return true;
    }
    joinWorker();
    m_handler.resumeTransfers();
    m_stopRequested.store(false);
    m_status.store(ProtocolConnectionStatusE::Connecting);
    m_handler.setConnectionStateCallback([this](bool connected) {
        if (connected) {
            m_status.store(ProtocolConnectionStatusE::Connected);
        } else if (!m_stopRequested.load()) {
            m_status.store(ProtocolConnectionStatusE::Disconnected);
        }
        notifyStatus();
    });
    m_running.store(true);
    m_worker = std::thread([this] { workerLoop(); });
    LOG_INFO("OCPP 1.6 service started (worker thread spawned)");
    return true;
}

void Ocpp16Service::Ocpp16ServiceImpl::stop()
{
    std::lock_guard<std::mutex> lifecycle(m_lifecycleLock);
    if (!m_running.load()) {
        joinWorker();
        return;
    }
    LOG_DEBUG("OCPP 1.6 service stopping...");
    m_stopRequested.store(true);
    // A stalled upload or download must not hold the stop of the charge point.
    m_handler.cancelTransfers();
    m_handler.pushCommand({OcppCommand::Kind::Shutdown, 0, std::string()});
    // The worker closes the transactions still active before it ends; then the charge point
    // gives their queued stops their time and closes its connection.
    joinWorker();
    m_running.store(false);
    m_status.store(ProtocolConnectionStatusE::Disconnected);
    notifyStatus();
    LOG_INFO("OCPP 1.6 service stopped");
}

void Ocpp16Service::Ocpp16ServiceImpl::setStatusCallback(std::function<void(ProtocolConnectionStatusE)> callback)
{
    std::lock_guard<std::mutex> guard(m_callbackLock);
    m_statusCallback = std::move(callback);
}

void Ocpp16Service::Ocpp16ServiceImpl::notifyStatus()
{
    std::lock_guard<std::mutex> guard(m_callbackLock);
    if (m_statusCallback) {
        m_statusCallback(m_status.load());
    }
}

void Ocpp16Service::Ocpp16ServiceImpl::setStatus(ProtocolConnectionStatusE status)
{
    m_status.store(status);
}

uint32_t Ocpp16Service::Ocpp16ServiceImpl::authorizeIdTag(const stl::String& idTag)
{
    if (!m_running.load()) {
        return protocol::IProtocolService::kAuthorizeNotAvailable;
    }
    // Shared: stop releases the charge point only after this call has returned.
    std::shared_lock<std::shared_mutex> guard(m_chargePointLock);
    if (m_chargePoint == nullptr) {
        return protocol::IProtocolService::kAuthorizeNotAvailable;
    }
    if (m_status.load() != ProtocolConnectionStatusE::Connected) {
        return protocol::IProtocolService::kAuthorizeNotConnected;
    }
    std::string parentIdTag;
    bool answered = false;
    const AuthorizationStatus answer = m_chargePoint->authorize(0, std::string(idTag.c_str()), parentIdTag, answered);
    if (!answered) {
        // Timed out, refused with an error or lost with the link: the card is not known here.
        return protocol::IProtocolService::kAuthorizeNotConnected;
    }
    return answer == AuthorizationStatus::Accepted ? protocol::IProtocolService::kAuthorizeAccepted
                                                   : protocol::IProtocolService::kAuthorizeRejected;
}

// ----- the worker ---------------------------------------------------------------------------

void Ocpp16Service::Ocpp16ServiceImpl::workerLoop()
{
    pthread_setname_np(pthread_self(), "Ocpp16-Worker");
    LOG_DEBUG("OCPP 1.6 worker thread started");
    bool listening = false;
    try {
        // The connectors first, so that the charge point's own readings find their charge points.
        // Events are heard from here on: a session that begins while the central system has not
        // yet accepted the registration waits in the status queue instead of being missed.
        buildConnectorMap();
        cp::GeneralCPManager::instance().addEventListener(this);
        listening = true;
        if (!initChargePoint() || !waitForRegistration()) {
            // A failed start has cleared the running flag; a stop under way clears it itself.
            cp::GeneralCPManager::instance().removeEventListener(this);
            return;
        }
        sendInitialStatuses();
        takeUpOpenSessions();
        Clock::time_point lastReconcile = Clock::now();
        while (!m_stopRequested.load()) {
            followRegistration();
            followRegistry();
            processStatusQueue();
            processCommands();
            if (!m_lateUnsaved.empty()) {
                saveLateStarts();  // a late start's row became known: kept for a restart
            }
            checkResetStop();
            checkAuthorizationTimeouts();
            cleanupDeauthorizedTransactions();
            sendPeriodicMeterValues();
            if (Clock::now() - lastReconcile >= kReconcilePeriod) {
                reconcileConnectorStatuses();
                lastReconcile = Clock::now();
            }
            if (m_stopRequested.load()) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(kWorkerCycleMs));
        }
        cp::GeneralCPManager::instance().removeEventListener(this);
        listening = false;
        stopAllTransactions(Reason::Other);
    } catch (const std::exception& e) {
        LOG_ERROR("OCPP 1.6 worker exception: {}", e.what());
        m_status.store(ProtocolConnectionStatusE::Error);
    } catch (...) {
        LOG_ERROR("OCPP 1.6 worker unknown exception");
        m_status.store(ProtocolConnectionStatusE::Error);
    }
    if (listening) {
        cp::GeneralCPManager::instance().removeEventListener(this);
    }
    m_running.store(false);
    LOG_DEBUG("OCPP 1.6 worker thread exited");
}

bool Ocpp16Service::Ocpp16ServiceImpl::initChargePoint()
{
    std::unique_ptr<ocpp::chargepoint::IChargePoint> created =
        ocpp::chargepoint::IChargePoint::create(m_config.stackConfig, m_config.ocppConfig, m_handler);
    if (created == nullptr) {
        LOG_ERROR("OCPP 1.6: Failed to create IChargePoint");
        m_status.store(ProtocolConnectionStatusE::Error);
        m_running.store(false);
        return false;
    }
    created->resetConnectorData();
    created->resetData();
    m_handler.setChargePoint(created.get());
    {
        std::unique_lock<std::shared_mutex> guard(m_chargePointLock);
        m_chargePoint = std::move(created);
    }
    if (!m_chargePoint->start()) {
        LOG_ERROR("OCPP 1.6: Failed to start charge point");
        m_status.store(ProtocolConnectionStatusE::Error);
        m_running.store(false);
        return false;
    }
    LOG_INFO("OCPP 1.6 Charge Point started. ID: {}", m_config.stackConfig.chargePointIdentifier());
    return true;
}

bool Ocpp16Service::Ocpp16ServiceImpl::waitForRegistration()
{
    int attempt = 0;
    for (; attempt < kRegistrationAttempts; ++attempt) {
        if (m_stopRequested.load() || m_chargePoint->getRegistrationStatus() == RegistrationStatus::Accepted) {
            break;
        }
        // A second in slices, so that a stop ends the wait at once.
        for (int slice = 0; slice < 10 && !m_stopRequested.load(); ++slice) {
            std::this_thread::sleep_for(std::chrono::milliseconds(kWorkerCycleMs));
        }
    }
    if (attempt == kRegistrationAttempts) {
        LOG_WARN("OCPP 1.6: Registration timeout after {}s, continuing anyway", kRegistrationAttempts);
    }
    if (m_stopRequested.load()) {
        return false;
    }
    m_registration = m_chargePoint->getRegistrationStatus();
    switch (m_registration) {
    case RegistrationStatus::Accepted:
        LOG_INFO("OCPP 1.6 Charge Point registered and accepted by Central System");
        LOG_INFO("OCPP 1.6: BootNotification accepted");
        m_status.store(ProtocolConnectionStatusE::Connected);
        break;
    case RegistrationStatus::Rejected:
        LOG_WARN("OCPP 1.6 Charge Point rejected by Central System");
        m_status.store(ProtocolConnectionStatusE::Rejected);
        break;
    default:
        break;
    }
    return true;
}

void Ocpp16Service::Ocpp16ServiceImpl::followRegistration()
{
    const RegistrationStatus registration = m_chargePoint->getRegistrationStatus();
    if (registration == m_registration) {
        return;
    }
    m_registration = registration;
    switch (registration) {
    case RegistrationStatus::Accepted:
        LOG_INFO("OCPP 1.6: BootNotification accepted");
        m_status.store(ProtocolConnectionStatusE::Connected);
        notifyStatus();
        break;
    case RegistrationStatus::Rejected:
        LOG_WARN("OCPP 1.6 Charge Point rejected by Central System");
        m_status.store(ProtocolConnectionStatusE::Rejected);
        notifyStatus();
        break;
    default:
        break;
    }
}

}  // namespace zarn
