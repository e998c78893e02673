#include "zarn/http/route_table.h"

namespace zarn::http {

namespace {

// Registration order of the API. Paths bound for both GET (read) and POST (write) have two
// rows; the energy-meter handlers answer under "/energymeter/" and "/user/energymeter/".
constexpr RouteSpec kRoutes[] = {
    {MethodE::Post, "/cp/authorize", "handleCPAuthorize"},
    {MethodE::Post, "/cp/deauthorize", "handleCPDeauthorize"},
    {MethodE::Get, "/device/info", "handleDeviceInfoGet"},
    {MethodE::Get, "/device/status", "handleDeviceStatusGet"},
    {MethodE::Get, "/device/services/status", "handleServicesStatus"},
    {MethodE::Post, "/system/exec", "handleSystemExec"},
    {MethodE::Get, "/device/config", "handleDeviceConfigGet"},
    {MethodE::Post, "/device/config", "handleDeviceConfigSet"},
    {MethodE::Get, "/device/equipment/list", "handleDeviceEquipmentListGet"},
    {MethodE::Get, "/device/support/config", "handleSupportConfigGet"},
    {MethodE::Post, "/device/support/config", "handleSupportConfigSet"},
    {MethodE::Get, "/device/group/config", "handleDeviceGroupConfigGet"},
    {MethodE::Post, "/device/group/config", "handleDeviceGroupConfigSet"},
    {MethodE::Get, "/device/current-limiter/status", "handleCurrentLimiterStatusGet"},
    {MethodE::Get, "/device/measurement", "handleDeviceMeasurementGet"},
    {MethodE::Get, "/cp/list", "handleCPListGet"},
    {MethodE::Post, "/user/cp/config", "handleUserCPConfigGet"},
    {MethodE::Post, "/user/cp/config/set", "handleUserCPConfigSet"},
    {MethodE::Post, "/user/cp/status", "handleUserCPStatusGet"},
    {MethodE::Post, "/user/cp/info", "handleUserCPInfoGet"},
    {MethodE::Get, "/general/cp/list", "handleGeneralCPListGet"},
    {MethodE::Post, "/general/user/cp/config", "handleGeneralUserCPConfigGet"},
    {MethodE::Post, "/general/user/cp/config/set", "handleGeneralUserCPConfigSet"},
    {MethodE::Post, "/general/service/cp/config", "handleServiceCPConfigGet"},
    {MethodE::Post, "/general/service/cp/config/set", "handleServiceCPConfigSet"},
    {MethodE::Post, "/general/developer/cp/config", "handleDeveloperCPConfigGet"},
    {MethodE::Post, "/general/developer/cp/config/set", "handleDeveloperCPConfigSet"},
    {MethodE::Post, "/general/cp/status", "handleGeneralCPStatusGet"},
    {MethodE::Post, "/general/cp/info", "handleGeneralCPInfoGet"},
    {MethodE::Post, "/cp/add", "handleGenericCPAdd"},
    {MethodE::Post, "/cp/remove", "handleGenericCPRemove"},
    {MethodE::Post, "/cp/update", "handleGenericCPUpdate"},
    {MethodE::Get, "/rfid/config", "handleRFIDConfigGet"},
    {MethodE::Post, "/rfid/config", "handleRFIDConfigSet"},
    {MethodE::Get, "/rfid/status", "handleRFIDStatusGet"},
    {MethodE::Post, "/rfid/card/add", "handleRFIDCardAdd"},
    {MethodE::Get, "/rfid/card/load/start", "handleRFIDCardLoadStart"},
    {MethodE::Get, "/rfid/card/load/cancel", "handleRFIDCardLoadCancel"},
    {MethodE::Get, "/rfid/card/load/status", "handleRFIDCardLoadStatus"},
    {MethodE::Post, "/rfid/card/edit", "handleRFIDEdit"},
    {MethodE::Post, "/rfid/card/list", "handleRFIDCardList"},
    {MethodE::Post, "/rfid/card/delete", "handleRFIDCardDelete"},
    {MethodE::Post, "/rfid/card/get-by-uid", "handleRFIDCardGetByUID"},
    {MethodE::Post, "/rfid/card/get-by-name", "handleRFIDCardGetByName"},
    {MethodE::Post, "/rfid/card/search-by-name", "handleRFIDCardSearchByName"},
    {MethodE::Get, "/history/count", "handleHistoryRecordsCount"},
    {MethodE::Post, "/history/page", "handleHistoryPageGet"},
    {MethodE::Post, "/history/month", "handleHistoryMonthGet"},
    {MethodE::Get, "/history/resend", "handleHistoryResendGet"},
    {MethodE::Delete, "/history", "handleHistoryClear"},
    {MethodE::Get, "/timer/count", "handleTimerCount"},
    {MethodE::Post, "/timer/page", "handleAuthTimerPageGet"},
    {MethodE::Post, "/timer/edit", "handleAuthTimerEdit"},
    {MethodE::Post, "/timer/add", "handleAuthTimerAdd"},
    {MethodE::Get, "/timer/delete", "handleAuthTimerDelete"},
    {MethodE::Get, "/pairing/start", "handlePairingStart"},
    {MethodE::Get, "/pairing/stop", "handlePairingStop"},
    {MethodE::Get, "/pairing/status", "handlePairingStatus"},
    {MethodE::Get, "/ping", "handlePing"},
    {MethodE::Get, "/rs485/channels", "handleRS485ChannelList"},
    {MethodE::Post, "/rs485/channel/add", "handleRS485ChannelAdd"},
    {MethodE::Post, "/rs485/channel/edit", "handleRS485ChannelEdit"},
    {MethodE::Post, "/rs485/channel/remove", "handleRS485ChannelRemove"},
    {MethodE::Get, "/rs485/serial-ports", "handleRS485SerialPorts"},
    {MethodE::Get, "/cloud/status", "handleCloudConnectionStatus"},
    {MethodE::Post, "/cloud/start", "handleCloudServiceStart"},
    {MethodE::Post, "/cloud/stop", "handleCloudServiceStop"},
    {MethodE::Get, "/cloud/config", "handleCloudConfigGet"},
    {MethodE::Post, "/cloud/config", "handleCloudConfigSet"},
    {MethodE::Post, "/diagnostics/network", "handleNetworkDiagnostics"},
    {MethodE::Get, "/protocols", "handleProtocolsGet"},
    {MethodE::Get, "/protocols/status", "handleProtocolsStatus"},
    {MethodE::Post, "/protocols/restart", "handleProtocolRestart"},
    {MethodE::Post, "/protocols/config", "handleProtocolsConfigSet"},
    {MethodE::Post, "/protocols/developer", "handleProtocolsDeveloperSet"},
    {MethodE::Post, "/ocpp/test", "handleOcppTest"},
    {MethodE::Post, "/ocpp/start", "handleOcppStart"},
    {MethodE::Post, "/ocpp/stop", "handleOcppStop"},
    {MethodE::Get, "/ocpp/status", "handleOcppStatus"},
    {MethodE::Post, "/protocols/mqtt/cert-upload", "handleMqttCertUpload"},
    {MethodE::Post, "/protocols/mqtt/cert-delete", "handleMqttCertDelete"},
    {MethodE::Post, "/protocols/ocpp/cert-upload", "handleOcppCertUpload"},
    {MethodE::Post, "/protocols/ocpp/cert-delete", "handleOcppCertDelete"},
    {MethodE::Post, "/modbus/start", "handleModbusStart"},
    {MethodE::Post, "/modbus/stop", "handleModbusStop"},
    {MethodE::Get, "/modbus/status", "handleModbusStatus"},
    {MethodE::Get, "/led/config", "handleLedConfigGet"},
    {MethodE::Post, "/led/config", "handleLedConfigSet"},
    {MethodE::Post, "/led/config/reset", "handleLedConfigReset"},
    {MethodE::Get, "/sunset/status", "handleSunsetSchedulerStatus"},
    {MethodE::Post, "/sunset/fetch", "handleSunsetSchedulerFetch"},
    {MethodE::Get, "/led-strip/list", "handleLedStripListGet"},
    {MethodE::Get, "/led-strip/config", "handleLedStripConfigGet"},
    {MethodE::Post, "/led-strip/edit", "handleLedStripEdit"},
    {MethodE::Post, "/led-strip/add", "handleLedStripAdd"},
    {MethodE::Get, "/led-strip/delete", "handleLedStripDelete"},
    {MethodE::Get, "/led-zone/list", "handleLedZoneListGet"},
    {MethodE::Get, "/led-zone/config", "handleLedZoneConfigGet"},
    {MethodE::Post, "/led-zone/edit", "handleLedZoneEdit"},
    {MethodE::Post, "/led-zone/add", "handleLedZoneAdd"},
    {MethodE::Get, "/led-zone/delete", "handleLedZoneDelete"},
    {MethodE::Get, "/energymeter/config", "handleEnergymeterConfigGet"},
    {MethodE::Post, "/energymeter/config", "handleEnergymeterConfigSet"},
    {MethodE::Post, "/energymeter/add", "handleEnergymeterAdd"},
    {MethodE::Post, "/energymeter/remove", "handleEnergymeterRemove"},
    {MethodE::Get, "/user/energymeter/config", "handleEnergymeterConfigGet"},
    {MethodE::Post, "/user/energymeter/config", "handleEnergymeterConfigSet"},
    {MethodE::Post, "/user/energymeter/add", "handleEnergymeterAdd"},
    {MethodE::Post, "/user/energymeter/remove", "handleEnergymeterRemove"},
    {MethodE::Post, "/simulator/add", "handleSimulatorAdd"},
    {MethodE::Post, "/simulator/remove", "handleSimulatorRemove"},
    {MethodE::Post, "/simulator/action", "handleSimulatorAction"},
    {MethodE::Get, "/simulator/list", "handleSimulatorList"},
    {MethodE::Get, "/energymeter/simulator/list", "handleEnergymeterSimulatorList"},
    {MethodE::Post, "/energymeter/simulator/action", "handleEnergymeterSimulatorAction"},
    {MethodE::Get, "/energymeter/support-list", "handleEnergymeterSupportList"},
    {MethodE::Get, "/cp/support-list", "handleCPSupportList"},
    {MethodE::Get, "/rfid/reader/support-list", "handleRFIDReaderSupportList"},
    {MethodE::Post, "/rfid/reader/add", "handleRFIDReaderAdd"},
    {MethodE::Post, "/rfid/reader/edit", "handleRFIDReaderEdit"},
    {MethodE::Get, "/rfid/reader/list", "handleRFIDReaderListGet"},
    {MethodE::Post, "/rfid/reader/remove", "handleRFIDReaderRemove"},
    {MethodE::Post, "/rfid/reader/flash-firmware", "handleRFIDReaderFlashFirmware"},
    {MethodE::Post, "/rfid/simulator/scan", "handleRFIDSimulatorScan"},
    {MethodE::Post, "/rfid/simulator/state", "handleRFIDSimulatorState"},
    {MethodE::Get, "/buttons/config", "handleButtonConfigGet"},
    {MethodE::Post, "/buttons/config", "handleButtonConfigSet"},
    {MethodE::Post, "/buttons/simulator/event", "handleButtonSimulate"},
    {MethodE::Get, "/discovery", "handleDiscoveryGet"},
    {MethodE::Get, "/discovery/status", "handleDiscoveryStatusGet"},
    {MethodE::Post, "/discovery/server/start", "handleDiscoveryServerStart"},
    {MethodE::Post, "/discovery/server/stop", "handleDiscoveryServerStop"},
    {MethodE::Post, "/discovery/client/start", "handleDiscoveryClientStart"},
    {MethodE::Post, "/discovery/client/stop", "handleDiscoveryClientStop"},
    {MethodE::Post, "/discovery/clear", "handleDiscoveryClear"},
    {MethodE::Post, "/discovery/remove", "handleDiscoveryRemoveDevice"},
    {MethodE::Get, "/coordination/status", "handleCoordinationStatusGet"},
    {MethodE::Post, "/coordination/config", "handleCoordinationConfigSet"},
    {MethodE::Post, "/coordination/start", "handleCoordinationStart"},
    {MethodE::Post, "/coordination/stop", "handleCoordinationStop"},
    {MethodE::Post, "/coordination/key", "handleCoordinationKeySet"},
    {MethodE::Get, "/display-sync/status", "handleDisplaySyncStatus"},
    {MethodE::Post, "/display-sync/trigger", "handleDisplaySyncTrigger"},
    {MethodE::Post, "/display-sync/enable", "handleDisplaySyncEnable"},
    {MethodE::Get, "/topological-sync/status", "handleTopologicalSyncStatus"},
    {MethodE::Post, "/topological-sync/broadcast", "handleTopologicalSyncBroadcast"},
    {MethodE::Post, "/topological-sync/broadcast-all", "handleTopologicalSyncBroadcastAll"},
    {MethodE::Post, "/topological-sync/request", "handleTopologicalSyncRequest"},
    {MethodE::Post, "/topological-sync/enable", "handleTopologicalSyncEnable"},
    {MethodE::Get, "/coordination/group-limit/status", "handleGroupLimitStatusGet"},
    {MethodE::Post, "/coordination/group-limit/enable", "handleGroupLimitEnable"},
    {MethodE::Post, "/coordination/group-limit/disable", "handleGroupLimitDisable"},
    {MethodE::Get, "/coordination/group-limit/election", "handleGroupLimitElectionGet"},
    {MethodE::Get, "/protocols/modbus_tcp/registers", "handleModbusRegistersGet"},
};

static_assert(sizeof(kRoutes) / sizeof(kRoutes[0]) == kRouteCount, "the API has 154 routes");

}  // namespace

const char* methodToString(MethodE method)
{
    switch (method) {
    case MethodE::Get:
        return "GET";
    case MethodE::Post:
        return "POST";
    case MethodE::Delete:
        return "DELETE";
    }
    return "";
}

bool methodFromRequest(const std::string& requestMethod, MethodE& method)
{
    if (requestMethod == "GET" || requestMethod == "HEAD") {
        method = MethodE::Get;
    } else if (requestMethod == "POST") {
        method = MethodE::Post;
    } else if (requestMethod == "DELETE") {
        method = MethodE::Delete;
    } else {
        return false;
    }
    return true;
}

const RouteSpec* routeTableBegin()
{
    return kRoutes;
}
const RouteSpec* routeTableEnd()
{
    return kRoutes + kRouteCount;
}

const RouteSpec* findRoute(MethodE method, const std::string& path)
{
    for (const RouteSpec& route : kRoutes) {
        if (route.method == method && path == route.path) {
            return &route;
        }
    }
    return nullptr;
}

}  // namespace zarn::http
