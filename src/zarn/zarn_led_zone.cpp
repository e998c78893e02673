#include "zarn/zarn_led_zone.h"

#include <array>

#include "log/logging.h"
#include "stl/assert.h"

namespace zarn {

using stl::driver::led::LEDStripEffectBase;

namespace {
constexpr uint32_t kNoZone = 0xFFFFFFFFU;  // reserved: the largest index means "no zone"

// Colour index (and object index) of each persistent effect; None has none.
constexpr size_t kPersistentObject[] = {0, 0, 1, 2, 3, 4, 5, 6, 9, 10, 11, 12, 13};
constexpr size_t kAcceptedObject = 8;
constexpr size_t kRejectedObject = 7;

// Period in seconds of object k; all but the two card blinks repeat.
constexpr float kPeriods[LEDZone::kEffectCount] = {1.0F, 1.0F, 2.5F, 2.0F, 1.0F, 1.0F, 3.5F,
                                                   0.6F, 0.4F, 2.0F, 1.0F, 1.0F, 2.5F, 1.0F};
// Objects that follow the zone's direction.
constexpr bool kFollowsDirection[LEDZone::kEffectCount] = {true, true, true, true, false, true,  true,
                                                           true, true, true, true, false, false, false};
constexpr size_t kChargingObject = 2;

bool validPersistent(PersistentEffectE effect)
{
    return static_cast<uint32_t>(effect) <= static_cast<uint32_t>(PersistentEffectE::InsufficientCurrent);
}

bool validTemporary(TemporaryEffectE effect)
{
    return static_cast<uint32_t>(effect) <= static_cast<uint32_t>(TemporaryEffectE::RFIDRejected);
}
}  // namespace

stl::String persistentEffectToString(const PersistentEffectE& effect)
{
    static const std::array<stl::String, 13> s_texts = {
        stl::String("None"),
        stl::String("AuthorizationRequired"),
        stl::String("AuthorizationNotRequired"),
        stl::String("Charging"),
        stl::String("ChargingDone"),
        stl::String("VehicleConnected"),
        stl::String("CannotAuthorizeError"),
        stl::String("Init"),
        stl::String("GeneralError"),
        stl::String("EnergymeterOffline"),
        stl::String("RFIDReaderOffline"),
        stl::String("TimerIdle"),
        stl::String("InsufficientCurrent"),
    };
    stl::_Assert(validPersistent(effect), "zarn_led_zone", __LINE__);
    return s_texts[static_cast<size_t>(effect)];
}

stl::String temporaryEffectToString(const TemporaryEffectE& effect)
{
    static const std::array<stl::String, 3> s_texts = {stl::String("None"), stl::String("RFIDAccepted"),
                                                       stl::String("RFIDRejected")};
    stl::_Assert(validTemporary(effect), "zarn_led_zone", __LINE__);
    return s_texts[static_cast<size_t>(effect)];
}

LEDZone::LEDZone(uint32_t ledOffset, uint32_t ledCount, uint32_t zIndex)
    : m_ledOffset(ledOffset), m_ledCount(ledCount), m_zIndex(zIndex)
{
    for (size_t k = 0; k < kEffectCount; ++k) {
        object(k).setPeriod(kPeriods[k]);
        object(k).setRepeat(k != kAcceptedObject && k != kRejectedObject);
    }
}

LEDStripEffectBase& LEDZone::object(size_t k)
{
    switch (k) {
    case 0:
        return m_authRequired;
    case 1:
        return m_authNotRequired;
    case 2:
        return m_charging;
    case 3:
        return m_chargingDone;
    case 4:
        return m_evConnected;
    case 5:
        return m_cannotAuthorize;
    case 6:
        return m_init;
    case 7:
        return m_rfidRejected;
    case 8:
        return m_rfidAccepted;
    case 9:
        return m_generalError;
    case 10:
        return m_energymeterOffline;
    case 11:
        return m_rfidOffline;
    case 12:
        return m_freeCharging;
    case 13:
        return m_insufficientCurrent;
    default:
        break;
    }
    stl::_Assert(false, "zarn_led_zone", __LINE__, "effect object index out of range");
    return m_authRequired;
}

const LEDStripEffectBase& LEDZone::effect(size_t k) const
{
    return const_cast<LEDZone*>(this)->object(k);
}

LEDStripEffectBase& LEDZone::persistentObject(PersistentEffectE effect)
{
    stl::_Assert(validPersistent(effect) && effect != PersistentEffectE::None, "zarn_led_zone", __LINE__);
    return object(kPersistentObject[static_cast<size_t>(effect)]);
}

LEDStripEffectBase& LEDZone::temporaryObject(TemporaryEffectE effect)
{
    stl::_Assert(validTemporary(effect) && effect != TemporaryEffectE::None, "zarn_led_zone", __LINE__);
    return object(effect == TemporaryEffectE::RFIDAccepted ? kAcceptedObject : kRejectedObject);
}

void LEDZone::setPersistentEffect(PersistentEffectE effect)
{
    stl::_Assert(validPersistent(effect), "zarn_led_zone", __LINE__, "unknown persistent effect");
    m_persistent = effect;
    if (effect == PersistentEffectE::None) {
        return;
    }
    LEDStripEffectBase& obj = persistentObject(effect);
    obj.reset();
    obj.start();
}

void LEDZone::setTemporaryEffect(TemporaryEffectE effect)
{
    stl::_Assert(validTemporary(effect), "zarn_led_zone", __LINE__, "unknown temporary effect");
    m_temporary = effect;
    if (effect == TemporaryEffectE::None) {
        return;
    }
    LEDStripEffectBase& obj = temporaryObject(effect);
    obj.reset();
    obj.start();
}

void LEDZone::setBackward(bool backward)
{
    for (size_t k = 0; k < kEffectCount; ++k) {
        if (kFollowsDirection[k]) {
            object(k).setInvertDirection(backward);
        }
    }
}

bool LEDZone::backward() const
{
    return effect(kChargingObject).invertDirection();
}

bool LEDZone::operator==(const LEDZone& other) const
{
    return m_ledOffset == other.m_ledOffset && m_ledCount == other.m_ledCount && m_zIndex == other.m_zIndex &&
           m_persistent == other.m_persistent && m_temporary == other.m_temporary && backward() == other.backward();
}

void LEDZone::setEffectColor(size_t k, const stl::color::RGB& colour)
{
    object(k).setColor(colour);
}

stl::ErrorE LEDZone::update(stl::color::RGBA* frame, size_t length)
{
    const uint64_t end = static_cast<uint64_t>(m_ledOffset) + m_ledCount;
    if (end > length) {
        return stl::ErrorE::Overflow;
    }
    stl::color::RGBA* leds = frame + m_ledOffset;
    if (m_temporary != TemporaryEffectE::None) {
        LEDStripEffectBase& obj = temporaryObject(m_temporary);
        if (obj.running()) {
            return obj.update(leds, m_ledCount);
        }
        LOG_DEBUG("Effect {} ended", temporaryEffectToString(m_temporary));
        m_temporary = TemporaryEffectE::None;
    }
    if (m_persistent == PersistentEffectE::None) {
        return stl::ErrorE::Ok;
    }
    LEDStripEffectBase& obj = persistentObject(m_persistent);
    if (obj.running()) {
        return obj.update(leds, m_ledCount);
    }
    LOG_DEBUG("Effect {} ended", persistentEffectToString(m_persistent));
    m_persistent = PersistentEffectE::None;
    return stl::ErrorE::Ok;
}

stl::Optional<unsigned int> parseLedZoneIndex(const nlohmann::json& value) noexcept
{
    if (!value.is_number_unsigned()) {
        return stl::Optional<unsigned int>();
    }
    const auto index = static_cast<uint32_t>(value.get_ref<const nlohmann::json::number_unsigned_t&>());
    if (index == kNoZone) {
        return stl::Optional<unsigned int>();
    }
    return stl::Optional<unsigned int>(index);
}

nlohmann::json encodeLedZoneIndex(const stl::Optional<unsigned int>& index) noexcept
{
    if (!index.hasValue()) {
        return nullptr;
    }
    return nlohmann::json(static_cast<nlohmann::json::number_unsigned_t>(*index));
}

}  // namespace zarn
