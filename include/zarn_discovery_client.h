// The discovery client: announces this station to the others on the station network at the
// period of its announce countdown. This build has no discovery protocol yet: the client keeps
// only its running state and its period, so that the service root can start, stop and report it.
//
// Lock: none; the running flag is an atomic. start() and stop() belong to the service root.
#pragma once

#include <atomic>

#include "stl/time.h"
#include "stl/timer.h"

class ZARNDiscoveryClient {
public:
    static ZARNDiscoveryClient& instance();

    ZARNDiscoveryClient(const ZARNDiscoveryClient&) = delete;
    ZARNDiscoveryClient& operator=(const ZARNDiscoveryClient&) = delete;

    // Starts announcing at the period of `announce`; false when the client already runs.
    bool start(stl::timer::Countdown announce);
    void stop();
    bool running() const { return m_running.load(); }
    // The announce period handed to the last start.
    stl::time::TimeValue announcePeriod() const { return stl::time::TimeValue(m_periodNs.load()); }

private:
    ZARNDiscoveryClient() = default;

    std::atomic<bool> m_running{false};
    std::atomic<long> m_periodNs{0};
};
