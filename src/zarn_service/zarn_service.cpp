// The service root: start and stop order of the firmware's services and the cloud link
// operations of the HTTP API.
#include "zarn_service.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>

#include "log/logging.h"
#include "stl/error.h"
#include "stl/timer.h"
#include "zarn/config_manager.h"
#include "zarn/coordination/display_sync_manager.h"
#include "zarn/coordination/group_current_limit_manager.h"
#include "zarn/coordination/station_coordination_service.h"
#include "zarn/cp/general_cp_manager.h"
#include "zarn/current_limiter/current_limit_manager.h"
#include "zarn/coordination/topological_sync_data.h"
#include "zarn/coordination/topological_sync_manager.h"
#include "zarn/protocol/cloud_stream_protocol_adapter.h"
#include "zarn/protocol/modbus_tcp_protocol_adapter.h"
#include "zarn/protocol/mqtt_protocol_service.h"
#include "zarn/ocpp/ocpp_protocol_services.h"
#include "zarn/protocol/protocol_proxy_manager.h"
#include "zarn/wire/wire_log.h"
#include "zarn/zarn_device.h"
#include "zarn/zarn_energymeter_manager.h"
#include "zarn/zarn_paths.h"
#include "zarn/zarn_sunset_scheduler.h"
#include "zarn_discovery_client.h"
#include "zarn_discovery_server.h"
#include "zarn_http_service.h"
#include "zarn_websocket_service.h"

