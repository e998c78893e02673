// Energy meters read over the local network: a worker thread per meter that fetches the meter's
// JSON status document over plain HTTP once per period, and the two document formats (the 3EM's
// "/status" and the 3EM-63 G3's "/rpc/EM.GetStatus?id=0"). Every failed update reports the meter
// offline with an all-zero reading; every successful one reports its reading online.
//
// Lock: m_clientLock (std::mutex, a leaf) guards the pointer to the HTTP client of the update in
// flight, so that a stop from the owner's thread can cancel it; m_wakeLock guards the worker's
// sleep. The worker and the owner share only the stop flag besides. The status callback runs on
// the worker without any of these locks.
//
// Lifetime: the stop raises the flag, cancels an update in flight, skips the remaining attempts
// and joins the worker; it never leaves the worker running, so the driver is never destroyed
// while its worker runs.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "drivers/energymeter/energymeter_device_base.h"
#include "stl/network/address.h"
#include "stl/time.h"

namespace httplib {
class ClientImpl;
}

namespace stl::driver::energymeter {

class EnergymeterNetworkBase {
public:
    static constexpr long kWorkerStepMs = 100;
    static constexpr int kAttempts = 3;
    static constexpr long kDefaultTimeoutMs = 10000;

    EnergymeterNetworkBase(network::NetworkAddress address, stl::time::Millis period);
    virtual ~EnergymeterNetworkBase();

    EnergymeterNetworkBase(const EnergymeterNetworkBase&) = delete;
    EnergymeterNetworkBase& operator=(const EnergymeterNetworkBase&) = delete;

    virtual stl::ErrorE configureHardware() = 0;
    // One poll; Ok, ConnectionError or FormatError.
    virtual stl::ErrorE update() = 0;

    // Connection, read and write time-out of each request (10 s unless set; tests shorten it).
    void setRequestTimeoutMs(long ms) { m_timeoutMs = ms; }
    const network::NetworkAddress& address() const { return m_address; }

protected:
    // Starts the worker; false when it runs already or cannot start.
    bool startWorker();
    // Stops the worker as described above (safe when it does not run).
    void stopWorker();
    // GET `path` with up to three attempts; false when none yields a response (or a stop came).
    // `tag` starts the retry lines ("Shelly 3EM").
    bool fetch(const char* tag, const char* path, int& status, std::string& body);
    // True once a stop began: a request it cut short says nothing about the meter, so the
    // models report nothing then.
    bool stopping() const { return m_stop.load(); }

private:
    void worker();

    network::NetworkAddress m_address;
    stl::time::Millis m_period;
    bool m_online = false;  // worker only
    long m_timeoutMs = kDefaultTimeoutMs;

    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::mutex m_wakeLock;
    std::condition_variable m_wake;
    std::mutex m_clientLock;
    httplib::ClientImpl* m_client = nullptr;  // the update in flight, under m_clientLock
};

class Shelly3EM_Network : public Shelly3EMBase, public EnergymeterNetworkBase {
public:
    Shelly3EM_Network(UsageE usage, network::NetworkAddress address, stl::time::Millis period);
    ~Shelly3EM_Network() override;

    stl::ErrorE configureHardwareCustom() override;
    void deinitHardwareCustom() override;
    stl::ErrorE configureHardware() override { return stl::ErrorE::Ok; }
    stl::ErrorE update() override;
};

class Shelly3EM633G_Network : public Shelly3EM63G3Base, public EnergymeterNetworkBase {
public:
    Shelly3EM633G_Network(UsageE usage, network::NetworkAddress address, stl::time::Millis period);
    ~Shelly3EM633G_Network() override;

    stl::ErrorE configureHardwareCustom() override;
    void deinitHardwareCustom() override;
    stl::ErrorE configureHardware() override { return stl::ErrorE::Ok; }
    stl::ErrorE update() override;
};

// The readings of the two documents; both throw a std::exception on a malformed document.
Measurement parseShelly3EMStatus(const std::string& body);
Measurement parseShelly3EM63G3Status(const std::string& body);

}  // namespace stl::driver::energymeter
