#include "zarn/cp/manufacturer/dorvane/evse/zarn_evse_manager.h"

#include "drivers/board/rs485_manager.h"
#include "log/logging.h"
#include "zarn/config_manager.h"
#include "zarn/cp/general_cp_manager.h"
#include "zarn/current_limiter/current_limit_manager.h"
#include "zarn/zarn_device.h"
#include "zarn/zarn_led_zone.h"
#include "zarn/zarn_rs485_service.h"

namespace zarn {

namespace {

using hardware::evse::EVSEAuthorizedByE;
using hardware::evse::EVSEChargingModeE;
using stl::driver::board::RS485Manager;

// One stream-style log line at a level.
template <typename... Parts>
void logLine(spdlog::level::level_enum level, const Parts&... parts)
{
    logging::LogStreamWrapper line(level);
    (line << ... << parts);
}

constexpr auto kInfo = spdlog::level::info;
constexpr auto kWarn = spdlog::level::warn;
constexpr auto kDebug = spdlog::level::debug;

// The "rs485" section names the channel as a real one with its port: the installer put boards
// on it, so they belong there and not on the dummy channel.
bool channelConfigured(uint32_t channelId)
{
    const nlohmann::json section = ConfigManager::instance().getSection("rs485");
    const auto channels = section.is_object() ? section.find("channels") : section.end();
    if (!section.is_object() || channels == section.end() || !channels->is_array()) {
        return false;
    }
    for (const nlohmann::json& element : *channels) {
        zarn::RS485ChannelConfig entry;
        if (entry.deserialize(element) == stl::ErrorE::Ok && entry.channelId == channelId && !entry.dummy &&
            !entry.serialPort.empty()) {
            return true;
        }
    }
    return false;
}

}  // namespace

EVSEManager& EVSEManager::instance()
{
    static EVSEManager manager;
    return manager;
}

EVSEManager::EVSEManager()
{
    // The boards reach these until they are destroyed at exit, so they must be built first
    // (and are therefore destroyed after this manager).
    RS485Manager::instance();
    CurrentLimitManager::instance();
    cp::GeneralCPManager::instance();
    m_evses.reserve(kMaxEvseCount);
}

EVSEManager::~EVSEManager() = default;

nlohmann::json EVSEManager::configEntry(const EVSEInternalConfig& config)
{
    const EVSEChargingModeE mode = config.chargingMode.get();
    const uint32_t phases = mode == EVSEChargingModeE::Mode1F ? 1U : 3U;
    nlohmann::json entry = nlohmann::json::object();
    entry["manufacturer"] = "dorvane";
    entry["current_flow"] = "ac";
    entry["id"] = config.evseId.get();
    entry["rs485_channel_id"] = config.rs485ChannelId.get();
    entry["led_zone_index"] = encodeLedZoneIndex(config.ledZoneIndex.get());
    entry["charging_mode"] = static_cast<uint32_t>(mode);
    entry["charging_mode_default"] = static_cast<uint32_t>(config.chargingModeDefault.get());
    entry["phase_count"] = phases;
    entry["charging_power_default"] = entryPowerW(config.chargingCurrentDefault.get(), phases);
    entry["charging_power_max"] = entryPowerW(config.chargingCurrentMaxCustom.get(), phases);
    entry["outlet_type"] = config.outletType.get();
    entry["priority"] = config.priority.get();
    entry["internal_id"] = config.internalId.get().value();
    entry["last_session_start"] = config.lastSessionStart.get();
    entry["last_session_end"] = config.lastSessionEnd.get();
    return entry;
}

stl::ErrorE EVSEManager::addEvse(const EVSEInternalSet& settings, bool fromConfig)
{
    logLine(kInfo, "[EVSE] Adding single EVSE dynamically ..");
    const auto full = [this] {
        if (m_evses.size() < kMaxEvseCount) {
            return false;
        }
        logLine(kWarn, "[EVSE] Cannot add EVSE - maximum count reached (", kMaxEvseCount, ")");
        return true;
    };
    {
        stl::LockGuard<stl::Mutex> guard(m_lock);
        if (full()) {
            return stl::ErrorE::MaximumItemCountReached;
        }
    }
    // The channel manager is asked without the manager lock (see the lock order).
    const uint32_t channel = settings.rs485ChannelId.get();
    if (channelConfigured(channel) && !RS485Manager::instance().isChannelAvailable(channel)) {
        // Its port or direction line did not open: the board would never be answered anywhere else.
        logLine(kWarn, "[EVSE] Cannot add EVSE - RS485 channel ", channel, " is not running");
        return stl::ErrorE::DeviceNotAvailable;
    }
    stl::driver::board::RS485* target = nullptr;
    {
        stl::LockGuard<stl::Mutex> busGuard(m_busLock);
        if (!_ensureBusInitialized()) {
            logLine(kWarn, "[EVSE] Cannot add EVSE - RS485 bus not available");
            return stl::ErrorE::NotInitialized;
        }
        target = bus;
    }

    stl::LockGuard<stl::Mutex> guard(m_lock);
    if (full()) {  // another addition came first
        return stl::ErrorE::MaximumItemCountReached;
    }
    EVSEInternalSet config = settings;
    if (!config.internalId.get().isSet()) {
        config.internalId = cp::InternalId::generate();
        config.internalId.markChanged();
    }
    if (config.pulsesPerKwh.get() != 0) {
        // Taken from the paired meter at every configuration request.
        config.pulsesPerKwh = 0U;
        config.pulsesPerKwh.markChanged();
    }
    m_evses.emplace_back();
    EVSE& evse = m_evses.back();
    evse.setBus(*target);
    evse.evseInternalSet(config);
    logLine(kInfo, "[EVSE] EVSE added with internal_id: ", config.internalId.get().value());
    return fromConfig ? stl::ErrorE::Ok : _configSave();
}

bool EVSEManager::_ensureBusInitialized()
{
    RS485Manager& channels = RS485Manager::instance();
    if (m_busChosen) {
        // The channel was chosen once; its bus object may have been re-created since.
        bus = channels.getChannel(m_busChannel);
        return bus != nullptr;
    }
    RS485Service& service = RS485Service::instance();
    if (service.running() && service.available() && channels.getChannel(kDefaultChannel) != nullptr) {
        m_busChannel = kDefaultChannel;
        bus = channels.getChannel(kDefaultChannel);
        m_busChosen = true;
        logLine(kInfo, "[EVSE] RS485 bus auto-initialized from RS485Service (default channel)");
        return true;
    }
    if (service.running() && service.dummyInitialized() && channels.getChannel(kDummyChannel) != nullptr) {
        m_busChannel = kDummyChannel;
        bus = channels.getChannel(kDummyChannel);
        m_busChosen = true;
        logLine(kInfo, "[EVSE] RS485 bus auto-initialized from RS485Service (dummy channel - development mode)");
        return true;
    }
    logLine(kWarn, "[EVSE] RS485 service not available - no channels (default or dummy)");
    return false;
}

stl::ErrorE EVSEManager::removeEvse(cp::InternalId id)
{
    logLine(kInfo, "[EVSE] Removing EVSE with internal_id: ", id.value());
    EVSE removed;
    {
        stl::LockGuard<stl::Mutex> guard(m_lock);
        auto it = m_evses.begin();
        while (it != m_evses.end() && it->config().internalId.get() != id) {
            ++it;
        }
        if (it == m_evses.end()) {
            logLine(kWarn, "[EVSE] EVSE with internal_id not found: ", id.value());
            return stl::ErrorE::NotFound;
        }
        if (it->evseGet().status.chargingState.get() != 1) {
            logLine(kWarn, "[EVSE] Cannot remove EVSE ", id.value(), " - currently charging");
            return stl::ErrorE::DeviceNotReadyForOperation;
        }
        // Out of the list first: no caller reaches the board any more while it leaves the bus.
        removed = std::move(*it);
        m_evses.erase(it);
    }
    // The bus worker may be delivering this board's events right now, and their handling may
    // call back into this manager: the wait happens without the manager lock.
    removed.detach();
    addEvseTombstone(id);
    cp::GeneralCPManager::instance().unregisterCP(id);
    removed = EVSE();
    logLine(kInfo, "[EVSE] EVSE ", id.value(), " removed");
    stl::LockGuard<stl::Mutex> guard(m_lock);
    return _configSave();
}

stl::ErrorE EVSEManager::_configSave()
{
    std::vector<std::pair<cp::InternalId, nlohmann::json>> entries;
    entries.reserve(m_evses.size());
    for (const EVSE& evse : m_evses) {
        const EVSEInternalGet get = evse.evseInternalGet();
        entries.emplace_back(get.config.internalId.get(), configEntry(get.config));
    }
    // Merged key by key into each charge point's stored entry; the section is saved also when
    // the list is empty, after the last board has gone.
    return cp::GeneralCPManager::instance().updateVendorConfigsAndSave(entries);
}

size_t EVSEManager::count() const
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    return m_evses.size();
}

