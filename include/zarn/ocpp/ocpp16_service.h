// The station's OCPP 1.6 service: it runs the OCPP 1.6 charge point toward the central system,
// shows the registered charge points as connectors 1..n (fixed when its worker starts), reports
// their statuses, turns every charging session that carries a token into a transaction (one per
// idTag), sends meter values while transactions run, carries out the central system's remote
// start, stop and reset, and asks the central system about cards the station does not know.
//
// A facade over an implementation that `init` builds afresh from the OCPP settings object; the
// protocol-service wrapper calls `init` before every `start`. Stopping closes the transactions
// still active (reason Other): the charge point's queue delivers their stops now or after the
// next start.
//
// Lock: m_implLock (std::shared_mutex) guards the implementation pointer: `init` and `destroy`
// take it exclusively, every other operation shared, so an authorization in flight keeps the
// implementation alive. The implementation's own locks (connector map, status queue, pending
// authorization, callback, charge-point pointer) are leaves and never nest.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <shared_mutex>

#include <nlohmann/json.hpp>

#include "stl/string.h"
#include "zarn/protocol/protocol_service.h"

namespace zarn {

class Ocpp16Service {
public:
    class Ocpp16ServiceImpl;

    Ocpp16Service();
    ~Ocpp16Service();
    Ocpp16Service(const Ocpp16Service&) = delete;
    Ocpp16Service& operator=(const Ocpp16Service&) = delete;

    // A new implementation from the OCPP settings; an earlier one is stopped and released first.
    void init(const nlohmann::json& settings);
    // Spawns the worker (true); without `init` the process ends on an assertion.
    bool start();
    void stop();
    // stop(), then the implementation is released.
    void destroy();
    bool running() const;
    // The address and reason of the last failed connection attempt while no connection is open,
    // for the status; empty otherwise.
    std::string notice() const;
    protocol::ProtocolConnectionStatusE connectionStatus() const;
    // Told of every connection change the charge point reports and of the end of a stop. After
    // `init`; dropped without an implementation.
    void setConnectionStateCallback(std::function<void(protocol::ProtocolConnectionStatusE)> callback);
    // Authorize at the central system on the caller's thread: 0 accepted, 1 refused, 2 no answer
    // (not connected, timed out, refused with an error), 3 not running.
    uint32_t authorizeIdTag(const stl::String& idTag);

private:
    mutable std::shared_mutex m_implLock;
    std::unique_ptr<Ocpp16ServiceImpl> m_impl;
};

}  // namespace zarn
