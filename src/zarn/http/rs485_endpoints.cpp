#include "zarn/http/rs485_endpoints.h"

#include <filesystem>
#include <memory>
#include <system_error>
#include <vector>

#include "drivers/board/rs485_manager.h"
#include "zarn/http/device_endpoint_frame.h"
#include "zarn/json_number.h"
#include "zarn/zarn_paths.h"
#include "zarn/zarn_rs485_service.h"

namespace zarn::http {

namespace {

using stl::driver::board::kRS485ChannelCount;
using stl::driver::board::RS485_CHANNEL_DUMMY;
using stl::driver::board::RS485ChannelConfig;
using stl::driver::board::RS485Manager;

constexpr const char* kDefaultPort = "/dev/ttyAMA1";
constexpr int kPortNumbers = 8;

nlohmann::json ok()
{
    return {{"ok", true}};
}

nlohmann::json failure(const std::string& error)
{
    return {{"ok", false}, {"error", error}};
}

const char* parityText(uint32_t parity)
{
    return parity == 2 ? "even" : parity == 1 ? "odd" : "none";
}

// The channel of a body: "channel_id" (default 0) as a number; a fraction is cut. Anything beyond
// the channel range reads as kRS485ChannelCount, so that no large number wraps onto a channel. A
// value of another JSON type throws the JSON library's type error.
uint32_t readChannelId(const nlohmann::json& body)
{
    const auto it = body.find("channel_id");
    if (it == body.end()) {
        return 0;
    }
    if (it->is_number_unsigned()) {
        return it->get<uint64_t>() < kRS485ChannelCount ? static_cast<uint32_t>(it->get<uint64_t>())
                                                        : kRS485ChannelCount;
    }
    if (it->is_number_integer()) {
        return it->get<int64_t>() >= 0 && it->get<int64_t>() < kRS485ChannelCount
                   ? static_cast<uint32_t>(it->get<int64_t>())
                   : kRS485ChannelCount;
    }
    const double value = it->get<double>();  // throws for anything but a number
    return value >= 0.0 && value < kRS485ChannelCount ? static_cast<uint32_t>(value) : kRS485ChannelCount;
}

// A number of the body as T (a fraction is cut); a number T cannot hold is refused naming the
// key. Another JSON type throws the JSON library's type error.
template <typename T>
T checkedNumber(const nlohmann::json& value, const char* key)
{
    if (!value.is_number()) {
        return value.get<T>();  // throws the type error
    }
    T number = 0;
    if (!number::integerOf(value, number)) {
        refuseOutOfRange(key);
    }
    return number;
}

// The settings of an add or edit: the defaults, the id, then the keys of the body. A key of an
// incompatible JSON type throws.
RS485ChannelConfig readSettings(const nlohmann::json& body, uint32_t id)
{
    RS485ChannelConfig settings;
    settings.channelId = id;
    settings.serialPort = stl::String(kDefaultPort);
    if (const auto it = body.find("serial_port"); it != body.end()) {
        settings.serialPort = stl::String(it->get<std::string>().c_str());
    }
    if (const auto it = body.find("baud_rate"); it != body.end()) {
        settings.baudRate = checkedNumber<uint32_t>(*it, "baud_rate");
    }
    if (const auto it = body.find("char_size"); it != body.end()) {
        settings.charSize = checkedNumber<uint8_t>(*it, "char_size");
    }
    if (const auto it = body.find("enabled"); it != body.end()) {
        settings.enabled = it->get<bool>();
    }
    if (const auto it = body.find("parity"); it != body.end()) {
        if (it->is_string()) {
            settings.parity = parseParityString(it->get<std::string>());
        } else if (it->is_number()) {
            settings.parity = checkedNumber<uint32_t>(*it, "parity");
        }
    }
    if (const auto it = body.find("stop_bits"); it != body.end() && it->is_number()) {
        settings.stopBits = it->get<double>() == 2.0 ? 1 : 0;
    }
    return settings;
}

// A present "serial_port" must be a text naming a serial device the station accepts; true when it
// is (or absent), otherwise the 400 reply is set.
bool serialPortAllowed(const nlohmann::json& body, httplib::Response& response, nlohmann::json& reply)
{
    const auto it = body.find("serial_port");
    if (it == body.end()) {
        return true;
    }
    if (it->is_string() && it->get_ref<const std::string&>().size() <= kMaxStoredTextBytes &&
        paths::isAllowedSerialDevice(it->get<std::string>())) {
        return true;
    }
    LOG_WARN("HTTP service error [{}] RS485 serial device {} is not allowed", __LINE__, it->dump());
    response.status = 400;
    reply = failure("Invalid serial_port");
    return false;
}

bool inUse(uint32_t id)
{
    const std::shared_ptr<stl::driver::board::RS485Channel> channel = RS485Manager::instance().sharedChannel(id);
    return channel != nullptr && channel->slaveCount() > 0;
}

// Saves the registry's channels; a failed save is answered 500 (the change stays in force until
// the next start).
void saveInto(httplib::Response& response, nlohmann::json& reply, const std::vector<uint32_t>& dropped = {})
{
    if (RS485Service::saveChannelsToConfig(dropped) != stl::ErrorE::Ok) {
        response.status = 500;
        reply = failure("Failed to save RS485 channel config");
        return;
    }
    reply = ok();
}

// The frame of the three changing routes: the body read as an object; a body that is not one, or
// a key of an incompatible type, is answered 500 with the exception's text; a number a setting
// cannot hold is answered 400 naming its key.
template <typename Body>
void serveChange(const httplib::Request& request, httplib::Response& response, const char* what, Body&& body)
{
    printDeviceRequest(request);
    nlohmann::json reply;
    try {
        const nlohmann::json parsed = readObjectBody(request);
        LOG_DEBUG("RS485 channel {} POST received: {}", what, bodyForDeviceLog(request));
        body(parsed, reply);
    } catch (const BadBody& e) {
        // A number refused for its key is bad input (400); a body refused as a whole is answered
        // as the other exceptions are.
        LOG_ERROR("RS485 channel {} error: {}", what, e.what());
        response.status = e.key().empty() ? 500 : 400;
        reply = failure(e.what());
        if (!e.key().empty()) {
            reply["key"] = e.key();
            reply["status"] = kStatusInvalidArguments;
        }
    } catch (const std::exception& e) {
        LOG_ERROR("RS485 channel {} error: {}", what, e.what());
        response.status = 500;
        reply = failure(e.what());
    }
    finishDeviceReply(request, response, reply);
}

}  // namespace

uint32_t parseParityString(const std::string& text)
{
    if (text == "even") {
        return 2;
    }
    return text == "odd" ? 1 : 0;
}

void handleRS485ChannelList(const httplib::Request& request, httplib::Response& response)
{
    printDeviceRequest(request);
    nlohmann::json reply;
    try {
        RS485Manager& registry = RS485Manager::instance();
        const std::vector<uint32_t> ids = registry.getActiveChannels();
        nlohmann::json channels = nlohmann::json::array();
        if (ids.empty() || ids.front() != RS485_CHANNEL_DUMMY) {
            channels.push_back({{"baud_rate", 0},
                                {"char_size", 8},
                                {"enabled", true},
                                {"id", RS485_CHANNEL_DUMMY},
                                {"is_dummy", true},
                                {"name", "Dummy (Development)"},
                                {"parity", "none"},
                                {"serial_port", ""},
                                {"stop_bits", 1}});
        }
        for (const uint32_t id : ids) {
            // Held and copied: a concurrent remove may let the channel go meanwhile.
            const std::shared_ptr<stl::driver::board::RS485Channel> channel = registry.sharedChannel(id);
            const bool dummy = channel != nullptr && channel->dummy();
            nlohmann::json entry = {
                {"id", id},
                {"is_dummy", dummy},
                {"name", dummy ? std::string("Dummy (Development)") : "Channel " + std::to_string(id)}};
            const stl::Optional<RS485ChannelConfig> settings = registry.getChannelConfig(id);
            if (settings.hasValue()) {
                entry["serial_port"] = settings->serialPort.c_str();
                entry["baud_rate"] = settings->baudRate;
                entry["parity"] = parityText(settings->parity);
                entry["stop_bits"] = settings->stopBits == 1 ? 2 : 1;
                entry["char_size"] = settings->charSize;
                entry["enabled"] = settings->enabled;
            } else {
                entry["serial_port"] = "";
                entry["baud_rate"] = 0;
                entry["parity"] = "none";
                entry["stop_bits"] = 1;
                entry["char_size"] = 8;
                entry["enabled"] = true;
            }
            channels.push_back(std::move(entry));
        }
        const size_t count = channels.size();
        reply = {{"channels", std::move(channels)}, {"count", count}};
    } catch (const std::exception& e) {
        LOG_ERROR("RS485 channel list error: {}", e.what());
        response.status = 500;
        reply = statusReply(kStatusGeneralError);
    }
    finishDeviceReply(request, response, reply);
}

void handleRS485ChannelAdd(const httplib::Request& request, httplib::Response& response)
{
    serveChange(request, response, "add", [&response](const nlohmann::json& body, nlohmann::json& reply) {
        const uint32_t id = readChannelId(body);
        if (id < 1 || id >= kRS485ChannelCount) {
            response.status = 400;
            reply = failure("Invalid channel_id (must be 1-15)");
            return;
        }
        if (!serialPortAllowed(body, response, reply)) {
            return;
        }
        RS485Manager& registry = RS485Manager::instance();
        if (registry.sharedChannel(id) != nullptr) {
            response.status = 400;
            reply = failure("Channel already exists");
            return;
        }
        const RS485ChannelConfig settings = readSettings(body, id);
        if (!registry.initChannel(settings)) {
            response.status = 500;
            reply = failure("Failed to initialize channel");
            return;
        }
        saveInto(response, reply);
        LOG_INFO("RS485 channel {} added successfully", id);
    });
}

void handleRS485ChannelEdit(const httplib::Request& request, httplib::Response& response)
{
    serveChange(request, response, "edit", [&response](const nlohmann::json& body, nlohmann::json& reply) {
        const uint32_t id = readChannelId(body);
        if (id < 1 || id >= kRS485ChannelCount) {
            response.status = 400;
            reply = failure("Invalid channel_id (must be 1-15)");
            return;
        }
        if (!serialPortAllowed(body, response, reply)) {
            return;
        }
        RS485Manager& registry = RS485Manager::instance();
        const stl::Optional<RS485ChannelConfig> stored = registry.getChannelConfig(id);
        if (registry.sharedChannel(id) == nullptr || !stored.hasValue()) {
            response.status = 404;
            reply = failure("Channel not found");
            return;
        }
        // Keys missing from the body take the defaults, not the channel's previous values.
        const RS485ChannelConfig settings = readSettings(body, id);
        const RS485ChannelConfig previous = *stored;
        if (inUse(id) || !registry.stopChannel(id)) {
            response.status = 409;
            reply = failure("Channel in use");
            return;
        }
        if (!registry.initChannel(settings)) {
            // The channel goes on working on its previous settings.
            if (!registry.initChannel(previous)) {
                LOG_ERROR("RS485 channel {} could not be restarted on its previous settings", id);
            }
            response.status = 500;
            reply = failure("Failed to re-initialize channel with new config");
            return;
        }
        saveInto(response, reply);
        LOG_INFO("RS485 channel {} edited successfully", id);
    });
}

void handleRS485ChannelRemove(const httplib::Request& request, httplib::Response& response)
{
    serveChange(request, response, "remove", [&response](const nlohmann::json& body, nlohmann::json& reply) {
        const uint32_t id = readChannelId(body);
        if (id == RS485_CHANNEL_DUMMY) {
            response.status = 400;
            reply = failure("Cannot remove dummy channel (channel 0)");
            return;
        }
        RS485Manager& registry = RS485Manager::instance();
        if (id >= kRS485ChannelCount || registry.sharedChannel(id) == nullptr) {
            response.status = 404;
            reply = failure("Channel not found");
            return;
        }
        if (inUse(id) || !registry.stopChannel(id)) {
            response.status = 409;
            reply = failure("Channel in use");
            return;
        }
        saveInto(response, reply, {id});
        LOG_INFO("RS485 channel {} removed successfully", id);
    });
}

void handleRS485SerialPorts(const httplib::Request& request, httplib::Response& response)
{
    printDeviceRequest(request);
    nlohmann::json reply;
    try {
        nlohmann::json ports = nlohmann::json::array();
        for (const char* prefix : {"/dev/ttyS", "/dev/ttyAMA", "/dev/ttyACM", "/dev/ttyUSB"}) {
            for (int number = 0; number < kPortNumbers; ++number) {
                const std::string path = prefix + std::to_string(number);
                std::error_code error;
                if (std::filesystem::exists(path, error)) {
                    ports.push_back(path);
                } else if (error && error != std::errc::no_such_file_or_directory) {
                    throw std::filesystem::filesystem_error("cannot examine", path, error);
                }
            }
        }
        reply = {{"ports", std::move(ports)}};
    } catch (const std::exception& e) {
        LOG_ERROR("RS485 serial ports scan error: {}", e.what());
        reply = {{"error", e.what()}, {"ports", nlohmann::json::array()}};
    }
    finishDeviceReply(request, response, reply);
}

void registerRS485Routes(Router& router)
{
    router.add(MethodE::Get, "/rs485/channels", handleRS485ChannelList);
    router.add(MethodE::Post, "/rs485/channel/add", handleRS485ChannelAdd);
    router.add(MethodE::Post, "/rs485/channel/edit", handleRS485ChannelEdit);
    router.add(MethodE::Post, "/rs485/channel/remove", handleRS485ChannelRemove);
    router.add(MethodE::Get, "/rs485/serial-ports", handleRS485SerialPorts);
}

}  // namespace zarn::http
