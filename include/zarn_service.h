// The service root: the one object that brings the firmware's services up in their fixed order,
// reports their status every 15 s and takes them down again in their fixed order. `main` builds
// it on its stack, calls start() once and stop() once. It owns the cloud link client and the
// status ticker; every other service is a process-wide singleton reached through instance().
//
// Lock: none of its own. start() and stop() run on one thread at a time (main, then main's stop
// thread). The ticker shares only its stop request (an atomic, with a std::mutex and condition
// variable that wake its wait) with stopStatusTicker(). The status report takes, one at a time
// and never nested, the locks of the services it reads. The cloud link operations rely on the
// protocol services manager's lock; s_instance is an atomic pointer.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "stl/thread.h"
#include "zarn/zarn_cloud_stream_client.h"
#include "zarn/zarn_device_info.h"

namespace zarn::network {

// Period of the status report, s.
inline constexpr int32_t STATUS_TICKER_INTERVAL_SEC = 15;

class ZARNService {
public:
    // Announce period of the discovery client, s.
    static constexpr long kDiscoveryAnnounceSec = 5;

    ZARNService() = default;
    // Joins the status ticker (bounded), then destroys the cloud link client.
    ~ZARNService();
    ZARNService(const ZARNService&) = delete;
    ZARNService& operator=(const ZARNService&) = delete;

    // Starts everything in order; false when a required step (configuration, local WebSocket
    // server, device manager, HTTP service) failed, in which case the later steps were not tried.
    bool start();
    // Stops everything in order; safe after a partial start.
    void stop();

    // Registers the five protocol services with the protocol services manager.
    void initializeProtocolManager();
    // Wires station coordination and topological sync and starts coordination.
    void initializeCoordinationService();
    // Wires the group current limit manager and enables it when the group settings ask for it.
    void initializeGroupCurrentLimit(const stl::String& stationId, const DeviceGroupConfig& group);

    // The cloud link operations of the HTTP API.
    static bool startCloudService();
    static bool stopCloudService();
    static bool isCloudServiceRunning();
    // "connected", "disconnected", "certificate_not_found" or "unknown_error"; "disconnected"
    // while no service root exists.
    static const char* cloudConnectionStatusString();
    // The text of a cloud link connection status (any value outside the table reads
    // "unknown_error").
    static const char* cloudConnectionStatusText(int status);

    void startStatusTicker();
    // Stops and joins the ticker; nothing when it does not run.
    void stopStatusTicker();
    // Writes one status report to the log.
    void logServiceStatuses();
    // The lines of one status report, as logServiceStatuses writes them.
    std::vector<std::string> serviceStatusLines() const;

    // The process's service root, set by main right after construction.
    static std::atomic<ZARNService*> s_instance;

private:
    void statusTickerWorker();

    CloudStreamClient m_cloudClient;
    stl::Thread m_statusTicker;
    std::atomic<bool> m_tickerStop{false};
    std::mutex m_tickerMutex;
    std::condition_variable m_tickerWake;
};

// The available power of the status report: the smallest of the four current limits (A) times
// the voltage times the phase count, truncated toward zero.
int32_t statusAvailablePowerW(float mainBreakerA, float chargerBreakerA, float userLimitA, float externalLimitA,
                              float voltageV, uint64_t phases);

}  // namespace zarn::network
