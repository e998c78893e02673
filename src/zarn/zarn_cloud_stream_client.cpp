#include "zarn/zarn_cloud_stream_client.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <filesystem>
#include <string>
#include <thread>
#include <system_error>
#include <utility>
#include <vector>

#include "log/logging.h"
#include "zarn/cloud/command_dispatcher.h"
#include "zarn/cloud_desfire_auth.h"
#include "zarn/cloud_update.h"
#include "zarn/config_manager.h"
#include "zarn/rfid/rfid_manager.h"
#include "zarn/zarn_database.h"
#include "zarn/zarn_device.h"

namespace zarn {

bool readServerSyncVersions(const nlohmann::json& object, ServerSyncVersions& versions)
{
    if (!object.is_object()) {
        return false;
    }
    const std::pair<const char*, uint64_t ServerSyncVersions::*> keys[] = {
        {"config", &ServerSyncVersions::config},       {"timer", &ServerSyncVersions::timer},
        {"rfid_card", &ServerSyncVersions::rfid_card}, {"energymeter", &ServerSyncVersions::energymeter},
        {"evse", &ServerSyncVersions::evse},           {"rfid_card_reader", &ServerSyncVersions::rfid_card_reader},
    };
    for (const auto& key : keys) {
        const auto it = object.find(key.first);
        if (it == object.end()) {
            continue;
        }
        // A parsed non-negative number is unsigned; one built in memory may be a signed integer.
        const bool unsignedNumber = it->is_number_unsigned() || (it->is_number_integer() && it->get<int64_t>() >= 0);
        if (!unsignedNumber) {
            LOG_WARN("[CLOUD] sync_versions.{} is not an unsigned number ({}) — skipped", key.first, it->type_name());
            continue;
        }
        versions.*key.second = it->get<uint64_t>();
    }
    versions.received = true;
    return true;
}

namespace {

const char* errorText(stl::ErrorE code)
{
    return stlErrorToString(code);
}

// The card reader raises no event when a DESFire card joins the server-check queue, so an idle
// wait lasts at most this long before the queue is looked at again.
constexpr uint64_t kDesfireCheckMs = 20;

// Milliseconds until the countdown runs out, rounded up; `limit` when it is not counting.
uint64_t msUntilDue(const stl::timer::Countdown& timer, uint64_t limit)
{
    if (!timer.active()) {
        return limit;
    }
    const long nanos = stl::time::Nanos(timer.remaining()).value();
    const uint64_t ms = nanos <= 0 ? 0 : static_cast<uint64_t>((nanos + 999999) / 1000000);
    return std::min(ms, limit);
}

}  // namespace

CloudStreamClient::CloudStreamClient() : CloudStreamClient(cloud::CloudStreamConfigLoader())
{
}

CloudStreamClient::CloudStreamClient(cloud::CloudStreamConfigLoader loader)
    : m_loader(std::move(loader)),
      m_keepAliveTimer(stl::time::Sec(20)),
      m_updateTimer(stl::time::Sec(10)),
      m_historyCleanupTimer(stl::time::Hours(24)),
      m_errorTimer(stl::time::Sec(5))
{
    m_keepAliveTimer.reset();
    m_updateTimer.reset();
    m_historyCleanupTimer.reset();
    m_errorTimer.reset();
    m_webSocket.setOnNotification([this](const nlohmann::json& document) { onServerNotification(document); });
}

CloudStreamClient::~CloudStreamClient()
{
    stop();
}

stl::ErrorE CloudStreamClient::configLoad()
{
    const nlohmann::json section = ConfigManager::instance().getSection("cloud_stream");
    stl::LockGuard<stl::Mutex> guard(m_configMutex);
    return m_loader.load(section, m_config);
}

CloudStreamClientConfig CloudStreamClient::config() const
{
    stl::LockGuard<stl::Mutex> guard(m_configMutex);
    return m_config;
}

bool CloudStreamClient::start(DeviceManager& deviceManager)
{
    {
        stl::LockGuard<stl::Mutex> guard(m_configMutex);
        m_deviceManager = &deviceManager;
    }
    if (m_worker.running()) {
        return true;
    }
    m_stopRequested.store(false);
    try {
        return m_worker.start(&CloudStreamClient::workerEntry, this);
    } catch (const std::exception& e) {
        LOG_CRITICAL("Exception: {}", e.what());
    } catch (...) {
        LOG_CRITICAL("Exception: {}", "Unknown exception");
    }
    return false;
}

void CloudStreamClient::stop()
{
    m_stopRequested.store(true);
    if (!m_worker.running()) {
        m_webSocket.stop();
        return;
    }
    LOG_WARN("CloudStreamClient stopping (state={})", static_cast<uint32_t>(m_state.load()));
    m_webSocket.stop();
    m_worker.stop();
    LOG_INFO("CloudStreamClient stopped");
}

void CloudStreamClient::workerEntry(const stl::RunnableBase::Params* params, CloudStreamClient* client)
{
    if (params != nullptr && client != nullptr) {
        client->worker(*params);
    }
}

bool CloudStreamClient::pause(const stl::RunnableBase::Params& params, uint64_t ms)
{
    for (uint64_t slept = 0; slept < ms; slept += 100) {
        if (params.stopRequested.load()) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min<uint64_t>(100, ms - slept)));
    }
    return !params.stopRequested.load();
}

