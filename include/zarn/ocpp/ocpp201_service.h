// The station's OCPP 2.0.1 service: one charging station towards a CSMS, each charge point one
// EVSE with connector 1. It hands the OCPP layer the registration payload (the layer registers
// after every connection and beats at the CSMS's interval), reports connector statuses, turns
// charging sessions into transactions (TransactionEvent through the layer's queue, so none is
// lost offline) with periodic and clock-aligned meter values, and asks the CSMS about cards the
// whitelist does not know. The protocol-service wrapper drives it: init, then start and stop;
// destroy releases it.
//
// Lock: none in the facade; the implementation keeps its own (see its header). Callers must not
// call stop or destroy from the service's own threads or from a connection-state callback.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "stl/string.h"
#include "ocpp/chargepoint/i_charge_point20.h"
#include "stl/memory.h"
#include "zarn/protocol/protocol_service.h"

namespace zarn {

class Ocpp201Service {
public:
    class Ocpp201ServiceImpl;
    // Makes the OCPP layer's charging station; null when it cannot. The default is the layer's
    // own; tests give one of theirs.
    using ChargePointFactory = std::function<std::unique_ptr<ocpp::chargepoint::ocpp20::IChargePoint20>(
        ocpp::config::IChargePointConfig20&, ocpp::chargepoint::ocpp20::IChargePointEventsHandler20&)>;

    explicit Ocpp201Service(ChargePointFactory factory = ChargePointFactory());
    ~Ocpp201Service();
    Ocpp201Service(const Ocpp201Service&) = delete;
    Ocpp201Service& operator=(const Ocpp201Service&) = delete;

    // Builds a fresh implementation from the OCPP settings object (the "ocpp" settings with the
    // "ocpp20" members over them); an earlier one is stopped and released first.
    void init(const nlohmann::json& settings);
    // Starts the worker; true also when it already runs. Needs init.
    bool start();
    // Ends the running transactions (Ended, delivered now or after the next start), stops the
    // worker and the OCPP layer.
    void stop();
    // stop, then releases the implementation.
    void destroy();
    bool running() const;
    // What went wrong since init, for the status: a Reset Immediate that could not reboot the
    // system (after which the service runs on), else the address and reason of the last failed
    // connection attempt while no connection is open; empty when nothing did.
    std::string notice() const;
    protocol::ProtocolConnectionStatusE connectionStatus() const;
    // Told every connection change of the layer and Disconnected at the end of stop. Install
    // after init; without an implementation it is dropped.
    void setConnectionStateCallback(std::function<void(protocol::ProtocolConnectionStatusE)> callback);
    // Authorize for a card the station does not know, on the caller's thread: one of
    // IProtocolService's kAuthorize* answers. An accepted card's session becomes a transaction.
    uint32_t authorizeIdTag(const stl::String& idToken, protocol::IProtocolService::IdTokenTypeE idTokenType);

private:
    ChargePointFactory m_factory;
    stl::UniquePtr<Ocpp201ServiceImpl> m_impl;
};

}  // namespace zarn
