#include "zarn/zarn_led_strip_manager.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <numeric>
#include <stdexcept>
#include <strings.h>

#include "drivers/led/sk9822.h"
#include "log/logging.h"
#include "stl/assert.h"
#include "stl/thread.h"
#include "stl/time.h"
#include "zarn/config_manager.h"
#include "zarn/json_number.h"
#include "zarn/zarn_device.h"
#include "zarn/zarn_led_night_mode.h"

namespace zarn {

using json = nlohmann::json;
using stl::color::RGB;
using stl::color::RGBA;

namespace {

// Keys of the "led" section that other writers own; every rewrite of the section keeps them.
constexpr const char* kKeptKeys[] = {"night_mode_enabled",      "night_mode_brightness", "night_mode_start_hour",
                                     "night_mode_start_minute", "night_mode_end_hour",   "night_mode_end_minute",
                                     "night_mode_auto_sunset",  "location_lat",          "location_lng"};

class KernelRealtimeScheduling final : public IRealtimeScheduling {
public:
    int requestFifo(int priority) override
    {
        sched_param param{};
        param.sched_priority = priority;
        return ::pthread_setschedparam(::pthread_self(), SCHED_FIFO, &param);
    }
};

KernelRealtimeScheduling& kernelScheduling()
{
    static KernelRealtimeScheduling s_kernel;
    return s_kernel;
}

std::atomic<IRealtimeScheduling*> g_scheduling{nullptr};

// A number key: any JSON number or a boolean; integers keep their low 32 bits, fractions are
// truncated toward zero. Anything else throws the JSON library's type error.
uint32_t numberOf(const json& value)
{
    if (value.is_boolean()) {
        return value.get<bool>() ? 1U : 0U;
    }
    if (value.is_number_unsigned()) {
        return static_cast<uint32_t>(value.get<uint64_t>());
    }
    if (value.is_number_integer()) {
        return static_cast<uint32_t>(static_cast<uint64_t>(value.get<int64_t>()));
    }
    // A float, or the library's type error for every other type.
    return static_cast<uint32_t>(static_cast<uint64_t>(number::saturate<int64_t>(value.get<double>())));
}

uint8_t byteOf(const json& value)
{
    return static_cast<uint8_t>(numberOf(value) & 0xFFU);
}

json colourJson(const RGB& c)
{
    return json::array({c.r, c.g, c.b});
}

void loadColor(stl::Parameter<RGB>& colour, const stl::Parameter<RGB>& fallback, const json& section,
               const std::string& key)
{
    const auto it = section.find(key);
    if (it == section.end()) {
        LOG_WARN("Missing {}", key);
        colour.set(fallback.get());
        return;
    }
    if (!it->is_array() || it->size() != 3) {
        LOG_WARN("Invalid {}", key);
        colour.set(fallback.get());
        return;
    }
    colour.set(RGB(byteOf((*it)[0]), byteOf((*it)[1]), byteOf((*it)[2])));
}

bool sectionEmpty(const json& section)
{
    return section.is_null() || ((section.is_object() || section.is_array()) && section.empty());
}

// Rewrites the "led" section from `config`, keeping the keys of the other writers. The caller
// holds the section under the configuration manager's lock.
void writeSection(json& led, const LEDStripConfigGet& config)
{
    json kept = json::object();
    if (led.is_object()) {
        for (const char* key : kKeptKeys) {
            const auto it = led.find(key);
            if (it != led.end()) {
                kept[key] = *it;
            }
        }
    }
    led = std::move(kept);
    led["brightness_max"] = config.common.brightness_max.get();
    led["brightness_auto"] = config.common.brightness_auto.get();
    for (size_t k = 0; k < kLedStateColors.size(); ++k) {
        const std::string key = kLedStateColors[k].key;
        led[key] = colourJson(config.common.colors[k].color.get());
        led[key + "_default"] = colourJson(config.common.colors[k].defaultColor.get());
    }
    json strips = json::array();
    for (const LEDStripDeviceConfig& strip : config.strips) {
        strips.push_back({{"hardware", LEDStripManager::ledHardwareToString(strip.hardware.get()).c_str()},
                          {"led_count", strip.led_count.get()},
                          {"gpio_clk", strip.gpio_clk.get()},
                          {"gpio_data", strip.gpio_data.get()},
                          {"inverse", strip.inverse.get()}});
    }
    led["led_strip"] = std::move(strips);
    json zones = json::array();
    for (const LEDZone& zone : config.common.zones.get()) {
        zones.push_back({{"led_offset", zone.ledOffset()},
                         {"led_count", zone.ledCount()},
                         {"z_index", zone.zIndex()},
                         {"effect", {{"direction", zone.backward() ? "backward" : "forward"}}}});
    }
    led["led_zone"] = std::move(zones);
}

LEDStripConfigGet defaultConfig()
{
    LEDStripConfigGet config;
    config.strips.emplace_back();
    std::vector<LEDZone> zones;
    zones.emplace_back(0, 29, 0);
    zones.emplace_back(11, 7, 1);
    zones.emplace_back(13, 3, 2);
    config.common.zones = std::move(zones);
    return config;
}

// Parses a whole section; throws the JSON library's exception for an invalid one.
LEDStripConfigSet parseSection(const json& led)
{
    LEDStripConfigSet cfg;
    LOG_INFO("Loading LED manager config color..");
    cfg.common.brightness_max = numberOf(led.at("brightness_max"));
    cfg.common.brightness_auto = led.at("brightness_auto").get<bool>();
    for (size_t k = 0; k < kLedStateColors.size(); ++k) {
        LEDStateColor& state = cfg.common.colors[k];
        const std::string key = kLedStateColors[k].key;
        loadColor(state.color, state.defaultColor, led, key);
        loadColor(state.defaultColor, state.defaultColor, led, key + "_default");
    }
    if (!led.at("led_strip").is_array() || !led.at("led_zone").is_array()) {
        throw std::invalid_argument("\"led_strip\" and \"led_zone\" must be arrays");
    }
    LOG_INFO("Loading LED strip config ..");
    for (const json& element : led.at("led_strip")) {
        LEDStripDeviceConfig strip;
        strip.hardware = LEDStripManager::ledHardwareFromString(element.at("hardware").get<std::string>().c_str());
        strip.led_count = numberOf(element.at("led_count"));
        strip.gpio_clk = static_cast<uint16_t>(numberOf(element.at("gpio_clk")));
        strip.gpio_data = static_cast<uint16_t>(numberOf(element.at("gpio_data")));
        if (element.contains("inverse")) {
            strip.inverse = element.at("inverse").get<bool>();
        }
        cfg.strips.push_back(std::move(strip));
    }
    LOG_INFO("Loading LED zone config..");
    std::vector<LEDZone> zones;
    for (const json& element : led.at("led_zone")) {
        LEDZone zone(numberOf(element.at("led_offset")), numberOf(element.at("led_count")),
                     numberOf(element.at("z_index")));
        const std::string direction = element.at("effect").at("direction").get<std::string>();
        zone.setBackward(::strcasecmp(direction.c_str(), "forward") != 0);
        zones.push_back(std::move(zone));
    }
    cfg.common.zones = std::move(zones);
    return cfg;
}

bool sameStrip(const LEDStripDeviceConfig& a, const LEDStripDeviceConfig& b)
{
    return a.hardware.get() == b.hardware.get() && a.gpio_data.get() == b.gpio_data.get() &&
           a.gpio_clk.get() == b.gpio_clk.get() && a.led_count.get() == b.led_count.get() &&
           a.inverse.get() == b.inverse.get();
}

size_t totalLeds(const std::vector<LEDStripDeviceConfig>& strips)
{
    size_t total = 0;
    for (const LEDStripDeviceConfig& strip : strips) {
        total += strip.led_count.get();
    }
    return total;
}

}  // namespace

IRealtimeScheduling& realtimeScheduling()
{
    IRealtimeScheduling* installed = g_scheduling.load();
    return installed != nullptr ? *installed : kernelScheduling();
}

void setRealtimeScheduling(IRealtimeScheduling* scheduling)
{
    g_scheduling.store(scheduling);
}

LEDStripCommonConfig::LEDStripCommonConfig()
{
    for (size_t k = 0; k < colors.size(); ++k) {
        colors[k].defaultColor = kLedStateColors[k].factory;
        colors[k].color = kLedStateColors[k].factory;
    }
}

// ----- strip devices ---------------------------------------------------------------------------

stl::ErrorE LEDStripManager::LEDStripDevice::set(const LEDStripDeviceConfig& config)
{
    m_config = config;
    m_ready = false;
    stl::ErrorE result = stl::ErrorE::UnknownError;
    try {
        if (config.hardware.get() != LEDHardwareE::SK9822) {
            return stl::ErrorE::UnsupportedDevice;
        }
        LOG_INFO("Using {} hw for LED strip.", ledHardwareToString(config.hardware.get()));
        m_driver.reset();  // releases the old lines before the new driver reserves them
        m_driver = stl::makeUnique<stl::driver::led::SK9822>(config.gpio_data.get(), config.gpio_clk.get(),
                                                             config.led_count.get());
        result = m_driver->configureHardware();
    } catch (...) {
        result = stl::ErrorE::UnknownError;
    }
    // Only a strip whose driver holds its lines counts as lit: one that failed here may stay dark
    // when it comes back unchanged, one that worked must work again.
    m_ready = result == stl::ErrorE::Ok;
    return result;
}

void LEDStripManager::LEDStripDevice::release()
{
    m_driver.reset();
    m_ready = false;
}

void LEDStripManager::LEDStripDevice::brightness(unsigned int percent)
{
    if (m_driver) {
        m_driver->setBrightness(static_cast<float>(std::min(percent, 100U)) / 100.0F);
    }
}

stl::ErrorE LEDStripManager::LEDStripDevice::apply(const RGBA* colors, size_t count, bool inverse)
{
    if (!m_driver) {
        return stl::ErrorE::DeviceNotReadyForOperation;
    }
    return m_driver->apply(colors, count, inverse);
}

stl::ErrorE LEDStripManager::LEDStripDevice::clear()
{
    if (!m_driver) {
        return stl::ErrorE::DeviceNotReadyForOperation;
    }
    return m_driver->clear();
}

// ----- manager ---------------------------------------------------------------------------------

LEDStripManager& LEDStripManager::instance()
{
    static LEDStripManager s_instance;
    return s_instance;
}

LEDStripManager::LEDStripManager() : stl::Runnable<LEDStripWorkerFn, LEDStripManager*>(stl::String("LED-Strip"))
{
}

LEDStripManager::~LEDStripManager()
{
    if (RunnableBase::running()) {
        stopWithTimeout(stl::RunnableBase::kStopTimeoutMs);
    }
}

stl::String LEDStripManager::ledHardwareToString(LEDHardwareE hardware)
{
    static const stl::String s_texts[] = {stl::String("unknown"), stl::String("sk9822")};
    const auto index = static_cast<uint32_t>(hardware);
    stl::_Assert(index <= 1, "zarn_led_strip_manager", __LINE__, "unknown LED hardware");
    return s_texts[index];
}

LEDHardwareE LEDStripManager::ledHardwareFromString(const char* text)
{
    stl::_Assert(text != nullptr, "zarn_led_strip_manager", __LINE__);
    return ::strcasecmp(text, "sk9822") == 0 ? LEDHardwareE::SK9822 : LEDHardwareE::Unknown;
}

LEDStripConfigGet LEDStripManager::get() const
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    return _get();
}

