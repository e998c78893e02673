#include "zarn/http/route_providers.h"

#include "zarn/http/history_endpoints.h"
#include "zarn/http/ping_endpoint.h"

namespace zarn::http {

const std::vector<RouteProvider>& routeProviders()
{
    // One entry per endpoint module, in the order of the module's first route in the table.
    static const std::vector<RouteProvider> s_providers = {
        registerHistoryRoutes,
        registerPingRoutes,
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
