// "charging_point_config_edit", "update_price_values", "led_config_edit" and
// "energymeter_config_edit": the stored settings of charge points, LED strips and energy meters.
#include <cctype>
#include <string>
#include <vector>

#include "handlers.h"
#include "log/logging.h"
#include "stl/mutex.h"
#include "zarn/config_manager.h"
#include "zarn/cp/general_cp_manager.h"
#include "zarn/error_status.h"
#include "zarn/http/cp_change.h"
#include "zarn/http/energymeter_change.h"
#include "zarn/http/led_change.h"
#include "zarn/zarn_energymeter_manager.h"
#include "zarn/zarn_led_strip_manager.h"

namespace zarn::cloud::detail {

namespace {

void takeText(stl::Parameter<stl::String>& field, const json& object, const char* key)
{
    if (const json* value = member(object, key)) {
        const stl::Optional<std::string> text = readString(*value);
        if (text.hasValue()) {
            field.set(stl::String(text->c_str()));
        }
    }
}

template <typename Reader, typename T>
void takeValue(stl::Parameter<T>& field, const json& object, const char* key, Reader read)
{
    if (const json* value = member(object, key)) {
        const auto read_ = read(*value);
        if (read_.hasValue()) {
            field.set(static_cast<T>(*read_));
        }
    }
}

// The eight price and fee keys under their cloud names.
void applyPrices(cp::general::UserConfig& config, const json& object)
{
    takeValue(config.price_per_kwh, object, "price_per_kwh", readFloat);
    takeValue(config.fee, object, "fee_per_session", readFloat);
    takeText(config.fee_currency, object, "fee_currency");
    takeValue(config.fee_per_kwh, object, "fee_per_kwh", readFloat);
    takeValue(config.occupancy_fee, object, "fee_occupancy_after_charging_done", readFloat);
    takeValue(config.occupancy_fee_threshold, object, "fee_occupancy_after_charging_done_sec", readUnsigned32);
    takeValue(config.occupancy_fee_session_start, object, "fee_occupancy_after_session_start", readFloat);
    takeValue(config.occupancy_fee_session_start_sec, object, "fee_occupancy_after_session_start_sec", readUnsigned32);
}

// Six hexadecimal digits, red, green and blue.
stl::Optional<stl::color::RGB> readColor(const json& value)
{
    if (!value.is_string()) {
        return {};
    }
    const std::string& text = value.get_ref<const std::string&>();
    if (text.size() != 6) {
        return {};
    }
    for (const char c : text) {
        if (std::isxdigit(static_cast<unsigned char>(c)) == 0) {
            return {};
        }
    }
    const auto byte = [&](size_t at) { return static_cast<uint8_t>(std::stoul(text.substr(at, 2), nullptr, 16)); };
    return stl::color::RGB(byte(0), byte(2), byte(4));
}

struct ColorKey {
    const char* key;
    const char* alternative;  // may be null
    LEDStateColorE state;
};

constexpr ColorKey kColorKeys[] = {
    {"color_init", nullptr, LEDStateColorE::Init},
    {"color_auth_not_required", "color_idle_no_auth", LEDStateColorE::AuthNotRequired},
    {"color_auth_required", "color_idle_auth_required", LEDStateColorE::AuthRequired},
    {"color_timer_idle", "color_idle_timer_active", LEDStateColorE::TimerIdle},
    {"color_charging", nullptr, LEDStateColorE::Charging},
    {"color_charging_done", nullptr, LEDStateColorE::ChargingDone},
    {"color_general_error", "color_error", LEDStateColorE::GeneralError},
    {"color_insufficient_power", nullptr, LEDStateColorE::InsufficientCurrent},
    {"color_ev_connected", nullptr, LEDStateColorE::EVConnected},
    {"color_cannot_authorize_error", nullptr, LEDStateColorE::CannotAuthorizeError},
    {"color_rfid_rejected", nullptr, LEDStateColorE::RFIDRejected},
    {"color_rfid_accepted", nullptr, LEDStateColorE::RFIDAccepted},
    {"color_energymeter_offline", nullptr, LEDStateColorE::EnergymeterOffline},
    {"color_rfid_reader_offline", nullptr, LEDStateColorE::RFIDReaderOffline},
};

// The colour key's value: the first key when it holds a string, else the alternative.
const json* colorValue(const json& config, const ColorKey& key)
{
    const json* first = member(config, key.key);
    if (first != nullptr && first->is_string()) {
        return first;
    }
    return key.alternative != nullptr ? member(config, key.alternative) : nullptr;
}

// Writes the night-mode keys the request carries into the "led" section; true when one was.
bool applyNightMode(const json& config)
{
    ConfigManager::LockedSection led = ConfigManager::instance().lockSection("led");
    bool written = false;
    for (const char* key : {"night_mode_enabled", "night_mode_auto_sunset"}) {
        if (const json* value = member(config, key)) {
            if (value->is_boolean()) {
                (*led)[key] = value->get<bool>();
                written = true;
            }
        }
    }
    if (const json* value = member(config, "night_mode_brightness")) {
        const stl::Optional<uint32_t> brightness = readUnsigned32(*value);
        if (brightness.hasValue()) {
            (*led)["night_mode_brightness"] = *brightness;
            written = true;
        }
    }
    const std::pair<const char*, const char*> minuteKeys[] = {{"night_mode_start_min", "night_mode_start"},
                                                              {"night_mode_end_min", "night_mode_end"}};
    for (const auto& keys : minuteKeys) {
        if (const json* value = member(config, keys.first)) {
            const stl::Optional<uint32_t> minutes = readUnsigned32(*value);
            if (minutes.hasValue()) {
                (*led)[std::string(keys.second) + "_hour"] = *minutes / 60;
                (*led)[std::string(keys.second) + "_minute"] = *minutes % 60;
                written = true;
            }
        }
    }
    return written;
}

}  // namespace

void chargingPointConfigEdit(CloudStreamComAdapter& adapter, const json& request, const CommandContext& /*context*/)
{
    logProcessing("charging_point_config_edit", request);
    const json* args = requireArgs(adapter, request, "charging_point_config_edit", nullptr);
    if (args == nullptr) {
        return;
    }
    const json* idValue = member(*args, "internal_id");
    if (idValue == nullptr) {
        replyMissing(adapter, "charging_point_config_edit/args.internal_id", nullptr);
        return;
    }
    const stl::Optional<cp::InternalId> id = readInternalId(*idValue);
    if (!id.hasValue()) {
        replyBadInternalId(adapter);
        return;
    }
    const json* config = member(*args, "config");
    if (config == nullptr || !config->is_object()) {
        replyMissing(adapter, "charging_point_config_edit/args.config", nullptr);
        return;
    }
    // Read, edit and write as one step, ordered with the REST API's changes of the record.
    stl::LockGuard<stl::Mutex> change(http::cpChangeMutex());
    cp::GeneralCPManager& registry = cp::GeneralCPManager::instance();
    cp::general::DeveloperConfig stored;
    if (registry.developerGetConfig(*id, stored) != stl::ErrorE::Ok) {
        replyFailure(adapter, "Charging point not found", "resource_not_found", stl::ErrorE::NotFound);
        return;
    }
    applyPrices(stored, *config);
    takeText(stored.name, *config, "name");
    const stl::Optional<bool> enable = readEnableFlag(*config);
    if (enable.hasValue()) {
        stored.enable.set(*enable);
    }
    takeValue(stored.priority, *config, "priority", readUnsigned32);
    takeValue(stored.charging_power_limit, *config, "charging_power_limit_w", readNumberAsUnsigned32);
    takeText(stored.charging_mode, *config, "charging_mode");
    takeText(stored.link, *config, "link");
    takeText(stored.indicator_badge, *config, "indicator_badge");
    // Connector numbers stay unique, checked as the REST API's writes check them.
    if (const json* connectorValue = member(*config, "connector_id")) {
        const stl::Optional<uint32_t> connector = readUnsigned32(*connectorValue);
        if (connector.hasValue()) {
            const std::string clash = http::connectorClash(*connector, *id);
            if (!clash.empty()) {
                LOG_WARN("Charging point config edit rejected: {}", clash);
                replyFailure(adapter, clash.c_str(), errorToStatusString(stl::ErrorE::RequestDenied),
                             stl::ErrorE::RequestDenied);
                return;
            }
            stored.connector_id.set(*connector);
        }
    }
    if (registry.developerSetConfig(*id, stored) != stl::ErrorE::Ok) {
        replyFailure(adapter, "Charging point not found", "resource_not_found", stl::ErrorE::NotFound);
        return;
    }
    replyNullOk(adapter);
}

void updatePriceValues(CloudStreamComAdapter& adapter, const json& request, const CommandContext& /*context*/)
{
    logProcessing("update_price_values", request);
    const json* args = requireArgs(adapter, request, "update_price_values", nullptr);
    if (args == nullptr) {
        return;
    }
    const json* connectors = member(*args, "connectors");
    if (connectors == nullptr || !connectors->is_array()) {
        replyMissing(adapter, "update_price_values/args.connectors (array)", nullptr);
        return;
    }
    cp::GeneralCPManager& registry = cp::GeneralCPManager::instance();
    size_t applied = 0;
    json failures = json::array();
    for (const json& element : *connectors) {
        const json* idValue = member(element, "internal_id");
        if (idValue == nullptr) {
            failures.push_back({{"error", "Missing internal_id"}});
            continue;
        }
        const stl::Optional<cp::InternalId> id = readInternalId(*idValue);
        if (!id.hasValue()) {
            failures.push_back({{"error", "Invalid internal_id format"}, {"internal_id", *idValue}});
            continue;
        }
        const std::string idText = id->toString().c_str();
        stl::LockGuard<stl::Mutex> change(http::cpChangeMutex());  // one record's read to its write
        cp::general::DeveloperConfig stored;
        if (registry.developerGetConfig(*id, stored) != stl::ErrorE::Ok) {
            failures.push_back(
                {{"internal_id", idText}, {"error", "Charging point not found"}, {"status", "resource_not_found"}});
            continue;
        }
        applyPrices(stored, element);
        if (registry.developerSetConfig(*id, stored) != stl::ErrorE::Ok) {
            failures.push_back(
                {{"internal_id", idText}, {"error", "Failed to apply pricing"}, {"status", "resource_not_found"}});
            continue;
        }
        ++applied;
    }
    json data = {{"applied", applied}, {"failed", failures.size()}};
    if (!failures.empty()) {
        data["failures"] = std::move(failures);
    }
    adapter._sendResponse({{"data", std::move(data)}}, stl::ErrorE::Ok);
}

void ledConfigEdit(CloudStreamComAdapter& adapter, const json& request, const CommandContext& /*context*/)
{
    logProcessing("led_config_edit", request);
    const json* args = requireArgs(adapter, request, "led_config_edit", nullptr);
    if (args == nullptr) {
        return;
    }
    const json* config = member(*args, "config");
    if (config == nullptr || !config->is_object()) {
        replyMissing(adapter, "led_config_edit/args.config", nullptr);
        return;
    }
    // The same order as the REST API's LED changes: read, edit and write as one step.
    stl::LockGuard<stl::Mutex> change(http::ledChangeMutex());
    LEDStripManager& leds = LEDStripManager::instance();
    LEDStripConfigSet wanted(leds.get());
    for (const ColorKey& key : kColorKeys) {
        const json* value = colorValue(*config, key);
        if (value == nullptr) {
            continue;
        }
        const stl::Optional<stl::color::RGB> color = readColor(*value);
        if (color.hasValue()) {
            wanted.common.state(key.state).color.set(*color);
        }
    }
    takeValue(wanted.common.brightness_max, *config, "brightness_max", readNumberAsUnsigned32);
    const stl::ErrorE result = leds.set(wanted);
    if (result != stl::ErrorE::Ok) {
        replyFailure(adapter, "Failed to apply LED config", errorToStatusString(result), result);
        return;
    }
    leds.configSave();
    if (applyNightMode(*config)) {
        ConfigManager::instance().save();
    }
    replyNullOk(adapter);
}

void energymeterConfigEdit(CloudStreamComAdapter& adapter, const json& request, const CommandContext& /*context*/)
{
    logProcessing("energymeter_config_edit", request);
    const json* args = requireArgs(adapter, request, "energymeter_config_edit", nullptr);
    if (args == nullptr) {
        return;
    }
    const json* idValue = member(*args, "internal_id");
    if (idValue == nullptr) {
        replyMissing(adapter, "energymeter_config_edit/args.internal_id", nullptr);
        return;
    }
    const json* config = member(*args, "config");
    if (config == nullptr || !config->is_object()) {
        replyMissing(adapter, "energymeter_config_edit/args.config", nullptr);
        return;
    }
    const stl::Optional<cp::InternalId> id = readInternalId(*idValue);
    if (!id.hasValue()) {
        replyBadInternalId(adapter);
        return;
    }
    // The same order as the REST changes of the meter list: read, edit and write as one step.
    stl::LockGuard<stl::Mutex> change(http::energymeterChangeMutex());
    EnergymeterManager& meters = EnergymeterManager::instance();
    std::vector<EnergymeterSet> list;
    bool found = false;
    for (const EnergymeterGet& meter : meters.get()) {
        EnergymeterSet entry = meter.config;
        if (entry.internal_id.get() == *id) {
            found = true;
            const stl::Optional<bool> enable = readEnableFlag(*config);
            if (enable.hasValue()) {
                entry.enable.set(*enable);
            }
            takeValue(entry.pulses_per_kwh, *config, "pulses_per_kwh", readUnsigned32);
        }
        list.push_back(std::move(entry));
    }
    if (!found) {
        replyFailure(adapter, "Energymeter not found", "resource_not_found", stl::ErrorE::NotFound);
        return;
    }
    const stl::ErrorE result = meters.set(list);
    if (result != stl::ErrorE::Ok) {
        replyFailure(adapter, "Failed to apply energymeter config", errorToStatusString(result), result);
        return;
    }
    meters.configSave();
    replyNullOk(adapter);
}

}  // namespace zarn::cloud::detail