void CloudStreamClient::worker(const stl::RunnableBase::Params& params)
{
    {
        stl::LockGuard<stl::Mutex> guard(m_configMutex);
        if (m_deviceManager == nullptr) {
            return;
        }
    }
    LOG_INFO("CloudStreamClient worker started");
    m_state.store(StateE::Connect);
    bool lastStepOk = true;
    while (!params.stopRequested.load()) {
        bool goPause = false;
        try {
            switch (m_state.load()) {
            case StateE::Connect:
                lastStepOk = stateConnect();
                break;
            case StateE::KeepAlive:
                lastStepOk = stateKeepAlive();
                break;
            case StateE::Update:
                lastStepOk = stateUpdate();
                break;
            case StateE::HistoryCleanup:
                ZARNDatabase::instance().cleanupChargingRecords();
                m_historyCleanupTimer.reset();
                m_state.store(StateE::Idle);
                break;
            case StateE::Idle:
                stateIdle();
                goPause = m_state.load() == StateE::Connect;
                break;
            case StateE::DesfireAuth:
                m_state.store(cloud::runDesfireAuth(m_webSocket, rfid::RFIDManager::instance(), kReplyWaitMs) ==
                                      cloud::DesfireOutcomeE::ConnectionLost
                                  ? StateE::Connect
                                  : StateE::Idle);
                break;
            case StateE::Error:
                stateError();
                goPause = true;
                break;
            }
        } catch (...) {
            LOG_CRITICAL("{} Unknown exception", "zarn::CloudStreamClient");
            m_state.store(StateE::Connect);
            pause(params, 2000);
            continue;
        }
        if (lastStepOk && !goPause) {
            std::this_thread::sleep_for(std::chrono::microseconds(100));
            continue;
        }
        const uint32_t seconds = config().reconnect_timeout_sec;
        // Once per run of failed attempts; the next attempts of the run at debug level.
        const auto level = m_reconnects.level("reconnect", spdlog::level::warn);
        ZARN_LOG_AT(level, "Reconnecting in {} seconds...", seconds);
        pause(params, static_cast<uint64_t>(seconds) * 1000);
        lastStepOk = false;
    }
    LOG_WARN("CloudStreamClient worker exiting (state={})", static_cast<uint32_t>(m_state.load()));
    m_webSocket.disconnect();
    m_state.store(StateE::Connect);
}

