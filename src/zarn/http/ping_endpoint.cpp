#include "zarn/http/ping_endpoint.h"

#include "zarn/http/http_utils.h"

namespace zarn::http {

void handlePing(const httplib::Request& request, httplib::Response& response)
{
    serveJson(request, response, __LINE__, [](nlohmann::json& reply) {
        reply = {{"message", "pong"}, {"status", "ok"}};
    });
}

void registerPingRoutes(Router& router)
{
    router.add(MethodE::Get, "/ping", handlePing);
}

}  // namespace zarn::http
