// Factory and vendor manager of simulated charge points.
#include "zarn/cp/manufacturer/simulator/simulator_factory.h"

#include "log/logging.h"
#include "zarn/cp/general_cp_manager.h"
#include "zarn/cp/manufacturer/simulator/simulator_manager.h"
#include "zarn/json_number.h"

namespace zarn::cp::simulator {

namespace {

using common::CurrentFlowE;

stl::String textOr(const nlohmann::json& config, const char* key, const char* fallback)
{
    const stl::Optional<stl::String> text = configText(config, key);
    return text.hasValue() ? *text : stl::String(fallback);
}

float numberOr(const nlohmann::json& config, const char* key)
{
    const auto it = config.find(key);
    float value = 0.0F;
    return it != config.end() && number::floatOf(*it, value) ? value : 0.0F;
}

}  // namespace

// ----- factory ------------------------------------------------------------------------------

SimulatorFactory& SimulatorFactory::instance()
{
    static SimulatorFactory s_instance;
    return s_instance;
}

bool SimulatorFactory::canCreate(const nlohmann::json& config) const
{
    const stl::Optional<stl::String> manufacturer = configText(config, "manufacturer");
    if (!manufacturer.hasValue() || manufacturer->ciCompare("ZARN tech") != 0) {
        return false;
    }
    const stl::Optional<stl::String> model = configText(config, "model");
    return model.hasValue() && model->ciCompare("Simulator") == 0;
}

stl::String SimulatorFactory::acChargingMode(const stl::String& text)
{
    for (const char* onePhase : {"1f", "1-phase", "1phase", "mode1f"}) {
        if (text.ciCompare(onePhase) == 0) {
            return stl::String("1f");
        }
    }
    return text;
}

CPCreationResult SimulatorFactory::create(const CPCreationContext& context)
{
    CPCreationResult result;
    LOG_INFO("SimulatorFactory::create - Creating simulated CP");

    // The identifier is known before the place is held, so that the place is given up exactly
    // when the charge point is stored.
    SimulatorManager& simulator = SimulatorManager::instance();
    const bool generated = !context.internalId.isSet();
    const InternalId wanted = generated ? InternalId::generate() : context.internalId;
    if (!simulator.reserveCreation(wanted, kMaxCount)) {
        if (generated) {
            InternalId::release(wanted);
        }
        result.status = stl::ErrorE::MaximumItemCountReached;
        result.message = stl::String("Maximum simulator CP count reached");
        LOG_ERROR("Cannot create simulator CP - maximum count reached");
        return result;
    }
    // Gives the place (and a drawn identifier) back when the creation stops early, for example on
    // a wrongly typed setting.
    struct PlaceGuard {
        SimulatorManager& simulator;
        InternalId id;
        bool generated;
        bool stored = false;
        ~PlaceGuard()
        {
            if (!stored) {
                simulator.cancelCreation(id);
                if (generated) {
                    InternalId::release(id);
                }
            }
        }
    } place{simulator, wanted, generated};

    const nlohmann::json& config = context.config;
    const stl::Optional<stl::String> flowText = configText(config, "current_flow");
    const bool dc = flowText.hasValue() && flowText->ciCompare("dc") == 0;
    const CurrentFlowE flow = dc ? CurrentFlowE::DC : CurrentFlowE::AC;
    const stl::String name = textOr(config, "name", "Simulator");
    const stl::String outletType = textOr(config, "outlet_type", "cable");
    const stl::String outletStandard = textOr(config, "outlet_standard", dc ? "ccs2" : "type2");
    stl::String chargingMode = textOr(config, "charging_mode", dc ? "" : "3f");
    if (!dc) {
        chargingMode = acChargingMode(chargingMode);
    }
    unsigned int priority = 0;
    const auto priorityValue = config.is_object() ? config.find("priority") : config.end();
    if (config.is_object() && priorityValue != config.end() && priorityValue->is_number_unsigned()) {
        priority = priorityValue->get<unsigned int>();
    }
    const float pricePerKwh = config.is_object() ? numberOr(config, "price_per_kwh") : 0.0F;
    const float fee = config.is_object() ? numberOr(config, "fee") : 0.0F;
    bool autoScenario = false;
    if (config.is_object()) {
        const auto it = config.find("auto_scenario");
        autoScenario = it != config.end() && it->is_boolean() && it->get<bool>();
    }

    const InternalId id = simulator.addCP(flow, name, outletType, outletStandard, chargingMode, priority, pricePerKwh,
                                          fee, wanted, context.fromConfig, autoScenario);
    if (!id.isSet()) {
        place.generated = false;  // the identifier belongs to the simulated charge point that has it
        result.status = stl::ErrorE::ItemAlreadyExists;
        result.message = stl::String("Simulated CP already exists");
        return result;
    }
    place.stored = true;
    simulator.start();

    result.internalId = id;
    result.consumer = simulator.getConsumerPtr(id);
    LOG_INFO("SimulatorFactory: Created simulated CP {}", id.value());
    return result;
}

stl::ErrorE SimulatorFactory::remove(InternalId id, bool /*force*/)
{
    LOG_INFO("SimulatorFactory::remove - Removing simulated CP {}", id.value());
    if (SimulatorManager::instance().removeCP(id)) {
        LOG_INFO("SimulatorFactory: Removed simulated CP {}", id.value());
        return stl::ErrorE::Ok;
    }
    LOG_ERROR("Simulator CP {} not found for removal", id.value());
    return stl::ErrorE::NotFound;
}

stl::ErrorE SimulatorFactory::update(InternalId id, const nlohmann::json& config, PrivilegesE privileges)
{
    if (!SimulatorManager::instance().exists(id)) {
        return stl::ErrorE::NotFound;
    }
    return GeneralCPManager::instance().updateCP(id, config, privileges);
}

CurrentConsumerBase* SimulatorFactory::getConsumer(InternalId /*id*/)
{
    return nullptr;
}

bool SimulatorFactory::exists(InternalId id) const
{
    return SimulatorManager::instance().exists(id);
}

uint64_t SimulatorFactory::count() const
{
    return SimulatorManager::instance().count();
}

// ----- vendor manager -----------------------------------------------------------------------

SimulatorVendorManager& SimulatorVendorManager::instance()
{
    static SimulatorVendorManager s_instance;
    return s_instance;
}

bool SimulatorVendorManager::ownsCP(InternalId id) const
{
    return SimulatorManager::instance().exists(id);
}

stl::ErrorE SimulatorVendorManager::authorize(InternalId id, const stl::String& /*token*/,
                                              common::AuthorizedByE /*source*/)
{
    SimAction action;
    action.type = static_cast<uint32_t>(SimActionTypeE::Authorize);
    return SimulatorManager::instance().applyAction(id, action) ? stl::ErrorE::Ok : stl::ErrorE::NotFound;
}

stl::ErrorE SimulatorVendorManager::holdAuthorization(InternalId id, const stl::String& /*token*/,
                                                      common::AuthorizedByE /*source*/, bool sessionRunning)
{
    return SimulatorManager::instance().holdAuthorization(id, sessionRunning);
}

stl::ErrorE SimulatorVendorManager::deauthorize(InternalId id)
{
    SimAction action;
    action.type = static_cast<uint32_t>(SimActionTypeE::Deauthorize);
    return SimulatorManager::instance().applyAction(id, action) ? stl::ErrorE::Ok : stl::ErrorE::NotFound;
}

stl::ErrorE SimulatorVendorManager::deauthorize(const stl::String& /*token*/)
{
    return stl::ErrorE::NotFound;
}

stl::ErrorE SimulatorVendorManager::pauseCharging(const stl::String& /*token*/)
{
    return stl::ErrorE::NotFound;
}

stl::ErrorE SimulatorVendorManager::resumeCharging(const stl::String& /*token*/)
{
    return stl::ErrorE::NotFound;
}

}  // namespace zarn::cp::simulator
