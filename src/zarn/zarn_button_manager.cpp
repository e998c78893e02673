#include "zarn/zarn_button_manager.h"

#include <chrono>
#include <string>

#include "log/logging.h"
#include "stl/thread.h"
#include "zarn/config_manager.h"
#include "zarn/json_number.h"
#include "zarn/ws/websocket_message_event.h"
#include "zarn_websocket_service.h"

namespace zarn {

namespace {

using stl::driver::board::GPIOLvlE;

constexpr const char* kSection = "buttons";

// Why a value of an entry could not be read.
struct NotANumber {};

// A number converted to the field's width as the JSON library does (fractions truncated,
// booleans 0 or 1, the low bits kept); 0 with a warning when absent.
template <typename T>
T readNumber(const nlohmann::json& entry, const char* key, const char* missingWarning)
{
    const auto value = entry.find(key);
    if (value == entry.end()) {
        LOG_WARN("{}", missingWarning);
        return 0;
    }
    if (value->is_boolean()) {
        return value->get<bool>() ? 1 : 0;
    }
    if (!value->is_number()) {
        throw NotANumber();
    }
    if (value->is_number_float()) {
        // Through the signed 64-bit range; a fraction beyond it saturates there instead of
        // converting undefined.
        return static_cast<T>(number::saturate<long long>(value->get<double>()));
    }
    return static_cast<T>(value->get<long long>());
}

// A level from a client message: 0 off, 1 on, anything else refused by the GPIO driver.
GPIOLvlE levelFromMessage(uint32_t level)
{
    if (level == 0) {
        return GPIOLvlE::Low;
    }
    return level == 1 ? GPIOLvlE::High : GPIOLvlE::Invalid;
}

}  // namespace

// ----- ButtonEvent -------------------------------------------------------------------------

ButtonEvent::ButtonEvent(unsigned short gpioPin, bool state, unsigned int index)
    : SerializableEventBase(kEventId, stl::event::kModeAppend, stl::event::kNotPersistent),
      m_gpioPin(gpioPin),
      m_state(state),
      m_index(index)
{
}

stl::UniquePtr<stl::event::EventBase> ButtonEvent::clone() const
{
    return stl::makeUnique<ButtonEvent>(m_gpioPin, m_state, m_index);
}

nlohmann::json ButtonEvent::serialize() const
{
    return {{"event", "button_event"},
            {"payload", {{"gpio_pin", m_gpioPin}, {"state", m_state ? "press" : "release"}, {"index", m_index}}}};
}

// ----- Button ------------------------------------------------------------------------------

Button::Button(const ButtonConfig& config) : m_config(stl::makeUnique<ButtonConfig>(config))
{
}

Button::~Button()
{
    m_led.reset();
    m_contact.reset();
}

stl::ErrorE Button::init()
{
    using namespace stl::driver::board;
    const ButtonConfig& config = *m_config;
    if (config.contact_gpio != 0) {
        LOG_INFO("Initializing button on GPIO {}", config.contact_gpio);
        m_contact = GPIO_reserve(config.contact_gpio);
        if (!m_contact) {
            LOG_ERROR("Could not reserve GPIO {}", config.contact_gpio);
            return stl::ErrorE::DeviceNotReadyForOperation;
        }
        LOG_INFO("Contact GPIO {} initialized successfully.", config.contact_gpio);
        m_contact->set(GPIODirE::Input);
        LOG_INFO("Contact GPIO {} set to input mode.", config.contact_gpio);
        m_contact->watch(GPIOEdgeE::Both, &Button::callback, m_config.get());
        LOG_INFO("Contact GPIO {} watching for changes.", config.contact_gpio);
    }
    LOG_INFO("Initializing LED GPIO {}", config.led_gpio);
    if (config.led_gpio != 0) {
        m_led = GPIO_reserve(config.led_gpio);
        if (!m_led) {
            LOG_ERROR("Failed to initialize LED GPIO");
            deinit();
            return stl::ErrorE::DeviceNotReadyForOperation;
        }
        m_led->set(GPIODirE::Output);
        m_led->set(GPIOLvlE::High);  // every LED lit after initialisation
    }
    LOG_INFO("LED GPIO {} initialized successfully.", config.led_gpio);
    return stl::ErrorE::Ok;
}

void Button::deinit()
{
    if (m_contact) {
        m_contact->unwatch();
        m_contact.reset();
    }
    m_led.reset();
}

stl::ErrorE Button::setLedState(GPIOLvlE level)
{
    if (!m_led) {
        LOG_ERROR("LED GPIO is not initialized!");
        return stl::ErrorE::DeviceNotReadyForOperation;
    }
    LOG_DEBUG("Setting LED GPIO {} to level: {}", m_config->led_gpio, static_cast<uint32_t>(level));
    return m_led->set(level);
}

void Button::callback(void* arg, GPIOLvlE level)
{
    if (arg == nullptr) {
        LOG_ERROR("Button callback received null pointer!");
        return;
    }
    const ButtonConfig& config = *static_cast<const ButtonConfig*>(arg);
    // The GPIO layer reports a closed contact as the active level (inputs are active-low with a
    // pull-up), so an active line is a press for an active-low button and a release otherwise.
    const bool press = (level == GPIOLvlE::High) == config.active_low;
    if (press) {
        LOG_INFO("Button pressed on GPIO {} (active_low={})", config.contact_gpio, config.active_low);
    } else {
        LOG_INFO("Button released on GPIO {} (active_low={})", config.contact_gpio, config.active_low);
    }
    LOG_INFO("Emitting button event: {} GPIO {} custom id: {}", ButtonEvent::kEventId, config.contact_gpio,
             config.index);
    ws::ZARNWebsocketService::instance().emit(stl::makeUnique<ButtonEvent>(config.contact_gpio, press, config.index));
}

void Button::simulatePress()
{
    LOG_INFO("Simulating button press on GPIO {} index {}", m_config->contact_gpio, m_config->index);
    callback(m_config.get(), m_config->active_low ? GPIOLvlE::High : GPIOLvlE::Low);
}

void Button::simulateRelease()
{
    LOG_INFO("Simulating button release on GPIO {} index {}", m_config->contact_gpio, m_config->index);
    callback(m_config.get(), m_config->active_low ? GPIOLvlE::Low : GPIOLvlE::High);
}

// ----- ButtonManager -----------------------------------------------------------------------

ButtonManager::ButtonManager() = default;

ButtonManager::~ButtonManager()
{
    deinit();
}

std::vector<ButtonConfig> ButtonManager::defaultButtons()
{
    return {{5, 23, 0, true}, {6, 24, 1, true}, {13, 25, 2, true},
            {19, 8, 3, true}, {26, 7, 4, true}, {20, 4, 5, true}};
}

stl::ErrorE ButtonManager::parseConfig(const nlohmann::json& section, std::vector<ButtonConfig>& out)
{
    out.clear();
    if (!section.is_array()) {
        return stl::ErrorE::Ok;
    }
    try {
        for (size_t position = 0; position < section.size(); ++position) {
            const nlohmann::json& entry = section[position];
            ButtonConfig config;
            config.index = static_cast<uint32_t>(position);
            if (entry.is_object()) {
                config.contact_gpio =
                    readNumber<uint16_t>(entry, "contact_gpio", "Missing 'contact_gpio' in button config");
                config.led_gpio = readNumber<uint16_t>(entry, "led_gpio", "Missing 'led_gpio' in button config");
                if (entry.contains("index")) {
                    config.index = readNumber<uint32_t>(entry, "index", "");
                }
                const auto activeLow = entry.find("active_low");
                if (activeLow != entry.end()) {
                    if (activeLow->is_boolean()) {
                        config.active_low = activeLow->get<bool>();
                    } else {
                        LOG_WARN("Ignoring non-boolean 'active_low' in button config");
                    }
                }
            } else {
                LOG_WARN("Missing 'contact_gpio' in button config");
                LOG_WARN("Missing 'led_gpio' in button config");
            }
            out.push_back(config);
        }
    } catch (const NotANumber&) {
        LOG_ERROR("Failed to load button config");
        return stl::ErrorE::InvalidConfig;
    }
    return stl::ErrorE::Ok;
}

stl::ErrorE ButtonManager::_configLoad()
{
    const nlohmann::json section = ConfigManager::instance().getSection(kSection);
    if (!section.is_array() || section.empty()) {
        LOG_INFO("Buttons config section empty, generating defaults");
        m_configList = defaultButtons();
        return _configSave();
    }
    const stl::ErrorE result = parseConfig(section, m_configList);
    if (result == stl::ErrorE::Ok) {
        LOG_INFO("Loaded button config: {} buttons", m_configList.size());
    }
    return result;
}

stl::ErrorE ButtonManager::_configSave() const
{
    nlohmann::json list = nlohmann::json::array();
    for (const ButtonConfig& config : m_configList) {
        list.push_back({{"contact_gpio", config.contact_gpio},
                        {"led_gpio", config.led_gpio},
                        {"index", config.index},
                        {"active_low", config.active_low}});
    }
    ConfigManager& configManager = ConfigManager::instance();
    {
        auto section = configManager.lockArraySection(kSection);
        section.get() = std::move(list);
    }
    configManager.markDirty();
    const stl::ErrorE result = configManager.saveIfDirty();
    if (result != stl::ErrorE::Ok) {
        LOG_ERROR("Failed to save button config");
        return result;
    }
    LOG_INFO("Saved button config: {} buttons", m_configList.size());
    return stl::ErrorE::Ok;
}

stl::ErrorE ButtonManager::_buildButtons(const std::vector<ButtonConfig>& configs, bool skipFailures)
{
    // The worker looks at the buttons once m_lock, held here, is released.
    wakeWorker();
    stl::ErrorE first = stl::ErrorE::Ok;
    m_buttons.reserve(configs.size());
    for (const ButtonConfig& config : configs) {
        Button button(config);
        const stl::ErrorE result = button.init();
        if (result != stl::ErrorE::Ok) {
            LOG_ERROR("Failed to initialize button with config: {}, {}", config.contact_gpio, config.led_gpio);
            if (first == stl::ErrorE::Ok) {
                first = result;
            }
            // Without a GPIO chip no later button can be built either: the one failure says so.
            if (!skipFailures || !stl::driver::board::GPIO_chipPresent()) {
                return first;
            }
            continue;
        }
        m_buttons.push_back(std::move(button));
    }
    return first;
}

void ButtonManager::_releaseButtons()
{
    for (Button& button : m_buttons) {
        button.deinit();
    }
    m_buttons.clear();
}

stl::ErrorE ButtonManager::init()
{
    stl::ErrorE result = stl::ErrorE::Ok;
    {
        stl::LockGuard<stl::Mutex> guard(m_lock);
        _releaseButtons();
        result = _configLoad();
        // A load failure builds nothing: the entries read so far are only reported.
        if (result == stl::ErrorE::Ok) {
            result = _buildButtons(m_configList, true);
        }
        LOG_INFO("ButtonManager initialized with {} buttons.", m_buttons.size());
    }
    // Started whatever the buttons did, so that a later reconfigure has working LED control.
    if (!m_subscribed) {
        ws::ZARNWebsocketService::instance().subscribe(m_receiver);
        m_subscribed = true;
    }
    if (!m_worker.joinable()) {
        {
            std::lock_guard<std::mutex> guard(m_stopLock);
            m_stop = false;
        }
        m_worker = stl::Thread(stl::ThreadName("Buttons"), [this] { eventWorker(); });
    }
    return result;
}

void ButtonManager::deinit()
{
    {
        stl::LockGuard<stl::Mutex> guard(m_lock);
        _releaseButtons();
    }
    {
        std::lock_guard<std::mutex> guard(m_stopLock);
        m_stop = true;
    }
    m_stopWake.notify_all();
    // Joined without m_lock: the worker takes it to switch LEDs.
    if (m_worker.joinable()) {
        m_worker.join();
    }
}

stl::ErrorE ButtonManager::reconfigure(const std::vector<ButtonConfig>& configs)
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    const std::vector<ButtonConfig> previous = m_configList;
    _releaseButtons();
    const stl::ErrorE result = _buildButtons(configs, false);
    if (result != stl::ErrorE::Ok) {
        // All or nothing: the previous buttons come back (on the lines just released) and the
        // saved section stays as it was.
        _releaseButtons();
        _buildButtons(previous, true);
        return result;
    }
    m_configList = configs;
    LOG_INFO("ButtonManager reconfigured with {} buttons.", m_buttons.size());
    return _configSave();
}