LEDStripConfigGet LEDStripManager::_get() const
{
    LEDStripConfigGet config;
    config.strips.reserve(m_devices.size());
    for (const LEDStripDevice& device : m_devices) {
        config.strips.push_back(device.get());
    }
    config.common = m_common;
    config.common.zones = stl::Parameter<std::vector<LEDZone>>();
    config.common.zones = m_zones;
    if (!m_zonesChanged) {
        config.common.zones.clearChanged();
    }
    return config;
}

stl::ErrorE LEDStripManager::set(const LEDStripConfigSet& config)
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    (void)nextSyncVersion();
    return _set(config, true);
}

stl::ErrorE LEDStripManager::_set(const LEDStripConfigSet& config, bool restoreOnFailure)
{
    if (config.common.brightness_max.get() > 100) {
        LOG_WARN("Max led brightness is bigger than 100 [{}]. Value will be corrected.",
                 config.common.brightness_max.get());
    }
    const size_t total = totalLeds(config.strips);
    if (total > kLedFrameMax) {
        LOG_ERROR("LED strips hold {} LEDs together, more than {}", total, kLedFrameMax);
        return stl::ErrorE::InvalidArgument;
    }
    if (!restoreOnFailure) {
        const stl::ErrorE result = _apply(config, std::vector<bool>());
        return result == stl::ErrorE::Ok ? _configSave() : result;
    }
    const LEDStripConfigSet previous(_get());
    // A strip that was dark already and comes back unchanged stays dark without failing the set,
    // so that the rest of the set-up can still be changed; a new or changed strip must work.
    std::vector<bool> mayStayDark(config.strips.size(), false);
    for (size_t i = 0; i < config.strips.size() && i < m_devices.size(); ++i) {
        mayStayDark[i] = !m_devices[i].ready() && sameStrip(m_devices[i].get(), config.strips[i]);
    }
    const stl::ErrorE result = _apply(config, mayStayDark);
    if (result != stl::ErrorE::Ok) {
        LOG_ERROR("LED strip set-up failed ({}), restoring the previous LED configuration",
                  static_cast<uint32_t>(result));
        (void)_apply(previous, std::vector<bool>());
        return result;
    }
    return _configSave();
}

