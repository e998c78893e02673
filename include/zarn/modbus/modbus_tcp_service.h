// The station's Modbus TCP server for an external energy manager: serves one client at a time
// from the register map (zarn/modbus/modbus_register_map.h), refreshing the registers from the
// device manager, the current limit manager and the charge-point registry before each wait, and
// turns writes of the three writable holding registers into an external power limit and into
// authorize and deauthorize requests. Modbus has no authentication: the station's server stays
// off unless "protocols"."modbus_tcp"."enabled" is set.
//
// Lock: m_lock (stl::Mutex, not recursive) guards the enabled flag and the last error; it is a
// leaf (nothing is called under it). The worker thread alone touches the libmodbus context and
// the register tables. Other managers are called by the worker without m_lock held.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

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

    // Loads the settings and starts the worker "Modbus-TCP"; true when it runs (also when it
    // already ran). A new start begins with every register at 0.
    bool start();
    // Ends the worker within one pass (about 1.1 s with a client connected).
    void stop();
    stl::ErrorE configLoad();
    stl::ErrorE configSave() const;
    bool enabled() const;
    stl::String lastError() const;
    const stl::String& address() const { return m_address; }
    uint16_t port() const { return m_port; }

    // Serves a master already connected on `socket` with fresh tables, exactly as the worker serves
    // an accepted connection (refresh, answer one request, apply its writes), but without the
    // pause between passes: at most `maxPasses` passes, ending early when the master disconnects
    // or a request cannot be answered. Returns the passes served; the socket stays the caller's.
    static size_t serveConnection(int socket, size_t maxPasses);

    // A token "modbus-" and 16 lower-case hex digits, different at every call.
    static stl::String generateModbusToken();

    struct Context;

private:
    static void worker(const stl::RunnableBase::Params* params, ModbusTCPService* self);
    void workerInternal(const stl::RunnableBase::Params& params);
    stl::ErrorE _configLoad();
    void setLastError(const char* text);

    mutable stl::Mutex m_lock{stl::String("modbus_tcp")};
    const stl::String m_address;
    const uint16_t m_port;
    bool m_enabled = true;
    stl::String m_lastError;
};

}  // namespace zarn::modbus
