// The OCPP 1.6 and OCPP 2.0.1 services behind the protocol-service interface. The wrappers check
// the "protocols"."ocpp" settings at every start (configured, enabled, the version they serve)
// and then start their service on settings built afresh from the configuration; a wrapper whose
// service is not part of this build fails with its "service failed to start" error.
//
// Lock: m_lock (stl::Mutex, not recursive) guards the last-error text; a leaf lock. The
// configuration manager's lock is taken for the section copy only, never inside m_lock. The
// OCPP 1.6 service guards itself.
#pragma once

#include <atomic>

#include "stl/mutex.h"
#include "stl/string.h"
#include "zarn/ocpp/ocpp201_service.h"
#include "zarn/ocpp/ocpp16_service.h"
#include "zarn/protocol/protocol_service.h"

namespace zarn::protocol {

// The settings object an OCPP service starts on: the live "protocols"."ocpp" object with the
// members of its version subsection (`versionSection`, "ocpp16" or "ocpp20") copied over it, and
// the station's "vendor" and "model" from the section "device"; an empty object without "ocpp".
nlohmann::json ocppServiceSettings(const char* versionSection);

class OcppProtocolServiceBase : public IProtocolService {
public:
    bool start() override;
    void stop() override;
    bool running() const override { return m_running.load(); }
    stl::ErrorE configLoad() override { return stl::ErrorE::Ok; }
    stl::ErrorE configSave() const override { return stl::ErrorE::Ok; }
    ProtocolConnectionStatusE connectionStatus() const override { return ProtocolConnectionStatusE::Disconnected; }
    nlohmann::json statusJson() const override;
    // The "ocpp" object of the section "protocols", or an empty object.
    nlohmann::json configJson() const override;
    // Restarts a running service so that it reads the configuration again; true when not running.
    bool applyConfig(const nlohmann::json& config) override;
    stl::String lastError() const override;
    // Checks the arguments without connecting.
    nlohmann::json testConnection(const stl::String& serverUrl, const stl::String& stationId,
                                  uint32_t timeoutMs) override;

protected:
    struct Variant {
        const char* prefix;           // log prefix, "OCPP 1.6: "
        const char* versionMismatch;  // last error on a version the wrapper does not serve
        const char* startFailed;      // last error when the service fails to start
    };
    explicit OcppProtocolServiceBase(const Variant& variant) : m_variant(variant) {}
    // Whether the wrapper serves the configured version text.
    virtual bool acceptsVersion(const std::string& version) const = 0;
    // Starts the service once the settings passed the checks; the default has none to start.
    virtual bool startService();

private:
    void setLastError(const char* text);

    Variant m_variant;
    mutable stl::Mutex m_lock{stl::String("OcppProtocolService")};
    stl::String m_lastError;
    std::atomic<bool> m_running{false};
};

class Ocpp16ProtocolService final : public OcppProtocolServiceBase {
public:
    Ocpp16ProtocolService();
    ProtocolTypeE type() const override { return ProtocolTypeE::Ocpp16; }
    const char* name() const override { return "ocpp16"; }
    void stop() override { m_service.stop(); }
    void destroy() override { m_service.destroy(); }
    bool running() const override { return m_service.running(); }
    ProtocolConnectionStatusE connectionStatus() const override { return m_service.connectionStatus(); }
    // Why the central system cannot be reached (its address and the reason) when the service
    // says so, else the wrapper's last error.
    stl::String lastError() const override;
    // 3 while the service does not run; otherwise its answer, anything above 3 reported as 3.
    uint32_t authorizeIdTag(const stl::String& idToken, IdTokenTypeE type) override;

protected:
    bool acceptsVersion(const std::string& version) const override { return version == "1.6"; }
    bool startService() override;

private:
    Ocpp16Service m_service;
};

class Ocpp201ProtocolService final : public OcppProtocolServiceBase {
public:
    Ocpp201ProtocolService();
    ProtocolTypeE type() const override { return ProtocolTypeE::Ocpp201; }
    const char* name() const override { return "ocpp21"; }
    void stop() override { m_service.stop(); }
    void destroy() override { m_service.destroy(); }
    bool running() const override { return m_service.running(); }
    ProtocolConnectionStatusE connectionStatus() const override { return m_service.connectionStatus(); }
    // The service's own notice (a reset that could not reboot) when it has one, else the
    // wrapper's last error.
    stl::String lastError() const override;
    // 3 while the service does not run; otherwise its answer (the card kind travels with the
    // token), anything above 3 reported as 3.
    uint32_t authorizeIdTag(const stl::String& idToken, IdTokenTypeE type) override;

protected:
    bool acceptsVersion(const std::string& version) const override { return version == "2.0.1" || version == "2.0"; }
    bool startService() override;

private:
    Ocpp201Service m_service;
};

}  // namespace zarn::protocol
