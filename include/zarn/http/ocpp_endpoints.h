// The OCPP endpoints: POST /ocpp/test checks the form of a server URL and station id through the
// selected OCPP service, POST /ocpp/start and /ocpp/stop start and stop the OCPP service of a
// version, GET /ocpp/status reports whether it runs and how it is connected. A version text
// "2.0.1" or "2.1" selects the OCPP 2.0.1 service, any other text (default "1.6") the OCPP 1.6
// one; the text given is echoed in the reply. They reach the services only through the protocol
// services manager and its OCPP facade, and neither read nor change the "protocols" settings.
//
// Lock: none of its own. The protocol services manager takes its own lock; a start or stop holds
// the request worker until the service's start or stop returns.
#pragma once

#include <httplib.h>

#include "zarn/http/router.h"

namespace zarn::http {

void handleOcppTest(const httplib::Request& request, httplib::Response& response);
void handleOcppStart(const httplib::Request& request, httplib::Response& response);
void handleOcppStop(const httplib::Request& request, httplib::Response& response);
void handleOcppStatus(const httplib::Request& request, httplib::Response& response);

void registerOcppRoutes(Router& router);

}  // namespace zarn::http
