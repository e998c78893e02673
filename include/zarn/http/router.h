// The handlers bound to the routes of the API table (zarn/http/route_table.h). Endpoint modules
// add their handlers through their registration function (zarn/http/route_providers.h); the
// HTTP service dispatches each request to the handler of its exact method and path.
//
// Lock: none. A router is filled before the server starts and only read afterwards (concurrent
// reads from the request workers need no lock).
#pragma once

#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include <httplib.h>

#include "zarn/http/route_table.h"

namespace zarn::http {

using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

class Router {
public:
    // Binds `handler` to one route of the table. False, with an error log, for a method and
    // path that the table does not list, for a route that already has a handler, or for an
    // empty handler; the router is unchanged then.
    bool add(MethodE method, const std::string& path, Handler handler);

    // The handler serving a request's method text and path (HEAD uses the GET routes); null
    // when none is bound.
    const Handler* find(const std::string& requestMethod, const std::string& path) const;
    bool has(MethodE method, const std::string& path) const;

    // The bound routes, in table order.
    std::vector<RouteSpec> routes() const;
    size_t size() const;

private:
    std::unordered_map<std::string, Handler> m_handlers[kMethodCount];
};

}  // namespace zarn::http
