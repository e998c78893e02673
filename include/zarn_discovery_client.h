// The discovery client: once per announce period builds this station's discovery payload
// (identity, status, configuration, group settings and its usable IPv4 interfaces), wraps it in
// a discovery frame (zarn/coordination/discovery_frame.h) and sends it to the multicast group
// 239.255.0.1 and to 127.0.0.1, port 25400, so that every station's discovery server, this
// one's included, hears it. A payload that would make the frame pass 4096 bytes goes with its
// "config" cut to the station name, then with fewer "network" entries, and one warning. The
// worker ("Discovery-Client") sends the first frame one period after the start and sleeps until
// the next frame is due or a stop wakes it. A station without a serial number, whose frames no
// server can list, is told so by one warning at the start; its frames still go out.
//
// Lock: m_controlLock serialises start() and stop(); the counter and the stop flag are atomics;
// m_wakeLock pairs the stop flag's change with the worker's wait (a leaf lock);
// the socket and the countdown belong to the worker. The snapshots are taken through the device
// manager's own lock; m_sourceLock guards the payload source hook only.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include <nlohmann/json.hpp>

#include "stl/functional.h"
#include "stl/mutex.h"
#include "stl/network/interfaces.h"
#include "stl/runnable.h"
#include "stl/time.h"
#include "stl/timer.h"

namespace zarn {
struct DeviceGet;
class DeviceGroupConfig;
}  // namespace zarn

class ZARNDiscoveryClient
    : public stl::Runnable<void (*)(const stl::RunnableBase::Params*, ZARNDiscoveryClient*), ZARNDiscoveryClient*> {
public:
    static ZARNDiscoveryClient& instance();

    ZARNDiscoveryClient(const ZARNDiscoveryClient&) = delete;
    ZARNDiscoveryClient& operator=(const ZARNDiscoveryClient&) = delete;

    // Starts announcing at the period of `announce`; false when the client already runs.
    bool start(stl::timer::Countdown announce);
    // Stops the worker; errors are logged, never thrown.
    void stop();
    // Announce cycles in which at least one send succeeded.
    uint32_t getMessagesSent() const { return m_messagesSent.load(); }
    // The announce period handed to the last start.
    stl::time::TimeValue announcePeriod() const { return stl::time::TimeValue(m_periodNs.load()); }

    // The payload of one cycle from the given snapshot, group settings and interface list
    // (absent when the system could not list them).
    static nlohmann::json buildPayload(const zarn::DeviceGet& device, const zarn::DeviceGroupConfig& group,
                                       const stl::Optional<std::vector<network::InterfaceInfo>>& interfaces);
    // The usable IPv4 interfaces: up, not loopback, not 0.0.0.0 or link-local.
    static nlohmann::json networkArray(const std::vector<network::InterfaceInfo>& interfaces);
    // The frame of `payload`, cut as described above when it would pass 4096 bytes.
    static std::vector<uint8_t> buildFrame(nlohmann::json payload);

    // Where the payload comes from: the device manager's snapshot unless set (tests).
    void setPayloadSource(stl::Function<nlohmann::json()> source);

private:
    ZARNDiscoveryClient();

    static void worker(const stl::RunnableBase::Params* params, ZARNDiscoveryClient* client);
    void _workerInternal(const stl::RunnableBase::Params& params);
    bool _stopRequested(const stl::RunnableBase::Params& params) const;
    nlohmann::json _payload() const;

    std::atomic<uint32_t> m_messagesSent{0};
    std::atomic<bool> m_stop{false};
    std::atomic<long> m_periodNs{0};
    stl::timer::Countdown m_announce;
    stl::Mutex m_controlLock;
    std::mutex m_wakeLock;
    std::condition_variable m_wake;
    mutable stl::Mutex m_sourceLock;
    stl::Function<nlohmann::json()> m_payloadSource;
};
