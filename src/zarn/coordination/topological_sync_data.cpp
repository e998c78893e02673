#include "zarn/coordination/topological_sync_data.h"

#include <algorithm>
#include <limits>
#include <string>
#include <utility>

#include "log/logging.h"
#include "zarn/coordination/display_sync_manager.h"
#include "zarn/coordination/station_coordination_service.h"
#include "zarn/coordination/sync_session_manager.h"
#include "zarn/http/device_endpoint_frame.h"
#include "zarn/rfid/rfid_card_data.h"
#include "zarn/rfid/rfid_manager.h"
#include "zarn/shared_data_versions.h"
#include "zarn/zarn_auth_timer.h"
#include "zarn/zarn_auth_timers_manager.h"
#include "zarn/zarn_database.h"
#include "zarn/zarn_device.h"

namespace zarn::coordination {

namespace {

constexpr uint32_t kWeekDays = 7;

const char* persistentKind(SyncDataTypeE kind)
{
    switch (kind) {
    case SyncDataTypeE::RFID_CARDS:
        return SharedDataVersions::kCards;
    case SyncDataTypeE::TIMERS:
        return SharedDataVersions::kTimers;
    case SyncDataTypeE::DEVICE_CONFIG:
        return SharedDataVersions::kDeviceSettings;
    default:
        return nullptr;
    }
}

uint64_t timeOf(long value)
{
    return value < 0 ? 0 : static_cast<uint64_t>(value);
}

long storedTime(uint64_t value)
{
    return static_cast<long>(std::min<uint64_t>(value, static_cast<uint64_t>(std::numeric_limits<long>::max())));
}

// A window in its shared form: times of day in hours and minutes, one bit per week day.
SyncTimer toSync(const AuthTimer& window)
{
    SyncTimer timer;
    timer.id = window.internal_id.get().isSet() ? window.internal_id.get().value() : 0;
    const long start = stl::time::Mins(window.start_time.get()).value();
    const long stop = stl::time::Mins(window.stop_time.get()).value();
    timer.start_hour = static_cast<uint32_t>(start / 60);
    timer.start_minute = static_cast<uint32_t>(start % 60);
    timer.stop_hour = static_cast<uint32_t>(stop / 60);
    timer.stop_minute = static_cast<uint32_t>(stop % 60);
    timer.day_of_week = window.weekDayMask();
    timer.enable = window.enable.get();
    return timer;
}

bool validTimer(const SyncTimer& timer)
{
    return timer.start_hour < 24 && timer.stop_hour < 24 && timer.start_minute < 60 && timer.stop_minute < 60 &&
           timer.day_of_week < (1U << kWeekDays);
}

AuthTimer fromSync(const SyncTimer& timer)
{
    AuthTimer window;
    window.start_time.set(stl::time::Mins(static_cast<long>(timer.start_hour * 60 + timer.start_minute)));
    window.stop_time.set(stl::time::Mins(static_cast<long>(timer.stop_hour * 60 + timer.stop_minute)));
    std::vector<uint32_t> days;
    for (uint32_t day = 0; day < kWeekDays; ++day) {
        if ((timer.day_of_week & (1U << day)) != 0) {
            days.push_back(day);
        }
    }
    window.day_of_week.set(days);
    window.enable.set(timer.enable);
    return window;
}

}  // namespace

uint64_t DatabaseSyncVersionStore::version(SyncDataTypeE kind)
{
    const char* name = persistentKind(kind);
    return name != nullptr ? SharedDataVersions::get(name) : m_memory.version(kind);
}

void DatabaseSyncVersionStore::setVersion(SyncDataTypeE kind, uint64_t version)
{
    const char* name = persistentKind(kind);
    if (name == nullptr) {
        m_memory.setVersion(kind, version);
    } else if (!SharedDataVersions::set(name, version)) {
        LOG_WARN("TopologicalGroupSyncManager: Version of {} not stored", name);
    }
}

uint64_t DatabaseSyncVersionStore::freshVersion(SyncDataTypeE kind)
{
    const char* name = persistentKind(kind);
    return name != nullptr ? SharedDataVersions::touch(name) : m_memory.freshVersion(kind);
}

void DatabaseSyncVersionStore::beginApply(SyncDataTypeE kind, uint64_t held)
{
    const char* name = persistentKind(kind);
    if (name != nullptr) {
        m_applying.emplace(name, held);
    } else {
        m_memory.beginApply(kind, held);
    }
}

void DatabaseSyncVersionStore::endApply(SyncDataTypeE kind)
{
    m_applying.reset();
    m_memory.endApply(kind);
}

bool DatabaseSyncVersionStore::settle(SyncDataTypeE kind, uint64_t held, uint64_t applied)
{
    const char* name = persistentKind(kind);
    return name != nullptr ? SharedDataVersions::settle(name, held, applied) : m_memory.settle(kind, held, applied);
}

std::optional<std::vector<SyncRFIDCard>> collectCards()
{
    rfid::RFIDManager& manager = rfid::RFIDManager::instance();
    std::vector<SyncRFIDCard> out;
    out.reserve(static_cast<size_t>(manager.cardCount()));
    // The manager's lock keeps card operations out while the list is read.
    stl::LockGuard<stl::Mutex> guard(manager.lock());
    const stl::ErrorE read = ZARNDatabase::instance().visitRFIDCardSummaries([&out](const RFIDCardSummary& card) {
        out.push_back({stl::String(card.uid.data(), card.uid.size()), stl::String(card.name.data(), card.name.size()),
                       timeOf(card.added_at), timeOf(card.expire_at), card.active, card.expires});
    });
    if (read != stl::ErrorE::Ok) {
        LOG_WARN("TopologicalGroupSyncManager: Card list unreadable");
        return std::nullopt;
    }
    return out;
}

bool applyCards(const std::vector<SyncRFIDCard>& cards)
{
    // A list with a card the card route would refuse changes nothing.
    for (const SyncRFIDCard& card : cards) {
        if (card.uid.empty() || card.uid.length() > http::kMaxStoredTextBytes ||
            card.name.length() > http::kMaxStoredTextBytes) {
            LOG_WARN("TopologicalGroupSyncManager: Card list refused: a uid is empty or a text too long");
            return false;
        }
    }
    // The whole list lands in one store call: a failed store keeps the old list.
    std::vector<rfid::RFIDCardData> list;
    list.reserve(cards.size());
    for (const SyncRFIDCard& card : cards) {
        rfid::RFIDCardData entry;
        entry.uid.set(card.uid);
        entry.name.set(card.name);
        entry.added_at.set(storedTime(card.added_at));
        entry.expire_at.set(storedTime(card.expire_at));
        entry.active.set(card.active);
        entry.expires.set(card.expires);
        list.push_back(std::move(entry));
    }
    return rfid::RFIDManager::instance().cardsReplace(std::move(list)) == stl::ErrorE::Ok;
}

std::optional<std::vector<SyncTimer>> collectTimers()
{
    std::vector<AuthTimer> windows;
    if (ZARNDatabase::instance().getAuthTimerList(windows) != stl::ErrorE::Ok) {
        LOG_WARN("TopologicalGroupSyncManager: Time window list unreadable");
        return std::nullopt;
    }
    std::vector<SyncTimer> out;
    out.reserve(windows.size());
    for (const AuthTimer& window : windows) {
        out.push_back(toSync(window));
    }
    return out;
}

bool applyTimers(const std::vector<SyncTimer>& timers)
{
    // A list with a window out of range changes nothing.
    std::vector<AuthTimer> windows;
    windows.reserve(timers.size());
    for (const SyncTimer& timer : timers) {
        if (!validTimer(timer)) {
            LOG_WARN("TopologicalGroupSyncManager: Time window list refused: window {} out of range", timer.id);
            return false;
        }
        windows.push_back(fromSync(timer));
    }
    return AuthTimerManager::replaceAuthTimers(windows) == stl::ErrorE::Ok;
}

SyncDeviceConfig collectDeviceSettings()
{
    const DeviceConfig config = DeviceManager::instance().deviceGet().config;
    SyncDeviceConfig settings;
    settings.auto_authorize = config.auto_authorize.get();
    settings.charging_strategy = device::chargingStrategyToString(config.charging_strategy.get());
    settings.phase_count = config.input_phase_count.get();
    settings.grid_voltage = static_cast<uint32_t>(std::max(0.0F, config.nominal_voltage.get()));
    return settings;
}

bool applyDeviceSettings(const SyncDeviceConfig& settings)
{
    const device::ChargingStrategyE strategy = device::stringToChargingStrategy(settings.charging_strategy);
    const stl::ErrorE stored = DeviceManager::instance().deviceUpdate(
        [&](DeviceConfig& config) {
            config.auto_authorize.set(settings.auto_authorize);
            // A name this station does not know leaves its strategy.
            if (strategy != device::ChargingStrategyE::Unknown) {
                config.charging_strategy.set(strategy);
            }
            return stl::ErrorE::Ok;
        },
        true);
    return stored == stl::ErrorE::Ok;
}

void registerStationSyncData(TopologicalGroupSyncManager& manager)
{
    manager.setVersionStore(std::make_shared<DatabaseSyncVersionStore>());
    manager.setRfidCardsProvider(collectCards);
    manager.setRfidCardsApplier([](const std::vector<SyncRFIDCard>& cards, bool) { return applyCards(cards); });
    manager.setTimersProvider(collectTimers);
    manager.setTimersApplier([](const std::vector<SyncTimer>& timers, bool) { return applyTimers(timers); });
    manager.setDeviceConfigProvider(collectDeviceSettings);
    manager.setDeviceConfigApplier(applyDeviceSettings);
}

SyncSessionManager& wireCoordinationStart(StationCoordinationService& coordination, const stl::String& mediaDirectory)
{
    const stl::String stationId = DeviceManager::instance().deviceGet().info.serial_number.get();
    const DeviceGroupConfig group = DeviceManager::instance().groupConfig();
    const uint64_t topologicalGroupId = group.topological_group_id.get();
    coordination.setStationId(stationId);
    coordination.initialize(topologicalGroupId, group.energy_group_id.get(), group.is_master.get(),
                            group.discovery_enabled.get());
    // Topological and display sync speak under the same station and group ids.
    TopologicalGroupSyncManager::instance().setStationId(stationId);
    TopologicalGroupSyncManager::instance().setTopologicalGroupId(topologicalGroupId);
    DisplaySyncManager::instance().setStationId(stationId);
    DisplaySyncManager::instance().setTopologicalGroupId(topologicalGroupId);

    SyncSessionManager& sessions = SyncSessionManager::createProcessManager();
    sessions.setTopologicalGroupId(topologicalGroupId);
    sessions.setStationId(stationId);
    sessions.setCoordinationService(&coordination);
    sessions.setMediaDirectory(mediaDirectory);
    // A session's configuration items carry, as JSON text, the same per-kind snapshot the
    // topological sync broadcasts; a pushed one is applied whatever its version.
    sessions.setConfigDataProvider([](SyncDataTypeE kind) {
        nlohmann::json payload;
        if (!TopologicalGroupSyncManager::instance().snapshot(kind, payload)) {
            return stl::String();
        }
        return stl::String(payload.dump().c_str());
    });
    sessions.setConfigDataApplier([](SyncDataTypeE kind, const stl::String& text, uint64_t version) {
        const nlohmann::json payload = nlohmann::json::parse(std::string(text.c_str(), text.length()), nullptr, false);
        return payload.is_object() && TopologicalGroupSyncManager::instance().applyPushed(kind, payload, version);
    });
    coordination.setSyncSessionManager(&sessions);
    return sessions;
}

}  // namespace zarn::coordination
