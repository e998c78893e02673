// The LED strip manager: the station's LED set-up (common settings with one colour per station
// state, the strips with their drivers, the zones) kept in the configuration section "led", and
// the render thread "LED-Strip" that every cycle picks the brightness (day, or night inside the
// night window), lets every zone draw its effect into one frame in ascending z index, sends each
// strip its slice of the frame and then pauses 25 ms. With no strip there is nothing to render:
// the thread sleeps until a set-up brings a strip (or its stop). Other components set zone
// effects through the effect setters.
//
// Lock: m_lock (stl::Mutex, not recursive) guards the common settings, the zones, the strip
// devices with their drivers and the frame for the whole of every operation; the render thread
// holds it for one cycle's work and releases it for the pause. Lock order: taken after the owners
// of zones (the charge-point registry's cpMutex, the energy-meter manager's lock) and before the
// device manager's lock (a set draws a sync version) and the configuration manager's lock (the
// night-mode read and the section's load and save). No operation calls back into other managers
// while holding it, and none calls another public operation of this manager. m_wakeLock guards
// only the idle thread's wake-up flags; it is taken last, with or without m_lock.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include <nlohmann/json.hpp>

#include "drivers/led/led_strip.h"
#include "stl/color.h"
#include "stl/error.h"
#include "stl/memory.h"
#include "stl/mutex.h"
#include "stl/optional.h"
#include "stl/parameter.h"
#include "stl/runnable.h"
#include "stl/string.h"
#include "zarn/zarn_led_zone.h"

namespace zarn {

enum class LEDHardwareE : uint32_t { Unknown = 0, SK9822 = 1 };

// Most LEDs of all strips together.
inline constexpr size_t kLedFrameMax = 2048;
// Lowest brightness ever applied, percent.
inline constexpr unsigned int kLedBrightnessFloor = 5;

struct LEDStripDeviceConfig {
    stl::Parameter<LEDHardwareE> hardware{LEDHardwareE::SK9822};
    stl::Parameter<uint16_t> gpio_data{uint16_t{22}};
    stl::Parameter<uint16_t> gpio_clk{uint16_t{27}};
    stl::Parameter<uint32_t> led_count{uint32_t{29}};
    stl::Parameter<uint32_t> reserved{uint32_t{100}};  // kept at 100; neither saved nor changed by the API
    stl::Parameter<bool> inverse{false};               // the strip's first LED shows its slice's last colour
};

// The state colours, in the order of every zone's effect objects.
struct LEDStateColorKey {
    const char* key;  // "led_color_..." of the "led" section; the default's key adds "_default"
    stl::color::RGB factory;
};
inline constexpr std::array<LEDStateColorKey, LEDZone::kEffectCount> kLedStateColors = {{
    {"led_color_auth_required", {0, 100, 255}},
    {"led_color_auth_not_required", {0, 255, 20}},
    {"led_color_charging", {0, 255, 20}},
    {"led_color_charging_done", {255, 255, 255}},
    {"led_color_ev_connected", {0, 100, 255}},
    {"led_color_cannot_authorize_error", {0, 0, 255}},
    {"led_color_init", {255, 255, 255}},
    {"led_color_rfid_rejected", {255, 0, 0}},
    {"led_color_rfid_accepted", {0, 255, 0}},
    {"led_color_general_error", {255, 0, 0}},
    {"led_color_energymeter_offline", {255, 0, 255}},
    {"led_color_rfid_reader_offline", {255, 255, 0}},
    {"led_color_timer_idle", {0, 100, 255}},
    {"led_color_insufficient_current", {0, 255, 20}},
}};

// Index of a state colour in kLedStateColors.
enum class LEDStateColorE : size_t {
    AuthRequired = 0,
    AuthNotRequired = 1,
    Charging = 2,
    ChargingDone = 3,
    EVConnected = 4,
    CannotAuthorizeError = 5,
    Init = 6,
    RFIDRejected = 7,
    RFIDAccepted = 8,
    GeneralError = 9,
    EnergymeterOffline = 10,
    RFIDReaderOffline = 11,
    TimerIdle = 12,
    InsufficientCurrent = 13,
};

struct LEDStateColor {
    stl::Parameter<stl::color::RGB> defaultColor;
    stl::Parameter<stl::color::RGB> color;  // the configured colour, starting as the default
};

struct LEDStripCommonConfig {
    LEDStripCommonConfig();

    stl::Parameter<unsigned int> brightness_max{100U};  // percent, the day brightness; at most 100 once applied
    stl::Parameter<bool> brightness_auto{true};         // stored and reported only
    std::array<LEDStateColor, LEDZone::kEffectCount> colors;
    stl::Parameter<std::vector<LEDZone>> zones;  // a zone's number is its position

    LEDStateColor& state(LEDStateColorE k) { return colors[static_cast<size_t>(k)]; }
    const LEDStateColor& state(LEDStateColorE k) const { return colors[static_cast<size_t>(k)]; }
};

struct LEDStripConfigGet {
    std::vector<LEDStripDeviceConfig> strips;  // in frame order
    LEDStripCommonConfig common;
};

struct LEDStripConfigSet {
    std::vector<LEDStripDeviceConfig> strips;
    LEDStripCommonConfig common;

