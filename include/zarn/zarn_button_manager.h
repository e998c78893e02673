// The station's push buttons: one contact line (and an optional LED line) per entry of the
// configuration section "buttons", or four default buttons when the section holds none. This
// build reserves the buttons' GPIO lines and keeps their configuration; button events and the
// LED control messages of local clients are not handled yet.
//
// Lock: m_lock (stl::Mutex, not recursive) guards the two lists. Lock order: m_lock, then the
// configuration manager's lock; GPIO reservation runs under m_lock (the GPIO layer's locks are
// leaves).
#pragma once

#include <cstdint>
#include <vector>

#include <nlohmann/json.hpp>

#include "drivers/board/gpio.h"
#include "stl/error.h"
#include "stl/memory.h"
#include "stl/mutex.h"

namespace zarn {

struct ButtonConfig {
    uint16_t contact_gpio = 0;  // 0: no contact line
    uint16_t led_gpio = 0;      // 0: no LED
    uint32_t index = 0;         // the button's identifier in events and messages
    bool active_low = true;
};

// One configured button with its reserved lines.
struct Button {
    ButtonConfig config;
    stl::UniquePtr<stl::driver::board::GPIO> contact;
    stl::UniquePtr<stl::driver::board::GPIO> led;
};

class ButtonManager {
public:
    ButtonManager() = default;
    ~ButtonManager();
    ButtonManager(const ButtonManager&) = delete;
    ButtonManager& operator=(const ButtonManager&) = delete;

    // The buttons used when the section holds none.
    static std::vector<ButtonConfig> defaultButtons();
    // The entries of a "buttons" array (missing keys logged, numbers truncated as the JSON
    // library converts them); the default buttons for anything that is not a non-empty array.
    static std::vector<ButtonConfig> parseConfig(const nlohmann::json& section);

    // Loads the section and reserves every button's lines. Ok, or DeviceNotReadyForOperation when
    // a line cannot be reserved (the buttons reserved so far are released again).
    stl::ErrorE init();
    // Releases every line.
    void deinit();

    std::vector<ButtonConfig> configList() const;
    size_t buttonCount() const;

private:
    mutable stl::Mutex m_lock{stl::String("ButtonManager")};
    std::vector<ButtonConfig> m_configList;
    std::vector<Button> m_buttons;
};

}  // namespace zarn
