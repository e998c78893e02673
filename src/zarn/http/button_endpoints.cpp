#include "zarn/http/button_endpoints.h"

#include <exception>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "zarn/http/device_endpoint_frame.h"
#include "zarn/json_number.h"
#include "zarn/zarn_button_manager.h"
#include "zarn/zarn_device.h"
#include "zarn_http_service.h"

namespace zarn::http {

namespace {

using nlohmann::json;

constexpr const char* kReconfigureFailed = "Failed to reconfigure buttons";

ButtonManager& buttons()
{
    return ZARNHTTPService::instance().deviceManager().buttonManager();
}

// A standard exception of a POST handler: its text as the error, HTTP 200.
void replyException(httplib::Response& response, json& reply, const std::exception& error)
{
    reply = {{"success", false}, {"error", error.what()}};
    response.status = 200;
}

// An unsigned field of a POST entry: `fallback` when absent, false when the number does not fit
// `limit` (nothing is cut to its low bits). A value of another type throws the JSON library's
// type error, which the handler answers with its text.
bool readUnsigned(const json& entry, const char* key, uint32_t fallback, uint64_t limit, uint32_t& out)
{
    const auto value = entry.find(key);
    if (value == entry.end()) {
        out = fallback;
        return true;
    }
    if (!value->is_number()) {
        out = value->get<uint32_t>();  // booleans convert; other types throw
        return out <= limit;
    }
    uint32_t number = 0;
    if (!number::integerOf<uint32_t>(*value, number) || number > limit) {
        return false;
    }
    out = number;
    return true;
}

}  // namespace

void ButtonEndpoints::handleButtonConfigGet(const httplib::Request& request, httplib::Response& response)
{
    serveUnguarded(request, response, [&](json& reply) {
        reply = json::array();
        for (const ButtonConfig& config : buttons().configList()) {
            reply.push_back({{"contact_gpio", config.contact_gpio},
                             {"led_gpio", config.led_gpio},
                             {"index", config.index},
                             {"active_low", config.active_low}});
        }
        response.status = 200;
    });
}

void ButtonEndpoints::handleButtonConfigSet(const httplib::Request& request, httplib::Response& response)
{
    serveWithClause(
        request, response,
        [&](json& reply) {
            response.status = 200;
            const json body = parseBody(request);
            const auto list = body.find("buttons");
            if (list == body.end() || !list->is_array()) {
                reply = {{"success", false}, {"error", "Missing or invalid 'buttons' array"}};
                return;
            }
            // Every entry is read and checked before the buttons change.
            std::vector<ButtonConfig> configs;
            bool fits = true;
            for (const json& entry : *list) {
                if (!entry.is_object()) {
                    throw std::invalid_argument("a 'buttons' entry must be an object");
                }
                ButtonConfig config;
                uint32_t contact = 0;
                uint32_t led = 0;
                fits = readUnsigned(entry, "contact_gpio", 0, std::numeric_limits<uint16_t>::max(), contact) && fits;
                fits = readUnsigned(entry, "led_gpio", 0, std::numeric_limits<uint16_t>::max(), led) && fits;
                fits = readUnsigned(entry, "index", 0, std::numeric_limits<uint32_t>::max(), config.index) && fits;
                config.contact_gpio = static_cast<uint16_t>(contact);
                config.led_gpio = static_cast<uint16_t>(led);
                config.active_low = entry.value("active_low", true);
                configs.push_back(config);
            }
            if (!fits || buttons().reconfigure(configs) != stl::ErrorE::Ok) {
                reply = {{"success", false}, {"error", kReconfigureFailed}};
                return;
            }
            reply = {{"success", true}};
        },
        replyException);
}

void ButtonEndpoints::handleButtonSimulate(const httplib::Request& request, httplib::Response& response)
{
    serveWithClause(
        request, response,
        [&](json& reply) {
            response.status = 200;
            const json body = parseBody(request);
            const auto index = body.find("index");
            uint32_t number = 0;
            if (index == body.end() || !index->is_number_integer() || !number::integerOf<uint32_t>(*index, number)) {
                reply = {{"success", false}, {"error", "Missing or invalid 'index'"}};
                return;
            }
            const auto state = body.find("state");
            if (state == body.end() || !state->is_string()) {
                reply = {{"success", false}, {"error", "Missing or invalid 'state' (expected 'press' or 'release')"}};
                return;
            }
            const std::string text = state->get<std::string>();
            if (text != "press" && text != "release") {
                reply = {{"success", false}, {"error", "Invalid 'state' value, expected 'press' or 'release'"}};
                return;
            }
            if (buttons().simulateButton(number, text == "press") != stl::ErrorE::Ok) {
                reply = {{"success", false}, {"error", "Button not found"}};
                return;
            }
            reply = {{"success", true}};
        },
        replyException);
}

void registerButtonRoutes(Router& router)
{
    router.add(MethodE::Get, "/buttons/config", ButtonEndpoints::handleButtonConfigGet);
    router.add(MethodE::Post, "/buttons/config", ButtonEndpoints::handleButtonConfigSet);
    router.add(MethodE::Post, "/buttons/simulator/event", ButtonEndpoints::handleButtonSimulate);
}

}  // namespace zarn::http