    LEDStripConfigSet() = default;
    // The snapshot's strips and common settings, zones included.
    explicit LEDStripConfigSet(const LEDStripConfigGet& from) : strips(from.strips), common(from.common) {}
};

// Asks for real-time scheduling of the calling thread. The default asks the kernel for
// SCHED_FIFO; tests install their own.
class IRealtimeScheduling {
public:
    virtual ~IRealtimeScheduling() = default;
    // 0 when granted, else the errno value of the refusal.
    virtual int requestFifo(int priority) = 0;
};
IRealtimeScheduling& realtimeScheduling();
// Installs a scheduling seam; null restores the kernel's.
void setRealtimeScheduling(IRealtimeScheduling* scheduling);

class LEDStripManager;
using LEDStripWorkerFn = void (*)(const stl::RunnableBase::Params*, LEDStripManager*);

class LEDStripManager : public stl::Runnable<LEDStripWorkerFn, LEDStripManager*> {
public:
    // Priority of the render thread under SCHED_FIFO, and the pause after each cycle.
    static constexpr int kRealtimePriority = 10;
    static constexpr long kCyclePauseMs = 25;
    // Bound of one idle sleep without a strip (it ends earlier on a set-up or the stop), ms.
    static constexpr long kIdleWaitMs = 60000;

    static LEDStripManager& instance();
    ~LEDStripManager() override;

    LEDStripManager(const LEDStripManager&) = delete;
    LEDStripManager& operator=(const LEDStripManager&) = delete;

    static stl::String ledHardwareToString(LEDHardwareE hardware);
    // A case-insensitive "sk9822" gives SK9822, every other text Unknown.
    static LEDHardwareE ledHardwareFromString(const char* text);

    // A copy of the configuration: every strip's settings and the common settings with the zones
    // (their current effects and animation state included).
    LEDStripConfigGet get() const;
    // Applies a whole configuration and saves the "led" section. InvalidArgument, with nothing
    // changed, when the strips hold more than kLedFrameMax LEDs together; when a new or changed
    // strip cannot be set up (BusError, UnsupportedDevice) the previous configuration is
    // restored, its strips rebuilt, nothing saved and that result returned; else the save's
    // result. A strip that was dark already and comes back unchanged stays dark.
    stl::ErrorE set(const LEDStripConfigSet& config);
    // Loads the "led" section (generating the default set-up when it is empty). InvalidConfig,
    // with nothing applied, for an invalid section. A strip that cannot be set up stays dark and
    // the rest is applied (Ok).
    stl::ErrorE configLoad();
    stl::ErrorE configSave() const;

    // Starts the render thread; the worker asks for SCHED_FIFO first.
    bool start();
    // Ends the render thread (its last cycle blanks every strip), then drops every strip device,
    // releasing its GPIO lines.
    void stop();
    bool running() const { return RunnableBase::running(); }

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

    // One cycle's work under the lock, as the render thread does it: brightness, zones, strips.
    void renderCycle();
    // The brightness the last cycle gave the strips, percent.
    unsigned int appliedBrightness() const;
    // A copy of the frame.
    std::vector<stl::color::RGBA> frame() const;

    static void worker(const stl::RunnableBase::Params* params, LEDStripManager* self);

    class LEDStripDevice {
    public:
        LEDStripDevice() = default;
        LEDStripDevice(LEDStripDevice&&) = default;
        LEDStripDevice& operator=(LEDStripDevice&&) = default;

        // Stores the configuration and builds its driver (the old one is released first).
        stl::ErrorE set(const LEDStripDeviceConfig& config);
        const LEDStripDeviceConfig& get() const { return m_config; }
        // Drops the driver, which releases its lines without blanking the strip.
        void release();
        // Whether the last set built a driver with its lines.
        bool ready() const { return m_ready; }
        void brightness(unsigned int percent);
        stl::ErrorE apply(const stl::color::RGBA* colors, size_t count, bool inverse);
        stl::ErrorE clear();

    private:
        LEDStripDeviceConfig m_config;
        stl::UniquePtr<stl::driver::led::LEDStripBase> m_driver;
        bool m_ready = false;
    };

private:
    LEDStripManager();

    // These run with m_lock held.
    LEDStripConfigGet _get() const;
    stl::ErrorE _set(const LEDStripConfigSet& config, bool restoreOnFailure);
    // Failures of the strips marked in `mayStayDark` leave them dark without failing the apply.
    stl::ErrorE _apply(const LEDStripConfigSet& config, const std::vector<bool>& mayStayDark);
    stl::ErrorE _configLoad();
    stl::ErrorE _configSave() const;
    stl::ErrorE _loadFromConfigManager();
    stl::ErrorE _saveToConfigManager() const;
    stl::ErrorE _configGen();
    void updateBrightness();
    void preprocess();
    void apply();
    void clear();

    mutable stl::Mutex m_lock{"led_strip_manager"};
    LEDStripCommonConfig m_common;  // its zone list stays empty: the live zones are m_zones
    std::vector<LEDZone> m_zones;
    bool m_zonesChanged = false;
    std::vector<LEDStripDevice> m_devices;
    std::vector<stl::color::RGBA> m_frame;
    std::vector<size_t> m_drawOrder;  // zone positions in drawing order, rebuilt when zones change
    unsigned int m_appliedBrightness = 100;
    unsigned int m_loggedBrightness = 0xFFFFFFFFU;
    bool m_loggedInWindow = false;

    // Whether the render thread has a strip to render: one whose set-up worked (takes m_lock).
    bool hasStrips() const;
    // Wakes the idle render thread (a set-up changed the strips).
    void wake();
    // The idle render thread's sleep: until wake(), the stop or kIdleWaitMs.
    void waitForStrips(const stl::RunnableBase::Params* params);

    std::mutex m_wakeLock;
    std::condition_variable m_wakeChanged;
    bool m_wakeRequested = false;
    bool m_stopping = false;
};

}  // namespace zarn
