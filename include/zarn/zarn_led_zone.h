// LED zones: a run of LEDs of the station's frame that shows the state of one piece of equipment
// (a charge point, an energy meter, the station). A zone carries one steady (persistent) effect
// and may carry a one-shot (temporary) effect that overrides it until it has played once. It
// owns one object of every effect class by value and draws the current one into the frame.
//
// Also the JSON form of an optional LED zone index ("led_zone_index" of the equipment records).
//
// Lock: none. A zone is not safe to use from two threads at once; every zone of the station lives
// in the LED strip manager and is used under that manager's lock.
#pragma once

#include <cstddef>
#include <cstdint>

#include <nlohmann/json.hpp>

#include "drivers/led/led_effects.h"
#include "stl/color.h"
#include "stl/error.h"
#include "stl/optional.h"
#include "stl/string.h"

namespace zarn {

// The steady effect of a zone: one per station or charge-point state.
enum class PersistentEffectE : uint32_t {
    None = 0,
    AuthorizationRequired = 1,
    AuthorizationNotRequired = 2,
    Charging = 3,
    ChargingDone = 4,
    VehicleConnected = 5,
    CannotAuthorizeError = 6,
    Init = 7,
    GeneralError = 8,
    EnergymeterOffline = 9,
    RFIDReaderOffline = 10,
    TimerIdle = 11,
    InsufficientCurrent = 12,
};

// A one-shot effect that overrides the steady one until it has run.
enum class TemporaryEffectE : uint32_t { None = 0, RFIDAccepted = 1, RFIDRejected = 2 };

stl::String persistentEffectToString(const PersistentEffectE& effect);
stl::String temporaryEffectToString(const TemporaryEffectE& effect);

class LEDZone {
public:
    // Number of effect objects, one per state colour of the LED configuration, in colour order.
    static constexpr size_t kEffectCount = 14;

    LEDZone(uint32_t ledOffset, uint32_t ledCount, uint32_t zIndex);
    LEDZone(const LEDZone&) = default;
    LEDZone(LEDZone&&) = default;
    LEDZone& operator=(const LEDZone&) = default;
    LEDZone& operator=(LEDZone&&) = default;

    uint32_t ledOffset() const { return m_ledOffset; }
    uint32_t ledCount() const { return m_ledCount; }
    uint32_t zIndex() const { return m_zIndex; }
    PersistentEffectE persistentEffect() const { return m_persistent; }
    TemporaryEffectE temporaryEffect() const { return m_temporary; }

    // Stores the effect and (unless None) restarts its animation from the beginning, also when
    // it is the effect already shown. A value outside the enumeration ends the process.
    void setPersistentEffect(PersistentEffectE effect);
    void setTemporaryEffect(TemporaryEffectE effect);

    // Backward runs the snakes from the zone's last LED towards its first. Set on the objects of
    // the states that show a direction; read back from the Charging object.
    void setBackward(bool backward);
    bool backward() const;

    // Gives effect object k (colour order of the LED configuration) its colour.
    void setEffectColor(size_t k, const stl::color::RGB& colour);
    // Effect object k, for inspection.
    const stl::driver::led::LEDStripEffectBase& effect(size_t k) const;

    // Same geometry, direction and current effects (the animation state is not compared).
    bool operator==(const LEDZone& other) const;
    bool operator!=(const LEDZone& other) const { return !(*this == other); }

    // Draws the zone into `frame` of `length` LEDs: Overflow (nothing drawn, nothing advanced)
    // when the zone does not fit, else the drawn effect's result (Ok when nothing is drawn).
    stl::ErrorE update(stl::color::RGBA* frame, size_t length);

private:
    stl::driver::led::LEDStripEffectBase& persistentObject(PersistentEffectE effect);
    stl::driver::led::LEDStripEffectBase& temporaryObject(TemporaryEffectE effect);
    stl::driver::led::LEDStripEffectBase& object(size_t k);

    PersistentEffectE m_persistent = PersistentEffectE::None;
    TemporaryEffectE m_temporary = TemporaryEffectE::None;
    uint32_t m_ledOffset;
    uint32_t m_ledCount;
    uint32_t m_zIndex;

    effects::LEDEffectAuthRequired m_authRequired;
    effects::LEDEffectAuthNotRequired m_authNotRequired;
    effects::LEDEffectCharging m_charging;
    effects::LEDEffectChargingDone m_chargingDone;
    effects::LEDEffectEVConnected m_evConnected;
    effects::LEDEffectGeneralError m_cannotAuthorize;
    effects::LEDEffectInit m_init;
    effects::LEDEffectRFIDRejected m_rfidRejected;
    effects::LEDEffectRFIDAccepted m_rfidAccepted;
    effects::LEDEffectGeneralError m_generalError;
    effects::LEDEffectEnergymeterOffline m_energymeterOffline;
    effects::LEDEffectRFIDOffline m_rfidOffline;
    effects::LEDEffectFreeCharging m_freeCharging;
    effects::LEDEffectInsufficientCurrent m_insufficientCurrent;
};

// Only an unsigned JSON number names a zone; its low 32 bits are the index, and 4294967295 (the
// largest 32-bit value) means no zone. Every other value gives no zone. Throws nothing.
stl::Optional<unsigned int> parseLedZoneIndex(const nlohmann::json& value) noexcept;

// The index as an unsigned JSON number, or null when there is none.
nlohmann::json encodeLedZoneIndex(const stl::Optional<unsigned int>& index) noexcept;

}  // namespace zarn
