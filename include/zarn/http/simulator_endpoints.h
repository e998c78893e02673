// The REST routes of the charge-point simulator:
//   GET  /simulator/list     every simulated charge point with its simulation, status and config
//   POST /simulator/add      a simulated charge point (body: name, current_flow, connector_id, ...)
//   POST /simulator/remove   {"internal_id"}
//   POST /simulator/action   {"internal_id", "action": {"type", "power"?, "error"?, "warning"?, "soc"?}}
// Replies are success replies {"success": <bool>, ...} with "error" on failure. A body that is
// not JSON or holds a value of the wrong JSON type is answered 400 with the parser's message.
//
// A simulated charge point takes the connector the body names (409 when another charge point
// holds it) or the smallest free one from 1 up; the connector is kept in its configuration.
//
// Lock: none of its own. Add and remove hold cpChangeMutex (zarn/http/cp_change.h) from the
// connector choice to the end of the change; the simulator, its factory, the registry and the
// configuration manager take their own locks inside.
#pragma once

#include <httplib.h>

#include "zarn/http/router.h"

namespace zarn::http {

class SimulatorEndpoints {
public:
    static void handleSimulatorAdd(const httplib::Request& request, httplib::Response& response);
    static void handleSimulatorRemove(const httplib::Request& request, httplib::Response& response);
    static void handleSimulatorAction(const httplib::Request& request, httplib::Response& response);
    static void handleSimulatorList(const httplib::Request& request, httplib::Response& response);
};

void registerSimulatorRoutes(Router& router);

}  // namespace zarn::http
