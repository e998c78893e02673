#include "zarn/cp/manufacturer/dorvane/evse/dorvane_factory.h"

#include <limits>

#include <fmt/format.h>

#include "log/logging.h"
#include "zarn/cp/general_cp_manager.h"
#include "zarn/cp/manufacturer/dorvane/evse/zarn_evse_manager.h"
#include "zarn/json_number.h"
#include "zarn/zarn_led_zone.h"

namespace zarn::cp {

namespace {

using hardware::evse::EVSEChargingModeE;

constexpr uint32_t kDefaultEvseId = 1;
constexpr uint32_t kDefaultCurrentA = 16;
constexpr uint32_t kDefaultMaxCurrentA = 64;

const nlohmann::json* find(const nlohmann::json& config, const char* key)
{
    if (!config.is_object()) {
        return nullptr;
    }
    const auto it = config.find(key);
    return it != config.end() ? &*it : nullptr;
}

// A non-negative number as an unsigned 32-bit value (fractions cut, capped); `fallback` for any
// other JSON value.
uint32_t unsignedOf(const nlohmann::json* value, uint32_t fallback)
{
    if (value == nullptr || !value->is_number()) {
        return fallback;
    }
    const double number = value->get<double>();
    if (!(number >= 0.0)) {
        return fallback;
    }
    return number::saturate<uint32_t>(number);
}

double numberOf(const nlohmann::json* value, double fallback)
{
    return value != nullptr && value->is_number() ? value->get<double>() : fallback;
}

EVSEChargingModeE chargingModeOf(const nlohmann::json* value)
{
    if (value == nullptr) {
        return EVSEChargingModeE::Mode3F;
    }
    if (value->is_number()) {
        return static_cast<EVSEChargingModeE>(unsignedOf(value, 1));
    }
    if (value->is_string()) {
        return DorvaneEVSEFactory::stringToChargingMode(stl::String(value->get<std::string>().c_str()));
    }
    return EVSEChargingModeE::Off;
}

bool textIs(const nlohmann::json& config, const char* key, const char* text)
{
    const nlohmann::json* value = find(config, key);
    return value != nullptr && stl::String(value->get<std::string>().c_str()).ciCompare(text) == 0;
}

}  // namespace

DorvaneEVSEFactory& DorvaneEVSEFactory::instance()
{
    static DorvaneEVSEFactory factory;
    return factory;
}

bool DorvaneEVSEFactory::canCreate(const nlohmann::json& config) const
{
    const nlohmann::json* manufacturer = find(config, "manufacturer");
    if (manufacturer != nullptr && !manufacturer->get<std::string>().empty()) {
        return textIs(config, "manufacturer", "dorvane");
    }
    return find(config, "current_flow") == nullptr || !textIs(config, "current_flow", "dc");
}

EVSEInternalSet DorvaneEVSEFactory::settingsFromConfig(const nlohmann::json& config, uint32_t defaultChannel)
{
    EVSEInternalSet settings;
    const nlohmann::json* evseId = find(config, "evse_id");
    settings.evseId = unsignedOf(evseId != nullptr ? evseId : find(config, "id"), kDefaultEvseId);
    settings.rs485ChannelId = unsignedOf(find(config, "rs485_channel_id"), defaultChannel);
    settings.priority = unsignedOf(find(config, "priority"), 0);

    uint32_t phases = unsignedOf(find(config, "phase_count"), kDefaultPhaseCount);
    if (phases == 0) {
        phases = 1;
    }
    if (const nlohmann::json* power = find(config, "charging_power_default")) {
        settings.chargingCurrentDefault = entryCurrentA(numberOf(power, 0.0), phases);
    } else {
        const nlohmann::json* current = find(config, "charging_current_default");
        settings.chargingCurrentDefault =
            unsignedOf(current != nullptr ? current : find(config, "charging_current_max_default"), kDefaultCurrentA);
    }
    if (const nlohmann::json* power = find(config, "charging_power_max")) {
        settings.chargingCurrentMaxCustom = entryCurrentA(numberOf(power, 0.0), phases);
    } else if (find(config, "charging_current_max_custom") != nullptr ||
               find(config, "charging_current_max") != nullptr) {
        const nlohmann::json* custom = find(config, "charging_current_max_custom");
        settings.chargingCurrentMaxCustom =
            unsignedOf(custom != nullptr ? custom : find(config, "charging_current_max"), kDefaultMaxCurrentA);
    } else {
        settings.chargingCurrentMaxCustom = entryCurrentA(kDefaultMaxPowerW, phases);
    }

    settings.chargingMode = chargingModeOf(find(config, "charging_mode"));
    settings.chargingModeDefault = chargingModeOf(find(config, "charging_mode_default"));

    const nlohmann::json* outlet = find(config, "outlet_type");
    if (outlet == nullptr) {
        settings.outletType = static_cast<uint32_t>(EVSEOutletTypeE::Socket);
    } else if (outlet->is_number()) {
        settings.outletType = unsignedOf(outlet, 0);
    } else if (outlet->is_string()) {
        settings.outletType = stringToOutletType(stl::String(outlet->get<std::string>().c_str()));
    } else {
        settings.outletType = 0U;
    }
    if (const nlohmann::json* zone = find(config, "led_zone_index")) {
        settings.ledZoneIndex = parseLedZoneIndex(*zone);
    }
    const nlohmann::json* enable = find(config, "enable");
    settings.enable = enable != nullptr && enable->is_boolean() ? enable->get<bool>() : true;
    return settings;
}

CPCreationResult DorvaneEVSEFactory::create(const CPCreationContext& context)
{
    CPCreationResult result;
    LOG_INFO("DorvaneEVSEFactory::create - Creating EVSE with internal_id context");
    EVSEManager& evses = EVSEManager::instance();
    if (evses.count() >= evses.maxCount()) {
        result.status = stl::ErrorE::MaximumItemCountReached;
        result.message = "Maximum EVSE count reached";
        LOG_ERROR("Cannot create EVSE - maximum count reached ({})", evses.maxCount());
        return result;
    }
    InternalId id = context.internalId;
    if (!id.isSet()) {
        id = InternalId::generate();
    } else {
        InternalId::reserve(id);
    }

    EVSEInternalSet settings = settingsFromConfig(context.config, context.rs485ChannelId);
    settings.internalId = id;

    GeneralCPManager& registry = GeneralCPManager::instance();
    if (!context.fromConfig) {
        registry.registerCP(id, common::CurrentFlowE::AC, nullptr);
    }
    const stl::ErrorE added = evses.addEvse(settings, context.fromConfig);
    if (added != stl::ErrorE::Ok) {
        if (!context.fromConfig) {
            registry.unregisterCP(id);
        }
        result.status = added;
        result.message = added == stl::ErrorE::DeviceNotAvailable
                             ? stl::String(fmt::format("RS485 channel {} of the board is not running; the charging "
                                                       "point is activated at a start with the channel running",
                                                       settings.rs485ChannelId.get())
                                               .c_str())
                             : stl::String("Failed to add EVSE to manager");
        LOG_ERROR("Failed to add EVSE: error code {}", static_cast<uint32_t>(added));
        return result;
    }
    result.internalId = id;
    // The consumer of this board, looked up by its id (not the newest board: another may have
    // been added meanwhile).
    result.consumer = evses.getConsumer(id);
    if (!context.fromConfig && result.consumer != nullptr) {
        stl::LockGuard<stl::Mutex> guard(registry.cpMutex);
        if (RegisteredCP* record = registry.findCPNoLock(id)) {
            record->consumer = result.consumer;
        }
    }
    LOG_INFO("DorvaneEVSEFactory: Created EVSE with internal_id {}", id.value());
    return result;
}

stl::ErrorE DorvaneEVSEFactory::remove(InternalId id, bool /*force*/)
{
    LOG_INFO("DorvaneEVSEFactory::remove - Removing EVSE {}", id.value());
    return EVSEManager::instance().removeEvse(id);
}

stl::ErrorE DorvaneEVSEFactory::update(InternalId id, const nlohmann::json& /*config*/, PrivilegesE /*privileges*/)
{
    LOG_INFO("DorvaneEVSEFactory::update - Updating EVSE {}", id.value());
    LOG_WARN("EVSE update by UUID not fully implemented in EVSEManager");
    return stl::ErrorE::NotImplemented;
}

CurrentConsumerBase* DorvaneEVSEFactory::getConsumer(InternalId id)
{
    return EVSEManager::instance().getConsumer(id);
}

bool DorvaneEVSEFactory::exists(InternalId id) const
{
    return EVSEManager::instance().getConsumer(id) != nullptr;
}

uint64_t DorvaneEVSEFactory::count() const
{
    return EVSEManager::instance().count();
}

uint64_t DorvaneEVSEFactory::maxCount() const
{
    return EVSEManager::instance().maxCount();
}

EVSEChargingModeE DorvaneEVSEFactory::stringToChargingMode(const stl::String& text)
{
    if (text.ciCompare("off") == 0) {
        return EVSEChargingModeE::Off;
    }
    for (const char* one : {"1f", "mode1f", "1-phase"}) {
        if (text.ciCompare(one) == 0) {
            return EVSEChargingModeE::Mode1F;
        }
    }
    for (const char* three : {"3f", "mode3f", "3-phase"}) {
        if (text.ciCompare(three) == 0) {
            return EVSEChargingModeE::Mode3F;
        }
    }
    return EVSEChargingModeE::Unknown;
}

uint32_t DorvaneEVSEFactory::stringToOutletType(const stl::String& text)
{
    if (text.ciCompare("socket") == 0) {
        return static_cast<uint32_t>(EVSEOutletTypeE::Socket);
    }
    if (text.ciCompare("cable") == 0) {
        return static_cast<uint32_t>(EVSEOutletTypeE::Cable);
    }
    if (text.ciCompare("socket_with_lock") == 0 || text.ciCompare("SocketWithLock") == 0) {
        return static_cast<uint32_t>(EVSEOutletTypeE::SocketWithLock);
    }
    if (text.ciCompare("cable_t2") == 0 || text.ciCompare("CableT2") == 0) {
        return static_cast<uint32_t>(EVSEOutletTypeE::CableT2);
    }
    return static_cast<uint32_t>(EVSEOutletTypeE::Unknown);
}

}  // namespace zarn::cp
