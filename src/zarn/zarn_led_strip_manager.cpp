#include "zarn/zarn_led_strip_manager.h"

#include "log/logging.h"
#include "zarn/config_manager.h"

namespace zarn {

LEDStripManager& LEDStripManager::instance()
{
    static LEDStripManager s_instance;
    return s_instance;
}

stl::ErrorE LEDStripManager::configLoad()
{
    // Read the zone list first: the configuration manager's lock is never taken inside ours.
    size_t zoneCount = 0;
    {
        const auto section = ConfigManager::instance().lockSectionConst("led");
        const auto zones = section->find("led_zone");
        if (zones != section->end() && zones->is_array()) {
            zoneCount = zones->size();
        }
    }
    stl::LockGuard<stl::Mutex> guard(m_lock);
    m_zones.assign(zoneCount, Zone());
    return stl::ErrorE::Ok;
}

bool LEDStripManager::start()
{
    if (m_running.exchange(true)) {
        return true;
    }
    LOG_INFO("[LEDStripManager] LED service started with {} zones (no strip output in this build)", zoneCount());
    return true;
}

void LEDStripManager::stop()
{
    if (m_running.exchange(false)) {
        LOG_INFO("[LEDStripManager] LED service stopped");
    }
}

void LEDStripManager::setPersistentEffect(size_t zone, PersistentEffectE effect)
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    if (zone >= m_zones.size()) {
        LOG_ERROR("Cannot set persistent effect {} for zone {}: only {} LED zones configured",
                  static_cast<uint32_t>(effect), zone, m_zones.size());
        return;
    }
    if (m_zones[zone].persistent == effect) {
        return;
    }
    LOG_INFO("Setting persistent effect {} for {}", static_cast<uint32_t>(effect), zone);
    m_zones[zone].persistent = effect;
}

void LEDStripManager::setTemporaryEffect(size_t zone, TemporaryEffectE effect)
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    if (zone >= m_zones.size()) {
        LOG_ERROR("Cannot set temporary effect {} for zone {}: only {} LED zones configured",
                  static_cast<uint32_t>(effect), zone, m_zones.size());
        return;
    }
    if (m_zones[zone].temporary == effect) {
        return;
    }
    LOG_INFO("Setting temporary effect {} for {}", static_cast<uint32_t>(effect), zone);
    m_zones[zone].temporary = effect;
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
    return zone < m_zones.size() ? m_zones[zone].persistent : PersistentEffectE::None;
}

TemporaryEffectE LEDStripManager::temporaryEffect(size_t zone) const
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    return zone < m_zones.size() ? m_zones[zone].temporary : TemporaryEffectE::None;
}

}  // namespace zarn
