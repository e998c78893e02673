#include "zarn/http/services_status_endpoint.h"

#include <cstdint>
#include <vector>

#include "drivers/board/rs485_manager.h"
#include "drivers/rfid/elatec_hid_flasher.h"
#include "stl/mutex.h"
#include "stl/time.h"
#include "zarn/cp/cp_status.h"
#include "zarn/cp/general_cp_manager.h"
#include "zarn/http/device_endpoint_frame.h"
#include "zarn/http/protocols_config.h"
#include "zarn/modbus/modbus_tcp_service.h"
#include "zarn/protocol/ocpp_version.h"
#include "zarn/protocol/protocol_proxy_manager.h"
#include "zarn/rfid/rfid_manager.h"
#include "zarn/zarn_auth_timer.h"
#include "zarn/zarn_auth_timers_manager.h"
#include "zarn/zarn_database.h"
#include "zarn/zarn_energymeter_manager.h"
#include "zarn/zarn_rs485_service.h"
#include "zarn_discovery_client.h"
#include "zarn_discovery_server.h"
#include "zarn_http_service.h"
#include "zarn_service.h"

namespace zarn::http {

namespace {

using protocol::ProtocolConnectionStatusE;
using protocol::ProtocolTypeE;

nlohmann::json chargePoints()
{
    cp::GeneralCPManager& registry = cp::GeneralCPManager::instance();
    const std::vector<cp::InternalId> ids = registry.getIds();
    uint32_t online = 0;
    for (const cp::InternalId& id : ids) {
        cp::general::GeneralStatus status;
        if (registry.userGetStatus(id, status) == stl::ErrorE::Ok &&
            status.connection_state.get() == cp::common::ConnectionStateE::Online) {
            ++online;
        }
    }
    const auto total = static_cast<uint32_t>(ids.size());
    return {{"total", total}, {"online", online}, {"offline", total - online}};
}

nlohmann::json energyMeters()
{
    const std::vector<EnergymeterGet> meters = EnergymeterManager::instance().get();
    uint32_t enabled = 0;
    uint32_t online = 0;
    for (const EnergymeterGet& meter : meters) {
        enabled += meter.config.enable.get() ? 1 : 0;
        online += meter.online() ? 1 : 0;
    }
    const auto total = static_cast<uint32_t>(meters.size());
    return {{"total", total}, {"enabled", enabled}, {"online", online}, {"offline", total - online}};
}

nlohmann::json cardReaders()
{
    rfid::RFIDManager& manager = rfid::RFIDManager::instance();
    const auto total = static_cast<uint32_t>(manager.config().readers_config.size());
    uint32_t online = 0;
    for (const rfid::RFIDStatus& reader : manager.status().rfid_status_list) {
        online += reader.connection_state == stl::driver::rfid::RFIDConnectionStateE::Online ? 1 : 0;
    }
    // A created reader the configuration no longer lists does not make "offline" negative.
    const uint32_t offline = total > online ? total - online : 0;
    return {{"total", total}, {"online", online}, {"offline", offline}, {"card_count", manager.cardCount()}};
}

nlohmann::json timeWindows()
{
    unsigned long rows = 0;
    if (ZARNDatabase::instance().getAuthTimerCount(rows) != stl::ErrorE::Ok) {
        rows = 0;
    }
    uint32_t enabled = 0;
    uint32_t active = 0;
    if (rows != 0) {
        std::vector<AuthTimer> windows;
        {
            stl::LockGuard<stl::Mutex> guard(AuthTimerManager::m_lock);
            windows = AuthTimerManager::m_authTimerList;
        }
        const stl::time::DateTime now;
        for (const AuthTimer& window : windows) {
            enabled += window.enable.get() ? 1 : 0;
            active += window.active(now) ? 1 : 0;
        }
    }
    return {{"total", static_cast<uint64_t>(rows)}, {"enabled", enabled}, {"active", active}};
}

// Whether the protocol service of the type runs, and whether it is connected; both false for a
// service that is not registered.
void serviceState(ProtocolTypeE type, bool& running, bool& connected)
{
    running = false;
    connected = false;
    protocol::ProtocolProxyManager::instance().withServiceConst(type, [&](const protocol::IProtocolService& service) {
        running = service.running();
        connected = service.connectionStatus() == ProtocolConnectionStatusE::Connected;
    });
}

// A flag of the section's member `name`, false when absent; a stored value of another JSON type is
// a type error (answered 500 with the sections gathered so far).
bool enabledOf(const nlohmann::json& protocols, const char* name)
{
    const auto member = protocols.find(name);
    if (member == protocols.end() || !member->is_object()) {
        return false;
    }
    const auto flag = member->find("enabled");
    return flag != member->end() && flag->get<bool>();
}

nlohmann::json protocols()
{
    const nlohmann::json section = loadProtocolsConfig();
    // One reader of the OCPP selection: the device manager's connection watch uses it too.
    const protocol::OcppSelection ocpp = protocol::readOcppSelection(section);
    nlohmann::json reply = nlohmann::json::object();
    bool running = false;
    bool connected = false;
    try {
        serviceState(ocpp.type, running, connected);
    } catch (...) {
        running = false;
        connected = false;
    }
    reply["ocpp"] = {
        {"enabled", ocpp.enabled}, {"version", ocpp.version}, {"running", running}, {"connected", connected}};

    // The MQTT client is reported as its neighbours are, from the running service.
    serviceState(ProtocolTypeE::Mqtt, running, connected);
    reply["mqtt"] = {{"enabled", enabledOf(section, "mqtt")}, {"running", running}, {"connected", connected}};

    bool modbusRunning = false;
    try {
        modbusRunning = modbus::ModbusTCPService::instance().running();
    } catch (...) {
        modbusRunning = false;
    }
    reply["modbus_tcp"] = {{"enabled", enabledOf(section, "modbus_tcp")}, {"running", modbusRunning}};
    return reply;
}

nlohmann::json rs485()
{
    try {
        RS485Service& service = RS485Service::instance();
        stl::driver::board::RS485Manager& registry = stl::driver::board::RS485Manager::instance();
        const bool running = service.running();
        const bool any = running && (registry.isChannelAvailable(1) ||
                                     registry.isChannelAvailable(stl::driver::board::RS485_CHANNEL_DUMMY));
        return {{"running", running},
                {"default_available", service.available()},
                {"dummy_available", running && service.dummyInitialized()},
                {"any_available", any},
                {"active_channels", static_cast<uint32_t>(registry.getActiveChannels().size())}};
    } catch (...) {
        LOG_WARN("[HTTP] RS485 status query failed");
        return {{"running", false},
                {"default_available", false},
                {"dummy_available", false},
                {"any_available", false},
                {"active_channels", 0}};
    }
}

// Whether requests from other hosts than the station can be admitted: the API key is
// "configured", "not_configured", or "refused" with the reason as "error".
nlohmann::json remoteAccess()
{
    const ZARNHTTPService& service = ZARNHTTPService::instance();
    const std::string& refusal = service.apiKeyRefusal();
    if (!refusal.empty()) {
        return {{"api_key", "refused"}, {"error", refusal}};
    }
    return {{"api_key", service.apiKeyConfigured() ? "configured" : "not_configured"}};
}

nlohmann::json flasher()
{
    const stl::driver::rfid::ElatecHidFlashStatus status = stl::driver::rfid::ElatecHidFlasher::instance().status();
    return {{"state", static_cast<int32_t>(status.state)},
            {"message", status.message.c_str()},
            {"progress", status.progress},
            {"detected_pid", status.detected_pid.c_str()},
            {"hidraw_path", status.hidraw_path.c_str()},
            {"serial_port", status.serial_port.c_str()}};
}

}  // namespace

void handleServicesStatus(const httplib::Request& request, httplib::Response& response)
{
    // A failure keeps the sections gathered before it beside "status": "general_error".
    serveStatus(request, response, __LINE__, [](nlohmann::json& reply) {
        reply = nlohmann::json::object();
        reply["charging_points"] = chargePoints();
        reply["energymeters"] = energyMeters();
        reply["rfid_readers"] = cardReaders();
        reply["timers"] = timeWindows();
        reply["discovery"] = {{"server_running", ZARNDiscoveryServer::instance().running()},
                              {"client_running", ZARNDiscoveryClient::instance().running()}};
        reply["protocols"] = protocols();
        reply["cloud"] = {{"status", network::ZARNService::cloudConnectionStatusString()},
                          {"running", network::ZARNService::isCloudServiceRunning()}};
        reply["rs485"] = rs485();
        reply["remote_access"] = remoteAccess();
        reply["elatec_flash"] = flasher();
    });
}

void registerServicesStatusRoutes(Router& router)
{
    router.add(MethodE::Get, "/device/services/status", handleServicesStatus);
}

}  // namespace zarn::http
