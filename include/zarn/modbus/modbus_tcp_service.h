// The station's Modbus TCP server for an external energy manager: serves up to kMaxMasters
// masters at once from the register map (zarn/modbus/modbus_register_map.h), refreshing the
// registers from the device manager, the current limit manager and the charge-point registry at
// most every 100 ms before a request is answered, and turns writes of the three writable holding
// registers into an external power limit and into authorize and deauthorize requests. A master
// that sends nothing after connecting, or stops halfway through a request, is closed after
// kRequestTimeout; every other master is served meanwhile. Modbus has no authentication: the
// station's server stays off unless "protocols"."modbus_tcp"."enabled" is set.
//
// Locks: m_controlLock (stl::Mutex) serialises start and stop; m_lock (stl::Mutex, not
// recursive) guards the enabled flag, the last error and the context pointer; it is a leaf
// (nothing is called under it) and is taken under m_controlLock. The worker thread alone touches
// the libmodbus context, the sockets and the register tables. Other managers are called by the
// worker without m_lock held.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "stl/memory.h"
#include "stl/mutex.h"
#include "stl/runnable.h"
#include "stl/string.h"
#include "stl/error.h"

namespace zarn::modbus {

class ModbusTCPService;
using ModbusWorkerFn = void (*)(const stl::RunnableBase::Params*, ModbusTCPService*);

class ModbusTCPService : public stl::Runnable<ModbusWorkerFn, ModbusTCPService*> {
public:
    // The station's server on 0.0.0.0:502.
    static ModbusTCPService& instance();

    // A server of its own on `address`:`port` (tests and benchmarks claim a free port).
    ModbusTCPService(stl::String address, uint16_t port);
    ~ModbusTCPService() override;

    // Masters served at once; a further master takes the place of the one idle the longest.
    static constexpr size_t kMaxMasters = 4;
    // How long a master may stay silent after connecting, or take to send the rest of a request.
    static constexpr std::chrono::milliseconds kRequestTimeout{1000};

    // Loads the settings, binds the port and starts the worker "Modbus-TCP"; true when it runs
    // (also when it already ran), false with the last error set when the port cannot be bound.
    // A new start begins with every register at 0.
    bool start();
    // Ends the worker within about 100 ms, whatever its masters do, and frees the port.
    void stop();
    stl::ErrorE configLoad();
    stl::ErrorE configSave() const;
    bool enabled() const;
    stl::String lastError() const;
    const stl::String& address() const { return m_address; }
    uint16_t port() const { return m_port; }

    // Serves a master already connected on `socket` with fresh tables, as the worker serves an
    // accepted connection (refresh, answer one request, apply its writes), refreshing before every
    // request: at most `maxPasses` requests, ending early when the master disconnects, sends
    // nothing whole for kRequestTimeout, or a request cannot be answered. Returns the requests
    // answered; the socket stays the caller's.
    static size_t serveConnection(int socket, size_t maxPasses);

    // A token "modbus-" and 16 lower-case hex digits, different at every call.
    static stl::String generateModbusToken();

    struct Context;
    struct Connection;

private:
    static void worker(const stl::RunnableBase::Params* params, ModbusTCPService* self);
    void workerInternal(const stl::RunnableBase::Params& params);
    stl::ErrorE _configLoad();
    void setLastError(const char* text);

    stl::Mutex m_controlLock{stl::String("modbus_tcp_control")};
    mutable stl::Mutex m_lock{stl::String("modbus_tcp")};
    const stl::String m_address;
    const uint16_t m_port;
    bool m_enabled = true;
    stl::String m_lastError;
    std::shared_ptr<Context> m_context;  // the last start's; shared with the worker serving it
};

}  // namespace zarn::modbus
