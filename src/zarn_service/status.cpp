// The service root's status ticker: a report of every service's state in the log every 15 s.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

#include "log/logging.h"
#include "zarn/coordination/station_coordination_service.h"
#include "zarn/current_limiter/current_limit_manager.h"
#include "zarn/protocol/protocol_proxy_manager.h"
#include "zarn/zarn_auth_timers_manager.h"
#include "zarn/zarn_device.h"
#include "zarn/zarn_energymeter_manager.h"
#include "zarn/zarn_led_strip_manager.h"
#include "zarn/zarn_sunset_scheduler.h"
#include "zarn_discovery_client.h"
#include "zarn_discovery_server.h"
#include "zarn_http_service.h"
#include "zarn_service.h"
#include "zarn/rfid/rfid_manager.h"
#include "zarn_websocket_service.h"

namespace zarn::network {

namespace {

const char* stateWord(bool running)
{
    return running ? "RUNNING" : "STOPPED";
}

int32_t truncateToInt32(double value)
{
    if (!std::isfinite(value)) {
        return 0;
    }
    const double clamped = std::max(-2147483648.0, std::min(2147483647.0, value));
    return static_cast<int32_t>(clamped);
}

}  // namespace

int32_t statusAvailablePowerW(float mainBreakerA, float chargerBreakerA, float userLimitA, float externalLimitA,
                              float voltageV, uint64_t phases)
{
    const float smallest = std::min({mainBreakerA, chargerBreakerA, userLimitA, externalLimitA});
    return truncateToInt32(static_cast<double>(smallest) * voltageV * static_cast<double>(phases));
}

void ZARNService::startStatusTicker()
{
    m_tickerStop.store(false);
    m_statusTicker = stl::Thread(stl::ThreadName("Status-Ticker"), [this] { statusTickerWorker(); });
    LOG_INFO("Status Ticker started (interval: {}s)", STATUS_TICKER_INTERVAL_SEC);
}

void ZARNService::stopStatusTicker()
{
    if (!m_statusTicker.joinable()) {
        return;
    }
    LOG_INFO("Stopping Status Ticker ..");
    {
        std::lock_guard<std::mutex> guard(m_tickerMutex);
        m_tickerStop.store(true);
    }
    m_tickerWake.notify_all();
    m_statusTicker.join();
    LOG_INFO("Status Ticker stopped");
}

void ZARNService::statusTickerWorker()
{
    const auto period = std::chrono::seconds(STATUS_TICKER_INTERVAL_SEC);
    std::unique_lock<std::mutex> lock(m_tickerMutex);
    while (!m_tickerStop.load()) {
        // The first report comes one period after the start; a stop request wakes the wait.
        if (m_tickerWake.wait_for(lock, period, [this] { return m_tickerStop.load(); })) {
            break;
        }
        lock.unlock();
        logServiceStatuses();
        lock.lock();
    }
}

std::vector<std::string> ZARNService::serviceStatusLines() const
{
    std::vector<std::string> lines;
    lines.emplace_back("=== Service Status Report ===");
    lines.push_back(fmt::format("  WebSocket Service: {}", stateWord(ws::ZARNWebsocketService::instance().running())));
    lines.push_back(fmt::format("  HTTP Service: {}", stateWord(http::ZARNHTTPService::instance().running())));

    protocol::ProtocolProxyManager& protocols = protocol::ProtocolProxyManager::instance();
    for (const protocol::ProtocolTypeE type : protocols.registeredTypes()) {
        const protocol::IProtocolService* service = protocols.getService(type);
        if (service == nullptr) {
            continue;
        }
        lines.push_back(fmt::format("  Protocol [{}]: {} ({})", service->name(), stateWord(service->running()),
                                    protocol::protocolConnectionStatusToString(service->connectionStatus())));
    }

    lines.push_back(fmt::format("  Discovery Server: {}", stateWord(ZARNDiscoveryServer::instance().running())));
    lines.push_back(fmt::format("  Discovery Client: {}", stateWord(ZARNDiscoveryClient::instance().running())));
    lines.push_back(fmt::format("  Coordination Service: {}",
                                stateWord(coordination::StationCoordinationService::instance().running())));
    lines.push_back(fmt::format("  Sunset Scheduler: {}", stateWord(SunsetScheduler::instance().running())));
    lines.push_back(fmt::format("  LED Strip Manager: {}", stateWord(LEDStripManager::instance().running())));
    lines.push_back(fmt::format("  RFID Manager: {}", stateWord(rfid::RFIDManager::instance().running())));
    lines.push_back(
        fmt::format("  Energymeter Manager: {} energymeters configured", EnergymeterManager::instance().get().size()));

    size_t enabled = 0;
    size_t windows = 0;
    {
        stl::LockGuard<stl::Mutex> guard(AuthTimerManager::m_lock);
        const std::vector<AuthTimer> list = AuthTimerManager::m_authTimerList;
        windows = list.size();
        enabled = static_cast<size_t>(
            std::count_if(list.begin(), list.end(), [](const AuthTimer& timer) { return timer.enable.get(); }));
    }
    lines.push_back(fmt::format("  Auth Timers: {}/{} active", enabled, windows));

    // Four separate reads: the values may come from different moments.
    CurrentLimitManager& limiter = CurrentLimitManager::instance();
    const float voltage = limiter.getNominalVoltage();
    const uint64_t phases = limiter.getPhaseCount();
    const int32_t watts = statusAvailablePowerW(limiter.getMainCBIMax(), limiter.getChrgCBIMax(),
                                                limiter.getUserILimit(), limiter.getExternILimit(), voltage, phases);
    const int32_t amperes = truncateToInt32(limiter.getAvailableI());
    lines.push_back(
        fmt::format("  Current Limiter: available={}W ({}A), voltage={}V, phases={}", watts, amperes, voltage, phases));

    const DeviceGet device = DeviceManager::instance().deviceGet();
    lines.push_back(fmt::format("  Device: {} (status={}, runtime={}s)", device.info.serial_number.get(),
                                device::deviceStateToString(device.status.status.get()),
                                device.status.runtime.get().value()));
    lines.emplace_back("=============================");
    return lines;
}

void ZARNService::logServiceStatuses()
{
    for (const std::string& line : serviceStatusLines()) {
        LOG_INFO("{}", line);
    }
}

}  // namespace zarn::network
