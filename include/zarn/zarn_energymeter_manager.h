// The energy-meter manager: the station's ordered list of energy meters (each with its record and
// its driver), the "energymeters" configuration section, the role of each meter (the grid meter
// named by the device configuration, or the meter of one charge point), sync versions and
// tombstones of meters, the lookups that charge points make for their paired meter, the pause of
// a charge point whose paired meter is lost, and the event source of the meter events that feed
// the current limiter.
//
// Lock: m_lock (the manager lock, not recursive) serialises every list change, the section
// procedures, stop and the simulator operations; a change that draws sync versions takes it
// before the device manager's and the configuration manager's locks. m_recordsLock guards the
// meters' records: lookups, get() and every driver report take it alone, and list changes swap
// records under it, but drivers are destroyed outside it (an RTU meter's destruction waits for
// its bus worker, which may be inside a report). m_pauseLock guards the pause map; it may be
// held while m_recordsLock is taken (pause lock first). No lock of the manager is held while it
// calls the charge-point registry.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <vector>

#include <nlohmann/json.hpp>

#include "drivers/energymeter/energymeter_device_base.h"
#include "stl/memory.h"
#include "stl/mutex.h"
#include "stl/optional.h"
#include "stl/parameter.h"
#include "zarn/cp/internal_id.h"
#include "zarn/event/event_queue.h"
#include "zarn/zarn_enums.h"

namespace zarn {

// The configuration of one meter.
class EnergymeterConfig {
public:
    EnergymeterConfig();

    stl::Parameter<stl::driver::energymeter::ManufacturerE> manufacturer;
    stl::Parameter<stl::driver::energymeter::ModelE> model;
    stl::Parameter<stl::driver::energymeter::UsageE> usage;
    stl::Parameter<stl::driver::energymeter::ConnectionTypeE> communication;
    stl::Parameter<stl::Optional<unsigned int>> led_zone_index;
    stl::Parameter<stl::String> ip;
    stl::Parameter<uint32_t> ip_port;
    stl::Parameter<stl::String> serial_port;
    stl::Parameter<uint32_t> rs485_id;
    stl::Parameter<uint32_t> rs485_channel_id;
    stl::Parameter<cp::InternalId> evse_id;  // paired charge point; 0: none
    stl::Parameter<uint32_t> pulses_per_kwh;
    stl::Parameter<uint32_t> gpio_pin_for_pulses;
    stl::Parameter<stl::driver::energymeter::PulseModeE> pulse_mode;
    stl::Parameter<cp::InternalId> internal_id;
    stl::Parameter<stl::String> name;
    stl::Parameter<bool> enable;
    stl::Parameter<bool> user_added;
    stl::Parameter<bool> pause_charging_on_connection_loss;
    stl::Parameter<stl::String> modbus_id;
    stl::Parameter<uint64_t> sync_version;

    // Every field but "pulse_mode", "internal_id" and "sync_version" is equal.
    bool sameSettings(const EnergymeterConfig& other) const;
};

// The input record of the manager's set operation.
using EnergymeterSet = EnergymeterConfig;

// The live identity of a meter's driver.
struct EnergymeterInfo {
    EnergymeterInfo() : input_phase_count(3U) {}
    stl::Parameter<stl::driver::energymeter::ManufacturerE> manufacturer;
    stl::Parameter<stl::driver::energymeter::ModelE> model;
    stl::Parameter<uint32_t> input_phase_count;
};

// A meter as reported outward: its configuration, its driver's identity and its live status.
struct EnergymeterGet {
    EnergymeterConfig config;
    EnergymeterInfo info;
    stl::driver::energymeter::EnergymeterStatus status;

    bool online() const { return status.connectionState.get() == stl::driver::energymeter::ConnectionStateE::Online; }
};

// Emitted on every status update of a meter; replaces a queued one, not kept.
class EnergymeterStatusEvent : public stl::event::SerializableEventBase {
public:
    static constexpr uint32_t kId = 50;

    explicit EnergymeterStatusEvent(const EnergymeterGet& meter);

    stl::UniquePtr<stl::event::EventBase> clone() const override;
    // Meter events are not sent to clients: JSON null.
    nlohmann::json serialize() const override;

    EnergymeterGet meter;
};

// Emitted each time the meter list is applied: whether an enabled grid meter is present.
class EnergymeterENetEvent : public stl::event::EventBase {
public:
    static constexpr uint32_t kId = 51;

    explicit EnergymeterENetEvent(bool present);

    stl::UniquePtr<stl::event::EventBase> clone() const override;

    bool gridMeterPresent;
};

// One configured meter: its record, the driver made for it, and the path from the driver's reports
// to the record and the manager. It does not move while it lives: its driver holds its address.
class Energymeter {
public:
    using StatusCb = void (*)(EnergymeterGet meter, void* arg);

    Energymeter() = default;
    ~Energymeter();
    Energymeter(const Energymeter&) = delete;
    Energymeter& operator=(const Energymeter&) = delete;

    void setArg(void* arg);
    void setStatusUpdateCb(StatusCb cb);
    // Replaces the record's configuration and re-creates the driver; UnsupportedDevice when no
    // driver fits (the configuration stays), else the driver's start result. `recordsLock` guards
    // the record against the driver threads' reports; the old driver is stopped outside it.
    stl::ErrorE set(const EnergymeterSet& config, stl::Mutex& recordsLock);
    // Stops and destroys the driver (outside `recordsLock`, for the reason above).
    void dropDriver();
    // A copy of the record (the caller holds the records lock).
    EnergymeterGet get() const { return m_record; }
    // The same, then lowers the reported changed flags (the caller holds the records lock).
    EnergymeterGet getUpdate();
    stl::driver::energymeter::EnergymeterDeviceBase* driver() const { return m_driver.get(); }

