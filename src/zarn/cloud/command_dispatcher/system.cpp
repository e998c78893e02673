// "device_config_edit", "device_info_get", "device_data_get_full", "try_pair", "reboot",
// "execute", "log_level_set" and "history_refetch".
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "handlers.h"
#include "log/logging.h"
#include "stl/network/interfaces.h"
#include "stl/system.h"
#include "zarn/error_status.h"
#include "zarn/http/system_endpoints.h"
#include "zarn/process/reboot_command.h"
#include "zarn/zarn_database.h"
#include "zarn/zarn_device.h"

namespace zarn::cloud::detail {

namespace {

// What "execute" keeps of each output stream.
constexpr size_t kExecuteMaxStreamBytes = 1024 * 1024;
constexpr unsigned int kExecuteDefaultTimeoutMs = 30000;

DeviceManager& deviceManager(const CommandContext& context)
{
    return context.deviceManager != nullptr ? *context.deviceManager : DeviceManager::instance();
}

json fullDeviceData(const CommandContext& context)
{
    return deviceManager(context).getDataJSON(ServerSyncVersions{});
}

}  // namespace

void deviceConfigEdit(CloudStreamComAdapter& adapter, const json& request, const CommandContext& context)
{
    logProcessing("device_config_edit", request);
    const json* args = requireArgs(adapter, request, "device_config_edit", "Set command does not contain args");
    if (args == nullptr) {
        return;
    }
    const json* config = member(*args, "config");
    if (config == nullptr || !config->is_object()) {
        replyMissing(adapter, "device_config_edit/args.config", "Set command does not contain config");
        return;
    }
    const stl::ErrorE result = deviceManager(context).applyDataJSON({{"config", *config}});
    if (result != stl::ErrorE::Ok) {
        replyFailure(adapter, "Failed to apply configuration", errorToStatusString(result), stl::ErrorE::RequestDenied);
        return;
    }
    replyNullOk(adapter);
}

void deviceInfoGet(CloudStreamComAdapter& adapter, const json& request, const CommandContext& context)
{
    logProcessing("device_info_get", request);
    std::vector<stl::String> names;
    const stl::ErrorE listed = network::utils::getInterfaceNames(names);
    if (listed != stl::ErrorE::Ok) {
        LOG_ERROR("Failed to get network interface list: {}", stlErrorToString(listed));
        adapter._sendErrorResponse("Failed to get network interface list", listed);
        return;
    }
    json interfaces = json::array();
    for (const stl::String& name : names) {
        network::utils::InterfaceInfo info;
        const stl::ErrorE got = network::utils::getInterfaceInfo(name, info);
        if (got != stl::ErrorE::Ok) {
            LOG_WARN("Failed to get network interface info: {}", stlErrorToString(got));
            interfaces.push_back(
                {{"error", "Could not get ifc info"}, {"status", errorToStatusString(got)}, {"name", name.c_str()}});
            continue;
        }
        interfaces.push_back({{"address", info.address.getIPStr().c_str()},
                              {"netmask", info.netmask.getIPStr().c_str()},
                              {"gateway", info.gateway.getIPStr().c_str()},
                              {"name", name.c_str()},
                              {"mac", info.mac.c_str()}});
    }
    json body = {{"cmd", "device_info_get"}};
    body["data"]["network"]["ifc_list"] = std::move(interfaces);
    body["data"]["device"] = fullDeviceData(context);
    adapter._sendResponse(body, stl::ErrorE::Ok);
}

void deviceDataGetFull(CloudStreamComAdapter& adapter, const json& /*request*/, const CommandContext& context)
{
    LOG_DEBUG("Processing device_data_get_full");
    adapter._sendResponse({{"data", fullDeviceData(context)}}, stl::ErrorE::Ok);
}

void tryPair(CloudStreamComAdapter& adapter, const json& request, const CommandContext& context)
{
    logProcessing("try_pair", request);
    const json* args = requireArgs(adapter, request, "try_pair", "Pair command does not contain args");
    if (args == nullptr) {
        return;
    }
    const json* code = member(*args, "pairing_code");
    if (code == nullptr) {
        replyMissing(adapter, "try_pair/args.pairing_code", "Pair command does not contain pairing_code");
        return;
    }
    const std::string text = code->get<std::string>();  // a code that is no text throws
    const device::PairingResponseE result = deviceManager(context).tryPair(stl::String(text.c_str()));
    switch (result) {
    case device::PairingResponseE::Success:
        if (context.requestFullUpdate) {
            context.requestFullUpdate();
        }
        replyNullOk(adapter);
        return;
    case device::PairingResponseE::NotInProgress:
        replyFailure(adapter, "Pairing failed", "operation_not_in_progress", stl::ErrorE::RequestDenied);
        return;
    case device::PairingResponseE::Timeout:
        replyFailure(adapter, "Pairing failed", "timeout", stl::ErrorE::RequestDenied);
        return;
    default:
        replyFailure(adapter, "Pairing failed", "general_error", stl::ErrorE::RequestDenied);
        return;
    }
}

void reboot(CloudStreamComAdapter& adapter, const json& /*request*/, const CommandContext& /*context*/)
{
    LOG_DEBUG("Processing reboot");
    adapter._sendOkResponse();
    // The reply goes out first; the reboot commands run on a thread of their own.
    std::thread([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(kRebootDelayMs));
        process::runRebootCommands("Cloud reboot");
    }).detach();
}

