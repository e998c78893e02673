// The station's push buttons: one contact line (and an optional LED line) per entry of the
// configuration section "buttons", or six default buttons when the section holds none. Every
// press and release of a contact goes to the local WebSocket clients as a "button_event"; the
// clients switch the button LEDs with {"payload": {"leds": [{"index": .., "level": ..}]}}.
//
// Threads: the GPIO watch threads run Button::callback; the "Buttons" worker takes one client
// message per 100 ms from the receiver and switches LEDs. With no button it has nothing to switch:
// it sleeps until buttons are built (or its stop), dropping the messages that came meanwhile.
//
// Lock: m_lock (stl::Mutex, not recursive) guards the two lists. Lock order: m_lock, then a GPIO's
// own lock (watch, unwatch and release wait for its watch thread), then the local WebSocket
// server's locks (emit) and the configuration manager's lock. The watch callback takes no lock of
// the manager, so stopping a watch under m_lock cannot wait for a thread that waits for m_lock.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include <nlohmann/json.hpp>

#include "drivers/board/gpio.h"
#include "stl/error.h"
#include "stl/memory.h"
#include "stl/mutex.h"
#include "stl/thread.h"
#include "zarn/event/event_channel.h"
#include "zarn/event/event_queue.h"

namespace zarn {

struct ButtonConfig {
    uint16_t contact_gpio = 0;  // 0: no contact line
    uint16_t led_gpio = 0;      // 0: no LED
    uint32_t index = 0;         // the button's identifier in events and messages
    bool active_low = true;     // a closed contact means a press (false: an open one)
};

// A press or a release, sent to the local clients as
// {"event": "button_event", "payload": {"gpio_pin", "state": "press"|"release", "index"}}.
// Appended, never replaced, so a short press and its release both reach the clients in order.
class ButtonEvent : public stl::event::SerializableEventBase {
public:
    static constexpr uint32_t kEventId = 1;

    ButtonEvent(unsigned short gpioPin, bool state, unsigned int index);
    stl::UniquePtr<stl::event::EventBase> clone() const override;
    nlohmann::json serialize() const override;

    uint16_t gpioPin() const { return m_gpioPin; }
    bool pressed() const { return m_state; }
    uint32_t index() const { return m_index; }

private:
    uint16_t m_gpioPin;
    bool m_state;
    uint32_t m_index;
};

// One configured button with its reserved lines. The configuration lives on the heap because its
// address is the watch callback's argument; moving a Button moves only the pointers.
class Button {
public:
    explicit Button(const ButtonConfig& config);
    Button(Button&& other) noexcept = default;
    Button& operator=(Button&&) = delete;
    Button(const Button&) = delete;
    Button& operator=(const Button&) = delete;
    ~Button();

    const ButtonConfig& config() const { return *m_config; }
    // Reserves the contact line (input, both edges watched) and the LED line (output, lit).
    // DeviceNotReadyForOperation when a line cannot be reserved (what was reserved is released).
    stl::ErrorE init();
    // Stops watching and releases both lines.
    void deinit();
    // The GPIO result; DeviceNotReadyForOperation without an LED line.
    stl::ErrorE setLedState(stl::driver::board::GPIOLvlE level);
    // The watch function: `arg` is the button's configuration, `level` High while the line is
    // active. The GPIO layer reports a closed contact as active, so for an active-low button an
    // active line is a press.
    static void callback(void* arg, stl::driver::board::GPIOLvlE level);
    // Runs the callback with the level of a closed or an opened contact.
    void simulatePress();
    void simulateRelease();

private:
    stl::UniquePtr<ButtonConfig> m_config;
    stl::UniquePtr<stl::driver::board::GPIO> m_contact;
    stl::UniquePtr<stl::driver::board::GPIO> m_led;
};

class ButtonManager {
public:
    // Pause between two client messages handled by the worker.
    static constexpr long kWorkerCycleMs = 100;
    // Bound of one idle sleep without a button (it ends earlier when buttons are built), ms.
    static constexpr long kIdleWaitMs = 60000;

    ButtonManager();
    ~ButtonManager();
    ButtonManager(const ButtonManager&) = delete;
    ButtonManager& operator=(const ButtonManager&) = delete;

    // The buttons used when the section holds none.
    static std::vector<ButtonConfig> defaultButtons();
    // The entries of a non-empty "buttons" array (missing keys logged, numbers truncated as the
    // JSON library converts them, "active_low" true when absent). InvalidConfig for a value that
    // is no number; Ok with an empty list for anything that is not a non-empty array.
    static stl::ErrorE parseConfig(const nlohmann::json& section, std::vector<ButtonConfig>& out);

    // Loads the section (writing the defaults when it holds none) and builds every button; a
    // button whose lines cannot be reserved is logged and skipped. The subscription to the client
    // messages and the worker start in any case. Ok, or the first failure.
    stl::ErrorE init();
    // Releases every button and stops the worker.
    void deinit();
    // Replaces every button and saves the list, all or nothing: when a new button fails, the new
    // ones are released, the previous ones rebuilt, nothing is saved and the failure returned.
    stl::ErrorE reconfigure(const std::vector<ButtonConfig>& configs);

    std::vector<ButtonConfig> configList() const;
    size_t buttonCount() const;
    // InvalidConfig without buttons, NotFound for an unknown index, else the button's result.
    stl::ErrorE setLedState(unsigned int index, stl::driver::board::GPIOLvlE level);
    // The events of a real press or release of the first button with the index; NotFound without.
    stl::ErrorE simulateButton(unsigned int index, bool press);

private:
    stl::ErrorE _configLoad();
    stl::ErrorE _configSave() const;
    // Builds and initialises one button per configuration; the first failure, after logging it.
    stl::ErrorE _buildButtons(const std::vector<ButtonConfig>& configs, bool skipFailures);
    void _releaseButtons();
    void eventWorker();
    void handleMessage(const nlohmann::json& message);
    // Waits one worker cycle; false when the stop was asked for.
    bool workerPause();
    // With no button: waits until buttons are built, the stop or kIdleWaitMs; false on the stop.
    bool idlePause();
    bool hasButtons() const;
    // Wakes an idle worker: the buttons were built anew (m_lock may be held).
    void wakeWorker();

    mutable stl::Mutex m_lock{stl::String("ButtonManager")};
    std::vector<ButtonConfig> m_configList;
    std::vector<Button> m_buttons;
    stl::event::channel::EventReceiver m_receiver;
    bool m_subscribed = false;
    std::mutex m_stopLock;  // leaf lock: only the stop flag and its wake-up
    std::condition_variable m_stopWake;
    bool m_stop = false;
    bool m_wake = false;  // buttons were built since the worker last looked
    stl::Thread m_worker;
};

}  // namespace zarn
