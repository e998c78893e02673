// The LED strip manager: the station's LED zones and the effect each zone shows. This is the
// manager's effect interface over its zone list; the strips, their drivers, the colours and the
// render thread are added behind the same interface.
//
// Lock: m_lock (stl::Mutex, not recursive) guards the zone list for the whole of every operation.
// Lock order: taken after the owners of zones (the charge-point registry's cpMutex, the energy-
// meter manager's lock), then the configuration manager's lock; it never calls back into them.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "stl/error.h"
#include "stl/mutex.h"
#include "stl/optional.h"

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

class LEDStripManager {
public:
    static LEDStripManager& instance();

    LEDStripManager(const LEDStripManager&) = delete;
    LEDStripManager& operator=(const LEDStripManager&) = delete;

    // Rebuilds the zone list from the "led_zone" array of the configuration section "led"; the
    // new zones show no effect. Ok also when the section holds no zones.
    stl::ErrorE configLoad();
    // Life cycle of the LED service as the device manager drives it. The strip drivers and the
    // render loop are not part of this build: the zones keep their effects without output.
    bool start();
    void stop();
    bool running() const { return m_running.load(); }

    // Sets the effect of the zone at that position of the zone list. A position beyond the list is
    // refused with an error line; setting the effect a zone already shows changes nothing.
    void setPersistentEffect(size_t zone, PersistentEffectE effect);
    void setTemporaryEffect(size_t zone, TemporaryEffectE effect);
    // The same for an optional zone; an empty optional does nothing.
    void setPersistentEffectIfZoned(const stl::Optional<unsigned int>& zone, PersistentEffectE effect);
    void setTemporaryEffectIfZoned(const stl::Optional<unsigned int>& zone, TemporaryEffectE effect);

    size_t zoneCount() const;
    // The effects a zone shows; None for a position beyond the list.
    PersistentEffectE persistentEffect(size_t zone) const;
    TemporaryEffectE temporaryEffect(size_t zone) const;

private:
    LEDStripManager() = default;

    struct Zone {
        PersistentEffectE persistent = PersistentEffectE::None;
        TemporaryEffectE temporary = TemporaryEffectE::None;
    };

    mutable stl::Mutex m_lock;
    std::vector<Zone> m_zones;
    std::atomic<bool> m_running{false};
};

}  // namespace zarn