stl::ErrorE LEDStripManager::_apply(const LEDStripConfigSet& config, const std::vector<bool>& mayStayDark)
{
    m_common = config.common;
    m_common.zones = stl::Parameter<std::vector<LEDZone>>();
    if (m_common.brightness_max.get() > 100) {
        m_common.brightness_max = 100U;
    }
    m_zones = config.common.zones.get();
    m_zonesChanged = config.common.zones.isChanged();
    for (LEDZone& zone : m_zones) {
        for (size_t k = 0; k < LEDZone::kEffectCount; ++k) {
            zone.setEffectColor(k, m_common.colors[k].color.get());
        }
    }
    m_drawOrder.resize(m_zones.size());
    std::iota(m_drawOrder.begin(), m_drawOrder.end(), size_t{0});
    std::stable_sort(m_drawOrder.begin(), m_drawOrder.end(),
                     [this](size_t a, size_t b) { return m_zones[a].zIndex() < m_zones[b].zIndex(); });

    // Every old driver lets go of its lines first: a strip may move to another position, or take
    // lines another strip held.
    for (LEDStripDevice& device : m_devices) {
        device.release();
    }
    m_devices.resize(config.strips.size());
    stl::ErrorE result = stl::ErrorE::Ok;
    size_t total = 0;
    for (size_t i = 0; i < config.strips.size(); ++i) {
        const stl::ErrorE step = m_devices[i].set(config.strips[i]);
        if (step != stl::ErrorE::Ok) {
            LOG_ERROR("LED strip {} could not be set up ({}); it stays dark", i, static_cast<uint32_t>(step));
            if (i >= mayStayDark.size() || !mayStayDark[i]) {
                result = step;
            }
        }
        total += config.strips[i].led_count.get();
    }
    m_frame.resize(total);
    wake();  // an idle render thread looks at the strips again
    return result;
}

