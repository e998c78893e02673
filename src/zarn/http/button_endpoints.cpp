#include "zarn/http/button_endpoints.h"

#include <exception>
#include <iterator>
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

// The numbers of a "buttons" entry: the two GPIO lines are 16-bit, the index 32-bit. A whole number
// its field cannot hold (a negative one included) is refused naming the entry's key; nothing is
// cut to its low bits.
constexpr number::FieldRule kButtonNumbers[] = {
    {nullptr, "contact_gpio", number::FieldE::Unsigned16, false},
    {nullptr, "led_gpio", number::FieldE::Unsigned16, false},
    {nullptr, "index", number::FieldE::Unsigned32, false},
};

// An unsigned field of a POST entry, checked by kButtonNumbers beforehand: `fallback` when absent,
// a fraction cut. A value of another type throws the JSON library's type error, which the handler
// answers with its text.
template <typename T>
T readUnsigned(const json& entry, const char* key, T fallback)
{
    const auto value = entry.find(key);
    if (value == entry.end()) {
        return fallback;
    }
    T number = 0;
    if (!number::integerOf<T>(*value, number)) {
        return value->get<T>();  // booleans convert; other types throw
    }
    return number;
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
            refuseOutOfRange(number::firstOutsideFieldOfEach(body, "buttons", kButtonNumbers));
            std::vector<ButtonConfig> configs;
            for (const json& entry : *list) {
                if (!entry.is_object()) {
                    throw std::invalid_argument("a 'buttons' entry must be an object");
                }
                ButtonConfig config;
                config.contact_gpio = readUnsigned<uint16_t>(entry, "contact_gpio", 0);
                config.led_gpio = readUnsigned<uint16_t>(entry, "led_gpio", 0);
                config.index = readUnsigned<uint32_t>(entry, "index", 0);
                config.active_low = entry.value("active_low", true);
                configs.push_back(config);
            }
            if (buttons().reconfigure(configs) != stl::ErrorE::Ok) {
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
