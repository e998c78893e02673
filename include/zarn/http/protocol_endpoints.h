// The protocol services' endpoints: GET /protocols gives the "protocols" settings (write-only keys
// left out) with the live state of the Modbus TCP, OCPP and MQTT services; GET /protocols/status
// lists every registered protocol service with its state; POST /protocols/restart {"type"} stops
// one service (ending the sessions it authorized) and starts it again from the stored settings;
// POST /protocols/config changes the Modbus TCP and MQTT settings and re-applies them; POST
// /protocols/developer changes any part of the section and brings the services in line with it on
// the settings applier's thread. Both writers refuse a known key of the wrong JSON kind with 400
// {"status":"invalid_arguments"} before anything is saved.
//
// Lock: none of its own. The writers and GET /protocols hold the protocols section lock across
// their load, change and save; it is released before any protocol service is re-applied. The
// protocol services manager takes its own lock.
#pragma once

#include <httplib.h>

#include "zarn/http/router.h"

namespace zarn::http {

void handleProtocolsGet(const httplib::Request& request, httplib::Response& response);
void handleProtocolsStatus(const httplib::Request& request, httplib::Response& response);
void handleProtocolsConfigSet(const httplib::Request& request, httplib::Response& response);
void handleProtocolsDeveloperSet(const httplib::Request& request, httplib::Response& response);
void handleProtocolRestart(const httplib::Request& request, httplib::Response& response);

void registerProtocolRoutes(Router& router);

}  // namespace zarn::http
