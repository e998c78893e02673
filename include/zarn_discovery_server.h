// The discovery server: answers other stations' discovery frames on the station network (UDP
// port 25400, multicast group 239.255.0.1). This build has no discovery protocol yet: the server
// keeps only its running state, so that the service root can start, stop and report it.
//
// Lock: none; the running flag is an atomic. start() and stop() belong to the service root.
#pragma once

#include <atomic>

class ZARNDiscoveryServer {
public:
    static ZARNDiscoveryServer& instance();

    ZARNDiscoveryServer(const ZARNDiscoveryServer&) = delete;
    ZARNDiscoveryServer& operator=(const ZARNDiscoveryServer&) = delete;

    // True when the server was started; false when it already runs.
    bool start();
    // Stops the server; errors are logged, never thrown.
    void stop();
    bool running() const { return m_running.load(); }

private:
    ZARNDiscoveryServer() = default;

    std::atomic<bool> m_running{false};
};
