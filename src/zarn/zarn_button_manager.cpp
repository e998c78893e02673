#include "zarn/zarn_button_manager.h"

#include "log/logging.h"
#include "zarn/config_manager.h"
#include "zarn/json_number.h"

namespace zarn {

namespace {

// A number converted to the field's width as the JSON library does; 0 with a warning when absent.
template <typename T>
T readNumber(const nlohmann::json& entry, const char* key, const char* missingWarning)
{
    const auto value = entry.find(key);
    if (value == entry.end() || !(value->is_number() || value->is_boolean())) {
        LOG_WARN("{}", missingWarning);
        return 0;
    }
    if (value->is_boolean()) {
        return value->get<bool>() ? 1 : 0;
    }
    if (value->is_number_float()) {
        // Through the signed 64-bit range as before; a fraction beyond it saturates there
        // instead of converting undefined.
        return static_cast<T>(number::saturate<long long>(value->get<double>()));
    }
    return static_cast<T>(value->get<long long>());
}

}  // namespace

ButtonManager::~ButtonManager()
{
    deinit();
}

std::vector<ButtonConfig> ButtonManager::defaultButtons()
{
    return {{5, 23, 0, true}, {6, 24, 1, true}, {13, 25, 2, true}, {19, 8, 3, true}};
}

std::vector<ButtonConfig> ButtonManager::parseConfig(const nlohmann::json& section)
{
    if (!section.is_array() || section.empty()) {
        return defaultButtons();
    }
    std::vector<ButtonConfig> list;
    for (size_t position = 0; position < section.size(); ++position) {
        const nlohmann::json& entry = section[position];
        ButtonConfig config;
        if (entry.is_object()) {
            config.contact_gpio =
                readNumber<uint16_t>(entry, "contact_gpio", "Missing 'contact_gpio' in button config");
            config.led_gpio = readNumber<uint16_t>(entry, "led_gpio", "Missing 'led_gpio' in button config");
            const auto index = entry.find("index");
            config.index = index != entry.end() && (index->is_number() || index->is_boolean())
                               ? readNumber<uint32_t>(entry, "index", "")
                               : static_cast<uint32_t>(position);
        } else {
            LOG_WARN("Missing 'contact_gpio' in button config");
            LOG_WARN("Missing 'led_gpio' in button config");
            config.index = static_cast<uint32_t>(position);
        }
        list.push_back(config);
    }
    return list;
}

stl::ErrorE ButtonManager::init()
{
    const std::vector<ButtonConfig> configs = parseConfig(ConfigManager::instance().getSection("buttons"));
    stl::LockGuard<stl::Mutex> guard(m_lock);
    m_buttons.clear();
    m_configList = configs;
    for (const ButtonConfig& config : configs) {
        Button button;
        button.config = config;
        if (config.contact_gpio != 0) {
            button.contact = stl::driver::board::GPIO_reserve(config.contact_gpio);
            if (!button.contact) {
                m_buttons.clear();
                return stl::ErrorE::DeviceNotReadyForOperation;
            }
        }
        if (config.led_gpio != 0) {
            button.led = stl::driver::board::GPIO_reserve(config.led_gpio);
            if (!button.led) {
                m_buttons.clear();
                return stl::ErrorE::DeviceNotReadyForOperation;
            }
        }
        LOG_INFO("[ButtonManager] Button custom id {} on GPIO {} (LED GPIO {}) reserved", config.index,
                 config.contact_gpio, config.led_gpio);
        m_buttons.push_back(std::move(button));
    }
    return stl::ErrorE::Ok;
}

void ButtonManager::deinit()
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    m_buttons.clear();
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

}  // namespace zarn
