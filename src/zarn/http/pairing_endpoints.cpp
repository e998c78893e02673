#include "zarn/http/pairing_endpoints.h"

#include <cstdint>

#include "zarn/http/device_endpoint_frame.h"
#include "zarn/zarn_device.h"
#include "zarn/zarn_enums.h"

namespace zarn::http {

namespace {

DeviceManager& deviceManager()
{
    return DeviceManager::instance();
}

// The pairing state object. The status is read before the last response: reading it closes a
// window that has run out, and the last response then shows the time-out in the same reply.
void writePairingState(nlohmann::json& reply)
{
    DeviceManager& device = deviceManager();
    const stl::String code = device.pairingCode();
    const device::PairingStatusE status = device.pairingStatus();
    const device::PairingResponseE last = device.lastPairingResponse();
    const int64_t remaining = device.pairingRemaining().value();
    reply = {{"pairing_code", code.c_str()},
             {"status", device::pairingStatusToString(status).c_str()},
             {"last_response", device::pairingResponseToString(last).c_str()},
             {"remaining_time_sec", remaining}};
}

}  // namespace

void handlePairingStart(const httplib::Request& request, httplib::Response& response)
{
    serveStatus(request, response, __LINE__, [](nlohmann::json& reply) {
        deviceManager().pairingStart();
        writePairingState(reply);
    });
}

void handlePairingStop(const httplib::Request& request, httplib::Response& response)
{
    serveStatus(request, response, __LINE__, [](nlohmann::json& reply) {
        deviceManager().pairingStop();
        reply = nullptr;
    });
}

void handlePairingStatus(const httplib::Request& request, httplib::Response& response)
{
    serveStatus(request, response, __LINE__, [](nlohmann::json& reply) { writePairingState(reply); });
}

void registerPairingRoutes(Router& router)
{
    router.add(MethodE::Get, "/pairing/start", handlePairingStart);
    router.add(MethodE::Get, "/pairing/stop", handlePairingStop);
    router.add(MethodE::Get, "/pairing/status", handlePairingStatus);
}

}  // namespace zarn::http