    // The driver for a configuration; empty (logged) when none fits.
    static stl::UniquePtr<stl::driver::energymeter::EnergymeterDeviceBase> createDevice(
        const EnergymeterConfig& config);

    // The records lock of the owner, taken by reports (set before the driver starts).
    void setRecordsLock(stl::Mutex* lock) { m_recordsLock = lock; }

private:
    static void statusUpdateCb(stl::driver::energymeter::Measurement m,
                               stl::driver::energymeter::ConnectionStateE state, void* arg);

    EnergymeterGet m_record;
    stl::UniquePtr<stl::driver::energymeter::EnergymeterDeviceBase> m_driver;
    StatusCb m_statusCb = nullptr;
    void* m_arg = nullptr;
    stl::Mutex* m_recordsLock = nullptr;
};

class EnergymeterManager {
public:
    // The wait between a paired meter's return and the resume of its charge point.
    static constexpr long kResumeDebounceMs = 10000;

    struct PairedPauseState {
        bool paused = false;
        long resumeAtMs = 0;  // monotonic milliseconds; 0: no resume scheduled
    };

    static EnergymeterManager& instance();
    virtual ~EnergymeterManager();

    EnergymeterManager(const EnergymeterManager&) = delete;
    EnergymeterManager& operator=(const EnergymeterManager&) = delete;

    // The first enabled charge-point meter paired with the charge point; empty when there is none.
    stl::Optional<EnergymeterGet> getForEvse(const cp::InternalId& id) const;
    // The last reading of that meter while it is online.
    bool getMeterReadingForCP(const cp::InternalId& id, stl::driver::energymeter::Measurement& out) const;
    // The pulse constant of the first enabled meter paired with the charge point; 0 when there is
    // none or its pulses are counted by a controller pin rather than the board.
    uint32_t getPulsesPerKwh(const cp::InternalId& id) const;

    // The source of the meter events (the current limit manager's receiver is created on it).
    stl::event::EventSource& eventSource() { return m_eventSource; }

    // Reads the "energymeters" section and applies it (which saves it back normalised).
    stl::ErrorE configLoad();
    stl::ErrorE configSave() const;
    // Replaces the whole list: keeps the sync version of an unchanged meter, draws one for every
    // other, leaves tombstones for the meters that go, then applies and saves.
    stl::ErrorE set(const std::vector<EnergymeterSet>& list);
    // Puts back the list in force before a change that failed: the records as they were (their
    // sync versions included), no tombstones left for the meters of the failed change; then saves.
    stl::ErrorE restore(const std::vector<EnergymeterSet>& previous);
    // Stops every meter driver; the records stay.
    void stop();
    // Every meter with its driver's identity, connection state and last reading.
    std::vector<EnergymeterGet> get() const;
    // The same, lowering the reported changed flags.
    std::vector<EnergymeterGet> getUpdate();
    // The charging strategies the station can run: Boost, Eco, Normal while an enabled grid meter
    // is configured, otherwise Boost alone.
    std::vector<device::ChargingStrategyE> supportedStrategies() const;
    // Whether the list of supported strategies changed since the mark was lowered.
    bool strategiesChanged() const;
    void clearStrategiesChanged();
    // Reads and lowers the mark in one hold of the lock, so that a change in between is not lost.
    bool takeStrategiesChanged();
    // The simulated meters as JSON, and the scenario of one (false: no such simulator).
    nlohmann::json getSimulatorList() const;
    bool setSimulatorScenario(const stl::String& internalId, const stl::String& scenario);
    // Clears the LED zone of every meter whose zone collides with a charge point's.
    void migrateCollisionsAtBoot();
    // The meter zones with every zone that a charge point also names taken away; order, length
    // and absent entries stay.
    static std::vector<stl::Optional<unsigned int>> migrateCollisions(
        std::vector<stl::Optional<unsigned int>> meterZones, const std::vector<stl::Optional<unsigned int>>& cpZones);
    // Resumes charging at charge points whose paired meter has been back long enough.
    void checkPendingResumes();

    // The status callback of every meter (on the reporting driver's thread).
    static void energymeterStatusUpdateCb(EnergymeterGet meter, void* arg);
    // The pause handling of one report.
    void handlePairedMeterUpdate(const EnergymeterGet& meter);

private:
    EnergymeterManager() = default;

    stl::ErrorE _configLoad();
    stl::ErrorE _configGen();
    stl::ErrorE _configSave() const;
    stl::ErrorE _set(const std::vector<EnergymeterSet>& list);
    void setStrategies(bool gridMeter);
    // Resumes at once every paused charge point left without an enabled paired meter with the
    // pause flag (after an apply); called without any lock held.
    void resumeOrphanedPauses(const std::vector<EnergymeterGet>& meters);

    mutable stl::Mutex m_lock{"energymeter_manager"};
    mutable stl::Mutex m_recordsLock{"energymeter_records"};
    std::deque<Energymeter> m_meters;  // elements keep their address while the list changes at its end
    stl::Parameter<std::vector<device::ChargingStrategyE>> m_strategies{
        std::vector<device::ChargingStrategyE>{device::ChargingStrategyE::Boost}};
    stl::event::EventSource m_eventSource;
    mutable stl::Mutex m_pauseLock{"energymeter_pause"};
    std::map<cp::InternalId, PairedPauseState> m_pauses;
};

}  // namespace zarn
