// The REST routes of the station's push buttons:
//   GET  /buttons/config            the configured buttons, in order
//   POST /buttons/config            replaces every button ({"buttons": [...]}) and saves them
//   POST /buttons/simulator/event   presses or releases a button in software
// The POST routes answer HTTP 200 with {"success": true} or {"success": false, "error": ...}.
//
// Lock: none of its own; each handler takes the button manager's lock through its calls.
#pragma once

#include <httplib.h>

#include "zarn/http/router.h"

namespace zarn::http {

class ButtonEndpoints {
public:
    static void handleButtonConfigGet(const httplib::Request& request, httplib::Response& response);
    static void handleButtonConfigSet(const httplib::Request& request, httplib::Response& response);
    static void handleButtonSimulate(const httplib::Request& request, httplib::Response& response);
};

void registerButtonRoutes(Router& router);

}  // namespace zarn::http
