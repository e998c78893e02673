// The energy-meter manager: the station's energy meters, the lookups that charge points make for
// their paired meter, and the event source of the meter events that feed the current limiter.
// This is the manager's lookup and event interface over its meter list; the drivers, the
// configuration section, the pause handling and the list operations are added behind it.
//
// Lock: m_lookupLock (stl::Mutex, not recursive) guards the meter list for the lookups made for
// charge points. It is a leaf lock: callers may hold their own locks (the registry's cpMutex, a
// board's device lock) when they call in. The event source has its own lock.
#pragma once

#include <cstdint>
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

// The configuration of one meter, as far as the lookups for charge points read it.
class EnergymeterConfig {
public:
    EnergymeterConfig();

    stl::Parameter<stl::driver::energymeter::UsageE> usage;
    stl::Parameter<stl::Optional<unsigned int>> led_zone_index;
    stl::Parameter<cp::InternalId> evse_id;  // paired charge point; 0: none
    stl::Parameter<uint32_t> pulses_per_kwh;
    stl::Parameter<stl::driver::energymeter::PulseModeE> pulse_mode;
    stl::Parameter<cp::InternalId> internal_id;
    stl::Parameter<bool> enable;
    stl::Parameter<bool> pause_charging_on_connection_loss;
};

// A meter as reported outward: its configuration, its connection state and its last reading.
struct EnergymeterGet {
    EnergymeterConfig config;
    stl::Parameter<stl::driver::energymeter::ConnectionStateE> connectionState{
        stl::driver::energymeter::ConnectionStateE::Offline};
    stl::driver::energymeter::Measurement measurement;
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

class EnergymeterManager {
public:
    static EnergymeterManager& instance();

    EnergymeterManager(const EnergymeterManager&) = delete;
    EnergymeterManager& operator=(const EnergymeterManager&) = delete;

    // The first enabled charge-point meter paired with the charge point; empty when there is none.
    stl::Optional<EnergymeterGet> getForEvse(const cp::InternalId& id) const;
    // The pulse constant of the first enabled meter paired with the charge point; 0 when there is
    // none or its pulses are counted by a controller pin rather than the board.
    uint32_t getPulsesPerKwh(const cp::InternalId& id) const;

    // The source of the meter events (the current limit manager's receiver is created on it).
    stl::event::EventSource& eventSource() { return m_eventSource; }

    // Life cycle of the meter list as the device manager drives it. The meter drivers are not
    // part of this build: configLoad reads how many meters the "energymeters" section lists,
    // keeps none of them and tells the current limiter that no grid meter is present.
    stl::ErrorE configLoad();
    // Stops every meter driver.
    void stop();
    // Every meter with its connection state and last reading.
    std::vector<EnergymeterGet> get() const;
    // The charging strategies the station can run: Boost, Eco, Normal while an enabled grid meter
    // is configured, otherwise Boost alone.
    std::vector<device::ChargingStrategyE> supportedStrategies() const;
    // Clears the LED zone of every meter whose zone collides with a charge point's.
    void migrateCollisionsAtBoot();
    // Resumes charging at charge points whose paired meter has been back long enough.
    void checkPendingResumes();

private:
    EnergymeterManager() = default;

    mutable stl::Mutex m_lookupLock;
    std::vector<EnergymeterGet> m_meters;  // no meters until the list operations exist
    stl::event::EventSource m_eventSource;
};

}  // namespace zarn
