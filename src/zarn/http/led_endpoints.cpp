#include "zarn/http/led_endpoints.h"

#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "stl/mutex.h"
#include "zarn/config_manager.h"
#include "zarn/cp/general_cp_manager.h"
#include "zarn/http/cp_change.h"
#include "zarn/http/device_endpoint_frame.h"
#include "zarn/http/energymeter_change.h"
#include "zarn/http/led_change.h"
#include "zarn/json_number.h"
#include "zarn/zarn_device.h"
#include "zarn/zarn_energymeter_manager.h"
#include "zarn/zarn_led_night_mode.h"
#include "zarn/zarn_led_strip_manager.h"

namespace zarn::http {

using json = nlohmann::json;
using stl::color::RGB;

namespace {

constexpr const char* kIdParameter = "internal_id";

// Shared with the cloud link's LED command (zarn/http/led_change.h).
stl::Mutex& s_ledLock = ledChangeMutex();

// A value of the wrong type in a body; answered like the JSON library's own type errors.
class WrongType : public std::invalid_argument {
public:
    explicit WrongType(const std::string& key) : std::invalid_argument("wrong type of \"" + key + "\"") {}
};

// The API's colour keys and the state colour each one sets, with the debug line of a change.
struct ColourKey {
    const char* key;
    LEDStateColorE state;
    const char* name;
};
constexpr ColourKey kColourKeys[] = {
    {"color_idle_auth_required", LEDStateColorE::AuthRequired, "colorAuthRequired"},
    {"color_idle_auth_not_required", LEDStateColorE::AuthNotRequired, "colorAuthNotRequired"},
    {"color_idle_timer_active", LEDStateColorE::TimerIdle, "colorTimerIdle"},
    {"color_init", LEDStateColorE::Init, "colorInit"},
    {"color_charging", LEDStateColorE::Charging, "colorCharging"},
    {"color_charging_done", LEDStateColorE::ChargingDone, "colorChargingDone"},
    {"color_insufficient_current", LEDStateColorE::InsufficientCurrent, "colorInsufficientCurrent"},
};

enum class NightKindE { Flag, Integer, Real };
struct NightKey {
    const char* key;
    NightKindE kind;
};
constexpr NightKey kNightKeys[] = {
    {"night_mode_enabled", NightKindE::Flag},
    {"night_mode_brightness", NightKindE::Integer},
    {"night_mode_start_hour", NightKindE::Integer},
    {"night_mode_start_minute", NightKindE::Integer},
    {"night_mode_end_hour", NightKindE::Integer},
    {"night_mode_end_minute", NightKindE::Integer},
    {"night_mode_auto_sunset", NightKindE::Flag},
    {"location_lat", NightKindE::Real},
    {"location_lng", NightKindE::Real},
};

// The numbers of each LED route, refused naming the key when their field cannot hold them (a
// whole number beyond it, a negative one for an unsigned field); fractions inside are cut.
constexpr number::FieldRule kLedConfigNumbers[] = {
    {nullptr, "brightness", number::FieldE::Unsigned32, false},
    {nullptr, "night_mode_brightness", number::FieldE::Signed32, false},
    {nullptr, "night_mode_start_hour", number::FieldE::Signed32, false},
    {nullptr, "night_mode_start_minute", number::FieldE::Signed32, false},
    {nullptr, "night_mode_end_hour", number::FieldE::Signed32, false},
    {nullptr, "night_mode_end_minute", number::FieldE::Signed32, false},
};
constexpr number::FieldRule kStripNumbers[] = {
    {nullptr, "led_count", number::FieldE::Unsigned32, false},
    {nullptr, "gpio_pin_for_data", number::FieldE::Unsigned16, false},
    {nullptr, "gpio_pin_for_clk", number::FieldE::Unsigned16, false},
};
constexpr number::FieldRule kZoneNumbers[] = {
    {nullptr, "led_offset", number::FieldE::Unsigned32, false},
    {nullptr, "led_count", number::FieldE::Unsigned32, false},
    {nullptr, "z_index", number::FieldE::Unsigned32, false},
};

LEDStripManager& leds()
{
    return LEDStripManager::instance();
}

// An unsigned 32-bit field: any number or a boolean; fractions are truncated toward zero. A number
// the field cannot hold has been refused before, by the route's table above.
uint32_t readUnsigned(const json& body, const char* key)
{
    const json& value = body.at(key);
    if (value.is_boolean()) {
        return value.get<bool>() ? 1U : 0U;
    }
    if (value.is_number_unsigned()) {
        return static_cast<uint32_t>(value.get<uint64_t>());
    }
    if (value.is_number_integer()) {
        return static_cast<uint32_t>(static_cast<uint64_t>(value.get<int64_t>()));
    }
    if (value.is_number_float()) {
        return static_cast<uint32_t>(static_cast<uint64_t>(number::saturate<int64_t>(value.get<double>())));
    }
    throw WrongType(key);
}

void requireUnsigned(const json& body, const char* key)
{
    if (body.contains(key)) {
        (void)readUnsigned(body, key);
    }
}

void requireKind(const json& body, const char* key, bool (json::*isKind)() const noexcept)
{
    const auto it = body.find(key);
    if (it != body.end() && !((*it).*isKind)()) {
        throw WrongType(key);
    }
}

// The position named by the query's "internal_id" (the standard unsigned conversion).
size_t queryPosition(const httplib::Request& request)
{
    return std::stoul(request.get_param_value(kIdParameter));
}

void replyMissingId(httplib::Response& response, json& reply)
{
    response.status = 400;
    reply = {{"error", "Missing internal_id parameter"}, {"status", kStatusInvalidArguments}};
}

void replyNotFound(httplib::Response& response, json& reply, const char* what)
{
    response.status = 404;
    reply = {{"error", what}, {"status", kStatusNotFound}};
}

// The exception reply of a success-style change: "success" false, the text, "status".
auto changeError(const char* logText)
{
    return [logText](httplib::Response&, json& reply, const std::exception& e) {
        LOG_ERROR(logText, e.what());
        json& out = replyObject(reply);
        out["success"] = false;
        out["error"] = e.what();
        out["status"] = kStatusGeneralError;
    };
}

json positions(size_t count)
{
    json list = json::array();
    for (size_t i = 0; i < count; ++i) {
        list.push_back(i);
    }
    return list;
}

void setZones(LEDStripConfigSet& config, std::vector<LEDZone> zones)
{
    config.common.zones = stl::Parameter<std::vector<LEDZone>>();
    config.common.zones = std::move(zones);
    config.common.zones.markChanged();
}

// Rewrites every equipment's zone reference: `map` gives the new reference of a present one.
template <typename Map>
void remapAffiliations(Map&& map)
{
    cp::GeneralCPManager& registry = cp::GeneralCPManager::instance();
    {
        // Each charge point's record is read and written back under the charge-point changes' lock.
        stl::LockGuard<stl::Mutex> cpChange(cpChangeMutex());
        for (const cp::InternalId& id : registry.getIds()) {
            cp::general::DeveloperConfig config;
            if (registry.developerGetConfig(id, config) != stl::ErrorE::Ok || !config.led_zone_index->hasValue()) {
                continue;
            }
            const stl::Optional<unsigned int> mapped = map(*config.led_zone_index.get());
            if (mapped.hasValue() != true || *mapped != *config.led_zone_index.get()) {
                config.led_zone_index.set(mapped);
                (void)registry.developerSetConfig(id, config);
            }
        }
    }
    DeviceManager& device = DeviceManager::instance();
    if (device.deviceGet().config.led_zone_index->hasValue()) {
        // Read and changed in the device manager's one read-merge-store, so that no other
        // writer's change of the configuration is lost.
        (void)device.deviceUpdate(
            [&map](DeviceConfig& config) {
                if (!config.led_zone_index->hasValue()) {
                    return stl::ErrorE::NotFound;
                }
                const stl::Optional<unsigned int> mapped = map(*config.led_zone_index.get());
                if (mapped.hasValue() == true && *mapped == *config.led_zone_index.get()) {
                    return stl::ErrorE::NotFound;
                }
                config.led_zone_index.set(mapped);
                return stl::ErrorE::Ok;
            },
            true);
    }
    // The meter list is read, edited and handed back under the meter endpoints' lock.
    stl::LockGuard<stl::Mutex> meters(energymeterChangeMutex());
    EnergymeterManager& meterManager = EnergymeterManager::instance();
    std::vector<EnergymeterSet> list;
    bool changed = false;
    for (const EnergymeterGet& meter : meterManager.get()) {
        EnergymeterSet record = meter.config;
        if (record.led_zone_index->hasValue()) {
            const stl::Optional<unsigned int> mapped = map(*record.led_zone_index.get());
            if (mapped.hasValue() != true || *mapped != *record.led_zone_index.get()) {
                record.led_zone_index.set(mapped);
                changed = true;
            }
        }
        list.push_back(std::move(record));
    }
    if (changed) {
        (void)meterManager.set(list);
    }
}

// Ties `zone` to the equipment of the request (after the zone was cleared everywhere).
void assignZone(unsigned int zone, const std::string& type, const stl::Optional<cp::InternalId>& id)
{
    if (type == "device") {
        (void)DeviceManager::instance().deviceUpdate(
            [zone](DeviceConfig& config) {
                config.led_zone_index.set(stl::Optional<unsigned int>(zone));
                return stl::ErrorE::Ok;
            },
            true);
        LOG_INFO("Updated device ledZoneIndex to {}", zone);
    } else if (type == "cp" && id.hasValue()) {
        stl::LockGuard<stl::Mutex> cpChange(cpChangeMutex());
        cp::GeneralCPManager& registry = cp::GeneralCPManager::instance();
        cp::general::DeveloperConfig config;
        if (registry.developerGetConfig(*id, config) == stl::ErrorE::Ok) {
            config.led_zone_index.set(stl::Optional<unsigned int>(zone));
            (void)registry.developerSetConfig(*id, config);
            LOG_INFO("Updated CP {} ledZoneIndex to {}", id->toString(), zone);
        }
    } else if (type == "energymeter" && id.hasValue()) {
        stl::LockGuard<stl::Mutex> meters(energymeterChangeMutex());
        EnergymeterManager& meterManager = EnergymeterManager::instance();
        std::vector<EnergymeterSet> list;
        bool found = false;
        for (const EnergymeterGet& meter : meterManager.get()) {
            EnergymeterSet record = meter.config;
            if (record.internal_id.get() == *id) {
                record.led_zone_index.set(stl::Optional<unsigned int>(zone));
                found = true;
            }
            list.push_back(std::move(record));
        }
        if (!found) {
            return;
        }
        const stl::ErrorE result = meterManager.set(list);
        if (result != stl::ErrorE::Ok) {
            LOG_WARN("Failed to update energymeter ledZoneIndex: {}", stlErrorToString(result));
        } else {
            LOG_INFO("Updated energymeter {} ledZoneIndex to {}", id->toString(), zone);
        }
    }
}

// The equipment type and id from a body; both checked before anything changes.
struct Equipment {
    std::string type;
    stl::Optional<cp::InternalId> id;
};
Equipment readEquipment(const json& body)
{
    Equipment equipment;
    const auto type = body.find("equipment_type");
    if (type != body.end()) {
        if (!type->is_string()) {
            throw WrongType("equipment_type");
        }
        equipment.type = type->get<std::string>();
    }
    const auto id = body.find("equipment_internal_id");
    if (id != body.end() && !id->is_null()) {
        equipment.id = readDeviceId(*id);
    }
    return equipment;
}

void checkZoneKeys(const json& body)
{
    refuseOutOfRange(number::firstOutsideField(body, kZoneNumbers));
    for (const char* key : {"led_offset", "led_count", "z_index"}) {
        requireUnsigned(body, key);
    }
    requireKind(body, "invert_direction", &json::is_boolean);
}

}  // namespace

// ----- colours ---------------------------------------------------------------------------------

std::string LedEndpoints::rgbToHex(const RGB& colour)
{
    char text[8];
    std::snprintf(text, sizeof(text), "#%02X%02X%02X", colour.r, colour.g, colour.b);
    return std::string(text, 7);
}

RGB LedEndpoints::hexToRgb(const std::string& text)
{
    std::string digits = text;
    if (!digits.empty() && digits[0] == '#') {
        digits.erase(0, 1);
    }
    unsigned int r = 0;
    unsigned int g = 0;
    unsigned int b = 0;
    if (digits.size() >= 6 && std::sscanf(digits.c_str(), "%02x%02x%02x", &r, &g, &b) == 3) {
        return RGB(static_cast<uint8_t>(r), static_cast<uint8_t>(g), static_cast<uint8_t>(b));
    }
    return RGB();
}

// ----- /led/config -----------------------------------------------------------------------------

void LedEndpoints::handleLedConfigGet(const httplib::Request& request, httplib::Response& response)
{
    serveWithClause(
        request, response,
        [&](json& reply) {
            const LEDStripConfigGet config = leds().get();
            json& out = replyObject(reply);
            out["brightness"] = config.common.brightness_max.get();
            out["auto_brightness"] = config.common.brightness_auto.get();
            out["enabled"] = true;
            for (const ColourKey& c : kColourKeys) {
                out[c.key] = rgbToHex(config.common.state(c.state).color.get());
            }
            LOG_DEBUG("LED config GET: brightness={}, auto_brightness={}", config.common.brightness_max.get(),
                      config.common.brightness_auto.get());
            const LedNightMode night = loadLedNightMode();
            out["night_mode_enabled"] = night.enabled;
            out["night_mode_brightness"] = night.brightness;
            out["night_mode_start_hour"] = night.startHour;
            out["night_mode_start_minute"] = night.startMinute;
            out["night_mode_end_hour"] = night.endHour;
            out["night_mode_end_minute"] = night.endMinute;
            out["night_mode_auto_sunset"] = night.autoSunset;
            out["location_lat"] = night.latitude;
            out["location_lng"] = night.longitude;
        },
        [](httplib::Response&, json& reply, const std::exception& e) {
            LOG_ERROR("LED config GET error: {}", e.what());
            replyObject(reply)["error"] = e.what();
        });
}

void LedEndpoints::handleLedConfigSet(const httplib::Request& request, httplib::Response& response)
{
    serveWithClause(
        request, response,
        [&](json& reply) {
            const json body = parseBody(request);
            LOG_DEBUG("LED config POST received: {}", bodyForDeviceLog(request));
            // Every key is checked before anything is stored.
            refuseOutOfRange(number::firstOutsideField(body, kLedConfigNumbers));
            requireUnsigned(body, "brightness");
            requireKind(body, "auto_brightness", &json::is_boolean);
            for (const ColourKey& c : kColourKeys) {
                requireKind(body, c.key, &json::is_string);
            }
            json night = json::object();
            for (const NightKey& n : kNightKeys) {
                const auto it = body.find(n.key);
                if (it == body.end()) {
                    continue;
                }
                if (n.kind == NightKindE::Flag) {
                    if (!it->is_boolean()) {
                        throw WrongType(n.key);
                    }
                    night[n.key] = it->get<bool>();
                } else if (n.kind == NightKindE::Integer) {
                    int32_t value = 0;
                    if (it->is_boolean()) {
                        value = it->get<bool>() ? 1 : 0;
                    } else if (!number::integerOf(*it, value)) {
                        throw WrongType(n.key);
                    }
                    night[n.key] = value;
                } else {
                    if (!it->is_number()) {
                        throw WrongType(n.key);
                    }
                    night[n.key] = it->get<double>();
                }
            }

            stl::LockGuard<stl::Mutex> changing(s_ledLock);
            LEDStripConfigSet config(leds().get());
            if (body.contains("brightness")) {
                config.common.brightness_max = readUnsigned(body, "brightness");
            }
            if (body.contains("auto_brightness")) {
                config.common.brightness_auto = body.at("auto_brightness").get<bool>();
            }
            for (const ColourKey& c : kColourKeys) {
                if (body.contains(c.key)) {
                    const RGB colour = hexToRgb(body.at(c.key).get<std::string>());
                    config.common.state(c.state).color = colour;
                    LOG_DEBUG("Setting {} to RGB({},{},{})", c.name, colour.r, colour.g, colour.b);
                }
            }
            // The night keys go into the section now and out with the manager's save; a failed
            // apply puts the previous values back.
            json previous = json::object();
            if (!night.empty()) {
                auto section = ConfigManager::instance().lockSection(stl::String("led"));
                json& led = section.get();
                if (!led.is_object()) {
                    led = json::object();
                }
                for (auto it = night.begin(); it != night.end(); ++it) {
                    const auto old = led.find(it.key());
                    previous[it.key()] = old == led.end() ? json() : *old;
                    led[it.key()] = it.value();
                }
                if (night.contains("night_mode_enabled")) {
                    LOG_DEBUG("Setting night_mode_enabled to {}", night["night_mode_enabled"].get<bool>());
                }
                if (night.contains("night_mode_auto_sunset")) {
                    LOG_DEBUG("Setting night_mode_auto_sunset to {}", night["night_mode_auto_sunset"].get<bool>());
                }
            }
            const stl::ErrorE result = leds().set(config);
            json& out = replyObject(reply);
            if (result != stl::ErrorE::Ok) {
                if (!previous.empty()) {
                    auto section = ConfigManager::instance().lockSection(stl::String("led"));
                    for (auto it = previous.begin(); it != previous.end(); ++it) {
                        if (it.value().is_null()) {
                            section->erase(it.key());
                        } else {
                            (*section)[it.key()] = it.value();
                        }
                    }
                }
                LOG_ERROR("LED config update failed with error code: {}", static_cast<uint32_t>(result));
                out["success"] = false;
                out["error"] = "Failed to apply LED configuration";
                return;
            }
            LOG_INFO("LED config updated successfully");
            out["success"] = true;
            out["message"] = "LED configuration updated successfully";
        },
        [](httplib::Response&, json& reply, const std::exception& e) {
            LOG_ERROR("LED config POST error: {}", e.what());
            reply = {{"success", false}, {"error", e.what()}};
        });
}

void LedEndpoints::handleLedConfigReset(const httplib::Request& request, httplib::Response& response)
{
    serveWithClause(
        request, response,
        [&](json& reply) {
            LOG_DEBUG("LED config RESET - resetting to factory defaults");
            stl::LockGuard<stl::Mutex> changing(s_ledLock);
            LEDStripConfigSet config(leds().get());
            for (LEDStateColor& state : config.common.colors) {
                state.color.set(state.defaultColor.get());
            }
            const stl::ErrorE result = leds().set(config);
            json& out = replyObject(reply);
            if (result != stl::ErrorE::Ok) {
                LOG_ERROR("LED config reset failed with error code: {}", static_cast<uint32_t>(result));
                out["success"] = false;
                out["error"] = "Failed to reset LED colors";
                return;
            }
            out["success"] = true;
            out["message"] = "LED colors reset to factory defaults";
            for (const ColourKey& c : kColourKeys) {
                out[c.key] = rgbToHex(config.common.state(c.state).color.get());
            }
            out["brightness"] = config.common.brightness_max.get();
            out["auto_brightness"] = config.common.brightness_auto.get();
            LOG_INFO("LED colors reset to factory defaults successfully");
        },
        [](httplib::Response&, json& reply, const std::exception& e) {
            LOG_ERROR("LED config RESET error: {}", e.what());
            reply = {{"success", false}, {"error", e.what()}};
        });
}

// ----- /led-strip/ -----------------------------------------------------------------------------

void LedEndpoints::handleLedStripListGet(const httplib::Request& request, httplib::Response& response)
{
    serveWithClause(
        request, response,
        [&](json& reply) {
            const size_t count = leds().get().strips.size();
            reply = positions(count);
            LOG_DEBUG("LED strip list GET: {} strips", count);
        },
        [](httplib::Response&, json& reply, const std::exception& e) {
            LOG_ERROR("LED strip list GET error: {}", e.what());
            reply = json::array();
        });
}

void LedEndpoints::handleLedStripConfigGet(const httplib::Request& request, httplib::Response& response)
{
    serveWithClause(
        request, response,
        [&](json& reply) {
            if (!request.has_param(kIdParameter)) {
                replyMissingId(response, reply);
                return;
            }
            const size_t position = queryPosition(request);
            const LEDStripConfigGet config = leds().get();
            if (position >= config.strips.size()) {
                replyNotFound(response, reply, "LED strip not found");
                return;
            }
            const LEDStripDeviceConfig& strip = config.strips[position];
            const bool sk9822 = strip.hardware.get() == LEDHardwareE::SK9822;
            reply = {{"internal_id", static_cast<int32_t>(position)},
                     {"name", ""},
                     {"manufacturer", "Unknown"},
                     {"model", LEDStripManager::ledHardwareToString(strip.hardware.get()).c_str()},
                     {"connection_type", sk9822 ? "two_wire_spi" : "unknown"},
                     {"enable", true},
                     {"invert_direction", strip.inverse.get()},
                     {"led_count", strip.led_count.get()},
                     {"gpio_pin_for_data", strip.gpio_data.get()},
                     {"gpio_pin_for_clk", strip.gpio_clk.get()}};
            LOG_DEBUG("LED strip config GET: internal_id={}", position);
        },
        [](httplib::Response& response, json& reply, const std::exception& e) {
            LOG_ERROR("LED strip config GET error: {}", e.what());
            response.status = 500;
            reply = {{"error", e.what()}, {"status", kStatusGeneralError}};
        });
}

namespace {

void checkStripKeys(const json& body)
{
    refuseOutOfRange(number::firstOutsideField(body, kStripNumbers));
    for (const char* key : {"led_count", "gpio_pin_for_data", "gpio_pin_for_clk"}) {
        requireUnsigned(body, key);
    }
    requireKind(body, "invert_direction", &json::is_boolean);
}

// The keys a strip add or edit may carry, already checked by checkStripKeys; absent keys keep the
// strip's value.
void applyStripFields(const json& body, LEDStripDeviceConfig& strip)
{
    if (body.contains("led_count")) {
        strip.led_count = readUnsigned(body, "led_count");
    }
    if (body.contains("gpio_pin_for_data")) {
        strip.gpio_data = static_cast<uint16_t>(readUnsigned(body, "gpio_pin_for_data"));
    }
    if (body.contains("gpio_pin_for_clk")) {
        strip.gpio_clk = static_cast<uint16_t>(readUnsigned(body, "gpio_pin_for_clk"));
    }
    if (body.contains("invert_direction")) {
        strip.inverse = body.at("invert_direction").get<bool>();
    }
}

// A strip or zone change the manager refused: logged with its code, answered with its status.
void replyChangeFailure(json& reply, const char* error, stl::ErrorE result, const char* logText)
{
    LOG_ERROR(logText, static_cast<uint32_t>(result));
    reply = {{"success", false}, {"error", error}, {"status", errorToStatusString(result)}};
}

}  // namespace

void LedEndpoints::handleLedStripAdd(const httplib::Request& request, httplib::Response& response)
{
    serveWithClause(
        request, response,
        [&](json& reply) {
            const json body = parseBody(request);
            LOG_DEBUG("LED strip add POST received: {}", bodyForDeviceLog(request));
            checkStripKeys(body);
            LEDStripDeviceConfig strip;
            strip.hardware = LEDHardwareE::SK9822;
            strip.reserved = 100U;
            applyStripFields(body, strip);
            stl::LockGuard<stl::Mutex> changing(s_ledLock);
            LEDStripConfigSet config(leds().get());
            config.strips.push_back(strip);
            const stl::ErrorE result = leds().set(config);
            if (result != stl::ErrorE::Ok) {
                replyChangeFailure(reply, "Failed to add LED strip", result,
                                   "LED strip add failed with error code: {}");
                return;
            }
            const size_t position = config.strips.size() - 1;
            reply = {{"success", true}, {"message", "LED strip added successfully"}, {"internal_id", position}};
            LOG_INFO("LED strip added successfully, new internal_id={}", position);
        },
        changeError("LED strip add error: {}"));
}

void LedEndpoints::handleLedStripEdit(const httplib::Request& request, httplib::Response& response)
{
    serveWithClause(
        request, response,
        [&](json& reply) {
            if (!request.has_param(kIdParameter)) {
                replyMissingId(response, reply);
                return;
            }
            const size_t position = queryPosition(request);
            const json body = parseBody(request);
            LOG_DEBUG("LED strip edit POST received: internal_id={}, body={}", position, bodyForDeviceLog(request));
            checkStripKeys(body);
            stl::LockGuard<stl::Mutex> changing(s_ledLock);
            LEDStripConfigSet config(leds().get());
            if (position >= config.strips.size()) {
                replyNotFound(response, reply, "LED strip not found");
                return;
            }
            applyStripFields(body, config.strips[position]);
            const stl::ErrorE result = leds().set(config);
            if (result != stl::ErrorE::Ok) {
                replyChangeFailure(reply, "Failed to update LED strip", result,
                                   "LED strip edit failed with error code: {}");
                return;
            }
            reply = {{"success", true}, {"message", "LED strip updated successfully"}};
            LOG_INFO("LED strip {} edited successfully", position);
        },
        changeError("LED strip edit error: {}"));
}

void LedEndpoints::handleLedStripDelete(const httplib::Request& request, httplib::Response& response)
{
    serveWithClause(
        request, response,
        [&](json& reply) {
            if (!request.has_param(kIdParameter)) {
                replyMissingId(response, reply);
                return;
            }
            const size_t position = queryPosition(request);
            LOG_DEBUG("LED strip delete received: internal_id={}", position);
            stl::LockGuard<stl::Mutex> changing(s_ledLock);
            LEDStripConfigSet config(leds().get());
            if (position >= config.strips.size()) {
                replyNotFound(response, reply, "LED strip not found");
                return;
            }
            config.strips.erase(config.strips.begin() + static_cast<long>(position));
            const stl::ErrorE result = leds().set(config);
            if (result != stl::ErrorE::Ok) {
                replyChangeFailure(reply, "Failed to delete LED strip", result,
                                   "LED strip delete failed with error code: {}");
                return;
            }
            reply = {{"success", true}, {"message", "LED strip deleted successfully"}};
            LOG_INFO("LED strip {} deleted successfully", position);
        },
        changeError("LED strip delete error: {}"));
}

// ----- /led-zone/ ------------------------------------------------------------------------------

void LedEndpoints::clearLedZoneAffiliations(unsigned int zone)
{
    remapAffiliations([zone](unsigned int index) {
        return index == zone ? stl::Optional<unsigned int>() : stl::Optional<unsigned int>(index);
    });
}

void LedEndpoints::renumberLedZoneAffiliations(unsigned int zone)
{
    remapAffiliations([zone](unsigned int index) {
        if (index == zone) {
            return stl::Optional<unsigned int>();
        }
        return stl::Optional<unsigned int>(index > zone ? index - 1 : index);
    });
}

void LedEndpoints::handleLedZoneListGet(const httplib::Request& request, httplib::Response& response)
{
    serveWithClause(
        request, response,
        [&](json& reply) {
            const size_t count = leds().zoneCount();
            reply = positions(count);
            LOG_DEBUG("LED zone list GET: {} zones", count);
        },
        [](httplib::Response&, json& reply, const std::exception& e) {
            LOG_ERROR("LED zone list GET error: {}", e.what());
            reply = json::array();
        });
}

void LedEndpoints::handleLedZoneConfigGet(const httplib::Request& request, httplib::Response& response)
{
    serveWithClause(
        request, response,
        [&](json& reply) {
            if (!request.has_param(kIdParameter)) {
                replyMissingId(response, reply);
                return;
            }
            const size_t position = queryPosition(request);
            const LEDStripConfigGet config = leds().get();
            const std::vector<LEDZone>& zones = config.common.zones.get();
            if (position >= zones.size()) {
                replyNotFound(response, reply, "LED zone not found");
                return;
            }
            const LEDZone& zone = zones[position];
            json& out = replyObject(reply);
            out["internal_id"] = position;
            out["enable"] = true;
            out["invert_direction"] = zone.backward();
            out["led_offset"] = zone.ledOffset();
            out["led_count"] = zone.ledCount();
            out["z_index"] = zone.zIndex();
            const auto names = [position](const stl::Optional<unsigned int>& index) {
                return index.hasValue() && *index == position;
            };
            std::string type;
            std::string id;
            cp::GeneralCPManager& registry = cp::GeneralCPManager::instance();
            for (const cp::InternalId& cpId : registry.getIds()) {
                cp::general::DeveloperConfig cpConfig;
                if (registry.developerGetConfig(cpId, cpConfig) == stl::ErrorE::Ok &&
                    names(cpConfig.led_zone_index.get())) {
                    type = "cp";
                    id = cpId.toString().c_str();
                    break;
                }
            }
            if (type.empty() && names(DeviceManager::instance().deviceGet().config.led_zone_index.get())) {
                type = "device";
                id = "1";
            }
            if (type.empty()) {
                for (const EnergymeterGet& meter : EnergymeterManager::instance().get()) {
                    if (names(meter.config.led_zone_index.get())) {
                        type = "energymeter";
                        id = meter.config.internal_id->toString().c_str();
                        break;
                    }
                }
            }
            out["equipment_type"] = type;
            out["equipment_internal_id"] = type.empty() ? json() : json(id);
            LOG_DEBUG("LED zone config GET: internal_id={}, equipment_type={}, equipment_internal_id={}", position,
                      type, id);
        },
        [](httplib::Response& response, json& reply, const std::exception& e) {
            LOG_ERROR("LED zone config GET error: {}", e.what());
            response.status = 500;
            json& out = replyObject(reply);
            out["error"] = e.what();
            out["status"] = kStatusGeneralError;
        });
}

void LedEndpoints::handleLedZoneAdd(const httplib::Request& request, httplib::Response& response)
{
    serveWithClause(
        request, response,
        [&](json& reply) {
            const json body = parseBody(request);
            LOG_DEBUG("LED zone add POST received: {}", bodyForDeviceLog(request));
            checkZoneKeys(body);
            const Equipment equipment = readEquipment(body);
            const uint32_t offset = body.contains("led_offset") ? readUnsigned(body, "led_offset") : 0U;
            const uint32_t count = body.contains("led_count") ? readUnsigned(body, "led_count") : 29U;
            const uint32_t zIndex = body.contains("z_index") ? readUnsigned(body, "z_index") : 0U;
            const bool backward = body.value("invert_direction", false);

            stl::LockGuard<stl::Mutex> changing(s_ledLock);
            LEDStripConfigSet config(leds().get());
            std::vector<LEDZone> zones = config.common.zones.get();
            LEDZone zone(offset, count, zIndex);
            zone.setBackward(backward);
            zones.push_back(std::move(zone));
            const size_t position = zones.size() - 1;
            setZones(config, std::move(zones));
            const stl::ErrorE result = leds().set(config);
            if (result != stl::ErrorE::Ok) {
                replyChangeFailure(reply, "Failed to add LED zone", result, "LED zone add failed with error code: {}");
                return;
            }
            reply = {{"success", true}, {"message", "LED zone added successfully"}, {"internal_id", position}};
            LOG_INFO("LED zone added successfully, new internal_id={}", position);
            if (!equipment.type.empty()) {
                clearLedZoneAffiliations(static_cast<unsigned int>(position));
                assignZone(static_cast<unsigned int>(position), equipment.type, equipment.id);
            }
        },
        changeError("LED zone add error: {}"));
}

void LedEndpoints::handleLedZoneEdit(const httplib::Request& request, httplib::Response& response)
{
    serveWithClause(
        request, response,
        [&](json& reply) {
            if (!request.has_param(kIdParameter)) {
                replyMissingId(response, reply);
                return;
            }
            const size_t position = queryPosition(request);
            const json body = parseBody(request);
            LOG_DEBUG("LED zone edit POST received: internal_id={}, body={}", position, bodyForDeviceLog(request));
            checkZoneKeys(body);
            const Equipment equipment = readEquipment(body);

            stl::LockGuard<stl::Mutex> changing(s_ledLock);
            LEDStripConfigSet config(leds().get());
            const std::vector<LEDZone>& current = config.common.zones.get();
            if (position >= current.size()) {
                replyNotFound(response, reply, "LED zone not found");
                return;
            }
            const LEDZone& old = current[position];
            const uint32_t offset = body.contains("led_offset") ? readUnsigned(body, "led_offset") : old.ledOffset();
            const uint32_t count = body.contains("led_count") ? readUnsigned(body, "led_count") : old.ledCount();
            const uint32_t zIndex = body.contains("z_index") ? readUnsigned(body, "z_index") : old.zIndex();
            const bool backward = body.value("invert_direction", old.backward());
            std::vector<LEDZone> zones = current;
            LEDZone rebuilt(offset, count, zIndex);
            rebuilt.setBackward(backward);
            zones[position] = std::move(rebuilt);
            setZones(config, std::move(zones));
            const stl::ErrorE result = leds().set(config);
            if (result != stl::ErrorE::Ok) {
                replyChangeFailure(reply, "Failed to update LED zone", result,
                                   "LED zone edit failed with error code: {}");
                return;
            }
            reply = {{"success", true}, {"message", "LED zone updated successfully"}};
            LOG_INFO("LED zone {} edited successfully", position);
            if (body.contains("equipment_type")) {
                clearLedZoneAffiliations(static_cast<unsigned int>(position));
                assignZone(static_cast<unsigned int>(position), equipment.type, equipment.id);
            }
        },
        changeError("LED zone edit error: {}"));
}

void LedEndpoints::handleLedZoneDelete(const httplib::Request& request, httplib::Response& response)
{
    serveWithClause(
        request, response,
        [&](json& reply) {
            if (!request.has_param(kIdParameter)) {
                replyMissingId(response, reply);
                return;
            }
            const size_t position = queryPosition(request);
            LOG_DEBUG("LED zone delete received: internal_id={}", position);
            stl::LockGuard<stl::Mutex> changing(s_ledLock);
            LEDStripConfigSet config(leds().get());
            std::vector<LEDZone> zones = config.common.zones.get();
            if (position >= zones.size()) {
                replyNotFound(response, reply, "LED zone not found");
                return;
            }
            zones.erase(zones.begin() + static_cast<long>(position));
            setZones(config, std::move(zones));
            const stl::ErrorE result = leds().set(config);
            if (result != stl::ErrorE::Ok) {
                replyChangeFailure(reply, "Failed to delete LED zone", result,
                                   "LED zone delete failed with error code: {}");
                return;
            }
            // The equipment keeps pointing at the zones it showed: the deleted one is taken from
            // it and the later ones move down with their zones.
            renumberLedZoneAffiliations(static_cast<unsigned int>(position));
            reply = {{"success", true}, {"message", "LED zone deleted successfully"}};
            LOG_INFO("LED zone {} deleted successfully", position);
        },
        changeError("LED zone delete error: {}"));
}

void registerLedRoutes(Router& router)
{
    router.add(MethodE::Get, "/led/config", LedEndpoints::handleLedConfigGet);
    router.add(MethodE::Post, "/led/config", LedEndpoints::handleLedConfigSet);
    router.add(MethodE::Post, "/led/config/reset", LedEndpoints::handleLedConfigReset);
    router.add(MethodE::Get, "/led-strip/list", LedEndpoints::handleLedStripListGet);
    router.add(MethodE::Get, "/led-strip/config", LedEndpoints::handleLedStripConfigGet);
    router.add(MethodE::Post, "/led-strip/edit", LedEndpoints::handleLedStripEdit);
    router.add(MethodE::Post, "/led-strip/add", LedEndpoints::handleLedStripAdd);
    router.add(MethodE::Get, "/led-strip/delete", LedEndpoints::handleLedStripDelete);
    router.add(MethodE::Get, "/led-zone/list", LedEndpoints::handleLedZoneListGet);
    router.add(MethodE::Get, "/led-zone/config", LedEndpoints::handleLedZoneConfigGet);
    router.add(MethodE::Post, "/led-zone/edit", LedEndpoints::handleLedZoneEdit);
    router.add(MethodE::Post, "/led-zone/add", LedEndpoints::handleLedZoneAdd);
    router.add(MethodE::Get, "/led-zone/delete", LedEndpoints::handleLedZoneDelete);
}

}  // namespace zarn::http
