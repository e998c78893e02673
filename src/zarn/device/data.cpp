// The server data documents of the device manager: the full snapshot, which leaves out what the
// server already holds by its sync versions, and the delta, which carries what changed since the
// last delta by the records' changed marks.
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "data_records.h"
#include "log/logging.h"
#include "zarn/config_manager.h"
#include "zarn/cp/general_cp_manager.h"
#include "zarn/rfid/rfid_manager.h"
#include "zarn/zarn_auth_timers_manager.h"
#include "zarn/zarn_database.h"
#include "zarn/zarn_device.h"
#include "zarn/zarn_energymeter_manager.h"

namespace zarn {

namespace {

using json = nlohmann::json;

// Cards read for one delta at most.
constexpr unsigned long kDeltaCardMax = 32;
// The whole card table in one read.
constexpr unsigned long kAllCards = 4294967295UL;

constexpr const char* kCardReadFailed = "[DeviceManager] Failed to get RFID card list for data sync";

// How the server's version of one kind decides the snapshot's records of that kind.
struct KindFilter {
    bool applies = false;   // received, and the server holds a version of the kind
    bool fullSync = false;  // the server must replace its set: every record is written
    uint64_t held = 0;      // the server's version

    KindFilter(const ServerSyncVersions& versions, uint64_t serverVersion, uint64_t counter,
               const TombstoneList& tombstones)
        : applies(versions.received && serverVersion != 0), held(serverVersion)
    {
        fullSync = applies && (counter < serverVersion ||
                               (!tombstones.records.empty() && tombstones.sync_version > serverVersion));
    }

