#include "zarn/http/rfid_reader_endpoints.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

#include "drivers/rfid/rfid_reader_base.h"
#include "stl/mutex.h"
#include "zarn/config_manager.h"
#include "zarn/http/device_endpoint_frame.h"
#include "zarn/json_number.h"
#include "zarn/rfid/rfid_manager.h"
#include "zarn/rfid/rfid_manager_config.h"
#include "zarn/zarn_database.h"
#include "zarn/zarn_paths.h"

namespace zarn::http {

namespace {

// The numbers of a reader add or edit, unsigned 32-bit fields: a whole number the field cannot
// hold (a negative one included) is refused naming the key instead of keeping its low bits.
constexpr number::FieldRule kReaderNumbers[] = {
    {nullptr, "bus_id", number::FieldE::Unsigned32, false},
    {nullptr, "rs485_id", number::FieldE::Unsigned32, false},
    {nullptr, "rs485_channel_id", number::FieldE::Unsigned32, false},
    {nullptr, "speaker_volume", number::FieldE::Unsigned32, false},
};

// The numbers of a reader entry of the service configuration; its reader ignores a negative one.
constexpr number::FieldRule kReaderEntryNumbers[] = {
    {nullptr, "manufacturer", number::FieldE::Unsigned32, true},
    {nullptr, "model", number::FieldE::Unsigned32, true},
    {nullptr, "communication", number::FieldE::Unsigned32, true},
    {nullptr, "speaker_volume", number::FieldE::Unsigned32, true},
    {nullptr, "rs485_id", number::FieldE::Unsigned32, true},
    {nullptr, "rs485_channel_id", number::FieldE::Unsigned32, true},
    {nullptr, "internal_id", number::FieldE::Unsigned32, true},
    {nullptr, "sync_version", number::FieldE::Unsigned64, true},
};
constexpr number::FieldRule kServiceNumbers[] = {
    {nullptr, "desfire_key_number", number::FieldE::Unsigned8, true},
};

using stl::driver::rfid::ConnectionTypeE;
using stl::driver::rfid::ManufacturerE;
using stl::driver::rfid::ModelE;
using stl::driver::rfid::RFIDConnectionStateE;

// The serial devices a reader may be configured on: each prefix is followed by digits only.

// How a virtual reader is named in the catalogue, in the list and in an add request.
constexpr const char* kVirtualManufacturer = "ZARN tech";
constexpr const char* kVirtualModel = "Simulator";

constexpr const char* kFirmwareSection = "twn4_firmware";  // download settings, not part of the REST document

stl::Mutex s_changeLock{stl::String("rfid_reader_endpoints")};

rfid::RFIDManager& manager()
{
    return rfid::RFIDManager::instance();
}

stl::String toStl(const std::string& text)
{
    return stl::String(text.c_str(), text.size());
}

// Texts of stored values; a value outside the named ones (a file written by hand) reads "Unknown".
const char* manufacturerText(ManufacturerE value)
{
    return static_cast<uint32_t>(value) <= static_cast<uint32_t>(ManufacturerE::Virtual)
               ? stl::driver::rfid::rfidManufacturerToString(value).c_str()
               : "Unknown";
}

const char* modelText(ModelE value)
{
    return static_cast<uint32_t>(value) <= static_cast<uint32_t>(ModelE::Virtual)
               ? stl::driver::rfid::rfidModelToString(value).c_str()
               : "Unknown";
}

const char* connectionText(ConnectionTypeE value)
{
    return static_cast<uint32_t>(value) <= static_cast<uint32_t>(ConnectionTypeE::Virtual)
               ? stl::driver::rfid::rfidConnectionTypeToString(value).c_str()
               : "Unknown";
}

const nlohmann::json* member(const nlohmann::json& body, const char* key)
{
    const auto it = body.find(key);
    return it == body.end() ? nullptr : &*it;
}

// The standard unsigned-long conversion in base 10 (blanks skipped, a sign accepted, digits up to
// the first other character); throws std::invalid_argument or std::out_of_range when it fails.
// The low 32 bits are used.
uint32_t decimalConversion(const std::string& text)
{
    return static_cast<uint32_t>(std::stoul(text, nullptr, 10));
}

bool decimalConversion(const std::string& text, uint32_t& value)
{
    try {
        value = decimalConversion(text);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

void refuseSerialPath(httplib::Response& response, nlohmann::json& reply, long place, const stl::String& path)
{
    LOG_WARN("HTTP service error [{}] RFID reader serial device {} is not allowed", place, path);
    replyStatus(response, reply, 400, kStatusInvalidArguments);
}

// How a change of the reader configuration ended.
enum class ChangeE {
    Dropped,     // the request was refused before the manager was called (reply set)
    Applied,     // the manager applied the change and it is saved
    SaveFailed,  // the manager applied the change but the file could not be saved (reply set)
};

// Runs one change of the reader configuration: `change` edits a copy of the manager's whole
// configuration and returns false, having set the reply, to drop the change; otherwise the copy
// is handed to the manager, which applies and saves it.
template <typename Change>
ChangeE changeConfiguration(httplib::Response& response, nlohmann::json& reply, long place, Change&& change)
{
    stl::LockGuard<stl::Mutex> changing(s_changeLock);
    rfid::RFIDManagerConfig config = manager().config();
    if (!change(config)) {
        return ChangeE::Dropped;
    }
    manager().configure(config);
    // The manager only logs a failed save and leaves the document marked changed: saving what is
    // still marked tells whether the change reached the file.
    const stl::ErrorE saved = ConfigManager::instance().saveIfDirty();
    if (saved != stl::ErrorE::Ok) {
        LOG_WARN("HTTP service error [{}] {}", place, stlErrorToString(saved));
        replySuccessFailure(response, reply, 500, "Failed to save config", kStatusGeneralError);
        return ChangeE::SaveFailed;
    }
    return ChangeE::Applied;
}

std::vector<rfid::RFIDConfig>::iterator findEntry(rfid::RFIDManagerConfig& config, const cp::InternalId& id)
{
    return std::find_if(config.readers_config.begin(), config.readers_config.end(),
                        [&](const rfid::RFIDConfig& entry) { return entry.internal_id.get() == id; });
}

// Whether the manager created a driver for the configuration with that id.
bool readerCreated(const cp::InternalId& id)
{
    const rfid::RFIDManagerStatus status = manager().status();
    return std::any_of(status.rfid_status_list.begin(), status.rfid_status_list.end(),
                       [&](const rfid::RFIDStatus& entry) { return entry.internal_id == id; });
}

// A configured, created TWN4 reader with that id.
bool flashableReader(const cp::InternalId& id)
{
    rfid::RFIDManagerConfig config = manager().config();
    const auto entry = findEntry(config, id);
    return entry != config.readers_config.end() && entry->manufacturer.get() == ManufacturerE::Elatec &&
           entry->model.get() == ModelE::TWN4 && readerCreated(id);
}

const char* flashFailureText(stl::ErrorE result)
{
    switch (result) {
    case stl::ErrorE::NotFound:
        return "Firmware image not available";
    case stl::ErrorE::InvalidChecksum:
        return "Downloaded firmware image failed verification";
    case stl::ErrorE::ExternalDeviceError:
        return "Reader did not accept the firmware; it may be left in its bootloader";
    case stl::ErrorE::ValueDoesNotMatch:
        return "Reader reports another version after the update";
    case stl::ErrorE::NoData:
        return "Reader version could not be read after the update";
    case stl::ErrorE::OperationInProgress:
        return "Another firmware update is running";
    default:
        return "Firmware update failed";
    }
}

nlohmann::json readerListEntry(const rfid::RFIDConfig& entry, const rfid::RFIDManagerStatus& status)
{
    const bool isVirtual = entry.manufacturer.get() == ManufacturerE::Virtual;
    const cp::InternalId id = entry.internal_id.get();
    const char* state = "unknown";
    for (const rfid::RFIDStatus& created : status.rfid_status_list) {
        if (created.internal_id == id) {
            state = created.connection_state == RFIDConnectionStateE::Online ? "online" : "offline";
            break;
        }
    }
    return {
        {"internal_id", id.value()},
        {"manufacturer", isVirtual ? kVirtualManufacturer : manufacturerText(entry.manufacturer.get())},
        {"model", isVirtual ? kVirtualModel : modelText(entry.model.get())},
        {"communication", connectionText(entry.communication.get())},
        {"serial", entry.serial.get().c_str()},
        {"rs485_id", entry.rs485_id.get()},
        {"rs485_channel_id", entry.rs485_channel_id.get()},
        {"speaker_volume", entry.speaker_volume.get()},
        {"enable", entry.enable.get()},
        {"connection_state", state},
    };
}

// A failure of a virtual-reader request: {"success": false, "error": text} with the status.
void replySimulatorFailure(httplib::Response& response, nlohmann::json& reply, int status, const char* error)
{
    reply = {{"success", false}, {"error", error}};
    response.status = status;
}

// The reader a virtual-reader request names; false, with the 400 reply set, when the value names
// no identifier.
bool readSimulatorReaderId(const nlohmann::json& value, httplib::Response& response, nlohmann::json& reply,
                           cp::InternalId& id)
{
    const stl::Optional<cp::InternalId> parsed = parseInternalId(value);
    if (!parsed.hasValue()) {
        replySimulatorFailure(response, reply, 400, "Invalid reader_internal_id");
        return false;
    }
    id = *parsed;
    return true;
}

nlohmann::json catalogueModel(const char* model, const char* connection, const char* description)
{
    return {{"model", model}, {"connection_types", nlohmann::json::array({connection})}, {"description", description}};
}

}  // namespace

void RFIDReaderEndpoints::handleRFIDReaderSupportList(const httplib::Request& request, httplib::Response& response)
{
    serveUnguarded(request, response, [](nlohmann::json& reply) {
        reply = nlohmann::json::array({
            {{"manufacturer", "Netronix"},
             {"models",
              {catalogueModel("D4R", "RS485", "RFID reader for RS485 bus"),
               catalogueModel("NANO-US", "RS485", "Compact RFID reader for RS485 bus")}}},
            {{"manufacturer", "Elatec"}, {"models", {catalogueModel("TWN4", "Serial", "USB/Serial RFID reader")}}},
            {{"manufacturer", kVirtualManufacturer},
             {"models", {catalogueModel(kVirtualModel, "Virtual", "Virtual RFID reader for testing")}}},
        });
    });
}

void RFIDReaderEndpoints::handleRFIDReaderListGet(const httplib::Request& request, httplib::Response& response)
{
    serveStatus(request, response, __LINE__, [](nlohmann::json& reply) {
        const rfid::RFIDManagerConfig config = manager().config();
        const rfid::RFIDManagerStatus status = manager().status();
        nlohmann::json readers = nlohmann::json::array();
        for (const rfid::RFIDConfig& entry : config.readers_config) {
            readers.push_back(readerListEntry(entry, status));
        }
        reply = {{"readers", std::move(readers)}};
    });
}

void RFIDReaderEndpoints::handleRFIDReaderAdd(const httplib::Request& request, httplib::Response& response)
{
    serveStatus(
        request, response, __LINE__,
        [&](nlohmann::json& reply) {
            const nlohmann::json body = parseBody(request);
            refuseOutOfRange(number::firstOutsideField(body, kReaderNumbers));
            requireTexts(body, {"manufacturer", "model", "connection_type", "communication", "serial_port"});
            rfid::RFIDConfig entry;
            // A present key must hold its JSON type: get<> throws otherwise (answered 400).
            if (const nlohmann::json* maker = member(body, "manufacturer")) {
                const std::string makerText = maker->get<std::string>();
                const nlohmann::json* modelValue = member(body, "model");
                const std::string modelName = modelValue != nullptr ? modelValue->get<std::string>() : std::string();
                if ((makerText == "ZARN tech" || makerText == "zarn tech") &&
                    (modelName == "Simulator" || modelName == "simulator")) {
                    entry.manufacturer.set(ManufacturerE::Virtual);
                    entry.model.set(ModelE::Virtual);
                    entry.communication.set(ConnectionTypeE::Virtual);
                } else {
                    entry.manufacturer.set(stl::driver::rfid::stringToRFIDManufacturer(toStl(makerText)));
                }
            }
            if (const nlohmann::json* model = member(body, "model");
                model != nullptr && entry.model.get() != ModelE::Virtual) {
                entry.model.set(stl::driver::rfid::stringToRFIDModel(toStl(model->get<std::string>())));
            }
            for (const char* key : {"connection_type", "communication"}) {
                if (const nlohmann::json* connection = member(body, key)) {
                    entry.communication.set(
                        stl::driver::rfid::stringToRFIDConnectionType(toStl(connection->get<std::string>())));
                }
            }
            if (const nlohmann::json* serial = member(body, "serial_port")) {
                entry.serial.set(toStl(serial->get<std::string>()));
                if (!paths::isAllowedSerialDevice(serial->get<std::string>())) {
                    refuseSerialPath(response, reply, __LINE__, entry.serial.get());
                    return;
                }
            }
            if (const nlohmann::json* bus = member(body, "bus_id")) {
                if (bus->is_string()) {
                    entry.rs485_id.set(decimalConversion(bus->get<std::string>()));
                } else if (bus->is_number()) {
                    entry.rs485_id.set(toUInt32(*bus));
                }
            }
            for (const auto& [key, field] : {std::make_pair("rs485_id", &entry.rs485_id),
                                             std::make_pair("rs485_channel_id", &entry.rs485_channel_id),
                                             std::make_pair("speaker_volume", &entry.speaker_volume)}) {
                if (const nlohmann::json* number = member(body, key)) {
                    if (!number->is_number()) {
                        throw nlohmann::json::type_error::create(302, std::string(key) + " must be a number", number);
                    }
                    field->set(toUInt32(*number));
                }
            }
            if (const nlohmann::json* enable = member(body, "enable")) {
                entry.enable.set(enable->get<bool>());
            }

            const cp::InternalId id = cp::InternalId::generate();
            entry.internal_id.set(id);
            const ChangeE added = changeConfiguration(response, reply, __LINE__, [&](rfid::RFIDManagerConfig& config) {
                config.readers_config.push_back(entry);
                return true;
            });
            if (added == ChangeE::Applied) {
                reply = {{"success", true}, {"internal_id", id.value()}};
            }
        },
        400);
}

void RFIDReaderEndpoints::handleRFIDReaderEdit(const httplib::Request& request, httplib::Response& response)
{
    serveStatus(
        request, response, __LINE__,
        [&](nlohmann::json& reply) {
            const nlohmann::json body = parseBody(request);
            refuseOutOfRange(number::firstOutsideField(body, kReaderNumbers));
            limitTexts(body, {"serial_port"});
            stl::Optional<cp::InternalId> id;
            if (request.has_param("internal_id")) {
                const std::string text = request.get_param_value("internal_id");
                const auto parsed = cp::InternalId::fromString(toStl(text));
                uint32_t converted = 0;
                if (parsed.hasValue()) {
                    id = parsed;
                } else if (decimalConversion(text, converted)) {
                    id = stl::Optional<cp::InternalId>(cp::InternalId(converted));
                }
            }
            if (!id.hasValue()) {
                if (const nlohmann::json* value = member(body, "internal_id")) {
                    id = parseInternalId(*value);
                }
            }
            if (!id.hasValue()) {
                LOG_WARN("HTTP service error [{}] Missing internal_id", __LINE__);
                replyStatus(response, reply, 400, kStatusInvalidArguments);
                return;
            }
            const cp::InternalId readerId = *id;

            const ChangeE changed =
                changeConfiguration(response, reply, __LINE__, [&](rfid::RFIDManagerConfig& config) {
                    const auto entry = findEntry(config, readerId);
                    if (entry == config.readers_config.end()) {
                        LOG_WARN("HTTP service error [{}] RFID reader {} not found", __LINE__, readerId.toString());
                        replyStatus(response, reply, 404, kStatusNotFound);
                        return false;
                    }
                    // Keys of another JSON type are ignored.
                    const nlohmann::json* value = member(body, "enable");
                    if (value != nullptr && value->is_boolean()) {
                        entry->enable.set(value->get<bool>());
                    }
                    value = member(body, "connection_type");
                    if (value == nullptr || !value->is_string()) {
                        value = member(body, "communication");
                    }
                    if (value != nullptr && value->is_string()) {
                        entry->communication.set(
                            stl::driver::rfid::stringToRFIDConnectionType(toStl(value->get<std::string>())));
                    }
                    value = member(body, "serial_port");
                    if (value != nullptr && value->is_string()) {
                        if (!paths::isAllowedSerialDevice(value->get<std::string>())) {
                            refuseSerialPath(response, reply, __LINE__, toStl(value->get<std::string>()));
                            return false;
                        }
                        entry->serial.set(toStl(value->get<std::string>()));
                    }
                    value = member(body, "bus_id");
                    uint32_t address = 0;
                    if (value != nullptr && value->is_string() &&
                        decimalConversion(value->get<std::string>(), address)) {
                        entry->rs485_id.set(address);
                    } else if (value != nullptr && value->is_number()) {
                        entry->rs485_id.set(toUInt32(*value));
                    }
                    for (const auto& [key, field] : {std::make_pair("rs485_id", &entry->rs485_id),
                                                     std::make_pair("rs485_channel_id", &entry->rs485_channel_id),
                                                     std::make_pair("speaker_volume", &entry->speaker_volume)}) {
                        value = member(body, key);
                        if (value != nullptr && value->is_number()) {
                            field->set(toUInt32(*value));
                        }
                    }
                    return true;
                });
            if (changed == ChangeE::Applied) {
                reply = {{"success", true}, {"message", "RFID reader updated"}};
            }
        },
        400);
}

void RFIDReaderEndpoints::handleRFIDReaderRemove(const httplib::Request& request, httplib::Response& response)
{
    serveStatus(
        request, response, __LINE__,
        [&](nlohmann::json& reply) {
            const nlohmann::json body = parseBody(request);
            const nlohmann::json* value = member(body, "internal_id");
            if (value == nullptr) {
                LOG_WARN("HTTP service error [{}] Missing internal_id", __LINE__);
                replyStatus(response, reply, 400, kStatusInvalidArguments);
                return;
            }
            // A value that is not a JSON integer names no reader.
            const stl::Optional<cp::InternalId> parsed = parseInternalId(*value);
            const cp::InternalId readerId = parsed.hasValue() ? *parsed : cp::InternalId();

            const ChangeE removed =
                changeConfiguration(response, reply, __LINE__, [&](rfid::RFIDManagerConfig& config) {
                    auto& readers = config.readers_config;
                    const auto kept = std::remove_if(
                        readers.begin(), readers.end(),
                        [&](const rfid::RFIDConfig& entry) { return entry.internal_id.get() == readerId; });
                    if (kept == readers.end()) {
                        LOG_WARN("HTTP service error [{}] RFID reader not found", __LINE__);
                        replyStatus(response, reply, 404, kStatusNotFound);
                        return false;
                    }
                    readers.erase(kept, readers.end());
                    return true;
                });
            if (removed == ChangeE::Dropped) {
                return;
            }
            // The reader is gone from the configuration (its tombstone recorded), also when the
            // file could not be saved: its id is free again.
            cp::InternalId::release(readerId);
            if (removed == ChangeE::Applied) {
                reply = {{"success", true}};
            }
        },
        400);
}

void RFIDReaderEndpoints::handleRFIDReaderFlashFirmware(const httplib::Request& request, httplib::Response& response)
{
    const long place = __LINE__;
    serveWithClause(
        request, response,
        [&](nlohmann::json& reply) {
            const nlohmann::json body = parseBody(request);
            const nlohmann::json* value = body.is_object() ? member(body, "internal_id") : nullptr;
            if (value == nullptr) {
                reply = {{"status", kStatusInvalidArguments}, {"error", "Missing internal_id"}};
                response.status = 400;
                return;
            }
            const stl::Optional<cp::InternalId> parsed = parseInternalId(*value);
            if (!parsed.hasValue()) {
                replyStatus(response, reply, 400, kStatusInvalidArguments);
                return;
            }
            const cp::InternalId readerId = *parsed;
            const nlohmann::json notFound = {{"success", false}, {"status", kStatusNotFound}};
            if (!flashableReader(readerId)) {
                reply = notFound;
                response.status = 404;
                return;
            }
            // The manager finds the reader's driver under its lock and keeps it alive while the
            // image is obtained, checked and written; the card road does not wait meanwhile.
            const stl::ErrorE result = manager().flashReaderFirmware(readerId, stl::String(kTargetFirmwareVersion));
            if (result == stl::ErrorE::Ok) {
                reply = {{"success", true}, {"message", "Firmware flash scheduled"}, {"internal_id", readerId.value()}};
                return;
            }
            // NotFound means a missing image unless the reader went away meanwhile.
            if (result == stl::ErrorE::NotFound && !flashableReader(readerId)) {
                reply = notFound;
                response.status = 404;
                return;
            }
            LOG_WARN("HTTP service error [{}] {}", __LINE__, stlErrorToString(result));
            replySuccessFailure(response, reply, result == stl::ErrorE::OperationInProgress ? 409 : 500,
                                flashFailureText(result), errorToStatusString(result));
            reply["internal_id"] = readerId.value();
        },
        [place](httplib::Response& failed, nlohmann::json& reply, const std::exception& error) {
            LOG_ERROR("RFID flash FW exception on line {}: {}", place, error.what());
            replyStatus(failed, reply, 500, kStatusGeneralError);
        });
}

void RFIDReaderEndpoints::handleRFIDSimulatorScan(const httplib::Request& request, httplib::Response& response)
{
    serveStatus(
        request, response, __LINE__,
        [&](nlohmann::json& reply) {
            const nlohmann::json body = parseBody(request);
            const nlohmann::json* uidValue = member(body, "uid");
            const nlohmann::json* readerValue = member(body, "reader_internal_id");
            if (uidValue == nullptr || !uidValue->is_string() || readerValue == nullptr) {
                LOG_WARN("HTTP service error [{}] Missing uid or reader_internal_id", __LINE__);
                replyStatus(response, reply, 400, kStatusInvalidArguments);
                return;
            }
            cp::InternalId readerId;
            if (!readSimulatorReaderId(*readerValue, response, reply, readerId)) {
                return;
            }
            const stl::String uid = toStl(uidValue->get<std::string>());
            LOG_INFO("RFID simulator scan with UID: {} on reader: {}", uid, readerId.toString());

            // The card road runs on this thread and takes the manager's lock itself.
            const stl::ErrorE scanned = manager().simulateScan(readerId, uid);
            if (scanned == stl::ErrorE::NotFound) {
                replySimulatorFailure(response, reply, 404, "Virtual reader not found");
                return;
            }
            if (scanned != stl::ErrorE::Ok) {
                replySimulatorFailure(response, reply, 409, "Reader is offline");
                return;
            }
            bool valid = false;
            bool found = false;
            const stl::ErrorE checked = ZARNDatabase::instance().validateRFIDCard(uid, valid, found);
            if (checked != stl::ErrorE::Ok) {
                LOG_WARN("HTTP service error [{}] {}", __LINE__, stlErrorToString(checked));
                replyStatus(response, reply, 500, kStatusGeneralError);
                return;
            }
            reply = {{"success", true}, {"card_result", valid ? "accepted" : "rejected"}};
            if (!valid) {
                reply["card_reason"] = found ? "deactivated" : "not_found";
            }
        },
        400);
}

void RFIDReaderEndpoints::handleRFIDSimulatorState(const httplib::Request& request, httplib::Response& response)
{
    serveStatus(
        request, response, __LINE__,
        [&](nlohmann::json& reply) {
            const nlohmann::json body = parseBody(request);
            const nlohmann::json* readerValue = member(body, "reader_internal_id");
            const nlohmann::json* stateValue = member(body, "state");
            if (readerValue == nullptr || stateValue == nullptr || !stateValue->is_string()) {
                LOG_WARN("HTTP service error [{}] Missing reader_internal_id or state", __LINE__);
                replyStatus(response, reply, 400, kStatusInvalidArguments);
                return;
            }
            cp::InternalId readerId;
            if (!readSimulatorReaderId(*readerValue, response, reply, readerId)) {
                return;
            }
            const std::string stateText = stateValue->get<std::string>();
            const RFIDConnectionStateE state =
                stateText == "online" ? RFIDConnectionStateE::Online : RFIDConnectionStateE::Offline;
            LOG_INFO("RFID simulator set state: {} for reader: {}", stateText, readerId.toString());
            if (manager().setReaderSimulatedState(readerId, state) != stl::ErrorE::Ok) {
                replySimulatorFailure(response, reply, 404, "Virtual reader not found");
                return;
            }
            reply = {{"success", true}};
        },
        400);
}

void RFIDReaderEndpoints::handleRFIDConfigGet(const httplib::Request& request, httplib::Response& response)
{
    serveStatus(request, response, __LINE__, [](nlohmann::json& reply) {
        reply = manager().config().serialize();
        reply.erase(kFirmwareSection);
    });
}

void RFIDReaderEndpoints::handleRFIDConfigSet(const httplib::Request& request, httplib::Response& response)
{
    serveStatus(request, response, __LINE__, [&](nlohmann::json& reply) {
        const nlohmann::json body = parseBody(request);
        refuseOutOfRange(number::firstOutsideField(body, kServiceNumbers));
        refuseOutOfRange(number::firstOutsideFieldOfEach(body, "readers_config", kReaderEntryNumbers));
        LOG_WARN("RFIDConfigSet not fully implemented");
        changeConfiguration(response, reply, __LINE__, [&](rfid::RFIDManagerConfig& config) {
            rfid::RFIDManagerConfig current = config;
            if (config.deserialize(body) != stl::ErrorE::Ok) {
                LOG_WARN("HTTP service error [{}] {}", __LINE__, stlErrorToString(stl::ErrorE::ParserError));
                replyStatus(response, reply, 400, kStatusGeneralError);
                return false;
            }
            // Where reader firmware comes from is not the REST API's to change.
            config.twn4_firmware = current.twn4_firmware;
            // A device path the request sets (a new reader, or a changed path) must be a serial
            // device; a reader's stored path is kept as it is.
            for (const rfid::RFIDConfig& entry : config.readers_config) {
                const auto previous = findEntry(current, entry.internal_id.get());
                const bool unchanged = entry.internal_id.get().isSet() && previous != current.readers_config.end() &&
                                       previous->serial.get() == entry.serial.get();
                if (!unchanged && !paths::isAllowedSerialDevice(entry.serial.get().c_str())) {
                    refuseSerialPath(response, reply, __LINE__, entry.serial.get());
                    return false;
                }
            }
            return true;
        });
    });
}

void RFIDReaderEndpoints::handleRFIDStatusGet(const httplib::Request& request, httplib::Response& response)
{
    serveStatus(request, response, __LINE__, [](nlohmann::json& reply) { reply = manager().status().serialize(); });
}

void registerRFIDReaderRoutes(Router& router)
{
    router.add(MethodE::Get, "/rfid/config", RFIDReaderEndpoints::handleRFIDConfigGet);
    router.add(MethodE::Post, "/rfid/config", RFIDReaderEndpoints::handleRFIDConfigSet);
    router.add(MethodE::Get, "/rfid/status", RFIDReaderEndpoints::handleRFIDStatusGet);
    router.add(MethodE::Get, "/rfid/reader/support-list", RFIDReaderEndpoints::handleRFIDReaderSupportList);
    router.add(MethodE::Post, "/rfid/reader/add", RFIDReaderEndpoints::handleRFIDReaderAdd);
    router.add(MethodE::Post, "/rfid/reader/edit", RFIDReaderEndpoints::handleRFIDReaderEdit);
    router.add(MethodE::Get, "/rfid/reader/list", RFIDReaderEndpoints::handleRFIDReaderListGet);
    router.add(MethodE::Post, "/rfid/reader/remove", RFIDReaderEndpoints::handleRFIDReaderRemove);
    router.add(MethodE::Post, "/rfid/reader/flash-firmware", RFIDReaderEndpoints::handleRFIDReaderFlashFirmware);
    router.add(MethodE::Post, "/rfid/simulator/scan", RFIDReaderEndpoints::handleRFIDSimulatorScan);
    router.add(MethodE::Post, "/rfid/simulator/state", RFIDReaderEndpoints::handleRFIDSimulatorState);
}

}  // namespace zarn::http
