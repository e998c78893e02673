// The registration functions of the endpoint modules. Each module of endpoints offers one
// function `void registerXxxRoutes(Router&)` that adds the handlers of its routes; the HTTP
// service builds its router by calling every function of routeProviders(). A route of the table
// that no module provides is not bound and answers like an unknown path.
//
// A new endpoint module declares its function in its own header and appends it to the list in
// src/zarn/http/route_providers.cpp, in the order of its first route in the table.
//
// Lock: none; the list is constant.
#pragma once

#include <vector>

#include "zarn/http/router.h"

namespace zarn::http {

using RouteProvider = void (*)(Router&);

// Every endpoint module's registration function.
const std::vector<RouteProvider>& routeProviders();

// A router with the routes of every endpoint module.
Router buildApiRouter();

}  // namespace zarn::http
