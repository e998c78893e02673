// GET /ping: the liveness answer {"message":"pong","status":"ok"}. It touches no manager and is
// open to every host (still subject to the rate limit).
//
// Lock: none.
#pragma once

#include <httplib.h>

#include "zarn/http/router.h"

namespace zarn::http {

void handlePing(const httplib::Request& request, httplib::Response& response);

void registerPingRoutes(Router& router);

}  // namespace zarn::http