bool CloudStreamClient::stateConnect()
{
    clearServerSyncVersions();
    m_fullUpdateSent.store(false);
    m_syncConfigPending.store(false);
    m_webSocket.reset();
    // reset() lowers the transport's stop flag: a stop that came before it is raised again. One
    // that comes after it finds the flag lowered and raises it, which ends the connect below.
    if (m_stopRequested.load()) {
        m_webSocket.stop();
        return false;
    }
    CloudStreamClientConfig config;
    DeviceManager* deviceManager = nullptr;
    stl::ErrorE loaded = stl::ErrorE::Ok;
    {
        stl::LockGuard<stl::Mutex> guard(m_configMutex);
        loaded = m_loader.load(ConfigManager::instance().getSection("cloud_stream"), m_config);
        config = m_config;
        deviceManager = m_deviceManager;
    }
    if (loaded != stl::ErrorE::Ok) {
        const auto level = m_connectFailures.level(std::string("config: ") + errorText(loaded), spdlog::level::err);
        ZARN_LOG_AT(level, "Failed to load config: {}", errorText(loaded));
        m_state.store(StateE::Error);
        return false;
    }
    const std::string serial = deviceManager->deviceGet().info.serial_number.get().c_str();
    LOG_DEBUG("Got SN: {}", serial);
    const std::string cert = config.certificateFile(serial);
    const std::string key = config.keyFile(serial);
    if (!config.cert_path.empty() && !config.key_path.empty()) {
        LOG_DEBUG("Using direct cert paths: cert={}, key={}", cert, key);
    } else {
        LOG_DEBUG("Using constructed cert paths: cert={}, key={}", cert, key);
    }
    ws::WSClientConfig transport;
    // An IPv6 address goes into the URL in brackets.
    const bool ipv6 = config.ip.find(':') != std::string::npos && config.ip.front() != '[';
    transport.url = "wss://" + (ipv6 ? "[" + config.ip + "]" : config.ip) + ":" + std::to_string(config.port);
    transport.caChainPath = config.cert_chain_path;
    transport.clientCertPath = cert;
    transport.clientKeyPath = key;
    // A server named by a host name must show a certificate for that name, though the
    // connection goes to the resolved address.
    transport.tlsHostName = config.tlsHostName();
    transport.maxRequestSize = config.max_request_size;
    transport.maxResponseSize = config.max_response_size;
    transport.maxFileSize = config.max_file_size;
    transport.verifyServerCert = config.verify_cert;
    transport.skipHostnameCheck = config.skip_hostname_check;
    m_webSocket.setConfig(transport);
    LOG_DEBUG("Cloud connecting to: {}", transport.url);
    const stl::ErrorE connected = m_webSocket.connect();
    if (connected != stl::ErrorE::Ok) {
        // The worker tries again every reconnect interval while the server is away: the first
        // failure and each change of its reason are errors, the repeats debug lines.
        const auto level = m_connectFailures.level(std::string("connect: ") + errorText(connected), spdlog::level::err);
        ZARN_LOG_AT(level, "Failed to connect: {}", errorText(connected));
        return false;
    }
    LOG_INFO("WebSocket connection established (identified by certificate)");
    m_phase.store(ConnectionPhaseE::Identifying, std::memory_order_release);

    const stl::ErrorE sent = m_webSocket.sendRequest({{"cmd", "identify"}, {"args", {{"serial_number", serial}}}});
    if (sent != stl::ErrorE::Ok) {
        const auto level = m_connectFailures.level(std::string("identify: ") + errorText(sent), spdlog::level::warn);
        ZARN_LOG_AT(level, "[CLOUD] Failed to send identify: {}", errorText(sent));
        m_phase.store(ConnectionPhaseE::None, std::memory_order_release);
        m_state.store(StateE::Connect);
        return false;
    }
    nlohmann::json reply;
    uint32_t status = 0;
    const stl::ErrorE waited = m_webSocket.recvResponseWait(reply, status, kReplyWaitMs);
    if (waited != stl::ErrorE::Ok || status != 0) {
        const auto level = m_connectFailures.level(
            std::string("identify response: ") + errorText(waited) + " " + std::to_string(status), spdlog::level::warn);
        ZARN_LOG_AT(level, "[CLOUD] Identify response failed (wire={}, code={}) — reconnecting", errorText(waited),
                    status);
        m_phase.store(ConnectionPhaseE::None, std::memory_order_release);
        m_state.store(StateE::Connect);
        return false;
    }
    const auto data = reply.find("data");
    const bool accepted = data != reply.end() && data->is_object() && data->contains("accepted") &&
                          (*data)["accepted"].is_boolean() && (*data)["accepted"].get<bool>();
    if (!accepted) {
        const auto level = m_connectFailures.level("identify refused", spdlog::level::warn);
        ZARN_LOG_AT(level, "[CLOUD] identify response missing/false 'accepted' — reconnecting");
        m_phase.store(ConnectionPhaseE::None, std::memory_order_release);
        m_state.store(StateE::Connect);
        return false;
    }
    m_connectFailures.clear();
    m_reconnects.clear();
    LOG_INFO("[CLOUD] Device accepted by server → KeepAliveOnly");
    m_phase.store(ConnectionPhaseE::KeepAliveOnly, std::memory_order_release);
    m_state.store(StateE::Idle);
    return true;
}

