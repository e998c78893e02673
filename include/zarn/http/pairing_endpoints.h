// The pairing endpoints: GET /pairing/start opens a new pairing window with a new code, GET
// /pairing/stop closes it and GET /pairing/status reports the code, the status, the last response
// and the seconds left. The code is the device manager's; the HTTP logs mask it ("pairing_code"
// is one of their secret keys).
//
// Lock: none of its own; the device manager guards the pairing state with its lock.
#pragma once

#include <httplib.h>

#include "zarn/http/router.h"

namespace zarn::http {

void handlePairingStart(const httplib::Request& request, httplib::Response& response);
void handlePairingStop(const httplib::Request& request, httplib::Response& response);
void handlePairingStatus(const httplib::Request& request, httplib::Response& response);

void registerPairingRoutes(Router& router);

}  // namespace zarn::http
