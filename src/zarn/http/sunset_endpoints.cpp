#include "zarn/http/sunset_endpoints.h"

#include <exception>
#include <string>

#include "zarn/http/device_endpoint_frame.h"
#include "zarn/zarn_sunset_scheduler.h"

namespace zarn::http {

namespace {

using nlohmann::json;

constexpr const char* kAutoSunsetOff = "Auto sunset mode not enabled";

// Runs a handler body; an exception gives its failure reply (`failureKey` false with "error")
// and the error line `logPrefix` with the exception's text.
template <typename Body>
void serveSunset(const httplib::Request& request, httplib::Response& response, const char* failureKey,
                 const char* logPrefix, Body&& body)
{
    printDeviceRequest(request);
    json reply;
    try {
        body(reply);
    } catch (const std::exception& e) {
        LOG_ERROR("{} error: {}", logPrefix, e.what());
        reply = {{failureKey, false}, {"error", e.what()}};
    } catch (...) {
        LOG_ERROR("{} unknown error", logPrefix);
        reply = {{failureKey, false}, {"error", "Unknown error"}};
    }
    response.status = 200;
    finishDeviceReply(request, response, reply);
}

}  // namespace

void SunsetEndpoints::handleSunsetSchedulerStatus(const httplib::Request& request, httplib::Response& response)
{
    serveSunset(request, response, "running", "Sunset scheduler status GET", [](json& reply) {
        reply = SunsetScheduler::instance().getStatus();
        LOG_DEBUG("Sunset scheduler status GET");
    });
}

void SunsetEndpoints::handleSunsetSchedulerFetch(const httplib::Request& request, httplib::Response& response)
{
    serveSunset(request, response, "success", "Sunset scheduler fetch", [](json& reply) {
        SunsetScheduler& scheduler = SunsetScheduler::instance();
        const stl::ErrorE result = scheduler.fetchNow();
        if (result == stl::ErrorE::Ok) {
            reply = {{"success", true}, {"message", "Sunset times fetched successfully"}};
        } else if (result == stl::ErrorE::NotSupported) {
            const json status = scheduler.getStatus();
            const auto message = status.find("last_error_message");
            const bool given = message != status.end() && message->is_string() && !message->get<std::string>().empty();
            reply = {{"success", false},
                     {"message", given ? message->get<std::string>() : std::string(kAutoSunsetOff)}};
        } else {
            reply = {{"success", false}, {"error", "Failed to fetch sunset times"}};
        }
        LOG_DEBUG("Sunset scheduler fetch triggered");
    });
}

void registerSunsetRoutes(Router& router)
{
    router.add(MethodE::Get, "/sunset/status", SunsetEndpoints::handleSunsetSchedulerStatus);
    router.add(MethodE::Post, "/sunset/fetch", SunsetEndpoints::handleSunsetSchedulerFetch);
}

}  // namespace zarn::http
