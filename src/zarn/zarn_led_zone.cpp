#include "zarn/zarn_led_zone.h"

#include <cstdint>

namespace zarn {

namespace {
constexpr uint32_t kNoZone = 0xFFFFFFFFU;  // reserved: the largest index means "no zone"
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