stl::ErrorE LEDStripManager::configLoad()
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    return _configLoad();
}

stl::ErrorE LEDStripManager::_configLoad()
{
    return _loadFromConfigManager();
}

stl::ErrorE LEDStripManager::_loadFromConfigManager()
{
    json led = ConfigManager::instance().getSection(stl::String("led"));
    if (sectionEmpty(led)) {
        LOG_INFO("LED config section empty, generating defaults");
        const stl::ErrorE generated = _configGen();
        if (generated != stl::ErrorE::Ok) {
            return generated;
        }
        led = ConfigManager::instance().getSection(stl::String("led"));
    }
    LEDStripConfigSet cfg;
    try {
        cfg = parseSection(led);
    } catch (const std::exception& error) {
        LOG_CRITICAL("LED config is not valid. Exception occured: {}", error.what());
        return stl::ErrorE::InvalidConfig;
    } catch (...) {
        LOG_CRITICAL("LED config is not valid.");
        return stl::ErrorE::InvalidConfig;
    }
    const stl::ErrorE result = _set(cfg, false);
    if (result != stl::ErrorE::Ok) {
        // A strip that cannot be driven, or a set-up too large for the frame, leaves the LEDs
        // dark; the station starts without them.
        LOG_ERROR("Could not set LED public config {}", static_cast<uint32_t>(result));
        if (result == stl::ErrorE::InvalidConfig) {
            return result;
        }
    }
    return stl::ErrorE::Ok;
}

