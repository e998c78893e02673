#include <cmath>
#include <exception>
#include <limits>
#include <string>
#include <utility>

#include "handlers.h"
#include "log/logging.h"
#include "stl/filesystem.h"
#include "zarn/cloud/command_dispatcher.h"
#include "zarn/zarn_paths.h"

namespace zarn::cloud {

namespace detail {

std::string dumped(const json& request)
{
    return request.dump(4, ' ', false, json::error_handler_t::replace);
}

void logProcessing(const char* name, const json& request)
{
    LOG_DEBUG("Processing {}:\n{}", name, dumped(request));
}

void replyMissing(CloudStreamComAdapter& adapter, const std::string& what, const char* log)
{
    if (log != nullptr) {
        LOG_ERROR("{}", log);
    }
    adapter._sendErrorResponse("Missing parameter " + what, stl::ErrorE::MissingArgument);
}

void replyFailure(CloudStreamComAdapter& adapter, const char* text, const char* status, stl::ErrorE code)
{
    adapter._sendResponse({{"error", text}, {"status", status}}, code);
}

void replyNullOk(CloudStreamComAdapter& adapter)
{
    adapter._sendResponse(json(nullptr), stl::ErrorE::Ok);
}

void replyInvalidType(CloudStreamComAdapter& adapter)
{
    adapter._sendErrorResponse("Invalid argument type", stl::ErrorE::InvalidArgument);
}

void replyBadInternalId(CloudStreamComAdapter& adapter)
{
    adapter._sendErrorResponse("Invalid internal_id format", stl::ErrorE::InvalidArgument);
}

const json* member(const json& object, const char* key)
{
    if (!object.is_object()) {
        return nullptr;
    }
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

const json* requireArgs(CloudStreamComAdapter& adapter, const json& request, const char* command, const char* log)
{
    const json* args = member(request, "args");
    if (args == nullptr) {
        replyMissing(adapter, std::string(command) + "/args", log);
    }
    return args;
}

stl::Optional<cp::InternalId> readInternalId(const json& value)
{
    if (value.is_string()) {
        return cp::InternalId::fromString(stl::String(value.get_ref<const std::string&>().c_str()));
    }
    const stl::Optional<uint32_t> number = readUnsigned32(value);
    if (!number.hasValue()) {
        return {};
    }
    return cp::InternalId(*number);
}

stl::Optional<uint32_t> readUnsigned32(const json& value)
{
    const stl::Optional<uint64_t> wide = readUnsigned64(value);
    if (!wide.hasValue() || *wide > std::numeric_limits<uint32_t>::max()) {
        return {};
    }
    return static_cast<uint32_t>(*wide);
}

stl::Optional<uint64_t> readUnsigned64(const json& value)
{
    if (value.is_number_unsigned()) {
        return value.get<uint64_t>();
    }
    if (value.is_number_integer() && value.get<int64_t>() >= 0) {
        return static_cast<uint64_t>(value.get<int64_t>());
    }
    return {};
}

stl::Optional<uint32_t> readNumberAsUnsigned32(const json& value)
{
    if (value.is_number_integer() || value.is_number_unsigned()) {
        return readUnsigned32(value);
    }
    if (!value.is_number_float()) {
        return {};
    }
    const double number = value.get<double>();
    if (!std::isfinite(number) || number < 0.0 || number >= 4294967296.0) {
        return {};
    }
    return static_cast<uint32_t>(number);
}

stl::Optional<float> readFloat(const json& value)
{
    if (!value.is_number()) {
        return {};
    }
    return value.get<float>();
}

stl::Optional<std::string> readString(const json& value)
{
    if (!value.is_string()) {
        return {};
    }
    return value.get<std::string>();
}

stl::Optional<bool> readBool(const json& value)
{
    if (!value.is_boolean()) {
        return {};
    }
    return value.get<bool>();
}

stl::Optional<bool> readEnableFlag(const json& config)
{
    if (const json* enable = member(config, "enable")) {
        return readBool(*enable);
    }
    if (const json* enabled = member(config, "enabled")) {
        return readBool(*enabled);
    }
    return {};
}

namespace {

json commandList()
{
    json names = json::array();
    for (const char* name : kCommandNames) {
        names.push_back(name);
    }
    return names;
}

}  // namespace

void help(CloudStreamComAdapter& adapter, const json& /*request*/, const CommandContext& /*context*/)
{
    LOG_DEBUG("Processing help");
    adapter._sendResponse({{"data", {{"commands", commandList()}, {"count", kCommandNames.size()}}}}, stl::ErrorE::Ok);
}

void unknownCommand(CloudStreamComAdapter& adapter, const std::string& name)
{
    LOG_WARN("Unknown command string \"{}\"", name);
    adapter._sendResponse({{"error", "Unknown command: " + name},
                           {"hint", "Use 'help' to list all supported commands"},
                           {"supported_commands", commandList()}},
                          stl::ErrorE::NotSupported);
}

}  // namespace detail

namespace {

using detail::Handler;
using detail::json;

// The handlers in the order of kCommandNames.
constexpr Handler kHandlers[] = {
    detail::deviceConfigEdit,
    detail::deviceInfoGet,
    detail::fileDownload,
    detail::fileUpload,
    detail::fileList,
    detail::authorizeChargingPoint,
    detail::deauthorizeChargingPoint,
    detail::pauseChargingPoint,
    detail::resumeChargingPoint,
    detail::timerAdd,
    detail::timerEdit,
    detail::timerDelete,
    detail::deviceDataGetFull,
    detail::tryPair,
    detail::reboot,
    detail::execute,
    detail::help,
    detail::rfidCardAddStart,
    detail::rfidCardAddCancel,
    detail::rfidCardAddStatus,
    detail::logLevelSet,
    detail::rfidCardAdd,
    detail::rfidCardEdit,
    detail::rfidCardDelete,
    detail::ledConfigEdit,
    detail::chargingPointConfigEdit,
    detail::energymeterConfigEdit,
    detail::updatePriceValues,
    detail::historyRefetch,
};
static_assert(sizeof(kHandlers) / sizeof(kHandlers[0]) == kCommandNames.size(), "one handler per command name");

// Commands that read or write the station's files or run the server's command text: served only
// to a server whose certificate the link verified.
bool needsVerifiedServer(size_t index)
{
    const std::string name = kCommandNames[index];
    return name == "file_download" || name == "file_upload" || name == "file_list" || name == "execute";
}

void runHandler(CloudStreamComAdapter& adapter, const std::string& name, const json& request,
                const CommandContext& context)
{
    for (size_t i = 0; i < kCommandNames.size(); ++i) {
        if (name != kCommandNames[i]) {
            continue;
        }
        if (needsVerifiedServer(i) && !context.serverVerified) {
            LOG_WARN("[CLOUD] Command {} refused: the server's certificate is not verified", name);
            detail::replyFailure(adapter, "Command requires a verified server", "request_denied",
                                 stl::ErrorE::RequestDenied);
            return;
        }
        kHandlers[i](adapter, request, context);
        return;
    }
    detail::unknownCommand(adapter, name);
}

}  // namespace

void processCommand(CloudStreamComAdapter& adapter, std::string name, const json& request,
                    const CommandContext& context)
{
    static const std::string kPrefix = "device.";
    if (name.compare(0, kPrefix.size(), kPrefix) == 0) {
        name.erase(0, kPrefix.size());
    }
    LOG_DEBUG("Processing command: {} with arguments of:\n{}", name, detail::dumped(request));
    try {
        runHandler(adapter, name, request, context);
    } catch (const std::exception& e) {
        // An argument of a JSON type the handler cannot take: the request is answered and the
        // link stays up for the requests behind it.
        LOG_ERROR("[CLOUD] Command {} failed: {}", name, e.what());
        if (!adapter.replied) {
            detail::replyInvalidType(adapter);
        }
    }
}

void processIncomingRequests(ws::CloudStreamWebSocket& transport, const CommandContext& context)
{
    json body;
    std::vector<uint8_t> binary;
    bool hasBinary = false;
    uint32_t streamId = 0;
    if (transport.recvRequestWithBinary(body, binary, hasBinary, streamId) != stl::ErrorE::Ok) {
        return;
    }
    if (body.is_null() || (body.is_object() && body.empty())) {
        return;
    }
    const json* cmd = detail::member(body, "cmd");
    if (cmd == nullptr) {
        LOG_WARN("[CLOUD] Request on stream {} without cmd dropped", streamId);
        return;
    }
    CloudStreamComAdapter adapter{transport, streamId, {}, false, false};
    if (hasBinary) {
        adapter.binary = std::move(binary);
        adapter.hasBinary = true;
    }
    if (!cmd->is_string()) {
        LOG_ERROR("[CLOUD] Request on stream {} has a cmd that is not text", streamId);
        detail::replyInvalidType(adapter);
        return;
    }
    processCommand(adapter, cmd->get<std::string>(), body, context);
}

bool pathAllowed(const std::filesystem::path& path)
{
    std::filesystem::path dataRoot(paths::dataRoot());
    std::filesystem::path resolved;
    if (stl::filesystem::realPath(dataRoot, resolved)) {
        dataRoot = resolved;
    }
    const std::string text = path.string();
    for (const std::string& root : {dataRoot.string(), std::string("/var/log")}) {
        if (root.empty()) {
            continue;
        }
        if (text == root ||
            (text.size() > root.size() && text.compare(0, root.size(), root) == 0 && text[root.size()] == '/')) {
            return true;
        }
    }
    return false;
}

}  // namespace zarn::cloud