size_t EVSEManager::maxCount() const
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    return kMaxEvseCount;
}

EVSE* EVSEManager::findLocked(cp::InternalId id)
{
    for (EVSE& evse : m_evses) {
        // The handle's copy of the settings: no device lock, which a board's running exchange holds.
        if (evse.hasDevice() && evse.config().internalId.get() == id) {
            return &evse;
        }
    }
    return nullptr;
}

const EVSE* EVSEManager::findLocked(cp::InternalId id) const
{
    return const_cast<EVSEManager*>(this)->findLocked(id);
}

CurrentConsumerBase* EVSEManager::getConsumer(cp::InternalId id) const
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    const EVSE* evse = findLocked(id);
    return evse != nullptr ? evse->device() : nullptr;
}

CurrentConsumerBase* EVSEManager::getConsumerByIndex(size_t index) const
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    return index < m_evses.size() ? m_evses[index].device() : nullptr;
}

stl::ErrorE EVSEManager::tryAuthorize(cp::InternalId id, const stl::String& token, EVSEAuthorizedByE source)
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    EVSE* evse = findLocked(id);
    if (evse == nullptr) {
        logLine(kWarn, "[EVSE] EVSE not found by internal_id");
        return stl::ErrorE::NotFound;
    }
    if (!evse->readyToCharge()) {
        return stl::ErrorE::DeviceNotReadyForOperation;
    }
    logLine(kDebug, "[EVSE] EVSE found by internal_id, ready to charge");
    return evse->authorize(token, source);
}

