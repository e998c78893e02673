// The protocol services' endpoints: GET /protocols/status lists every registered protocol service
// with its state, and POST /protocols/restart {"type"} stops one service (ending the sessions it
// authorized) and starts it again from the stored settings.
//
// Lock: none of its own; the protocol services manager takes its lock.
#pragma once

#include <httplib.h>

#include "zarn/http/router.h"

namespace zarn::http {

void handleProtocolsStatus(const httplib::Request& request, httplib::Response& response);
void handleProtocolRestart(const httplib::Request& request, httplib::Response& response);

void registerProtocolRoutes(Router& router);

}  // namespace zarn::http