std::vector<ButtonConfig> ButtonManager::configList() const
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    return m_configList;
}

size_t ButtonManager::buttonCount() const
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    return m_buttons.size();
}

stl::ErrorE ButtonManager::setLedState(unsigned int index, GPIOLvlE level)
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    if (m_buttons.empty()) {
        LOG_WARN("No buttons initialized!");
        return stl::ErrorE::InvalidConfig;
    }
    for (Button& button : m_buttons) {
        if (button.config().index == index) {
            return button.setLedState(level);
        }
    }
    return stl::ErrorE::NotFound;
}

stl::ErrorE ButtonManager::simulateButton(unsigned int index, bool press)
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    for (Button& button : m_buttons) {
        if (button.config().index == index) {
            if (press) {
                button.simulatePress();
            } else {
                button.simulateRelease();
            }
            return stl::ErrorE::Ok;
        }
    }
    return stl::ErrorE::NotFound;
}

bool ButtonManager::workerPause()
{
    std::unique_lock<std::mutex> guard(m_stopLock);
    return !m_stopWake.wait_for(guard, std::chrono::milliseconds(kWorkerCycleMs), [this] { return m_stop; });
}

bool ButtonManager::idlePause()
{
    std::unique_lock<std::mutex> guard(m_stopLock);
    m_stopWake.wait_for(guard, std::chrono::milliseconds(kIdleWaitMs), [this] { return m_stop || m_wake; });
    m_wake = false;
    return !m_stop;
}

