#include "zarn/http/protocols_apply.h"

#include <pthread.h>

#include <chrono>
#include <exception>
#include <string>

#include "log/logging.h"
#include "zarn/process/process_entry.h"
#include "zarn/protocol/ocpp_version.h"
#include "zarn/protocol/protocol_proxy_manager.h"

namespace zarn::http {

namespace {

bool flagOf(const nlohmann::json& object, const char* key)
{
    if (!object.is_object()) {
        return false;
    }
    const auto flag = object.find(key);
    return flag != object.end() && flag->is_boolean() && flag->get<bool>();
}

// True when the request's object for a protocol changes more than its switch.
bool changesSettings(const nlohmann::json& requested)
{
    for (const auto& entry : requested.items()) {
        if (entry.key() != "enabled" && entry.key() != "connected") {
            return true;
        }
    }
    return false;
}

}  // namespace

ProtocolsApplier& ProtocolsApplier::instance()
{
    static ProtocolsApplier s_instance;
    return s_instance;
}

ProtocolsApplier::ProtocolsApplier()
    : m_stopRequest([] { process::serviceStop.store(true); }), m_thread([this] { run(); })
{
}

ProtocolsApplier::~ProtocolsApplier()
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_stop = true;
    }
    m_changed.notify_all();
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

void ProtocolsApplier::submit(nlohmann::json settings, nlohmann::json body)
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_queue.emplace_back(std::move(settings), std::move(body));
    }
    m_changed.notify_all();
}

bool ProtocolsApplier::waitIdle(long timeoutMs)
{
    std::unique_lock<std::mutex> guard(m_lock);
    return m_changed.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                              [this] { return m_queue.empty() && !m_busy; });
}

void ProtocolsApplier::setStopRequest(stl::Function<void()> request)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_stopRequest = std::move(request);
}

void ProtocolsApplier::run()
{
    pthread_setname_np(pthread_self(), "Protocols-Apply");
    std::unique_lock<std::mutex> guard(m_lock);
    for (;;) {
        m_changed.wait(guard, [this] { return m_stop || !m_queue.empty(); });
        if (m_stop) {
            return;
        }
        auto job = std::move(m_queue.front());
        m_queue.pop_front();
        m_busy = true;
        guard.unlock();
        const bool versionSwitch = apply(job.first, job.second);
        if (versionSwitch) {
            switchVersion();
        }
        guard.lock();
        m_busy = false;
        m_changed.notify_all();
    }
}

bool ProtocolsApplier::apply(const nlohmann::json& settings, const nlohmann::json& body)
{
    applyService(settings, body, "mqtt", static_cast<uint32_t>(protocol::ProtocolTypeE::Mqtt));
    applyService(settings, body, "modbus_tcp", static_cast<uint32_t>(protocol::ProtocolTypeE::ModbusTcp));
    if (!body.is_object() || !body.contains("ocpp") || !settings.is_object() || !settings.contains("ocpp")) {
        return false;
    }
    return applyOcpp(settings);
}

void ProtocolsApplier::applyService(const nlohmann::json& settings, const nlohmann::json& body, const char* name,
                                    uint32_t typeValue)
{
    if (!body.is_object() || !body.contains(name)) {
        return;
    }
    const auto type = static_cast<protocol::ProtocolTypeE>(typeValue);
    protocol::ProtocolProxyManager& manager = protocol::ProtocolProxyManager::instance();
    try {
        const nlohmann::json own =
            settings.is_object() ? settings.value(name, nlohmann::json::object()) : nlohmann::json::object();
        const bool enabled = flagOf(own, "enabled");
        protocol::IProtocolService* service = manager.getService(type);
        if (service != nullptr && !enabled) {
            if (service->running()) {
                LOG_INFO("[Protocols] {} disabled, stopping service", name);
                manager.stopService(type);
            }
            return;
        }
        if (service != nullptr && service->running()) {
            if (changesSettings(body.at(name))) {
                LOG_INFO("[Protocols] {} config changed, restarting service", name);
                manager.applyConfig(type, own);
            }
            return;
        }
        if (enabled) {
            LOG_INFO("[Protocols] {} enabled, starting service", name);
            manager.startService(type);
        }
    } catch (const std::exception& error) {
        LOG_ERROR("[Protocols] Failed to apply {} config: {}", name, error.what());
    } catch (...) {
        LOG_ERROR("[Protocols] Failed to apply {} config: unknown error", name);
    }
}

bool ProtocolsApplier::applyOcpp(const nlohmann::json& settings)
{
    using protocol::ProtocolTypeE;
    protocol::ProtocolProxyManager& manager = protocol::ProtocolProxyManager::instance();
    try {
        const protocol::OcppSelection selection = protocol::readOcppSelection(settings);
        const ProtocolTypeE target = protocol::ocppTypeForStartVersion(selection.version);
        const ProtocolTypeE other = target == ProtocolTypeE::Ocpp201 ? ProtocolTypeE::Ocpp16 : ProtocolTypeE::Ocpp201;
        protocol::IProtocolService* targetService = manager.getService(target);
        protocol::IProtocolService* otherService = manager.getService(other);
        const bool targetRuns = targetService != nullptr && targetService->running();
        if (otherService != nullptr && otherService->running()) {
            LOG_WARN("[Protocols] OCPP version switch requires restart (shared LWS context)");
            return true;
        }
        if (!selection.enabled) {
            if (targetRuns) {
                LOG_INFO("[Protocols] OCPP disabled, stopping service");
                manager.stopService(target);
            }
        } else if (targetRuns) {
            LOG_INFO("[Protocols] OCPP config changed, restarting service");
            manager.applyConfig(target, settings.at("ocpp"));
        } else {
            LOG_INFO("[Protocols] OCPP enabled, starting service");
            manager.startService(target);
        }
    } catch (const std::exception& error) {
        LOG_ERROR("[Protocols] Failed to apply OCPP config: {}", error.what());
    } catch (...) {
        LOG_ERROR("[Protocols] Failed to apply OCPP config: unknown error");
    }
    return false;
}

void ProtocolsApplier::switchVersion()
{
    std::unique_lock<std::mutex> guard(m_lock);
    if (m_changed.wait_for(guard, std::chrono::milliseconds(kVersionSwitchDelayMs), [this] { return m_stop; })) {
        return;
    }
    stl::Function<void()> request = m_stopRequest;
    guard.unlock();
    LOG_WARN("[Protocols] Restarting for OCPP version switch");
    if (request) {
        request();
    }
}

}  // namespace zarn::http
