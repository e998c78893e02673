#include "zarn/http/router.h"

#include "log/logging.h"

namespace zarn::http {

bool Router::add(MethodE method, const std::string& path, Handler handler)
{
    if (!handler) {
        LOG_ERROR("HTTP route {} {} refused: no handler", methodToString(method), path);
        return false;
    }
    if (findRoute(method, path) == nullptr) {
        LOG_ERROR("HTTP route {} {} refused: not a route of the API", methodToString(method), path);
        return false;
    }
    auto& handlers = m_handlers[static_cast<size_t>(method)];
    if (!handlers.emplace(path, std::move(handler)).second) {
        LOG_ERROR("HTTP route {} {} refused: already bound", methodToString(method), path);
        return false;
    }
    return true;
}

const Handler* Router::find(const std::string& requestMethod, const std::string& path) const
{
    MethodE method = MethodE::Get;
    if (!methodFromRequest(requestMethod, method)) {
        return nullptr;
    }
    const auto& handlers = m_handlers[static_cast<size_t>(method)];
    const auto it = handlers.find(path);
    return it == handlers.end() ? nullptr : &it->second;
}

bool Router::has(MethodE method, const std::string& path) const
{
    const auto& handlers = m_handlers[static_cast<size_t>(method)];
    return handlers.find(path) != handlers.end();
}

std::vector<RouteSpec> Router::routes() const
{
    std::vector<RouteSpec> bound;
    for (const RouteSpec* route = routeTableBegin(); route != routeTableEnd(); ++route) {
        if (has(route->method, route->path)) {
            bound.push_back(*route);
        }
    }
    return bound;
}

size_t Router::size() const
{
    size_t n = 0;
    for (const auto& handlers : m_handlers) {
        n += handlers.size();
    }
    return n;
}

}  // namespace zarn::http
