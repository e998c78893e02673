// The registry's persistence: the "charging_points" section of the configuration (load, save,
// merge of vendor keys), the bootstrap of the configured charge points through their factories,
// the restoration of sessions that a restart interrupted and the close of every session at stop.
// Everything here runs with the registry's cpMutex held.
//
// The section is the one durable list of the station's charge points. An entry that the bootstrap
// could not turn into a charge point (bad identifier, no factory, refused by its factory) is not
// lost by the next save: it is kept beside the registered ones and written back, so that a
// temporary fault (a missing factory, a board that is not there yet) never erases an installer's
// configuration. Only the removal of a registered charge point takes its entry out of the file.
#include <cstdint>
#include <exception>
#include <limits>
#include <set>

#include "log/logging.h"
#include "stl/time.h"
#include "zarn/config_manager.h"
#include "zarn/cp/cp_factory_registry.h"
#include "zarn/cp/cp_persistence.h"
#include "zarn/cp/cp_session_recorder.h"
#include "zarn/cp/general_cp_manager.h"
#include "zarn/current_limiter/current_consumer_base.h"
#include "zarn/zarn_database.h"
#include "zarn/zarn_device.h"

namespace zarn::cp {

namespace {

using common::CurrentFlowE;
using common::StopReasonE;

constexpr const char* kSection = "charging_points";
constexpr uint32_t kDefaultRs485Channel = 1;

// The keys a charge point's factory is found by at the next start. An empty value of the
// configuration never replaces a stored one: it would hand the entry to another factory or to
// none. (The saved "current_flow" is the record's flow in any case.)
constexpr const char* kFactoryKeys[] = {"manufacturer", "model", "current_flow"};

bool isFactoryKey(const std::string& key)
{
    for (const char* factoryKey : kFactoryKeys) {
        if (key == factoryKey) {
            return true;
        }
    }
    return false;
}

// The identifier of an entry: an object whose "internal_id" is a JSON unsigned number that fits
// an identifier. Empty for anything else.
stl::Optional<InternalId> entryId(const nlohmann::json& entry)
{
    if (!entry.is_object()) {
        return stl::Optional<InternalId>();
    }
    const auto it = entry.find("internal_id");
    if (it == entry.end() || !it->is_number_unsigned()) {
        return stl::Optional<InternalId>();
    }
    const uint64_t value = it->get<uint64_t>();
    if (value > std::numeric_limits<InternalId::ValueT>::max()) {
        return stl::Optional<InternalId>();
    }
    return stl::Optional<InternalId>(InternalId(static_cast<InternalId::ValueT>(value)));
}

// "dc" in any case selects dc; any other text or no key selects ac. A value that is not a string
// throws nlohmann::json::type_error.
CurrentFlowE entryFlow(const nlohmann::json& entry)
{
    const auto it = entry.find("current_flow");
    if (it == entry.end()) {
        return CurrentFlowE::AC;
    }
    const stl::String text(it->get_ref<const std::string&>().c_str());
    return text.ciCompare("dc") == 0 ? CurrentFlowE::DC : CurrentFlowE::AC;
}

uint32_t entryRs485Channel(const nlohmann::json& entry)
{
    const auto it = entry.find("rs485_channel_id");
    if (it == entry.end() || !it->is_number_unsigned() || it->get<uint64_t>() > std::numeric_limits<uint32_t>::max()) {
        return kDefaultRs485Channel;
    }
    return it->get<uint32_t>();
}

// The charge point named by a history row: the internal id column, else the older evse_id.
const stl::String& recordCPText(const HistoryRecord& record)
{
    return record.evse_internal_id.length() > 0 ? record.evse_internal_id : record.evse_id;
}

int64_t nowMs()
{
    return static_cast<int64_t>(stl::time::getUTCTimestamp().value());
}

}  // namespace

CPPersistence::CPPersistence(GeneralCPManager& owner) : registry(owner)
{
}

// ----- the "charging_points" section --------------------------------------------------------

void CPPersistence::mirrorPersistedKeys(nlohmann::json& entry, const general::DeveloperConfig& config)
{
    const nlohmann::json serialized = config.serialize();
    for (const auto& item : serialized.items()) {
        const nlohmann::json& value = item.value();
        if (isFactoryKey(item.key()) && value.is_string() && value.get_ref<const std::string&>().empty()) {
            continue;
        }
        entry[item.key()] = value;
    }
}

stl::ErrorE CPPersistence::load()
{
    const nlohmann::json section = ConfigManager::instance().getSection(kSection);
    if (!section.is_array() || section.empty()) {
        LOG_INFO("[GeneralCPManager] CP config section empty, using defaults");
        return stl::ErrorE::NotFound;
    }
    try {
        for (const nlohmann::json& entry : section) {
            const stl::Optional<InternalId> id = entryId(entry);
            if (!id.hasValue()) {
                continue;
            }
            RegisteredCP* cp = registry.findCPNoLock(*id);
            if (cp != nullptr) {
                cp->config.deserialize(entry);
            }
        }
    } catch (const std::exception& e) {
        LOG_ERROR("[GeneralCPManager] Failed to parse CP config: {}", e.what());
        return stl::ErrorE::ParserError;
    }
    LOG_INFO("[GeneralCPManager] CP config loaded successfully");
    return stl::ErrorE::Ok;
}

stl::ErrorE CPPersistence::save() const
{
    nlohmann::json entries = nlohmann::json::array();
    for (const auto& entry : registry.cps) {
        const RegisteredCP& cp = entry.second;
        nlohmann::json element;
        if (cp.vendorConfig.is_object() && !cp.vendorConfig.empty()) {
            // The stored entry with the registry's keys as they are now: a change made through any
            // setter (not only the developer level) reaches the file.
            element = cp.vendorConfig;
            mirrorPersistedKeys(element, cp.config);
        } else {
            element = cp.config.serialize();
        }
        element["internal_id"] = entry.first.value();
        element["current_flow"] = common::currentFlowToString(cp.currentFlow).c_str();
        entries.push_back(std::move(element));
    }
    // An unheld entry gives way for good to a charge point registered under its id, so that the
    // later removal of that charge point does not bring the old entry back.
    for (auto it = unheldEntries.begin(); it != unheldEntries.end();) {
        const stl::Optional<InternalId> id = entryId(*it);
        if (id.hasValue() && registry.cps.count(*id) != 0) {
            it = unheldEntries.erase(it);
            continue;
        }
        entries.push_back(*it);
        ++it;
    }

    ConfigManager& config = ConfigManager::instance();
    config.setSection(kSection, entries);
    const stl::ErrorE result = config.saveIfDirty();
    if (result == stl::ErrorE::Ok) {
        LOG_DEBUG("[GeneralCPManager] CP config saved successfully");
    } else {
        LOG_ERROR("[GeneralCPManager] Failed to save CP config");
    }
    return result;
}

void CPPersistence::keepUnheldEntry(const nlohmann::json& entry)
{
    const stl::Optional<InternalId> id = entryId(entry);
    if (!entry.is_object() || !id.hasValue()) {
        LOG_WARN("[GeneralCPManager] Entry without a valid internal_id is not kept");
        return;
    }
    for (nlohmann::json& kept : unheldEntries) {
        const stl::Optional<InternalId> keptId = entryId(kept);
        if (keptId.hasValue() && *keptId == *id) {
            kept = entry;
            return;
        }
    }
    unheldEntries.push_back(entry);
    LOG_INFO("[GeneralCPManager] CP {} kept in the config until it can be created", id->value());
}

stl::ErrorE CPPersistence::removeUnheldEntry(InternalId id)
{
    for (auto it = unheldEntries.begin(); it != unheldEntries.end(); ++it) {
        const stl::Optional<InternalId> keptId = entryId(*it);
        if (keptId.hasValue() && *keptId == id) {
            unheldEntries.erase(it);
            addEvseTombstone(id);
            InternalId::release(id);
            LOG_INFO("[GeneralCPManager] Removed CP {} that was awaiting creation", id.value());
            return save();
        }
    }
    return stl::ErrorE::NotFound;
}

stl::ErrorE CPPersistence::mergeVendorConfigs(const std::vector<std::pair<InternalId, nlohmann::json>>& updates)
{
    for (const auto& update : updates) {
        RegisteredCP* cp = registry.findCPNoLock(update.first);
        if (cp == nullptr) {
            continue;
        }
        if (!update.second.is_object()) {
            LOG_WARN("[GeneralCPManager] Vendor config of CP {} is not a JSON object, ignored", update.first.value());
            continue;
        }
        if (!cp->vendorConfig.is_object()) {
            cp->vendorConfig = nlohmann::json::object();
        }
        for (const auto& item : update.second.items()) {
            cp->vendorConfig[item.key()] = item.value();
        }
    }
    return save();
}

// ----- bootstrap ----------------------------------------------------------------------------

stl::ErrorE CPPersistence::bootstrap()
{
    LOG_INFO("[GeneralCPManager] Bootstrapping charging points from config...");
    CPFactoryRegistry& factories = CPFactoryRegistry::instance();
    const nlohmann::json section = ConfigManager::instance().getSection(kSection);

    if (factories.factoryCount() == 0) {
        LOG_WARN("[GeneralCPManager] No CP factories registered yet - skipping bootstrap");
        // Nothing could be created: every entry is kept for the next save.
        if (section.is_array()) {
            unheldEntries.assign(section.begin(), section.end());
        }
        return stl::ErrorE::NotFound;
    }
    unheldEntries.clear();
    if (!section.is_array() || section.empty()) {
        LOG_INFO("[GeneralCPManager] No charging points in config to bootstrap");
        return stl::ErrorE::NotFound;
    }

    unsigned int succeeded = 0;
    unsigned int failed = 0;
    size_t index = 0;
    try {
        for (; index < section.size(); ++index) {
            const nlohmann::json& entry = section[index];
            if (!entry.is_object()) {
                LOG_WARN("[GeneralCPManager] Skipping non-object CP config entry");
                unheldEntries.push_back(entry);
                ++failed;
                continue;
            }
            if (!entry.contains("internal_id")) {
                LOG_WARN("[GeneralCPManager] Skipping CP config without internal_id");
                unheldEntries.push_back(entry);
                ++failed;
                continue;
            }
            const stl::Optional<InternalId> parsed = entryId(entry);
            if (!parsed.hasValue()) {
                LOG_WARN("[GeneralCPManager] Skipping CP config with invalid internal_id");
                unheldEntries.push_back(entry);
                ++failed;
                continue;
            }
            const InternalId id = *parsed;
            // Reserved before any further test, so that an entry kept in the file never sees its
            // identifier handed to another item.
            InternalId::reserve(id);

            ICPFactory* factory = factories.findFactory(entry);
            if (factory == nullptr) {
                LOG_WARN("[GeneralCPManager] No factory found for CP {} config", id.value());
                unheldEntries.push_back(entry);
                ++failed;
                continue;
            }
            // A second entry for a registered identifier (by this factory or another one) would
            // otherwise create a second device and overwrite the first one's configuration.
            if (factory->exists(id) || (id.isSet() && registry.findCPNoLock(id) != nullptr)) {
                LOG_DEBUG("[GeneralCPManager] CP {} already exists, skipping", id.value());
                continue;
            }

            const CurrentFlowE flow = entryFlow(entry);
            LOG_INFO("[GeneralCPManager] Bootstrapping CP {} (vendor: {}, flow: {})", id.value(), factory->vendorName(),
                     common::currentFlowToString(flow));

            CPCreationContext context;
            context.internalId = id;
            context.currentFlow = flow;
            context.config = entry;
            context.rs485ChannelId = entryRs485Channel(entry);
            context.fromConfig = true;
            const CPCreationResult result = factories.createCP(context);

            if (result.status != stl::ErrorE::Ok) {
                LOG_WARN("[GeneralCPManager] Failed to bootstrap CP {}: {}", id.value(), result.message);
                unheldEntries.push_back(entry);
                ++failed;
                continue;
            }

            registry.registerCPNoLock(result.internalId, flow, result.consumer);
            RegisteredCP* cp = registry.findCPNoLock(result.internalId);
            if (cp != nullptr) {
                cp->config.deserialize(entry);
                if (cp->consumer != nullptr) {
                    cp->consumer->setPriority(cp->config.priority.get());
                }
                registry.propagatePowerLimitToConsumer(*cp);
                cp->vendorConfig = entry;
                cp->status.charging_state.set(stl::String(general::kChargingStateNotCharging));
                cp->status.internal_id.set(result.internalId);
                cp->status.current_flow.set(flow);
            }
            LOG_INFO("[GeneralCPManager] Bootstrapped CP {} successfully", result.internalId.value());
            ++succeeded;
        }
    } catch (const std::exception& e) {
        LOG_ERROR("[GeneralCPManager] Exception during CP bootstrap: {}", e.what());
        // The entry that broke the walk and every one after it were not looked at: keep them.
        for (; index < section.size(); ++index) {
            unheldEntries.push_back(section[index]);
        }
        return stl::ErrorE::ParserError;
    }

    LOG_INFO("[GeneralCPManager] CP bootstrap complete: {} succeeded, {} failed", succeeded, failed);
    return succeeded > 0 ? stl::ErrorE::Ok : stl::ErrorE::NotFound;
}

// ----- sessions across a restart ------------------------------------------------------------

void CPPersistence::closeRefusedSession(InternalId id)
{
    RegisteredCP* cp = registry.findCPNoLock(id);
    if (cp == nullptr) {
        return;
    }
    CPEventData close;
    close.event = CPEventE::ChargingStopped;
    close.internalId = cp->id;
    close.session = cp->session;
    close.session.energyWh = cp->session.lastEnergyWh;
    close.session.stopReason = StopReasonE::Reboot;
    // Nothing is known of the vehicle then: its controller reports it when it sees one.
    cp->status.vehicle_state.set(common::VehicleStateE::NotConnected);
    registry.handleChargingStopped(*cp, close);
    cp->clearAuthorization();
    registry.propagatePowerLimitToConsumer(*cp);
}

std::vector<CPPersistence::RestoredSession> CPPersistence::restoreInterruptedSessions(bool restore, long maxDowntimeSec)
{
    std::vector<RestoredSession> restored;
    ZARNDatabase& database = ZARNDatabase::instance();

    std::vector<HistoryRecord> records;
    const stl::ErrorE query = database.getUnfinalisedSessions(records);
    if (query != stl::ErrorE::Ok) {
        LOG_ERROR("[GeneralCPManager] Failed to query unfinalised sessions: {}", static_cast<uint32_t>(query));
        return restored;
    }
    if (records.empty()) {
        LOG_INFO("[GeneralCPManager] No unfinalised charging sessions found");
        return restored;
    }

    const int64_t now = nowMs();
    // A session closed here never reaches the session close: its card is credited here.
    const auto finalise = [&](const HistoryRecord& record) {
        if (database.finalizeInterruptedSession(record.id, now, StopReasonE::Reboot) == stl::ErrorE::Ok) {
            CPSessionRecorder::creditAuthorizingCard(record.auth_by, record.rfid_uid,
                                                     record.eko_energy + record.normal_energy + record.boost_energy);
        }
    };

    if (!restore) {
        for (const HistoryRecord& record : records) {
            finalise(record);
            LOG_INFO(
                "[GeneralCPManager] Finalized interrupted session (record {}, CP {}) with reason 'reboot' "
                "(restoration disabled)",
                record.id, recordCPText(record));
        }
        return restored;
    }

    for (const HistoryRecord& record : records) {
        const stl::String& cpText = recordCPText(record);
        const int64_t downtime = (now - record.start_timestamp) / 1000;
        if (maxDowntimeSec > 0 && downtime > maxDowntimeSec) {
            finalise(record);
            LOG_INFO(
                "[GeneralCPManager] Finalized interrupted session (record {}, CP {}) - downtime {}s exceeds max "
                "{}s",
                record.id, cpText, downtime, maxDowntimeSec);
            continue;
        }
        const stl::Optional<InternalId> id = InternalId::fromString(cpText);
        if (!id.hasValue()) {
            finalise(record);
            LOG_WARN("[GeneralCPManager] Could not parse CP internal ID '{}' for session restoration, finalizing",
                     cpText);
            continue;
        }
        RegisteredCP* cp = registry.findCPNoLock(*id);
        if (cp == nullptr) {
            finalise(record);
            LOG_WARN("[GeneralCPManager] CP {} not found for session restoration, finalizing", cpText);
            continue;
        }
        // Records come newest first: a charge point holds one session, so an older open row of a
        // charge point whose newer session was taken up is closed.
        if (cp->sessionActive) {
            finalise(record);
            LOG_INFO(
                "[GeneralCPManager] Finalized interrupted session (record {}, CP {}) with reason 'reboot' - a "
                "newer session is open on it",
                record.id, cpText);
            continue;
        }
        // The history row goes on: later updates and the close address this row.
        if (database.resumeChargingSession(record.id) != stl::ErrorE::Ok) {
            finalise(record);
            LOG_WARN("[GeneralCPManager] Could not resume history record {} of CP {}, finalizing", record.id, cpText);
            continue;
        }

        const float sessionEnergy = record.eko_energy + record.normal_energy + record.boost_energy;
        cp->sessionActive = true;
        ChargingSessionData& session = cp->session;
        session.internalId = *id;
        session.startTimeMs = record.start_timestamp;
        session.startEnergyWh = record.start_energy;
        session.energyWh = record.stop_energy;
        session.lastEnergyWh = record.stop_energy;
        session.token = record.token;
        session.rfidUid = record.rfid_uid;
        session.authorizedBy = record.auth_by;
        session.sessionEnergyWh = sessionEnergy;

        general::GeneralStatus& status = cp->status;
        status.charging.set(true);
        // Also the token, so that the card that started the session can end it after the restart.
        cp->grantAuthorization(record.token, record.auth_by);
        status.session_start.set(record.start_timestamp);
        status.session_energy.set(sessionEnergy);
        status.session_duration.set((now - record.start_timestamp) / 1000);
        status.charging_state.set(stl::String(general::kChargingStateNotCharging));
        // The session had its vehicle: it counts as there, and is offered power, until its
        // controller reports otherwise.
        status.vehicle_state.set(common::VehicleStateE::Connected);
        registry.propagatePowerLimitToConsumer(*cp);
        restored.push_back(RestoredSession{*id, record.token, record.auth_by});

        LOG_INFO("[GeneralCPManager] Restored charging session on CP {} (record {}, downtime {}s, energy {:.1f} Wh)",
                 cpText, record.id, downtime, sessionEnergy);
    }
    return restored;
}

void CPPersistence::finalizeAllActiveSessions()
{
    for (auto& entry : registry.cps) {
        RegisteredCP& cp = entry.second;
        if (!cp.sessionActive) {
            continue;
        }
        CPEventData event;
        event.event = CPEventE::ChargingStopped;
        event.internalId = entry.first;
        event.currentFlow = cp.currentFlow;
        event.timestampMs = nowMs();
        event.session = cp.session;
        event.session.stopReason = StopReasonE::SoftReset;
        registry.handleChargingStopped(cp, event);
        LOG_INFO("[GeneralCPManager] Finalized active session on CP {} with reason 'soft_reset'", entry.first.value());
    }
}

}  // namespace zarn::cp
