// The boundary of the REST API: every method and path the HTTP service may answer, with the name
// of the handler that serves it, in registration order. Paths are matched exactly (no
// parameters, prefixes or trailing-slash folding); HEAD requests are served by the GET routes.
//
// Lock: none; the table is constant.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace zarn::http {

enum class MethodE : uint8_t {
    Get = 0,
    Post = 1,
    Delete = 2,
};
inline constexpr size_t kMethodCount = 3;

// "GET", "POST", "DELETE".
const char* methodToString(MethodE method);
// The route method that serves a request method: "GET" and "HEAD" give Get, "POST" Post,
// "DELETE" Delete; false for any other text.
bool methodFromRequest(const std::string& requestMethod, MethodE& method);

struct RouteSpec {
    MethodE method;
    const char* path;
    const char* handler;  // name of the function that serves the route
};

// Number of routes of the API.
inline constexpr size_t kRouteCount = 154;

// The routes in registration order (kRouteCount entries).
const RouteSpec* routeTableBegin();
const RouteSpec* routeTableEnd();

// The table row of a method and path; null when the API has no such route.
const RouteSpec* findRoute(MethodE method, const std::string& path);

}  // namespace zarn::http
