#include "zarn/coordination/discovery_frame.h"

#include "zarn/ws/crc32c.h"

namespace zarn::coordination::discovery {

namespace {

uint32_t readBigEndian32(const uint8_t* p)
{
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}

void writeBigEndian32(uint8_t* p, uint32_t value)
{
    p[0] = static_cast<uint8_t>(value >> 24);
    p[1] = static_cast<uint8_t>(value >> 16);
    p[2] = static_cast<uint8_t>(value >> 8);
    p[3] = static_cast<uint8_t>(value);
}

// A member that must be text when present; empty when the object lacks it.
std::string optionalText(const nlohmann::json& object, const char* key)
{
    const auto it = object.find(key);
    return it == object.end() ? std::string() : it->get<std::string>();
}

uint64_t optionalGroupId(const nlohmann::json& object, const char* key)
{
    const auto it = object.find(key);
    if (it == object.end()) {
        return 0;
    }
    if (!it->is_number_unsigned() && !(it->is_number_integer() && it->get<int64_t>() >= 0)) {
        throw nlohmann::json::type_error::create(302, std::string(key) + " is not an unsigned number", &*it);
    }
    return it->get<uint64_t>();
}

// The member that carries the sender's serial number: "device"."serial_number", else a top-level
// "serial_number"; null when there is neither.
const nlohmann::json* serialMember(const nlohmann::json& payload)
{
    if (!payload.is_object()) {
        return nullptr;
    }
    const auto device = payload.find("device");
    if (device != payload.end() && device->is_object()) {
        const auto serial = device->find("serial_number");
        if (serial != device->end()) {
            return &*serial;
        }
    }
    const auto serial = payload.find("serial_number");
    return serial != payload.end() ? &*serial : nullptr;
}

}  // namespace

std::vector<uint8_t> encodeFrame(const std::string& payload)
{
    std::vector<uint8_t> frame(payload.size() + kMinFrameSize, 0);
    writeBigEndian32(frame.data(), static_cast<uint32_t>(payload.size()));
    std::copy(payload.begin(), payload.end(), frame.begin() + kPayloadOffset);
    const size_t covered = kPayloadOffset + payload.size();
    writeBigEndian32(frame.data() + covered, ws::crc32c(frame.data(), covered, 0));
    return frame;
}

FrameCheck checkFrame(const uint8_t* data, size_t size)
{
    FrameCheck check;
    if (data == nullptr || size < kMinFrameSize) {
        check.result = FrameCheckE::TooShort;
        return check;
    }
    check.length = readBigEndian32(data);
    if (check.length > size - kMinFrameSize) {
        check.result = FrameCheckE::LengthTooLarge;
        return check;
    }
    check.trailerCrc = readBigEndian32(data + size - kTrailerSize);
    check.computedCrc = ws::crc32c(data, size - kTrailerSize, 0);
    check.result = check.trailerCrc == check.computedCrc ? FrameCheckE::Ok : FrameCheckE::CrcMismatch;
    return check;
}

bool readPayload(const uint8_t* data, size_t length, DiscoveryPayload& out)
{
    const char* text = reinterpret_cast<const char*>(data);
    const nlohmann::json payload = nlohmann::json::parse(text, text + length, nullptr, true, false);
    out = DiscoveryPayload();
    const nlohmann::json* serial = serialMember(payload);
    if (serial == nullptr) {
        return false;
    }
    out.serial_number = serial->get<std::string>();
    const auto status = payload.find("status");
    if (status != payload.end() && status->is_object()) {
        out.state = optionalText(*status, "status");
    }
    const auto config = payload.find("config");
    if (config != payload.end() && config->is_object()) {
        out.name = optionalText(*config, "custom_name");
        if (out.name.empty()) {
            out.name = optionalText(*config, "name");
        }
    }
    const auto group = payload.find("group");
    if (group != payload.end() && group->is_object()) {
        out.topological_group_id = optionalGroupId(*group, "topological_group_id");
        out.energy_group_id = optionalGroupId(*group, "energy_group_id");
    }
    return true;
}

bool carriesSerialNumber(const nlohmann::json& payload)
{
    const nlohmann::json* serial = serialMember(payload);
    return serial != nullptr && serial->is_string() && !serial->get_ref<const std::string&>().empty();
}

std::string payloadText(const nlohmann::json& payload)
{
    return payload.dump(0, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace zarn::coordination::discovery
