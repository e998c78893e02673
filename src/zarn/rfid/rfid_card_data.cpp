#include "zarn/rfid/rfid_card_data.h"

#include <limits>

#include <nlohmann/json.hpp>

#include "stl/time.h"
#include "zarn/json_number.h"

namespace zarn::rfid {

namespace {

stl::String textOf(const nlohmann::json& value)
{
    const std::string& text = value.get_ref<const std::string&>();
    return stl::String(text.c_str(), text.size());
}

// A signed 64-bit JSON integer (a non-negative one may be stored as unsigned); false for anything
// else, including an unsigned number beyond the signed range.
bool integerOf(const nlohmann::json& value, long& out)
{
    if (value.is_number_unsigned()) {
        const auto number = value.get<unsigned long>();
        if (number > static_cast<unsigned long>(std::numeric_limits<long>::max())) {
            return false;
        }
        out = static_cast<long>(number);
        return true;
    }
    if (value.is_number_integer()) {
        out = value.get<long>();
        return true;
    }
    return false;
}

// A non-negative JSON integer (stored unsigned when parsed, possibly signed when built in code).
bool isUnsignedNumber(const nlohmann::json& value)
{
    return value.is_number_unsigned() || (value.is_number_integer() && value.get<long>() >= 0);
}

template <typename T>
void takeUnsigned(const nlohmann::json& json, const char* key, stl::Parameter<T>& field)
{
    const auto it = json.find(key);
    if (it != json.end() && isUnsignedNumber(*it)) {
        field.set(it->get<T>());
    }
}

void takeInteger(const nlohmann::json& json, const char* key, stl::Parameter<long>& field)
{
    const auto it = json.find(key);
    long value = 0;
    if (it != json.end() && integerOf(*it, value)) {
        field.set(value);
    }
}

void takeIntegerOrNow(const nlohmann::json& json, const char* key, stl::Parameter<long>& field, long now)
{
    const auto it = json.find(key);
    long value = 0;
    field.set(it != json.end() && integerOf(*it, value) ? value : now);
}

void takeText(const nlohmann::json& json, const char* key, stl::Parameter<stl::String>& field)
{
    const auto it = json.find(key);
    if (it != json.end() && it->is_string()) {
        field.set(textOf(*it));
    }
}

void takeFlag(const nlohmann::json& json, const char* key, stl::Parameter<bool>& field)
{
    const auto it = json.find(key);
    if (it != json.end() && it->is_boolean()) {
        field.set(it->get<bool>());
    }
}

}  // namespace

nlohmann::json RFIDCardData::serialize() const
{
    return {
        {"uid", uid.get().c_str()},
        {"last_session_energy", last_session_energy.get()},
        {"overall_energy", overall_energy.get()},
        {"this_month_energy", this_month_energy.get()},
        {"prev_month_energy", prev_month_energy.get()},
        {"added_at", added_at.get()},
        {"last_use_at", last_use_at.get()},
        {"expire_at", expire_at.get()},
        {"name", name.get().c_str()},
        {"internal_id", internal_id.get().value()},
        {"remove", remove.get()},
        {"active", active.get()},
        {"revoked_at_utc", revoked_at_utc.get()},
        {"revoke_reason", revoke_reason.get().c_str()},
        {"revokes", revokes.get()},
        {"revoke_at_utc", revoke_at_utc.get()},
        {"credit_enabled", credit_enabled.get()},
        {"credit", credit.get()},
        {"sync_version", sync_version.get()},
        {"card_technology", card_technology.get().c_str()},
        {"desfire_version", desfire_version.get().c_str()},
    };
}

stl::ErrorE RFIDCardData::deserialize(const nlohmann::json& json)
{
    if (!json.is_object()) {
        return stl::ErrorE::ParserError;
    }
    const auto uidIt = json.find("uid");
    if (uidIt == json.end() || !uidIt->is_string()) {
        return stl::ErrorE::ParserError;
    }
    uid.set(textOf(*uidIt));
    takeUnsigned(json, "last_session_energy", last_session_energy);
    takeUnsigned(json, "overall_energy", overall_energy);
    takeUnsigned(json, "this_month_energy", this_month_energy);
    takeUnsigned(json, "prev_month_energy", prev_month_energy);
    takeUnsigned(json, "sync_version", sync_version);
    takeInteger(json, "last_use_at", last_use_at);
    takeInteger(json, "revoked_at_utc", revoked_at_utc);
    takeInteger(json, "revoke_at_utc", revoke_at_utc);
    const long now = stl::time::getUTCTimestamp().value();
    takeIntegerOrNow(json, "added_at", added_at, now);
    takeIntegerOrNow(json, "expire_at", expire_at, now);
    takeText(json, "name", name);
    takeText(json, "revoke_reason", revoke_reason);
    takeText(json, "card_technology", card_technology);
    takeText(json, "desfire_version", desfire_version);
    takeFlag(json, "remove", remove);
    takeFlag(json, "active", active);
    takeFlag(json, "expires", expires);
    takeFlag(json, "revokes", revokes);
    takeFlag(json, "credit_enabled", credit_enabled);
    const auto creditIt = json.find("credit");
    float creditValue = 0.0F;
    if (creditIt != json.end() && number::floatOf(*creditIt, creditValue)) {
        credit.set(creditValue);
    }
    const auto idIt = json.find("internal_id");
    if (idIt != json.end()) {
        if (isUnsignedNumber(*idIt) && idIt->get<unsigned long>() <= cp::InternalId::ValueT(~0U)) {
            internal_id.set(cp::InternalId(static_cast<cp::InternalId::ValueT>(idIt->get<unsigned long>())));
        } else if (idIt->is_string()) {
            const auto parsed = cp::InternalId::fromString(textOf(*idIt));
            if (parsed.hasValue()) {
                internal_id.set(*parsed);
            }
        }
    }
    updated.set(true);
    return stl::ErrorE::Ok;
}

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
