#include "zarn/rfid/rfid_manager_config.h"

#include <limits>

#include "log/logging.h"

namespace zarn::rfid {

namespace {

using stl::driver::rfid::ConnectionTypeE;
using stl::driver::rfid::ManufacturerE;
using stl::driver::rfid::ModelE;

stl::String textOf(const nlohmann::json& value)
{
    const std::string& text = value.get_ref<const std::string&>();
    return stl::String(text.c_str(), text.size());
}

// A non-negative JSON integer that fits the field's type (a parsed one is stored unsigned, one
// built in code may be stored signed).
template <typename T>
bool unsignedOf(const nlohmann::json& json, const char* key, T& out)
{
    const auto it = json.find(key);
    if (it == json.end() || !it->is_number_integer() || (!it->is_number_unsigned() && it->get<int64_t>() < 0)) {
        return false;
    }
    const auto value = it->get<uint64_t>();
    if (value > std::numeric_limits<T>::max()) {
        return false;
    }
    out = static_cast<T>(value);
    return true;
}

template <typename EnumT>
void takeEnum(const nlohmann::json& json, const char* key, stl::Parameter<EnumT>& field)
{
    uint32_t value = 0;
    if (unsignedOf(json, key, value)) {
        field.set(static_cast<EnumT>(value));
    }
}

template <typename T>
void takeUnsigned(const nlohmann::json& json, const char* key, stl::Parameter<T>& field)
{
    T value{};
    if (unsignedOf(json, key, value)) {
        field.set(value);
    }
}

void takeText(const nlohmann::json& json, const char* key, stl::String& field)
{
    const auto it = json.find(key);
    if (it != json.end() && it->is_string()) {
        field = textOf(*it);
    }
}

}  // namespace

nlohmann::json RFIDConfig::serialize() const
{
    return {
        {"manufacturer", static_cast<uint32_t>(manufacturer.get())},
        {"model", static_cast<uint32_t>(model.get())},
        {"communication", static_cast<uint32_t>(communication.get())},
        {"enable", enable.get()},
        {"speaker_volume", speaker_volume.get()},
        {"rs485_id", rs485_id.get()},
        {"rs485_channel_id", rs485_channel_id.get()},
        {"serial", serial.get().c_str()},
        {"internal_id", internal_id.get().value()},
        {"sync_version", sync_version.get()},
    };
}

stl::ErrorE RFIDConfig::deserialize(const nlohmann::json& json)
{
    if (!json.is_object()) {
        return stl::ErrorE::ParserError;
    }
    takeEnum(json, "manufacturer", manufacturer);
    takeEnum(json, "model", model);
    takeEnum(json, "communication", communication);
    const auto enableIt = json.find("enable");
    if (enableIt != json.end() && enableIt->is_boolean()) {
        enable.set(enableIt->get<bool>());
    }
    takeUnsigned(json, "speaker_volume", speaker_volume);
    takeUnsigned(json, "rs485_id", rs485_id);
    takeUnsigned(json, "rs485_channel_id", rs485_channel_id);
    const auto serialIt = json.find("serial");
    if (serialIt != json.end() && serialIt->is_string()) {
        serial.set(textOf(*serialIt));
    }
    const auto idIt = json.find("internal_id");
    if (idIt != json.end()) {
        cp::InternalId::ValueT id = 0;
        if (unsignedOf(json, "internal_id", id)) {
            internal_id.set(cp::InternalId(id));
        } else if (idIt->is_string()) {
            const auto parsed = cp::InternalId::fromString(textOf(*idIt));
            if (parsed.hasValue()) {
                internal_id.set(*parsed);
            }
        }
    }
    takeUnsigned(json, "sync_version", sync_version);
    return stl::ErrorE::Ok;
}

bool RFIDConfig::sameReader(const RFIDConfig& other) const
{
    return manufacturer.get() == other.manufacturer.get() && model.get() == other.model.get() &&
           communication.get() == other.communication.get() && enable.get() == other.enable.get() &&
           speaker_volume.get() == other.speaker_volume.get() && rs485_id.get() == other.rs485_id.get() &&
           rs485_channel_id.get() == other.rs485_channel_id.get() && serial.get() == other.serial.get();
}

nlohmann::json RFIDFirmwareConfig::serialize() const
{
    return {{"host", host.c_str()}, {"sha256", sha256.c_str()}, {"curl_path", curl_path.c_str()}};
}

void RFIDFirmwareConfig::deserialize(const nlohmann::json& json)
{
    if (!json.is_object()) {
        return;
    }
    takeText(json, "host", host);
    takeText(json, "sha256", sha256);
    takeText(json, "curl_path", curl_path);
}

nlohmann::json RFIDManagerConfig::serialize() const
{
    nlohmann::json readers = nlohmann::json::array();
    for (const RFIDConfig& reader : readers_config) {
        readers.push_back(reader.serialize());
    }
    return {
        {"rfid_authorization_enabled", rfid_authorization_enabled},
        {"readers_config", readers},
        {"desfire_enabled", desfire_enabled},
        {"desfire_app_id", desfire_app_id.c_str()},
        {"desfire_key_number", desfire_key_number},
        {"twn4_firmware", twn4_firmware.serialize()},
    };
}

stl::ErrorE RFIDManagerConfig::deserialize(const nlohmann::json& json)
{
    if (!json.is_object()) {
        LOG_ERROR("Invalid RFIDManagerConfig data");
        return stl::ErrorE::ParserError;
    }
    // Keys are read in the order of the fields: a bad reader entry leaves the keys after
    // "readers_config" unread.
    const auto authIt = json.find("rfid_authorization_enabled");
    if (authIt != json.end() && authIt->is_boolean()) {
        rfid_authorization_enabled = authIt->get<bool>();
    }
    const auto readersIt = json.find("readers_config");
    if (readersIt != json.end() && readersIt->is_array()) {
        readers_config.clear();
        for (const nlohmann::json& element : *readersIt) {
            RFIDConfig reader;
            if (reader.deserialize(element) != stl::ErrorE::Ok) {
                LOG_ERROR("Invalid RFID reader config data");
                return stl::ErrorE::ParserError;
            }
            readers_config.push_back(std::move(reader));
        }
    }
    const auto desfireIt = json.find("desfire_enabled");
    if (desfireIt != json.end() && desfireIt->is_boolean()) {
        desfire_enabled = desfireIt->get<bool>();
    }
    const auto appIt = json.find("desfire_app_id");
    if (appIt != json.end() && appIt->is_string()) {
        desfire_app_id = textOf(*appIt);
    }
    const auto keyIt = json.find("desfire_key_number");
    if (keyIt != json.end() && keyIt->is_number_integer() &&
        (keyIt->is_number_unsigned() || keyIt->get<int64_t>() >= 0)) {
        desfire_key_number = static_cast<uint8_t>(keyIt->get<uint64_t>() & 0xFF);
    }
    const auto firmwareIt = json.find("twn4_firmware");
    if (firmwareIt != json.end()) {
        twn4_firmware.deserialize(*firmwareIt);
    }
    return stl::ErrorE::Ok;
}

nlohmann::json RFIDStatus::serialize() const
{
    return {{"internal_id", internal_id.value()}, {"connection_state", static_cast<uint32_t>(connection_state)}};
}

nlohmann::json RFIDManagerStatus::serialize() const
{
    nlohmann::json list = nlohmann::json::array();
    for (const RFIDStatus& status : rfid_status_list) {
        list.push_back(status.serialize());
    }
    return {{"rfid_authorization_enabled", rfid_authorization_enabled}, {"rfid_status_list", list}};
}

}  // namespace zarn::rfid