bool CloudStreamClient::stateKeepAlive()
{
    m_keepAliveTimer.reset();
    // An expiry raised in the same Idle pass as the one that led here (the update timer's, after
    // a reconnect) is this keep-alive's: dropped, so that the next one waits its interval.
    m_keepAliveTimer.expired();
    const stl::ErrorE sent = m_webSocket.sendRequest({{"cmd", "device.keep_alive"}});
    if (sent == stl::ErrorE::ConnectionError) {
        LOG_WARN("Connection error during sending keep alive: {}", errorText(sent));
        m_state.store(StateE::Connect);
        return false;
    }
    if (sent != stl::ErrorE::Ok) {
        LOG_WARN("Failed to send keep_alive: {}", errorText(sent));
        m_state.store(StateE::KeepAlive);
        return false;
    }
    nlohmann::json reply;
    uint32_t status = 0;
    const stl::ErrorE waited = m_webSocket.recvResponseWait(reply, status, kReplyWaitMs);
    if (waited == stl::ErrorE::ConnectionError) {
        LOG_WARN("Connection error during receive keep alive response: {}", errorText(waited));
        m_state.store(StateE::Connect);
        return false;
    }
    if (waited != stl::ErrorE::Ok) {
        LOG_WARN("Failed to receive keep_alive response: {}", errorText(waited));
        m_state.store(StateE::KeepAlive);
        return false;
    }
    if (status == static_cast<uint32_t>(stl::ErrorE::NotConfigSynced)) {
        LOG_WARN("[CLOUD] server returned NotConfigSynced (87) on keep-alive — demoting to KeepAliveOnly");
        dropSync();
        m_state.store(StateE::KeepAlive);
        return true;
    }
    m_state.store(StateE::Idle);
    return true;
}

void CloudStreamClient::processIncomingRequest()
{
    cloud::CommandContext context;
    {
        stl::LockGuard<stl::Mutex> guard(m_configMutex);
        context.deviceManager = m_deviceManager;
        context.serverVerified = m_config.verify_cert;
    }
    context.requestFullUpdate = [this] { requestFullUpdate(); };
    context.cancel = &m_stopRequested;
    cloud::processIncomingRequests(m_webSocket, context);
}

void CloudStreamClient::stateIdle()
{
    if (!m_webSocket.isConnected()) {
        m_state.store(StateE::Connect);
        return;
    }
    processIncomingRequest();
    // A DESFire card waiting for the server's check comes before the timed work; while its
    // exchange runs, no request is served and no keep-alive or update is sent.
    if (cloud::desfireCardWaiting(rfid::RFIDManager::instance())) {
        m_state.store(StateE::DesfireAuth);
        return;
    }
    takeUpdateTimerRestart();
    m_historyCleanupTimer.check();
    m_updateTimer.check();
    m_keepAliveTimer.check();
    if (m_syncConfigPending.exchange(false)) {
        LOG_DEBUG("[CLOUD] sync_config pending → Update");
        m_state.store(StateE::Update);
    } else if (m_historyCleanupTimer.expired()) {
        LOG_DEBUG("History cleanup timer expired");
        m_state.store(StateE::HistoryCleanup);
    } else if (m_updateTimer.expired()) {
        LOG_DEBUG("Update timer expired");
        m_state.store(StateE::Update);
    } else if (m_keepAliveTimer.expired()) {
        LOG_DEBUG("Keep alive timer expired");
        m_state.store(StateE::KeepAlive);
    } else {
        // Nothing due: wait until a request is queued, the link drops, stop() or a sync request
        // wakes the transport, or the next timer runs out.
        uint64_t waitMs = kDesfireCheckMs;
        for (const stl::timer::Countdown* timer : {&m_historyCleanupTimer, &m_updateTimer, &m_keepAliveTimer}) {
            waitMs = msUntilDue(*timer, waitMs);
        }
        if (m_webSocket.waitForActivity(waitMs) && m_webSocket.isConnected()) {
            // Served at once; the next pass looks at the card queue and the timers again.
            processIncomingRequest();
        }
    }
}

void CloudStreamClient::dropSync()
{
    m_phase.store(ConnectionPhaseE::KeepAliveOnly, std::memory_order_release);
    clearServerSyncVersions();
    m_fullUpdateSent.store(false);
    m_syncConfigPending.store(false);
}

