#include "zarn/rfid/rfid_card_data.h"

#include <nlohmann/json.hpp>

namespace zarn::rfid {

stl::ErrorE RFIDCardConfig::deserialize(const nlohmann::json& json)
{
    if (!json.is_object()) {
        return stl::ErrorE::ParserError;
    }
    const auto name_ = json.find("name");
    const auto expireAt = json.find("expire_at");
    const auto expires_ = json.find("expires");
    const auto active_ = json.find("active");
    if (name_ == json.end() || !name_->is_string() || expireAt == json.end() || !expireAt->is_number_integer() ||
        expires_ == json.end() || !expires_->is_boolean() || active_ == json.end() || !active_->is_boolean()) {
        return stl::ErrorE::ParserError;
    }
    name.set(stl::String(name_->get_ref<const std::string&>().c_str()));
    expire_at.set(expireAt->is_number_unsigned() ? static_cast<long>(expireAt->get<unsigned long>())
                                                 : expireAt->get<long>());
    expires.set(expires_->get<bool>());
    active.set(active_->get<bool>());
    return stl::ErrorE::Ok;
}

}  // namespace zarn::rfid