stl::ErrorE LEDStripManager::configSave() const
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    return _configSave();
}

stl::ErrorE LEDStripManager::_configSave() const
{
    return _saveToConfigManager();
}

stl::ErrorE LEDStripManager::_saveToConfigManager() const
{
    try {
        const LEDStripConfigGet config = _get();
        {
            auto section = ConfigManager::instance().lockSection(stl::String("led"));
            writeSection(section.get(), config);
        }
        ConfigManager::instance().markDirty();
        return ConfigManager::instance().saveIfDirty();
    } catch (...) {
        LOG_ERROR("LED config save failed.");
        return stl::ErrorE::InvalidConfig;
    }
}

stl::ErrorE LEDStripManager::_configGen()
{
    try {
        const LEDStripConfigGet config = defaultConfig();
        {
            auto section = ConfigManager::instance().lockSection(stl::String("led"));
            writeSection(section.get(), config);
        }
        ConfigManager::instance().markDirty();
        return ConfigManager::instance().saveIfDirty();
    } catch (...) {
        LOG_ERROR("LED config generation failed.");
        return stl::ErrorE::InvalidConfig;
    }
}

// ----- runtime ---------------------------------------------------------------------------------

bool LEDStripManager::start()
{
    if (RunnableBase::running()) {
        return true;
    }
    {
        std::lock_guard<std::mutex> guard(m_wakeLock);
        m_stopping = false;
    }
    try {
        return stl::Runnable<LEDStripWorkerFn, LEDStripManager*>::start(&LEDStripManager::worker, this);
    } catch (...) {
        return false;
    }
}

void LEDStripManager::stop()
{
    {
        std::lock_guard<std::mutex> guard(m_wakeLock);
        m_stopping = true;
    }
    m_wakeChanged.notify_all();
    stopWithTimeout(stl::RunnableBase::kStopTimeoutMs);
    stl::LockGuard<stl::Mutex> guard(m_lock);
    m_devices.clear();
}

void LEDStripManager::worker(const stl::RunnableBase::Params* params, LEDStripManager* self)
{
    stl::_Assert(self != nullptr, "zarn_led_strip_manager", __LINE__);
    const int refused = realtimeScheduling().requestFifo(kRealtimePriority);
    if (refused != 0) {
        LOG_WARN("LED Strip thread: real-time scheduling failed (errno={}), using default priority", refused);
    } else {
        LOG_INFO("LED Strip thread running with SCHED_FIFO priority {}", kRealtimePriority);
    }
    LOG_INFO("LED Strip started");
    while (!params->stopRequested.load()) {
        if (!self->hasStrips()) {
            self->waitForStrips(params);
            continue;
        }
        self->renderCycle();
        stl::thread::sleepFor(kCyclePauseMs);
    }
    {
        stl::LockGuard<stl::Mutex> guard(self->m_lock);
        self->clear();
        self->apply();
    }
    LOG_INFO("LED Strip stopped");
}

bool LEDStripManager::hasStrips() const
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    // A strip whose set-up failed (no GPIO chip, lines taken) stays dark until the next set-up,
    // which wakes the thread: rendering it would only spend frames.
    return std::any_of(m_devices.begin(), m_devices.end(), [](const LEDStripDevice& d) { return d.ready(); });
}

void LEDStripManager::wake()
{
    {
        std::lock_guard<std::mutex> guard(m_wakeLock);
        m_wakeRequested = true;
    }
    m_wakeChanged.notify_all();
}

void LEDStripManager::waitForStrips(const stl::RunnableBase::Params* params)
{
    std::unique_lock<std::mutex> lock(m_wakeLock);
    m_wakeChanged.wait_for(lock, std::chrono::milliseconds(kIdleWaitMs),
                           [&] { return m_wakeRequested || m_stopping || params->stopRequested.load(); });
    m_wakeRequested = false;
}