void execute(CloudStreamComAdapter& adapter, const json& request, const CommandContext& context)
{
    LOG_DEBUG("Processing execute:\n{}", dumped(request));
    const json* args = requireArgs(adapter, request, "execute", "Exec command does not contain args");
    if (args == nullptr) {
        return;
    }
    const json* command = member(*args, "command");
    if (command == nullptr) {
        replyMissing(adapter, "execute/args/command", "Exec command does not contain command");
        return;
    }
    const std::string text = command->get<std::string>();  // a command that is no text throws
    unsigned int timeoutMs = kExecuteDefaultTimeoutMs;
    if (const json* timeout = member(*args, "timeout_ms")) {
        const stl::Optional<uint32_t> given = readUnsigned32(*timeout);
        if (given.hasValue()) {
            timeoutMs = *given;
        }
    }
    stl::system::RunOptions options;
    options.timeoutMs = timeoutMs;
    options.maxOutputBytes = kExecuteMaxStreamBytes;
    options.cutAtNul = true;
    options.cancel = context.cancel;
    stl::system::RunResult run;
    // The command text is the shell's one argument: running it is what the server asked for.
    stl::ErrorE result = stl::system::run({"/bin/sh", "-c", text}, options, run);
    if (result == stl::ErrorE::Ok && run.timedOut) {
        result = stl::ErrorE::OperationTimedOut;
    }
    int exitCode = run.exitCode;
    if (result == stl::ErrorE::OperationTimedOut) {
        exitCode = -1;
        run.err = "Command timed out";
    }
    json data = {{"stdout", http::validUtf8(run.out)}, {"stderr", http::validUtf8(run.err)}, {"exit_code", exitCode}};
    if (result != stl::ErrorE::Ok) {
        adapter._sendResponse({{"data", std::move(data)}, {"error", "Failed to execute command"}}, result);
        return;
    }
    adapter._sendResponse({{"data", std::move(data)}}, stl::ErrorE::Ok);
}

void logLevelSet(CloudStreamComAdapter& adapter, const json& request, const CommandContext& /*context*/)
{
    logProcessing("log_level_set", request);
    const json* args = requireArgs(adapter, request, "log_level_set", "Log level command does not contain args");
    if (args == nullptr) {
        return;
    }
    const json* level = member(*args, "log_level");
    if (level == nullptr || !level->is_string()) {
        replyMissing(adapter, "log_level_set/args.log_level", "Log level command does not contain log_level string");
        return;
    }
    const std::pair<const char*, spdlog::level::level_enum> levels[] = {
        {"trace", spdlog::level::trace},  {"debug", spdlog::level::debug}, {"info", spdlog::level::info},
        {"warning", spdlog::level::warn}, {"error", spdlog::level::err},   {"none", spdlog::level::off},
    };
    const std::string& name = level->get_ref<const std::string&>();
    for (const auto& entry : levels) {
        if (name == entry.first) {
            logging::setLevel(entry.second);
            adapter._sendOkResponse();
            return;
        }
    }
    adapter._sendErrorResponse("Invalid log level", stl::ErrorE::InvalidArgument);
}

void historyRefetch(CloudStreamComAdapter& adapter, const json& /*request*/, const CommandContext& context)
{
    LOG_DEBUG("Processing history_refetch");
    const stl::ErrorE result = ZARNDatabase::instance().markChargingRecordsAsUnsent();
    if (result != stl::ErrorE::Ok) {
        replyFailure(adapter, "Failed to reset history sent flags", errorToStatusString(result), result);
        return;
    }
    if (context.requestFullUpdate) {
        context.requestFullUpdate();
    }
    adapter._sendOkResponse();
}

}  // namespace zarn::cloud::detail
