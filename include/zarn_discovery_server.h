// The discovery server: receives the discovery frames of the stations on the network (UDP port
// 25400, multicast group 239.255.0.1, frame format in zarn/coordination/discovery_frame.h),
// checks their length and CRC, allows one frame per sender address every 2 s, filters them by
// the station's own energy and topological group and keeps a table of the stations heard, keyed
// by serial number (at most 256). An entry not heard for more than 30 s stays listed as offline.
// The worker ("Discovery-Server") sleeps in poll() on its socket, a route netlink socket and a
// wake-up event: it reads a frame as soon as it arrives and sees a stop at once. A socket set-up
// or multicast join that fails (a station started before its network) keeps the worker running:
// it tries again every 3 s and whenever an interface, address or route changes (an interface
// that goes and comes back is joined again), logs each new error text once and reports the last
// one. With the group joined and nothing arriving it sleeps (one wake a minute at most).
// Refused frames (bad CRC, no serial number, another group, a full table, no JSON) are logged
// per sender address and minute (zarn/coordination/refused_message_log.h): the first as it
// comes, the others counted in one line, so a station whose frames are refused every few seconds
// (one without a serial number hears its own) writes two lines a minute, not one per frame.
//
// Lock: m_lock (stl::Mutex) guards the station table, the rate-limit table and the last error; it
// is held only for the rate-limit lookup, for the table update and for each reading or clearing
// operation, never across socket calls, JSON parsing or the group settings read (which takes the
// device manager's lock). The counter and the stop flag are atomics. start() and stop() belong to the
// service root and the HTTP discovery routes; m_controlLock serialises them.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "stl/functional.h"
#include "stl/mutex.h"
#include "stl/network/address.h"
#include "stl/runnable.h"
#include "stl/time.h"
#include "zarn/coordination/refused_message_log.h"

// One discovered station.
struct DiscoveryResult {
    std::string serial_number;
    std::string name;
    network::NetworkAddress address;
    std::string state;
    uint64_t topological_group_id = 0;
    uint64_t energy_group_id = 0;
    stl::time::Millis last_seen;  // UTC

    DiscoveryResult();
    // More than 30000 ms since last_seen.
    bool isExpired() const;
};

class ZARNDiscoveryServer
    : public stl::Runnable<void (*)(const stl::RunnableBase::Params*, ZARNDiscoveryServer*), ZARNDiscoveryServer*> {
public:
    static constexpr size_t MAX_DISCOVERED_DEVICES = 256;
    // Frames from one sender address closer than this are dropped.
    static constexpr long kRateLimitMs = 1999;
    // Once the rate-limit table holds this many senders, those older than 2 s are dropped.
    static constexpr size_t kRateTableSweepSize = 1024;
    static constexpr long kExpiryMs = 30000;

    // The energy and topological group this station belongs to (0: any).
    struct OwnGroups {
        uint64_t energy_group_id = 0;
        uint64_t topological_group_id = 0;
    };

    static ZARNDiscoveryServer& instance();

    ~ZARNDiscoveryServer();
    ZARNDiscoveryServer(const ZARNDiscoveryServer&) = delete;
    ZARNDiscoveryServer& operator=(const ZARNDiscoveryServer&) = delete;

    // Empties the station table and the counter and starts the worker; false when it already
    // runs. The rate-limit table is kept.
    bool start();
    // Stops the worker; errors are logged, never thrown.
    void stop();

    // One object per station in serial-number order (see the discovery routes).
    nlohmann::json getSerializedResult() const;
    void clearResults();
    bool removeDevice(const std::string& serialNumber);
    size_t getOnlineCount() const;
    size_t getDeviceCount() const;
    uint32_t getMessagesReceived() const { return m_messagesReceived.load(); }
    // Why the socket set-up or the multicast join last failed, with the system's error text;
    // empty once the group is joined.
    std::string lastError() const;

    // Handles one received datagram from `sender`: the checks, the rate limit, the group filter
    // and the table update, with their log lines. The worker calls it for every datagram.
    void handleDatagram(const uint8_t* data, size_t size, const network::NetworkAddress& sender);

    // Where the own groups come from: the device manager's group settings unless set (tests).
    void setOwnGroupsSource(stl::Function<OwnGroups()> source);
    // The number of senders in the rate-limit table.
    size_t rateTableSize() const;

private:
    ZARNDiscoveryServer();

    static void worker(const stl::RunnableBase::Params* params, ZARNDiscoveryServer* server);
    void _workerInternal(const stl::RunnableBase::Params& params);
    bool _stopRequested(const stl::RunnableBase::Params& params) const;
    // Records a failure (logged once per distinct text) or, with an empty text, a success.
    void _setLastError(const std::string& text);
    OwnGroups _ownGroups() const;
    // Under m_lock: true when the sender may pass now, recording the time.
    bool _passRateLimitLocked(const std::string& ip, stl::time::Millis now);

    mutable stl::Mutex m_lock;
    std::map<std::string, DiscoveryResult> m_results;
    std::map<std::string, stl::time::Millis> m_rateLimit;
    std::atomic<uint32_t> m_messagesReceived{0};
    std::atomic<bool> m_stop{false};
    std::string m_lastError;    // under m_lock
    std::string m_loggedError;  // worker only: the failure text last logged
    int m_wakeFd = -1;          // eventfd written by stop(); owned for the process's life
    stl::Mutex m_controlLock;
    stl::Function<OwnGroups()> m_ownGroupsSource;
    zarn::coordination::RefusedMessageLog m_refusals{"Discovery:", "frames"};  // its own lock, a leaf
};
