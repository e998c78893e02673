// The protocol services manager: owns one object per protocol service, keyed by its type, and
// hands them out to the parts of the firmware that talk to a protocol (the card road asks the
// OCPP services to authorize unknown cards).
//
// Lock: m_lock (stl::Mutex, not recursive) guards the service map for the whole of every
// operation here. It is taken after the callers' own locks are released where those callers say
// so (the RFID manager asks for a service without holding its lock); no callback into another
// module is made while it is held, apart from the registered services' own operations (start,
// stop, status and test in the walks below, and the reader handed to withServiceConst, which
// must not call back into the manager).
#pragma once

#include <functional>
#include <map>
#include <vector>

#include "stl/less.h"
#include "stl/memory.h"
#include "stl/mutex.h"
#include "zarn/protocol/protocol_service.h"

namespace zarn::protocol {

class ProtocolProxyManager {
public:
    static ProtocolProxyManager& instance();

    ProtocolProxyManager(const ProtocolProxyManager&) = delete;
    ProtocolProxyManager& operator=(const ProtocolProxyManager&) = delete;

    // Takes ownership of the service and files it under its type(); a service already filed
    // under that type is replaced and destroyed. A null service is ignored.
    void registerService(stl::UniquePtr<IProtocolService> service);
    // The registered service of that type, or null. Services are never unregistered, so the
    // pointer stays valid for the life of the manager (a replacement by registerService aside).
    IProtocolService* getService(ProtocolTypeE type);
    // The registered types, ascending.
    std::vector<ProtocolTypeE> registeredTypes() const;
    // Calls `reader` with the service of that type under the manager lock; false when the type
    // is not registered. An empty reader throws std::bad_function_call.
    bool withServiceConst(ProtocolTypeE type, const std::function<void(const IProtocolService&)>& reader) const;
    // The service's applyConfig(config) (called outside the manager lock), or false when the
    // type is not registered.
    bool applyConfig(ProtocolTypeE type, const nlohmann::json& config);
    // {"protocols": [...]}: one object per registered service in type order with "type" (its
    // name), "running", "enabled" (from the "protocols" section; the cloud link by its own
    // "cloud_stream" flag there), "connection_status", "last_error" and "uptime_sec".
    nlohmann::json getStatus() const;
    // The service's own connection test under the manager lock, or {"success": false,
    // "message": "Protocol service not registered"}.
    nlohmann::json testConnection(ProtocolTypeE type, const stl::String& serverUrl, const stl::String& stationId,
                                  uint32_t timeoutMs);

    // Service control (protocol_proxy_manager/control.cpp). startAll and stopAll hold m_lock for
    // their whole walk, including the services' start and stop; startService and stopService take
    // it only to look a service up.
    // Starts the cloud link always, the OCPP service of the configured version when OCPP is
    // enabled, Modbus TCP and MQTT when enabled; logs each outcome. True when every service it
    // tried started.
    bool startAll();
    // Stops every registered service that runs, logging and swallowing exceptions; ends no
    // charging sessions.
    void stopAll();
    // False when the type is not registered; true when it already runs; false, with nothing
    // changed, for an OCPP version that the stored "protocols" settings do not enable and select;
    // otherwise (after stopping the other OCPP service when an OCPP service is asked for) stops and
    // starts it and returns the start's result.
    bool startService(ProtocolTypeE type);
    // When the service is registered and runs, ends the charging authorizations made through it
    // and stops it. True when the type is registered.
    bool stopService(ProtocolTypeE type);

private:
    ProtocolProxyManager() = default;
    ~ProtocolProxyManager() = default;

    mutable stl::Mutex m_lock{stl::String("protocol_proxy_manager")};
    std::map<ProtocolTypeE, stl::UniquePtr<IProtocolService>, stl::Less<ProtocolTypeE>> m_services;
};

}  // namespace zarn::protocol