namespace zarn::network {

std::atomic<ZARNService*> ZARNService::s_instance{nullptr};

namespace {

// Size of the buffer a transport message is formatted into; longer text is cut.
constexpr size_t kWireLogBufferSize = 1024;

// The cloud link transport's messages in the program log, from the transport's own threads.
void wireLogHook(wire::LogLevel level, const char* format, va_list args)
{
    char buffer[kWireLogBufferSize];
    std::vsnprintf(buffer, sizeof(buffer), format, args);
    switch (level) {
    case wire::LogLevel::Debug:
        LOG_DEBUG("[wire] {}", buffer);
        break;
    case wire::LogLevel::Info:
        LOG_INFO("[wire] {}", buffer);
        break;
    case wire::LogLevel::Warning:
        LOG_WARN("[wire] {}", buffer);
        break;
    case wire::LogLevel::Error:
        LOG_ERROR("[wire] {}", buffer);
        break;
    default:
        break;
    }
}

bool chargingStateCharges(const stl::String& state)
{
    return state == cp::general::kChargingState1f || state == cp::general::kChargingState3f ||
           state == cp::general::kChargingStateDc;
}

// What the station draws now, as measured: the grid meter's import on its most loaded phase
// where a grid meter reports, else the sum of the charge points' measured currents on the most
// loaded phase; and how many charge points charge.
coordination::LocalCurrentFigures measuredStationDraw()
{
    coordination::LocalCurrentFigures figures;
    float phaseSum[3] = {0.0F, 0.0F, 0.0F};
    cp::GeneralCPManager& registry = cp::GeneralCPManager::instance();
    for (const cp::InternalId& id : registry.getIds()) {
        cp::general::GeneralStatus status;
        if (registry.userGetStatus(id, status) != stl::ErrorE::Ok) {
            continue;
        }
        phaseSum[0] += std::fabs(status.current_l1.get());
        phaseSum[1] += std::fabs(status.current_l2.get());
        phaseSum[2] += std::fabs(status.current_l3.get());
        if (chargingStateCharges(status.charging_state.get())) {
            ++figures.charging_points;
        }
    }
    figures.consumption_amps = std::max({phaseSum[0], phaseSum[1], phaseSum[2]});

    const CurrentLimitManager& current = CurrentLimitManager::instance();
    const cp::InternalId gridMeter = current.getGridMeterId();
    if (current.energymeterAvailable() && gridMeter.isSet()) {
        for (const EnergymeterGet& meter : EnergymeterManager::instance().get()) {
            if (meter.config.internal_id.get() != gridMeter || !meter.online()) {
                continue;
            }
            const auto& measurement = meter.status.measurement.get();
            float import = 0.0F;
            for (const auto& line : measurement.phases) {
                // A line that exports carries a negative power factor and adds no import.
                if (line.power_factor >= 0.0F) {
                    import = std::max(import, std::fabs(line.current));
                }
            }
            figures.consumption_amps = import;
            break;
        }
    }
    return figures;
}

}  // namespace

ZARNService::~ZARNService()
{
    stopStatusTicker();
}

bool ZARNService::start()
{
    wire::setLogger(&wireLogHook);

    LOG_INFO("Initializing ConfigManager ..");
    const stl::ErrorE configResult = ConfigManager::instance().init("./config.json");
    if (configResult != stl::ErrorE::Ok) {
        LOG_ERROR("Failed to initialize ConfigManager: {}", stlErrorToString(configResult));
        return false;
    }
    LOG_INFO("ConfigManager initialized");

    LOG_INFO("Starting Websocket service ..");
    if (!ws::ZARNWebsocketService::instance().start()) {
        LOG_ERROR("Failed to start Websocket service");
        return false;
    }

    LOG_INFO("Starting device manager services...");
    if (!DeviceManager::instance().start()) {
        return false;
    }

    LOG_INFO("Starting discovery server ..");
    if (!ZARNDiscoveryServer::instance().start()) {
        LOG_WARN("Failed to start discovery server - continuing without it");
    }

    LOG_INFO("Starting discovery client ..");
    if (!ZARNDiscoveryClient::instance().start(stl::timer::Countdown(stl::time::Sec(kDiscoveryAnnounceSec)))) {
        LOG_WARN("Failed to start discovery client - continuing without it");
    }

    LOG_INFO("Starting HTTP service ..");
    if (!http::ZARNHTTPService::instance().start(DeviceManager::instance())) {
        LOG_ERROR("Failed to start HTTP service");
        return false;
    }

    LOG_INFO("Initializing Protocol Proxy Manager ..");
    initializeProtocolManager();

    LOG_INFO("Starting protocol services ..");
    // Each protocol logs its own outcome.
    (void)protocol::ProtocolProxyManager::instance().startAll();

    LOG_INFO("Starting Station Coordination service ..");
    initializeCoordinationService();

    LOG_INFO("Starting Sunset Scheduler ..");
    if (!SunsetScheduler::instance().start()) {
        LOG_WARN("Failed to start sunset scheduler - continuing without it");
    }

    LOG_INFO("Starting Status Ticker ..");
    startStatusTicker();

    LOG_INFO("ZARN service started successfully");
    return true;
}

void ZARNService::initializeProtocolManager()
{
    protocol::ProtocolProxyManager& manager = protocol::ProtocolProxyManager::instance();
    manager.registerService(stl::makeUnique<protocol::CloudStreamProtocolAdapter>(m_cloudClient));
    manager.registerService(stl::makeUnique<protocol::Ocpp16ProtocolService>());
    manager.registerService(stl::makeUnique<protocol::Ocpp201ProtocolService>());
    manager.registerService(stl::makeUnique<protocol::ModbusTcpProtocolAdapter>());
    manager.registerService(stl::makeUnique<protocol::MqttProtocolService>());
}

void ZARNService::initializeCoordinationService()
{
    using coordination::StationCoordinationService;
    using coordination::TopologicalGroupSyncManager;

    StationCoordinationService& coordination = StationCoordinationService::instance();
    ws::ZARNWebsocketService& webSocket = ws::ZARNWebsocketService::instance();
    coordination.setWebSocketService(webSocket);
    // Announcements carry the port this station's WebSocket server listens on.
    coordination.setAnnouncedPort(webSocket.port());

    // The station id is the serial number. Its ids, roles and sync sessions are wired as every
    // start of the worker wires them.
    const stl::String stationId = DeviceManager::instance().deviceGet().info.serial_number.get();
    const DeviceGroupConfig group = DeviceManager::instance().groupConfig();
    coordination::wireCoordinationStart(coordination, stl::String(paths::mediaDir().c_str()));

    TopologicalGroupSyncManager& sync = TopologicalGroupSyncManager::instance();
    sync.setCoordinationService(&coordination);

    coordination.setTopologicalSyncRequestHandler([](const nlohmann::json& message, const stl::String& sender) {
        TopologicalGroupSyncManager::instance().handleSyncRequest(message, sender);
    });
    coordination.setTopologicalSyncDataHandler([](const nlohmann::json& message, const stl::String& sender) {
        TopologicalGroupSyncManager::instance().handleSyncData(message, sender);
    });
    // Cards, time windows and the shared device settings travel; LED colours and display content
    // have no owner yet.
    coordination::registerStationSyncData(sync);
    coordination.setOnDisplayStateUpdate([](const coordination::DisplayStateUpdateMessage& message) {
        coordination::DisplaySyncManager::instance().onDisplayStateUpdate(message);
    });
    webSocket.setCoordinationHandler([](const nlohmann::json& message, const stl::String& peer) {
        StationCoordinationService::instance().handleMessage(message, peer);
    });

    // Unsigned traffic is acted on only by explicit setting ("services"/"coordination"/"allow_unsigned").
    try {
        const nlohmann::json services = ConfigManager::instance().getSection("services");
        const auto section = services.find("coordination");
        bool allow = false;
        if (section != services.end() && section->is_object()) {
            const auto flag = section->find("allow_unsigned");
            allow = flag != section->end() && flag->is_boolean() && flag->get<bool>();
        }
        coordination.setAllowUnsigned(allow);
    } catch (const std::exception& error) {
        LOG_WARN("Coordination settings unreadable, unsigned messages stay refused: {}", error.what());
    }

    // The group's signing key comes from its seed file; without one the station signs nothing.
    if (group.discovery_enabled.get()) {
        coordination.loadGroupKey();
    }

    if (coordination.start()) {
        LOG_INFO("Station Coordination service started");
    } else {
        LOG_WARN("Failed to start coordination service - continuing without it");
    }
    LOG_INFO("TopologicalGroupSyncManager initialized for group {}", group.topological_group_id.get());

    initializeGroupCurrentLimit(stationId, group);
}

void ZARNService::initializeGroupCurrentLimit(const stl::String& stationId, const DeviceGroupConfig& group)
{
    using coordination::GroupCurrentLimitManager;
    using coordination::StationCoordinationService;

    GroupCurrentLimitManager& limit = GroupCurrentLimitManager::instance();
    StationCoordinationService& coordination = StationCoordinationService::instance();
    limit.setCoordinationService(&coordination);
    limit.setStationId(stationId);
    coordination.setGroupCurrentLimitManager(&limit);
    limit.setTimings(group.update_interval_ms.get(), group.failover_timeout_ms.get(), group.slave_timeout_ms.get());
    limit.setFiguresSource([] {
        const CurrentLimitManager& current = CurrentLimitManager::instance();
        coordination::LocalCurrentFigures figures = measuredStationDraw();
        figures.requested_amps = current.getUserILimit();
        figures.available_amps = current.getAvailableI();
        return figures;
    });
    // The group's share caps what this station's charge points divide: 0 A pauses them, and
    // 0 A without pause (disable) removes the cap.
    limit.setOnAllocation([](float amps, bool pause) {
        CurrentLimitManager& current = CurrentLimitManager::instance();
        if (pause) {
            current.setGroupCap(0.0F);
        } else if (amps > 0.0F) {
            current.setGroupCap(amps);
        } else {
            current.clearGroupCap();
        }
    });
    limit.setOnEnabledChanged([](bool enabled) {
        if (!enabled) {
            CurrentLimitManager::instance().clearGroupCap();
        }
    });
    if (group.group_current_limit_enabled.get()) {
        std::string error;
        if (!limit.enable(group.station_priority.get(), error)) {
            LOG_WARN("Group current limit not enabled: {}", error);
        }
    }
}

void ZARNService::stop()
{
    stopStatusTicker();

    LOG_INFO("Stopping device manager services...");
    DeviceManager::instance().stop();
    LOG_INFO("Device manager services stopped");

    LOG_INFO("Stopping protocol services ..");
    protocol::ProtocolProxyManager::instance().stopAll();
    LOG_INFO("Protocol services stopped");

    ws::ZARNWebsocketService& webSocket = ws::ZARNWebsocketService::instance();
    if (webSocket.running()) {
        LOG_INFO("Stopping Websocket service ..");
        webSocket.stop();
        LOG_INFO("Websocket service stopped");
    } else {
        LOG_WARN("Websocket service cannot be stopped, it is not running");
    }

    http::ZARNHTTPService& httpService = http::ZARNHTTPService::instance();
    if (httpService.running()) {
        LOG_INFO("Stopping HTTP service ..");
        httpService.stop();
        LOG_INFO("HTTP service stopped");
    } else {
        LOG_WARN("HTTP service cannot be stopped, it is not running");
    }

    ZARNDiscoveryClient& discoveryClient = ZARNDiscoveryClient::instance();
    if (discoveryClient.running()) {
        LOG_INFO("Stopping discovery client ..");
        discoveryClient.stop();
        LOG_INFO("Discovery client stopped");
    } else {
        LOG_DEBUG("Discovery client was not running");
    }

    ZARNDiscoveryServer& discoveryServer = ZARNDiscoveryServer::instance();
    if (discoveryServer.running()) {
        LOG_INFO("Stopping discovery server ..");
        discoveryServer.stop();
        LOG_INFO("Discovery server stopped");
    } else {
        LOG_DEBUG("Discovery server was not running");
    }

    coordination::GroupCurrentLimitManager& groupLimit = coordination::GroupCurrentLimitManager::instance();
    if (groupLimit.running()) {
        groupLimit.stop();
    }

    coordination::StationCoordinationService& coordination = coordination::StationCoordinationService::instance();
    if (coordination.running()) {
        LOG_INFO("Stopping Station Coordination service ..");
        coordination.stop();
        LOG_INFO("Station Coordination service stopped");
    }

    SunsetScheduler& sunset = SunsetScheduler::instance();
    if (sunset.running()) {
        LOG_INFO("Stopping Sunset Scheduler ..");
        sunset.stop();
        LOG_INFO("Sunset Scheduler stopped");
    }
}

bool ZARNService::startCloudService()
{
    return protocol::ProtocolProxyManager::instance().startService(protocol::ProtocolTypeE::CloudStream);
}

bool ZARNService::stopCloudService()
{
    return protocol::ProtocolProxyManager::instance().stopService(protocol::ProtocolTypeE::CloudStream);
}

bool ZARNService::isCloudServiceRunning()
{
    protocol::IProtocolService* service =
        protocol::ProtocolProxyManager::instance().getService(protocol::ProtocolTypeE::CloudStream);
    return service != nullptr && service->running();
}

const char* ZARNService::cloudConnectionStatusText(int status)
{
    switch (status) {
    case 0:
        return "connected";
    case 1:
        return "disconnected";
    case 2:
        return "certificate_not_found";
    default:
        // A status the table does not know is no proof of a connection.
        return "unknown_error";
    }
}

const char* ZARNService::cloudConnectionStatusString()
{
    ZARNService* root = s_instance.load();
    if (root == nullptr) {
        return "disconnected";
    }
    return cloudConnectionStatusText(root->m_cloudClient.connectionStatus());
}

}  // namespace zarn::network