bool CloudStreamClient::stateUpdate()
{
    const ConnectionPhaseE phase = m_phase.load(std::memory_order_acquire);
    if (phase != ConnectionPhaseE::SyncInProgress && phase != ConnectionPhaseE::UpdatesAllowed) {
        m_state.store(StateE::KeepAlive);
        return true;
    }
    m_keepAliveTimer.reset();
    m_keepAliveTimer.expired();
    m_updateTimer.reset();
    m_updateTimer.expired();
    DeviceManager* deviceManager = nullptr;
    {
        stl::LockGuard<stl::Mutex> guard(m_configMutex);
        deviceManager = m_deviceManager;
    }
    // Taken before the document is built: a deletion made meanwhile keeps its tombstone for the
    // next delta.
    const uint64_t highWaterMark = deviceManager->tombstoneHighWaterMark();
    unsigned long records = 0;
    nlohmann::json args;
    // Set before the build: a full-update request arriving meanwhile clears it again.
    const bool delta = m_fullUpdateSent.exchange(true);
    if (delta) {
        if (!deviceManager->getDeltaDataJSON(args, records)) {
            m_state.store(StateE::Idle);
            return false;
        }
    } else {
        args = deviceManager->getDataJSON(serverSyncVersions());
        LOG_DEBUG("{}", cloud::fullUpdateDump(args));
    }
    const std::string serial = deviceManager->deviceGet().info.serial_number.get().c_str();
    const stl::ErrorE sent = m_webSocket.sendRequest(cloud::updateRequest(std::move(args), serial));
    if (sent != stl::ErrorE::Ok) {
        // The delta builder has lowered its marks: what this update carried reaches the server
        // only through a snapshot.
        m_fullUpdateSent.store(false);
        if (sent == stl::ErrorE::ConnectionError) {
            LOG_WARN("Connection error during sending update: {}", errorText(sent));
            m_state.store(StateE::Connect);
        } else {
            LOG_WARN("Failed to send update: {}", errorText(sent));
            m_state.store(StateE::Idle);
        }
        return false;
    }
    nlohmann::json reply;
    uint32_t status = 0;
    const stl::ErrorE waited = m_webSocket.recvResponseWait(reply, status, kReplyWaitMs);
    if (waited != stl::ErrorE::Ok) {
        m_fullUpdateSent.store(false);
        if (waited == stl::ErrorE::ConnectionError) {
            LOG_WARN("Connection error during receive update response: {}", errorText(waited));
            m_state.store(StateE::Connect);
        } else {
            LOG_WARN("Failed to receive update response: {}", errorText(waited));
            m_state.store(StateE::Idle);
        }
        return false;
    }
    if (status == static_cast<uint32_t>(stl::ErrorE::NotConfigSynced)) {
        LOG_WARN("[CLOUD] server returned NotConfigSynced (87) — demoting to KeepAliveOnly");
        dropSync();
        m_state.store(StateE::KeepAlive);
        return true;
    }
    LOG_DEBUG("Sent {} records, received: {}", records,
              reply.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    ZARNDatabase& database = ZARNDatabase::instance();
    if (records > 0 && database.markOldestChargingRecordsAsSent(records) != stl::ErrorE::Ok) {
        LOG_WARN("[CLOUD] Failed to mark {} charging records as sent", records);
    }
    if (delta && database.markLastRFIDCardBatchAsSent() != stl::ErrorE::Ok) {
        LOG_WARN("[CLOUD] Failed to mark the sent cards");
    }
    deviceManager->purgeTombstonesUpTo(highWaterMark);
    // A "server.sync_invalidate" that came while the update was in flight stands.
    ConnectionPhaseE expected = ConnectionPhaseE::SyncInProgress;
    if (phase == ConnectionPhaseE::SyncInProgress &&
        m_phase.compare_exchange_strong(expected, ConnectionPhaseE::UpdatesAllowed, std::memory_order_acq_rel)) {
        LOG_INFO("[CLOUD] Sync update ACKed → UpdatesAllowed");
    }
    m_state.store(StateE::Idle);
    return true;
}

void CloudStreamClient::stateError()
{
    m_errorTimer.check();
    if (!m_errorTimer.active() || m_errorTimer.expired()) {
        LOG_WARN("Cloud stream in error state, will retry connection");
        m_errorTimer.reset();
    }
    m_state.store(StateE::Connect);
}

int CloudStreamClient::connectionStatus() const
{
    CloudStreamClientConfig config;
    DeviceManager* deviceManager = nullptr;
    {
        stl::LockGuard<stl::Mutex> guard(m_configMutex);
        config = m_config;
        deviceManager = m_deviceManager;
    }
    // The files the next connection uses; the constructed names need the serial number.
    std::string serial;
    if ((config.cert_path.empty() || config.key_path.empty()) && deviceManager != nullptr) {
        serial = deviceManager->deviceGet().info.serial_number.get().c_str();
    }
    const bool named = (!config.cert_path.empty() && !config.key_path.empty()) || !serial.empty();
    const auto present = [](const std::string& path) {
        std::error_code error;
        return std::filesystem::is_regular_file(path, error);
    };
    if (!named || !present(config.certificateFile(serial)) || !present(config.keyFile(serial)) ||
        (config.verify_cert && !present(config.cert_chain_path))) {
        return static_cast<int>(ConnectionStatusE::CertificateNotFound);
    }
    switch (m_state.load()) {
    case StateE::Connect:
        return static_cast<int>(ConnectionStatusE::Disconnected);
    case StateE::Error:
        return static_cast<int>(ConnectionStatusE::UnknownError);
    default:
        return static_cast<int>(m_worker.running() ? ConnectionStatusE::Connected : ConnectionStatusE::Disconnected);
    }
}

ServerSyncVersions CloudStreamClient::serverSyncVersions() const
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    return m_serverVersions;
}