stl::ErrorE EVSEManager::holdAuthorization(cp::InternalId id, const stl::String& token, EVSEAuthorizedByE source,
                                           bool sessionRunning)
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    EVSE* evse = findLocked(id);
    if (evse == nullptr) {
        logLine(kWarn, "[EVSE] EVSE not found by internal_id");
        return stl::ErrorE::NotFound;
    }
    return evse->holdAuthorization(token, source, sessionRunning);
}

stl::ErrorE EVSEManager::deauthorize(cp::InternalId id, const stl::String& token)
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    EVSE* evse = findLocked(id);
    if (evse == nullptr) {
        logLine(kWarn, "[EVSE] EVSE not found by internal_id");
        return stl::ErrorE::NotFound;
    }
    return token.empty() ? evse->deauthorize() : evse->deauthorize(token);
}

template <typename Operation>
stl::ErrorE EVSEManager::firstTaking(Operation operation)
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    for (EVSE& evse : m_evses) {
        if (operation(evse) == stl::ErrorE::Ok) {
            return stl::ErrorE::Ok;
        }
    }
    return stl::ErrorE::DeviceNotReadyForOperation;
}

stl::ErrorE EVSEManager::deauthorize(const stl::String& token)
{
    return firstTaking([&token](EVSE& evse) { return evse.deauthorize(token); });
}

stl::ErrorE EVSEManager::pauseCharging(const stl::String& token)
{
    return firstTaking([&token](EVSE& evse) { return evse.pause(token); });
}

stl::ErrorE EVSEManager::resumeCharging(const stl::String& token)
{
    return firstTaking([&token](EVSE& evse) { return evse.resume(token); });
}

void EVSEManager::handleRFIDReaderEvent(RFIDReaderEventE event, rfid::RFIDCardData* card)
{
    // The list is read under the manager lock, so that a board is never removed under the loop.
    stl::LockGuard<stl::Mutex> guard(m_lock);
    switch (event) {
    case RFIDReaderEventE::CardRead: {
        std::vector<EVSE*> ready;
        for (EVSE& evse : m_evses) {
            if (evse.readyToCharge()) {
                ready.push_back(&evse);
            }
        }
        if (ready.empty()) {
            logLine(kInfo, "[EVSE] Cannot authorize via RFID, no EVSE ready");
        } else if (ready.size() == 1) {
            const uint32_t board = ready.front()->config().evseId.get();
            logLine(kInfo, "[EVSE] Authorizing EVSE ", board, " via RFID");
            ready.front()->authorize(card);
            logLine(kInfo, "[EVSE] EVSE ", board, " authorized via RFID");
        } else {
            logLine(kInfo, "[EVSE] Cannot authorize via RFID, multiple EVSEs ready");
        }
        break;
    }
    case RFIDReaderEventE::CardRemoved:
        for (EVSE& evse : m_evses) {
            evse.deauthorize(card);
        }
        break;
    case RFIDReaderEventE::ReadersEnabled:
        logLine(kInfo, "[EVSE] RFID readers enabled");
        break;
    case RFIDReaderEventE::ReadersDisabled:
        logLine(kInfo, "[EVSE] RFID readers disabled");
        break;
    }
}

}  // namespace zarn