bool ButtonManager::hasButtons() const
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    return !m_buttons.empty();
}

void ButtonManager::wakeWorker()
{
    {
        std::lock_guard<std::mutex> guard(m_stopLock);
        m_wake = true;
    }
    m_stopWake.notify_all();
}

void ButtonManager::eventWorker()
{
    LOG_INFO("ButtonManager event worker started.");
    while (true) {
        if (!hasButtons()) {
            if (!idlePause()) {
                break;
            }
            // Messages for the LEDs of no button: each would find none.
            while (!hasButtons() && m_receiver.receive().hasValue()) {
            }
            continue;
        }
        if (!workerPause()) {
            break;
        }
        auto event = m_receiver.receive();
        if (!event.hasValue()) {
            continue;
        }
        const stl::event::EventBase& received = *event.value();
        LOG_DEBUG("Received event with ID: {}", received.id);
        if (received.id != ws::WebsocketMessageEvent::kEventId) {
            LOG_WARN("Received event with unknown ID: {}", received.id);
            continue;
        }
        handleMessage(static_cast<const ws::WebsocketMessageEvent&>(received).getJSON());
    }
}

void ButtonManager::handleMessage(const nlohmann::json& message)
{
    if (!message.is_object() || !message.contains("payload")) {
        LOG_ERROR("Could not find payload in received message");
        return;
    }
    const nlohmann::json& payload = message["payload"];
    if (!payload.is_object() || !payload.contains("leds") || !payload["leds"].is_array()) {
        LOG_ERROR("Could not find leds in received message");
        return;
    }
    for (const nlohmann::json& element : payload["leds"]) {
        if (!element.is_object() || !element.contains("index")) {
            LOG_ERROR("Could not find index in received message");
            continue;
        }
        uint32_t index = 0;
        uint32_t level = 0;
        try {
            index = readNumber<uint32_t>(element, "index", "");
            if (!element.contains("level")) {
                LOG_DEBUG("LED control message missing 'level' field for index {}, ignoring", index);
                continue;
            }
            level = readNumber<uint32_t>(element, "level", "");
        } catch (const NotANumber&) {
            LOG_ERROR("LED control message with a non-numeric 'index' or 'level', ignoring");
            continue;
        }
        const stl::ErrorE result = setLedState(index, levelFromMessage(level));
        if (result == stl::ErrorE::Ok) {
            LOG_INFO("LED state set successfully for custom ID: {}, level: {}", index, level);
        } else {
            LOG_ERROR("Failed to set LED state for custom ID: {}, level: {}, error: {}", index, level,
                      static_cast<int>(result));
        }
    }
}

}  // namespace zarn