void CloudStreamClient::clearServerSyncVersions()
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    m_serverVersions = ServerSyncVersions{};
}

void CloudStreamClient::onServerNotification(const nlohmann::json& document)
{
    try {
        const cloud::SyncNotification notification = cloud::readSyncNotification(document);
        switch (notification.kind) {
        case cloud::SyncNotification::KindE::Ignored:
            break;
        case cloud::SyncNotification::KindE::Malformed:
            LOG_WARN("[CLOUD] malformed notification dropped: {}", notification.problem);
            break;
        case cloud::SyncNotification::KindE::Unknown:
            LOG_DEBUG("[CLOUD] ignoring unknown notification cmd: {}", notification.cmd);
            break;
        case cloud::SyncNotification::KindE::SyncConfig:
            onSyncConfig(notification);
            break;
        case cloud::SyncNotification::KindE::SyncInvalidate:
            onSyncInvalidate(notification);
            break;
        }
    } catch (const std::exception& e) {
        LOG_ERROR("[CLOUD] notification failed: {}", e.what());
    } catch (...) {
        LOG_ERROR("[CLOUD] notification failed: {}", "unknown exception");
    }
}

void CloudStreamClient::onSyncConfig(const cloud::SyncNotification& notification)
{
    const ConnectionPhaseE phase = m_phase.load(std::memory_order_acquire);
    if (phase != ConnectionPhaseE::KeepAliveOnly) {
        LOG_WARN("[CLOUD] sync_config received in wrong phase ({}) — ignoring", static_cast<int>(phase));
        return;
    }
    if (!notification.hasVersions) {
        LOG_WARN("[CLOUD] sync_config missing sync_versions — ignoring");
        return;
    }
    ServerSyncVersions versions;
    {
        stl::LockGuard<stl::Mutex> guard(m_lock);
        readServerSyncVersions(notification.versions, m_serverVersions);
        versions = m_serverVersions;
    }
    LOG_INFO("[CLOUD] sync_config received (config={}, evse={}, rfid_card={}) → SyncInProgress", versions.config,
             versions.evse, versions.rfid_card);
    m_phase.store(ConnectionPhaseE::SyncInProgress, std::memory_order_release);
    m_syncConfigPending.store(true);
    m_webSocket.wake();
}

void CloudStreamClient::onSyncInvalidate(const cloud::SyncNotification& notification)
{
    const ConnectionPhaseE phase = m_phase.load(std::memory_order_acquire);
    if (phase != ConnectionPhaseE::SyncInProgress && phase != ConnectionPhaseE::UpdatesAllowed) {
        return;
    }
    LOG_INFO("[CLOUD] sync_invalidate received (reason={}) → KeepAliveOnly", notification.reason);
    m_phase.store(ConnectionPhaseE::KeepAliveOnly, std::memory_order_release);
}

void CloudStreamClient::requestFullUpdate()
{
    m_fullUpdateSent.store(false);
    m_updateTimerRestart.store(true);
    m_webSocket.wake();
}

void CloudStreamClient::takeUpdateTimerRestart()
{
    if (m_updateTimerRestart.exchange(false)) {
        m_updateTimer.reset();
    }
}

}  // namespace zarn