    // Whether a record of that sync version is written.
    bool writes(uint64_t recordVersion) const { return !applies || fullSync || recordVersion > held; }
};

json chargingHistoryHeader(uint64_t counter, json records)
{
    return {
        {"sync_version", counter},
        {"config", {{"age_max_sec", data::kHistoryAgeMaxSec}}},
        {"records", std::move(records)},
    };
}

}  // namespace

json DeviceManager::getDataJSON(const ServerSyncVersions& versions)
{
    // 1. The counter and the tombstone lists.
    uint64_t counter = 0;
    TombstoneList tombstones[5];
    {
        stl::LockGuard<stl::Mutex> guard(m_lock);
        counter = m_syncVersion;
        tombstones[0] = m_evseTombstones;
        tombstones[1] = m_timerTombstones;
        tombstones[2] = m_rfidCardTombstones;
        tombstones[3] = m_energymeterTombstones;
        tombstones[4] = m_rfidCardReaderTombstones;
    }
    // 2.-5. The device, the meters, the cards and the time windows, each under its owner's lock.
    const DeviceGet device = deviceGet();
    const std::vector<EnergymeterGet> meters = EnergymeterManager::instance().get();
    std::vector<rfid::RFIDCardData> cards;
    {
        rfid::RFIDManager& rfid = rfid::RFIDManager::instance();
        stl::LockGuard<stl::Mutex> guard(rfid.lock());
        if (ZARNDatabase::instance().getRFIDCardList(cards, 0, kAllCards) != stl::ErrorE::Ok) {
            LOG_WARN(kCardReadFailed);
        }
    }
    std::vector<AuthTimer> timers;
    {
        stl::LockGuard<stl::Mutex> guard(AuthTimerManager::m_lock);
        timers = AuthTimerManager::m_authTimerList;
    }

    const KindFilter evse(versions, versions.evse, counter, tombstones[0]);
    const KindFilter timer(versions, versions.timer, counter, tombstones[1]);
    const KindFilter card(versions, versions.rfid_card, counter, tombstones[2]);
    const KindFilter meter(versions, versions.energymeter, counter, tombstones[3]);
    const KindFilter reader(versions, versions.rfid_card_reader, counter, tombstones[4]);

    json doc = json::object();
    doc["update_scope"] = CloudWireScope::FULL;
    doc["sync_version"] = counter;

    // The charge points' general information, each copied under the registry's lock.
    cp::GeneralCPManager& registry = cp::GeneralCPManager::instance();
    const std::vector<cp::InternalId> ids = registry.getIds();
    std::map<cp::InternalId, cp::general::GeneralInfo> infos;
    uint32_t powerMax = 0;
    for (const cp::InternalId& id : ids) {
        cp::general::GeneralInfo info;
        if (registry.userGetInfo(id, info) == stl::ErrorE::Ok) {
            powerMax = info.charging_power_max.get() > powerMax ? info.charging_power_max.get() : powerMax;
        }
        // An id gone meanwhile keeps the general-information defaults.
        infos.emplace(id, info);
    }
    doc["info"] = data::deviceInfoJSON(device, powerMax);
    const bool serverHoldsConfig = versions.received && versions.config != 0 && versions.config >= counter;
    if (!serverHoldsConfig) {
        doc["config"] = data::deviceConfigJSON(device.config);
    }
    doc["status"] = data::deviceStatusJSON(device.status);

    uint64_t versionOf[5] = {tombstones[0].sync_version, tombstones[1].sync_version, tombstones[2].sync_version,
                             tombstones[3].sync_version, tombstones[4].sync_version};
    const auto raise = [&versionOf](size_t kind, uint64_t v) {
        versionOf[kind] = v > versionOf[kind] ? v : versionOf[kind];
    };

    json evseList = json::array();
    for (const cp::InternalId& id : ids) {
        cp::general::DeveloperConfig config;
        if (registry.developerGetConfig(id, config) != stl::ErrorE::Ok) {
            continue;
        }
        raise(0, config.sync_version.get());
        cp::general::GeneralStatus status;
        if (registry.userGetStatus(id, status) != stl::ErrorE::Ok || !evse.writes(config.sync_version.get())) {
            continue;
        }
        evseList.push_back(data::cpRecordJSON(id, config, status, infos[id]));
    }
    doc["evse"] = std::move(evseList);

    json timerList = json::array();
    for (const AuthTimer& t : timers) {
        raise(1, t.sync_version.get());
        if (timer.writes(t.sync_version.get())) {
            timerList.push_back(data::timerRecordJSON(t));
        }
    }
    doc["timers"] = std::move(timerList);

    json cardList = json::array();
    for (const rfid::RFIDCardData& c : cards) {
        raise(2, c.sync_version.get());
        if (card.writes(c.sync_version.get())) {
            cardList.push_back(data::cardRecordJSON(c));
        }
    }
    doc["rfid_cards"] = std::move(cardList);

    json meterList = json::array();
    for (const EnergymeterGet& m : meters) {
        raise(3, m.config.sync_version.get());
        if (meter.writes(m.config.sync_version.get())) {
            meterList.push_back(data::meterRecordJSON(m));
        }
    }
    doc["energymeters"] = std::move(meterList);

    const std::pair<const char*, const KindFilter*> fullSyncKeys[] = {
        {"evse_full_sync", &evse},
        {"timer_full_sync", &timer},
        {"rfid_card_full_sync", &card},
        {"energymeter_full_sync", &meter},
        {"rfid_card_reader_full_sync", &reader},
    };
    for (const auto& key : fullSyncKeys) {
        if (key.second->fullSync) {
            doc[key.first] = true;
        }
    }
    const char* const tombstoneKeys[] = {"evse_tombstones", "timer_tombstones", "rfid_card_tombstones",
                                         "energymeter_tombstones", "rfid_card_reader_tombstones"};
    for (size_t kind = 0; kind < 5; ++kind) {
        if (!tombstones[kind].records.empty()) {
            doc[tombstoneKeys[kind]] = tombstones[kind].serialize("internal_id");
        }
    }

    rfid::RFIDManager& rfid = rfid::RFIDManager::instance();
    const rfid::RFIDManagerStatus readerStatus = rfid.status();
    const rfid::RFIDManagerConfig readerConfig = rfid.config();
    json readerList = json::array();
    for (size_t i = 0; i < readerConfig.readers_config.size(); ++i) {
        const rfid::RFIDConfig& r = readerConfig.readers_config[i];
        raise(4, r.sync_version.get());
        if (reader.writes(r.sync_version.get())) {
            const rfid::RFIDStatus* status =
                i < readerStatus.rfid_status_list.size() ? &readerStatus.rfid_status_list[i] : nullptr;
            readerList.push_back(data::readerRecordJSON(r, status));
        }
    }
    doc["rfid_card_readers"] = std::move(readerList);

    doc["led"] = data::ledObjectJSON(counter, ConfigManager::instance().getSection("led"));

    const char* const versionKeys[] = {"evse_sync_version", "timer_sync_version", "rfid_card_sync_version",
                                       "energymeter_sync_version", "rfid_card_reader_sync_version"};
    for (size_t kind = 0; kind < 5; ++kind) {
        doc[versionKeys[kind]] = versionOf[kind];
    }
    doc["charging_history"] = chargingHistoryHeader(counter, json::array());
    return doc;
}

DeviceGet DeviceManager::deviceGetUpdate()
{
    DeviceGet snapshot;
    {
        stl::LockGuard<stl::Mutex> guard(m_lock);
        snapshot.config = m_config;
        snapshot.status = m_status;
        snapshot.info = m_info;
        // Lowered in the same hold as the copy: a change after it raises them again.
        m_info.fw_version.clearChanged();
        m_info.hw_config.clearChanged();
        m_info.rpi_serial.clearChanged();
        m_info.timer_max_count.clearChanged();
        m_info.model.clearChanged();
        m_info.serial_number.clearChanged();
        m_status.status.clearChanged();
        m_config.main_circuit_breaker_current_max.clearChanged();
        m_config.charger_circuit_breaker_current_max.clearChanged();
        m_config.input_phase_count.clearChanged();
        m_config.charging_strategy.clearChanged();
        m_config.charging_power_user_max_w.clearChanged();
        m_config.auto_authorize.clearChanged();
        m_config.deactivate.clearChanged();
        m_config.deactivated_temporarily.clearChanged();
        m_config.reactivation_timestamp.clearChanged();
    }
    snapshot.status.runtime.set(uptime());
    return snapshot;
}

bool DeviceManager::getDeltaDataJSON(json& out, unsigned long& historyCount)
{
    const uint64_t counter = syncVersion();
    const DeviceGet device = deviceGetUpdate();
    EnergymeterManager& meters = EnergymeterManager::instance();
    const std::vector<EnergymeterGet> meterList = meters.getUpdate();
    std::vector<rfid::RFIDCardData> cards;
    {
        rfid::RFIDManager& rfid = rfid::RFIDManager::instance();
        stl::LockGuard<stl::Mutex> guard(rfid.lock());
        if (ZARNDatabase::instance().getRFIDCardListUpdate(kDeltaCardMax, cards) != stl::ErrorE::Ok) {
            LOG_WARN(kCardReadFailed);
            cards.clear();
        }
    }
    std::vector<AuthTimer> timers;
    {
        stl::LockGuard<stl::Mutex> guard(AuthTimerManager::m_lock);
        timers = AuthTimerManager::m_authTimerList;
        for (AuthTimer& t : AuthTimerManager::m_authTimerList) {
            data::lowerTimerMarks(t);
        }
    }

    json doc = json::object();
    const DeviceInfo& info = device.info;
    if (info.fw_version.isChanged()) {
        doc["info"]["firmware_version"] = std::string(info.fw_version.get().toString().c_str());
    }
    if (info.hw_config.isChanged()) {
        doc["info"]["hardware_configuration"] = std::string(info.hw_config.get().c_str());
    }
    if (info.rpi_serial.isChanged()) {
        doc["info"]["rpi_serial"] = std::string(info.rpi_serial.get().c_str());
    }
    if (meters.takeStrategiesChanged()) {
        const DeviceGet fresh = deviceGet();
        doc["info"]["charging_strategy_support"] = chargingStrategySupportJSON(fresh.config, fresh.info);
    }
    if (info.timer_max_count.isChanged()) {
        doc["info"]["timer_max_count"] = data::kTimerMaxCount;
    }

    const json status = data::deviceStatusJSON(device.status);
    if (device.status.runtime.isChanged()) {
        doc["status"]["runtime_s"] = status["runtime_s"];
    }
    if (device.status.status.isChanged()) {
        doc["status"]["status"] = status["status"];
    }

    const DeviceConfig& c = device.config;
    if (c.main_circuit_breaker_current_max.isChanged() || c.charger_circuit_breaker_current_max.isChanged() ||
        c.input_phase_count.isChanged()) {
        doc["config"]["electrical_parameters"] = data::electricalParametersJSON(c, false);
    }
    if (c.charging_strategy.isChanged() || c.charging_power_user_max_w.isChanged() || c.auto_authorize.isChanged() ||
        c.deactivate.isChanged() || c.deactivated_temporarily.isChanged() || c.reactivation_timestamp.isChanged()) {
        doc["config"]["charging"] = data::chargingJSON(c, false);
    }

    cp::GeneralCPManager& registry = cp::GeneralCPManager::instance();
    json evseList = json::array();
    for (const cp::InternalId& id : registry.getIds()) {
        cp::general::DeveloperConfig config;
        cp::general::GeneralStatus cpStatus;
        if (registry.developerGetConfig(id, config) != stl::ErrorE::Ok ||
            registry.userGetStatus(id, cpStatus) != stl::ErrorE::Ok) {
            continue;
        }
        evseList.push_back({{"internal_id", id.value()},
                            {"current_flow", std::string(config.current_flow.get().c_str())},
                            {"status", data::cpStatusJSON(config, cpStatus)}});
    }
    if (!evseList.empty()) {
        doc["evse"] = std::move(evseList);
    }

    json timerList = json::array();
    for (const AuthTimer& t : timers) {
        if (data::timerChanged(t)) {
            timerList.push_back(data::timerDeltaJSON(t));
        }
    }
    if (!timerList.empty()) {
        doc["timers"] = std::move(timerList);
    }

    json cardList = json::array();
    for (const rfid::RFIDCardData& card : cards) {
        json record = data::cardDeltaJSON(card);
        if (!record.empty()) {
            cardList.push_back(std::move(record));
        }
    }
    if (!cardList.empty()) {
        doc["rfid_cards"] = std::move(cardList);
    }

    json meterDelta = json::array();
    for (const EnergymeterGet& m : meterList) {
        if (data::meterChanged(m)) {
            meterDelta.push_back(data::meterDeltaJSON(m));
        }
    }
    if (!meterDelta.empty()) {
        doc["energymeters"] = std::move(meterDelta);
    }

    json records = json::array();
    ZARNDatabase::instance().getOldestUnsentChargingRecords(records);
    if (records.is_array() && !records.empty()) {
        historyCount = records.size();
        doc["charging_history"] = chargingHistoryHeader(counter, std::move(records));
    }

    appendTombstonesJSON(doc);

    if (doc.empty()) {
        return false;
    }
    doc["update_scope"] = CloudWireScope::DELTA;
    doc["sync_version"] = counter;
    out = std::move(doc);
    return true;
}

}  // namespace zarn
