// The handlers of the cloud link's commands and what they share: the argument readers and the
// standard replies. Private to the dispatcher.
//
// Lock: none of its own (see command_dispatcher.h).
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "stl/error.h"
#include "stl/optional.h"
#include "zarn/cloud/command_dispatcher.h"
#include "zarn/cp/internal_id.h"

namespace zarn::cloud::detail {

using nlohmann::json;
using Handler = void (*)(CloudStreamComAdapter&, const json&, const CommandContext&);

// The request as JSON indented by 4 spaces (invalid UTF-8 replaced), for the debug lines.
std::string dumped(const json& request);
// Logs "Processing <name>:\n<request>" at debug level.
void logProcessing(const char* name, const json& request);

// "Missing parameter <what>" with MissingArgument (48); `log` (may be null) is logged first.
void replyMissing(CloudStreamComAdapter& adapter, const std::string& what, const char* log);
// {"error": text, "status": status} with the given code.
void replyFailure(CloudStreamComAdapter& adapter, const char* text, const char* status, stl::ErrorE code);
// A null body with Ok (1).
void replyNullOk(CloudStreamComAdapter& adapter);
// {"error":"Invalid argument type"} with InvalidArgument (7): an argument of a JSON type the
// command cannot take.
void replyInvalidType(CloudStreamComAdapter& adapter);
// {"error":"Invalid internal_id format"} with InvalidArgument (7).
void replyBadInternalId(CloudStreamComAdapter& adapter);

// The "args" object of the request, or null after the missing-parameter reply of
// "<command>/args" (logging `log` when not null).
const json* requireArgs(CloudStreamComAdapter& adapter, const json& request, const char* command, const char* log);
// The member `key` of `object`, or null.
const json* member(const json& object, const char* key);

// A non-negative JSON integer or a string of decimal digits, at most 4294967295.
stl::Optional<cp::InternalId> readInternalId(const json& value);
// A JSON integer from 0 to 4294967295 (a negative or larger one, a fraction or another type:
// none).
stl::Optional<uint32_t> readUnsigned32(const json& value);
// A non-negative JSON integer that fits 64 bits.
stl::Optional<uint64_t> readUnsigned64(const json& value);
// A JSON number from 0 to below 4294967296, its fraction dropped.
stl::Optional<uint32_t> readNumberAsUnsigned32(const json& value);
// Any JSON number as a 32-bit float.
stl::Optional<float> readFloat(const json& value);
// A JSON string.
stl::Optional<std::string> readString(const json& value);
// A JSON boolean.
stl::Optional<bool> readBool(const json& value);
// "enable", or "enabled" when "enable" is absent, as a boolean.
stl::Optional<bool> readEnableFlag(const json& config);

// Handlers, in the order of the command table.
void deviceConfigEdit(CloudStreamComAdapter& adapter, const json& request, const CommandContext& context);
void deviceInfoGet(CloudStreamComAdapter& adapter, const json& request, const CommandContext& context);
void fileDownload(CloudStreamComAdapter& adapter, const json& request, const CommandContext& context);
void fileUpload(CloudStreamComAdapter& adapter, const json& request, const CommandContext& context);
void fileList(CloudStreamComAdapter& adapter, const json& request, const CommandContext& context);
void authorizeChargingPoint(CloudStreamComAdapter& adapter, const json& request, const CommandContext& context);
void deauthorizeChargingPoint(CloudStreamComAdapter& adapter, const json& request, const CommandContext& context);
void pauseChargingPoint(CloudStreamComAdapter& adapter, const json& request, const CommandContext& context);
void resumeChargingPoint(CloudStreamComAdapter& adapter, const json& request, const CommandContext& context);
void timerAdd(CloudStreamComAdapter& adapter, const json& request, const CommandContext& context);
void timerEdit(CloudStreamComAdapter& adapter, const json& request, const CommandContext& context);
void timerDelete(CloudStreamComAdapter& adapter, const json& request, const CommandContext& context);
void deviceDataGetFull(CloudStreamComAdapter& adapter, const json& request, const CommandContext& context);
void tryPair(CloudStreamComAdapter& adapter, const json& request, const CommandContext& context);
void reboot(CloudStreamComAdapter& adapter, const json& request, const CommandContext& context);
void execute(CloudStreamComAdapter& adapter, const json& request, const CommandContext& context);
void help(CloudStreamComAdapter& adapter, const json& request, const CommandContext& context);
void rfidCardAddStart(CloudStreamComAdapter& adapter, const json& request, const CommandContext& context);
void rfidCardAddCancel(CloudStreamComAdapter& adapter, const json& request, const CommandContext& context);
void rfidCardAddStatus(CloudStreamComAdapter& adapter, const json& request, const CommandContext& context);
void logLevelSet(CloudStreamComAdapter& adapter, const json& request, const CommandContext& context);
void rfidCardAdd(CloudStreamComAdapter& adapter, const json& request, const CommandContext& context);
void rfidCardEdit(CloudStreamComAdapter& adapter, const json& request, const CommandContext& context);
void rfidCardDelete(CloudStreamComAdapter& adapter, const json& request, const CommandContext& context);
void ledConfigEdit(CloudStreamComAdapter& adapter, const json& request, const CommandContext& context);
void chargingPointConfigEdit(CloudStreamComAdapter& adapter, const json& request, const CommandContext& context);
void energymeterConfigEdit(CloudStreamComAdapter& adapter, const json& request, const CommandContext& context);
void updatePriceValues(CloudStreamComAdapter& adapter, const json& request, const CommandContext& context);
void historyRefetch(CloudStreamComAdapter& adapter, const json& request, const CommandContext& context);

// The unknown-command reply (50) for the stripped name.
void unknownCommand(CloudStreamComAdapter& adapter, const std::string& name);

}  // namespace zarn::cloud::detail
