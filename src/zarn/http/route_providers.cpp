#include "zarn/http/route_providers.h"

#include "zarn/http/cloud_endpoints.h"
#include "zarn/http/button_endpoints.h"
#include "zarn/http/coordination_endpoints.h"
#include "zarn/http/cp_config_endpoints.h"
#include "zarn/http/cp_endpoints.h"
#include "zarn/http/energymeter_endpoints.h"
#include "zarn/http/device_endpoints.h"
#include "zarn/http/equipment_endpoints.h"
#include "zarn/http/discovery_endpoints.h"
#include "zarn/http/history_endpoints.h"
#include "zarn/http/led_endpoints.h"
#include "zarn/http/modbus_endpoints.h"
#include "zarn/http/pairing_endpoints.h"
#include "zarn/http/ocpp_endpoints.h"
#include "zarn/http/ping_endpoint.h"
#include "zarn/http/protocol_cert_endpoints.h"
#include "zarn/http/protocol_endpoints.h"
#include "zarn/http/rfid_card_endpoints.h"
#include "zarn/http/rfid_reader_endpoints.h"
#include "zarn/http/rs485_endpoints.h"
#include "zarn/http/services_status_endpoint.h"
#include "zarn/http/simulator_endpoints.h"
#include "zarn/http/sunset_endpoints.h"
#include "zarn/http/system_endpoints.h"
#include "zarn/http/timer_endpoints.h"
#include "zarn/http/topological_sync_endpoints.h"
// sync sessions
#include "zarn/http/sync_session_endpoints.h"

namespace zarn::http {

const std::vector<RouteProvider>& routeProviders()
{
    // One entry per endpoint module, in the order of the module's first route in the table.
    static const std::vector<RouteProvider> s_providers = {
        registerCPRoutes,          registerCPConfigRoutes,        registerRFIDReaderRoutes,
        registerRFIDCardRoutes,    registerHistoryRoutes,         registerTimerRoutes,
        registerPingRoutes,        registerProtocolRoutes,        registerModbusRoutes,
        registerSimulatorRoutes,   registerCoordinationRoutes,    registerGroupLimitRoutes,
        registerEnergymeterRoutes, registerSunsetRoutes,          registerLedRoutes,
        registerSystemRoutes,      registerPairingRoutes,         registerDeviceRoutes,
        registerEquipmentRoutes,   registerRS485Routes,           registerServicesStatusRoutes,
        registerDiscoveryRoutes,   registerCloudRoutes,           registerOcppRoutes,
        registerCertRoutes,        registerTopologicalSyncRoutes, registerSyncSessionRoutes,
        registerButtonRoutes,
    };
    return s_providers;
}

Router buildApiRouter()
{
    Router router;
    for (RouteProvider provider : routeProviders()) {
        provider(router);
    }
    return router;
}

}  // namespace zarn::http
