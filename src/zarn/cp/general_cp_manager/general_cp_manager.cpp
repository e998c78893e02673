// The registry's core: registration and removal, configuration by level, status reads, look-ups,
// vendor managers and the power push to the current consumers.
#include "zarn/cp/general_cp_manager.h"

#include <algorithm>

#include <limits>

#include "log/logging.h"
#include "zarn/config_manager.h"
#include "zarn/current_limiter/current_consumer_base.h"
#include "zarn/zarn_device.h"
#include "zarn/zarn_led_strip_manager.h"
#include "zarn/zarn_led_zone.h"

namespace zarn::cp {

namespace {

using common::CurrentFlowE;

// Power defaults of a new charge point by current flow, in W.
struct PowerDefaults {
    uint32_t limit;
    uint32_t max;
    uint32_t defaultPower;
};
constexpr PowerDefaults kAcPowerDefaults{22000U, 22000U, 11000U};
constexpr PowerDefaults kDcPowerDefaults{150000U, 150000U, 50000U};

// ----- the JSON update by privilege level ---------------------------------------------------

enum class KeyTypeE { String, Boolean, Unsigned32, Any };

// One key of updateCP, the levels that see it and the JSON type it takes.
struct UpdateKey {
    const char* key;
    PrivilegesE lowestLevel;  // Developer sees every key, Service the service and user keys
    KeyTypeE type;
};

constexpr UpdateKey kUpdateKeys[] = {
    {"name", PrivilegesE::User, KeyTypeE::String},
    {"enable", PrivilegesE::User, KeyTypeE::Boolean},
    {"charging_power_limit", PrivilegesE::User, KeyTypeE::Unsigned32},
    {"priority", PrivilegesE::User, KeyTypeE::Unsigned32},
    {"connector_id", PrivilegesE::User, KeyTypeE::Any},  // taken only when unsigned, else ignored
    {"charging_power_max", PrivilegesE::Service, KeyTypeE::Unsigned32},
    {"led_zone_index", PrivilegesE::Service, KeyTypeE::Any},  // anything but an index clears it
    {"manufacturer", PrivilegesE::Developer, KeyTypeE::String},
    {"bus_address", PrivilegesE::Developer, KeyTypeE::Unsigned32},
};

// Developer (1) sees all keys, service (2) the service and user keys, user (3) and any other
// value only the user keys.
bool levelSees(PrivilegesE level, PrivilegesE lowestLevel)
{
    const auto value = static_cast<uint32_t>(level);
    if (value < 1 || value > 3) {
        return lowestLevel == PrivilegesE::User;
    }
    return value <= static_cast<uint32_t>(lowestLevel);
}

// A JSON number taken as an unsigned 32-bit value: a non-negative number, truncated toward zero
// and saturated at the largest value. False for anything else (a negative value or a non-number
// would otherwise wrap to a huge limit or priority).
bool toUnsigned32(const nlohmann::json& value, uint32_t& out)
{
    constexpr uint64_t kMax = std::numeric_limits<uint32_t>::max();
    if (value.is_number_unsigned()) {
        const uint64_t v = value.get<uint64_t>();
        out = static_cast<uint32_t>(v > kMax ? kMax : v);
        return true;
    }
    if (value.is_number_integer()) {
        const int64_t v = value.get<int64_t>();
        if (v < 0) {
            return false;
        }
        out = static_cast<uint32_t>(static_cast<uint64_t>(v) > kMax ? kMax : static_cast<uint64_t>(v));
        return true;
    }
    if (value.is_number_float()) {
        const double v = value.get<double>();
        if (!(v >= 0.0)) {  // negative or not a number
            return false;
        }
        out = v >= static_cast<double>(kMax) ? static_cast<uint32_t>(kMax) : static_cast<uint32_t>(v);
        return true;
    }
    return false;
}

bool hasType(const nlohmann::json& value, KeyTypeE type)
{
    uint32_t ignored = 0;
    switch (type) {
    case KeyTypeE::String:
        return value.is_string();
    case KeyTypeE::Boolean:
        return value.is_boolean();
    case KeyTypeE::Unsigned32:
        return toUnsigned32(value, ignored);
    case KeyTypeE::Any:
        return true;
    }
    return false;
}

stl::String textOf(const nlohmann::json& value)
{
    return stl::String(value.get_ref<const std::string&>().c_str());
}

uint32_t unsignedOf(const nlohmann::json& value)
{
    uint32_t out = 0;
    toUnsigned32(value, out);
    return out;
}

// The keys the charge point's factory is found by at the next start: a write that leaves one
// of them empty keeps the stored value, so that no write leaves a charge point that the next
// start cannot create.
void keepFactoryKeys(general::UserConfig& written, const general::UserConfig& stored)
{
    for (stl::Parameter<stl::String> general::UserConfig::*key :
         {&general::UserConfig::manufacturer, &general::UserConfig::model, &general::UserConfig::current_flow}) {
        if ((written.*key).get().empty()) {
            written.*key = stored.*key;
        }
    }
}

}  // namespace

// ----- instance -----------------------------------------------------------------------------

GeneralCPManager& GeneralCPManager::instance()
{
    static GeneralCPManager s_instance;
    return s_instance;
}

GeneralCPManager::GeneralCPManager() = default;

GeneralCPManager::~GeneralCPManager() = default;

RegisteredCP* GeneralCPManager::findCPNoLock(InternalId id)
{
    const auto it = cps.find(id);
    return it == cps.end() ? nullptr : &it->second;
}

const RegisteredCP* GeneralCPManager::findCPNoLock(InternalId id) const
{
    const auto it = cps.find(id);
    return it == cps.end() ? nullptr : &it->second;
}

// ----- registration and removal -------------------------------------------------------------

stl::ErrorE GeneralCPManager::registerCP(InternalId id, CurrentFlowE flow, CurrentConsumerBase* consumer)
{
    stl::LockGuard<stl::Mutex> guard(cpMutex);
    return insertNoLock(id, flow, consumer) != nullptr ? stl::ErrorE::Ok : stl::ErrorE::ItemAlreadyExists;
}

stl::ErrorE GeneralCPManager::registerCPNoLock(InternalId id, CurrentFlowE flow, CurrentConsumerBase* consumer)
{
    const RegisteredCP* cp = insertNoLock(id, flow, consumer);
    if (cp == nullptr) {
        return stl::ErrorE::ItemAlreadyExists;
    }
    // Still the default configuration here: the zone of a new record is zone 0.
    LEDStripManager::instance().setPersistentEffectIfZoned(cp->ledZone(), PersistentEffectE::Init);
    return stl::ErrorE::Ok;
}

RegisteredCP* GeneralCPManager::insertNoLock(InternalId id, CurrentFlowE flow, CurrentConsumerBase* consumer)
{
    if (cps.count(id) != 0) {
        LOG_WARN("[GeneralCPManager] CP {} already registered", id.value());
        return nullptr;
    }

    RegisteredCP record;
    record.id = id;
    record.currentFlow = flow;
    record.consumer = consumer;
    record.info.current_flow.set(flow);
    const PowerDefaults& defaults = flow == CurrentFlowE::AC ? kAcPowerDefaults : kDcPowerDefaults;
    record.config.charging_power_limit.set(defaults.limit);
    record.config.charging_power_max.set(defaults.max);
    record.config.charging_power_default.set(defaults.defaultPower);
    record.info.charging_power_max.set(defaults.max);

    InternalId::reserve(id);
    RegisteredCP& stored = cps.emplace(id, std::move(record)).first->second;
    propagatePowerLimitToConsumer(stored);
    LOG_INFO("[GeneralCPManager] Registered CP {} ({})", id.value(), common::currentFlowToString(flow));
    return &stored;
}

void GeneralCPManager::unregisterCP(InternalId id)
{
    stl::LockGuard<stl::Mutex> guard(cpMutex);
    RegisteredCP* cp = findCPNoLock(id);
    if (cp == nullptr) {
        LOG_WARN("[GeneralCPManager] CP {} not found for unregistration", id.value());
        return;
    }
    endChargingSession(id);
    LEDStripManager::instance().setPersistentEffectIfZoned(cp->ledZone(), PersistentEffectE::None);
    InternalId::release(id);
    cps.erase(id);
    LOG_INFO("[GeneralCPManager] Unregistered CP {}", id.value());
}

stl::ErrorE GeneralCPManager::removeCP(InternalId id, bool force)
{
    stl::LockGuard<stl::Mutex> guard(cpMutex);
    RegisteredCP* cp = findCPNoLock(id);
    if (cp == nullptr) {
        LOG_WARN("[GeneralCPManager] CP {} not found for removal", id.value());
        return stl::ErrorE::NotFound;
    }
    if (cp->sessionActive) {
        if (!force) {
            LOG_WARN("[GeneralCPManager] Cannot remove CP {} - has active session", id.value());
            return stl::ErrorE::DeviceNotReadyForOperation;
        }
        endChargingSession(id);
    }
    addEvseTombstone(id);
    InternalId::release(id);
    cps.erase(id);
    LOG_INFO("[GeneralCPManager] Removed CP {}", id.value());
    configSave();
    return stl::ErrorE::Ok;
}

// ----- configuration ------------------------------------------------------------------------

stl::ErrorE GeneralCPManager::updateCP(InternalId id, const nlohmann::json& json, PrivilegesE level)
{
    stl::LockGuard<stl::Mutex> guard(cpMutex);
    RegisteredCP* cp = findCPNoLock(id);
    if (cp == nullptr) {
        LOG_WARN("[GeneralCPManager] CP {} not found for update", id.value());
        return stl::ErrorE::NotFound;
    }
    LOG_INFO("[GeneralCPManager] Updating CP {} with privilege level {}", id.value(), static_cast<uint32_t>(level));
    if (!json.is_object()) {
        LOG_WARN("[GeneralCPManager] CP {} update rejected: not a JSON object", id.value());
        return stl::ErrorE::InvalidDataType;
    }

    // Every visible key is checked before anything changes, so that memory and file never
    // diverge over a half-applied request.
    for (const UpdateKey& key : kUpdateKeys) {
        const auto value = json.find(key.key);
        if (value != json.end() && levelSees(level, key.lowestLevel) && !hasType(*value, key.type)) {
            LOG_WARN("[GeneralCPManager] CP {} update rejected: \"{}\" has the wrong type", id.value(), key.key);
            return stl::ErrorE::InvalidDataType;
        }
    }

    const auto visible = [&](const char* key, PrivilegesE lowestLevel) -> const nlohmann::json* {
        const auto value = json.find(key);
        return value != json.end() && levelSees(level, lowestLevel) ? &*value : nullptr;
    };

    general::DeveloperConfig& config = cp->config;
    if (const nlohmann::json* value = visible("name", PrivilegesE::User)) {
        config.name.set(textOf(*value));
    }
    if (const nlohmann::json* value = visible("enable", PrivilegesE::User)) {
        config.enable.set(value->get<bool>());
    }
    // Capped by the maximum held before this request, also when the request raises the maximum.
    if (const nlohmann::json* value = visible("charging_power_limit", PrivilegesE::User)) {
        const uint32_t limit = unsignedOf(*value);
        const uint32_t max = config.charging_power_max.get();
        config.charging_power_limit.set(limit < max ? limit : max);
    }
    if (const nlohmann::json* value = visible("priority", PrivilegesE::User)) {
        config.priority.set(unsignedOf(*value));
        if (cp->consumer != nullptr) {
            cp->consumer->setPriority(config.priority.get());
        }
    }
    if (const nlohmann::json* value = visible("connector_id", PrivilegesE::User)) {
        if (value->is_number_unsigned()) {
            config.connector_id.set(unsignedOf(*value));
        }
    }
    if (const nlohmann::json* value = visible("charging_power_max", PrivilegesE::Service)) {
        config.charging_power_max.set(unsignedOf(*value));
        cp->info.charging_power_max.set(config.charging_power_max.get());
    }
    if (const nlohmann::json* value = visible("led_zone_index", PrivilegesE::Service)) {
        config.led_zone_index.set(parseLedZoneIndex(*value));
    }
    if (const nlohmann::json* value = visible("manufacturer", PrivilegesE::Developer)) {
        if (!value->get_ref<const std::string&>().empty()) {  // the factory is found by it
            config.manufacturer.set(textOf(*value));
        }
    }
    if (const nlohmann::json* value = visible("bus_address", PrivilegesE::Developer)) {
        config.bus_address.set(unsignedOf(*value));
    }

    config.sync_version.set(nextSyncVersion());
    propagatePowerLimitToConsumer(*cp);
    configSave();
    return stl::ErrorE::Ok;
}

std::vector<InternalId> GeneralCPManager::getIds() const
{
    stl::LockGuard<stl::Mutex> guard(cpMutex);
    std::vector<InternalId> ids;
    ids.reserve(cps.size());
    for (const auto& entry : cps) {
        ids.push_back(entry.first);
    }
    return ids;
}

bool GeneralCPManager::consumerPowers(InternalId id, float& requested, float& allocated) const
{
    requested = 0.0F;
    allocated = 0.0F;
    stl::LockGuard<stl::Mutex> guard(cpMutex);
    const RegisteredCP* cp = findCPNoLock(id);
    if (cp == nullptr || cp->consumer == nullptr) {
        return false;
    }
    requested = cp->consumer->getRequestedPower();
    allocated = cp->consumer->getAvailablePower();
    return true;
}

CPList GeneralCPManager::list() const
{
    stl::LockGuard<stl::Mutex> guard(cpMutex);
    CPList result;
    result.items.reserve(cps.size());
    for (const auto& entry : cps) {
        result.items.push_back(
            CPListItem{entry.first, entry.second.currentFlow, entry.second.config.manufacturer.get()});
    }
    return result;
}

stl::Optional<InternalId> GeneralCPManager::findByConnectorId(unsigned int connectorId) const
{
    stl::LockGuard<stl::Mutex> guard(cpMutex);
    for (const auto& entry : cps) {
        if (entry.second.config.connector_id.get() == connectorId) {
            return stl::Optional<InternalId>(entry.first);
        }
    }
    return stl::Optional<InternalId>();
}

stl::ErrorE GeneralCPManager::userGetInfo(InternalId id, general::GeneralInfo& info) const
{
    stl::LockGuard<stl::Mutex> guard(cpMutex);
    const RegisteredCP* cp = findCPNoLock(id);
    if (cp == nullptr) {
        return stl::ErrorE::NotFound;
    }
    info = cp->info;
    return stl::ErrorE::Ok;
}

stl::ErrorE GeneralCPManager::userGetConfig(InternalId id, general::UserConfig& config) const
{
    stl::LockGuard<stl::Mutex> guard(cpMutex);
    const RegisteredCP* cp = findCPNoLock(id);
    if (cp == nullptr) {
        return stl::ErrorE::NotFound;
    }
    const general::DeveloperConfig& own = cp->config;
    config.name = own.name;
    config.enable = own.enable;
    config.charging_power_limit = own.charging_power_limit;
    config.priority = own.priority;
    config.price_per_kwh = own.price_per_kwh;
    config.fee = own.fee;
    config.link = own.link;
    config.manufacturer = own.manufacturer;
    config.model = own.model;
    config.outlet_type = own.outlet_type;
    config.outlet_standard = own.outlet_standard;
    config.current_flow.set(common::currentFlowToString(cp->info.current_flow.get()));
    if (cp->info.current_flow.get() == CurrentFlowE::AC) {
        config.charging_mode.set(stl::String(own.phase_count.get() == 1 ? "1phase" : "3phase"));
    } else {
        config.charging_mode.set(stl::String("dc"));
    }
    return stl::ErrorE::Ok;
}

stl::ErrorE GeneralCPManager::userSetConfig(InternalId id, const general::UserConfig& config)
{
    stl::LockGuard<stl::Mutex> guard(cpMutex);
    RegisteredCP* cp = findCPNoLock(id);
    if (cp == nullptr) {
        return stl::ErrorE::NotFound;
    }
    general::DeveloperConfig& own = cp->config;
    own.name = config.name;
    own.enable = config.enable;
    own.priority = config.priority;
    own.price_per_kwh = config.price_per_kwh;
    own.fee = config.fee;
    own.link = config.link;
    const uint32_t max = own.charging_power_max.get();
    const uint32_t limit = config.charging_power_limit.get();
    own.charging_power_limit.set(limit < max ? limit : max);
    if (cp->consumer != nullptr) {
        cp->consumer->setPriority(own.priority.get());
    }
    propagatePowerLimitToConsumer(*cp);
    configSave();
    return stl::ErrorE::Ok;
}

stl::ErrorE GeneralCPManager::serviceGetConfig(InternalId id, general::ServiceConfig& config) const
{
    stl::LockGuard<stl::Mutex> guard(cpMutex);
    const RegisteredCP* cp = findCPNoLock(id);
    if (cp == nullptr) {
        return stl::ErrorE::NotFound;
    }
    static_cast<general::UserConfig&>(config) = static_cast<const general::UserConfig&>(cp->config);
    config.charging_power_max = cp->config.charging_power_max;
    config.charging_power_default = cp->config.charging_power_default;
    config.phase_count = cp->config.phase_count;
    config.led_zone_index = cp->config.led_zone_index;
    config.paired_energymeter_internal_id = cp->config.paired_energymeter_internal_id;
    return stl::ErrorE::Ok;
}

stl::ErrorE GeneralCPManager::serviceSetConfig(InternalId id, const general::ServiceConfig& config)
{
    stl::LockGuard<stl::Mutex> guard(cpMutex);
    RegisteredCP* cp = findCPNoLock(id);
    if (cp == nullptr) {
        return stl::ErrorE::NotFound;
    }
    general::UserConfig userLayer = config;
    keepFactoryKeys(userLayer, cp->config);
    static_cast<general::UserConfig&>(cp->config) = userLayer;
    cp->config.charging_power_max = config.charging_power_max;
    cp->config.charging_power_default = config.charging_power_default;
    cp->config.phase_count = config.phase_count;
    cp->config.led_zone_index = config.led_zone_index;
    cp->config.paired_energymeter_internal_id = config.paired_energymeter_internal_id;
    cp->info.charging_power_max.set(config.charging_power_max.get());
    cp->info.phase_count.set(config.phase_count.get());
    propagatePowerLimitToConsumer(*cp);
    configSave();
    return stl::ErrorE::Ok;
}

stl::ErrorE GeneralCPManager::developerGetConfig(InternalId id, general::DeveloperConfig& config) const
{
    stl::LockGuard<stl::Mutex> guard(cpMutex);
    const RegisteredCP* cp = findCPNoLock(id);
    if (cp == nullptr) {
        return stl::ErrorE::NotFound;
    }
    config = cp->config;
    return stl::ErrorE::Ok;
}

stl::ErrorE GeneralCPManager::developerSetConfig(InternalId id, const general::DeveloperConfig& config)
{
    stl::LockGuard<stl::Mutex> guard(cpMutex);
    RegisteredCP* cp = findCPNoLock(id);
    if (cp == nullptr) {
        return stl::ErrorE::NotFound;
    }
    general::DeveloperConfig written = config;
    keepFactoryKeys(written, cp->config);
    cp->config = written;
    cp->config.sync_version.set(nextSyncVersion());
    if (cp->vendorConfig.is_object()) {
        mirrorPersistedKeys(cp->vendorConfig, cp->config);
    }
    propagatePowerLimitToConsumer(*cp);
    configSave();
    return stl::ErrorE::Ok;
}

stl::ErrorE GeneralCPManager::userGetStatus(InternalId id, general::GeneralStatus& status) const
{
    stl::LockGuard<stl::Mutex> guard(cpMutex);
    const RegisteredCP* cp = findCPNoLock(id);
    if (cp == nullptr) {
        return stl::ErrorE::NotFound;
    }
    status = cp->status;
    // A charge point the station paused (its paired meter lost) is granted no power: with a vehicle
    // there it is paused, not charging, whatever its device still reports while it waits.
    const bool paused = cp->emergencyPaused && status.vehicle_state.get() != common::VehicleStateE::NotConnected;
    if (paused) {
        status.charging.set(false);
    }
    status.internal_id.set(id);
    status.current_flow.set(cp->currentFlow);
    status.price_per_kwh.set(cp->config.price_per_kwh.get());
    status.fee.set(cp->config.fee.get());
    status.connector_id.set(cp->config.connector_id.get());
    float current = 0.0F;
    float voltage = 0.0F;
    for (const float value : {status.current_l1.get(), status.current_l2.get(), status.current_l3.get()}) {
        current = value > current ? value : current;
    }
    for (const float value : {status.voltage_l1.get(), status.voltage_l2.get(), status.voltage_l3.get()}) {
        voltage = value > voltage ? value : voltage;
    }
    status.charging_current.set(current);
    status.charging_voltage.set(voltage);
    status.charging_power.set(status.active_power.get());

    const char* state = general::kChargingStateNotCharging;
    if (status.connection_state.get() == common::ConnectionStateE::Offline) {
        state = general::kChargingStateUnknown;
    } else if (paused) {
        state = general::kChargingStatePaused;
    } else if (status.charging.get()) {
        if (cp->currentFlow == CurrentFlowE::DC) {
            state = general::kChargingStateDc;
        } else {
            state = cp->config.phase_count.get() < 3 ? general::kChargingState1f : general::kChargingState3f;
        }
    } else if (status.charging_state.get() == general::kChargingStateDone &&
               status.vehicle_state.get() != common::VehicleStateE::NotConnected) {
        state = general::kChargingStateDone;
    }
    status.charging_state.set(stl::String(state));
    return stl::ErrorE::Ok;
}

nlohmann::json GeneralCPManager::vendorConfigJsonGet(InternalId id) const
{
    stl::LockGuard<stl::Mutex> guard(cpMutex);
    const RegisteredCP* cp = findCPNoLock(id);
    return cp == nullptr ? nlohmann::json::object() : cp->vendorConfig;
}

stl::ErrorE GeneralCPManager::applySessionOverrides(InternalId id, const SessionOverrides& overrides)
{
    stl::LockGuard<stl::Mutex> guard(cpMutex);
    RegisteredCP* cp = findCPNoLock(id);
    if (cp == nullptr) {
        return stl::ErrorE::NotFound;
    }
    if (overrides.maxSessionEnergyWh.hasValue()) {
        cp->sessionEnergyCapWh = *overrides.maxSessionEnergyWh;
    }
    const auto take = [](auto& field, const auto& given) {
        if (given.hasValue()) {
            field = *given;
        }
    };
    const RegisteredCP::SessionPricing& given = overrides.pricing;
    RegisteredCP::SessionPricing& pricing = cp->pricing;
    take(pricing.price_per_kwh, given.price_per_kwh);
    take(pricing.fee_per_session, given.fee_per_session);
    take(pricing.fee_currency, given.fee_currency);
    take(pricing.fee_per_kwh, given.fee_per_kwh);
    take(pricing.fee_occupancy_after_charging_done, given.fee_occupancy_after_charging_done);
    take(pricing.fee_occupancy_after_charging_done_sec, given.fee_occupancy_after_charging_done_sec);
    take(pricing.fee_occupancy_after_session_start, given.fee_occupancy_after_session_start);
    take(pricing.fee_occupancy_after_session_start_sec, given.fee_occupancy_after_session_start_sec);
    return stl::ErrorE::Ok;
}

// configSave is with the rest of the section's persistence in general_cp_manager/persistence.cpp.

void GeneralCPManager::propagatePowerLimitToConsumer(RegisteredCP& cp)
{
    if (cp.consumer == nullptr) {
        return;
    }
    const bool idle = cp.emergencyPaused || cp.status.charging_state.get() == general::kChargingStateDone ||
                      cp.status.vehicle_state.get() == common::VehicleStateE::NotConnected;
    cp.consumer->setRequestedPower(idle ? 0.0F : static_cast<float>(cp.config.charging_power_limit.get()));
}

// ----- vendor managers ----------------------------------------------------------------------

void GeneralCPManager::registerVendorManager(IVendorManager* manager)
{
    if (manager == nullptr) {
        return;
    }
    stl::LockGuard<stl::Mutex> guard(vendorMutex);
    vendorManagers.push_back(manager);
}

void GeneralCPManager::unregisterVendorManager(IVendorManager* manager)
{
    stl::LockGuard<stl::Mutex> guard(vendorMutex);
    vendorManagers.erase(std::remove(vendorManagers.begin(), vendorManagers.end(), manager), vendorManagers.end());
}

stl::ErrorE GeneralCPManager::pauseChargingByToken(const stl::String& token) const
{
    return offerTokenToVendorManagers(&IVendorManager::pauseCharging, token);
}

stl::ErrorE GeneralCPManager::resumeChargingByToken(const stl::String& token) const
{
    return offerTokenToVendorManagers(&IVendorManager::resumeCharging, token);
}

stl::ErrorE GeneralCPManager::offerTokenToVendorManagers(stl::ErrorE (IVendorManager::*call)(const stl::String&),
                                                         const stl::String& token) const
{
    std::vector<IVendorManager*> managers;
    {
        stl::LockGuard<stl::Mutex> guard(vendorMutex);
        managers = vendorManagers;
    }
    for (IVendorManager* manager : managers) {
        if ((manager->*call)(token) == stl::ErrorE::Ok) {
            return stl::ErrorE::Ok;
        }
    }
    return stl::ErrorE::NotFound;
}

IVendorManager* GeneralCPManager::findVendorManager(InternalId id) const
{
    // A copy, so that no vendor manager is asked while the list's lock is held.
    std::vector<IVendorManager*> managers;
    {
        stl::LockGuard<stl::Mutex> guard(vendorMutex);
        managers = vendorManagers;
    }
    for (IVendorManager* manager : managers) {
        if (manager->ownsCP(id)) {
            return manager;
        }
    }
    return nullptr;
}

void GeneralCPManager::runDeferredActions(const DeferredList& actions, bool logAuthorize)
{
    for (const DeferredVendorAction& action : actions) {
        IVendorManager* manager = findVendorManager(action.cpId);
        if (manager == nullptr) {
            continue;
        }
        if (action.authorize) {
            if (logAuthorize) {
                LOG_INFO("[GeneralCPManager] Deferred vendor authorize on CP {}", action.cpId.value());
            }
            manager->authorize(action.cpId, action.token, action.source);
        } else {
            manager->deauthorize(action.cpId);
        }
    }
}

}  // namespace zarn::cp