void LEDStripManager::renderCycle()
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    updateBrightness();
    preprocess();
    apply();
}

unsigned int LEDStripManager::appliedBrightness() const
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    return m_appliedBrightness;
}

std::vector<RGBA> LEDStripManager::frame() const
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    return m_frame;
}

void LEDStripManager::updateBrightness()
{
    unsigned int percent = m_common.brightness_max.get();
    const LedNightMode night = loadLedNightMode();
    bool inWindow = false;
    if (night.enabled) {
        const stl::time::DateTime now;
        inWindow = now.valid() && night.windowOpenAt(now.hours(), now.minutes());
        if (inWindow) {
            percent = static_cast<unsigned int>(night.brightness);
        }
    }
    percent = std::max(percent, kLedBrightnessFloor);
    if (percent != m_loggedBrightness || inWindow != m_loggedInWindow) {
        LOG_INFO("[LED] brightness={} night_mode={} in_window={}", percent, night.enabled, inWindow);
        m_loggedBrightness = percent;
        m_loggedInWindow = inWindow;
    }
    m_appliedBrightness = percent;
    for (LEDStripDevice& device : m_devices) {
        device.brightness(percent);
    }
}

void LEDStripManager::preprocess()
{
    for (size_t index : m_drawOrder) {
        (void)m_zones[index].update(m_frame.data(), m_frame.size());
    }
    if (!m_zones.empty()) {
        m_zonesChanged = true;
    }
}

void LEDStripManager::apply()
{
    size_t offset = 0;
    for (LEDStripDevice& device : m_devices) {
        const size_t count = device.get().led_count.get();
        if (offset + count > m_frame.size()) {
            break;
        }
        (void)device.apply(m_frame.data() + offset, count, device.get().inverse.get());
        offset += count;
    }
}

void LEDStripManager::clear()
{
    std::fill(m_frame.begin(), m_frame.end(), RGBA(0, 0, 0, 0));
}

// ----- effect setters --------------------------------------------------------------------------

void LEDStripManager::setPersistentEffect(size_t zone, PersistentEffectE effect)
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    if (zone >= m_zones.size()) {
        LOG_ERROR("Cannot set persistent effect {} for zone {}: only {} LED zones configured",
                  static_cast<uint32_t>(effect), zone, m_zones.size());
        return;
    }
    if (m_zones[zone].persistentEffect() == effect) {
        return;
    }
    LOG_INFO("Setting persistent effect {} for {}", static_cast<uint32_t>(effect), zone);
    m_zones[zone].setPersistentEffect(effect);
    m_zonesChanged = true;
}

void LEDStripManager::setTemporaryEffect(size_t zone, TemporaryEffectE effect)
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    if (zone >= m_zones.size()) {
        LOG_ERROR("Cannot set temporary effect {} for zone {}: only {} LED zones configured",
                  static_cast<uint32_t>(effect), zone, m_zones.size());
        return;
    }
    if (m_zones[zone].temporaryEffect() == effect) {
        return;
    }
    LOG_INFO("Setting temporary effect {} for {}", static_cast<uint32_t>(effect), zone);
    m_zones[zone].setTemporaryEffect(effect);
    m_zonesChanged = true;
}

void LEDStripManager::setPersistentEffectIfZoned(const stl::Optional<unsigned int>& zone, PersistentEffectE effect)
{
    if (zone.hasValue()) {
        setPersistentEffect(*zone, effect);
    }
}

void LEDStripManager::setTemporaryEffectIfZoned(const stl::Optional<unsigned int>& zone, TemporaryEffectE effect)
{
    if (zone.hasValue()) {
        setTemporaryEffect(*zone, effect);
    }
}

size_t LEDStripManager::zoneCount() const
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    return m_zones.size();
}

PersistentEffectE LEDStripManager::persistentEffect(size_t zone) const
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    return zone < m_zones.size() ? m_zones[zone].persistentEffect() : PersistentEffectE::None;
}

TemporaryEffectE LEDStripManager::temporaryEffect(size_t zone) const
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    return zone < m_zones.size() ? m_zones[zone].temporaryEffect() : TemporaryEffectE::None;
}

}  // namespace zarn
