// The cloud link's remote commands: the server's requests, taken one at a time from the
// transport's queue by the cloud link worker, are dispatched by their command name (after the
// prefix "device." is stripped) to the handler of that name, which calls the owning manager and
// answers once on the request's stream through the reply adapter. Names the table does not hold
// are answered with the list of supported commands; a request without "cmd" gets no reply.
//
// A handler that fails on an argument of an unexpected JSON type is answered
// {"error":"Invalid argument type"} with InvalidArgument (7); the link and the queued requests
// stay. "execute" and the file commands are served only when the link verified the server's
// certificate. File commands are confined to the data root ("/data" on a station) and
// "/var/log".
//
// Lock: none of its own. Everything runs on the calling (worker) thread; the managers called
// take their own locks (the registry's cpMutex, the RFID manager's lock, the time-window list's
// lock), one at a time. "reboot" runs its commands on a detached thread of its own.
#pragma once

#include <array>
#include <atomic>
#include <filesystem>
#include <functional>

#include <nlohmann/json.hpp>

#include "zarn/cloud/cloud_stream_com_adapter.h"
#include "zarn/ws/cloud_stream_websocket.h"

namespace zarn {
class DeviceManager;
}

namespace zarn::cloud {

// What a handler needs of the client that runs it.
struct CommandContext {
    DeviceManager* deviceManager = nullptr;
    // The link verified the server's certificate ("verify_cert").
    bool serverVerified = false;
    // Makes the client's next update a full one (after a pairing); may be empty.
    std::function<void()> requestFullUpdate;
    // Raised when the link stops: a running "execute" is killed at once. May be null.
    const std::atomic<bool>* cancel = nullptr;
};

// The command names in the order in which they are compared and listed.
inline constexpr std::array<const char*, 29> kCommandNames = {
    "device_config_edit",
    "device_info_get",
    "file_download",
    "file_upload",
    "file_list",
    "authorize_charging_point",
    "deauthorize_charging_point",
    "pause_charging_point",
    "resume_charging_point",
    "timer_add",
    "timer_edit",
    "timer_delete",
    "device_data_get_full",
    "try_pair",
    "reboot",
    "execute",
    "help",
    "rfid_card_add_start",
    "rfid_card_add_cancel",
    "rfid_card_add_status",
    "log_level_set",
    "rfid_card_add",
    "rfid_card_edit",
    "rfid_card_delete",
    "led_config_edit",
    "charging_point_config_edit",
    "energymeter_config_edit",
    "update_price_values",
    "history_refetch",
};

// Takes the oldest queued request of the transport and answers it. Nothing when none is queued,
// the link is down or the body is empty.
void processIncomingRequests(ws::CloudStreamWebSocket& transport, const CommandContext& context);

// Runs the handler of the request's command (the name in `name`, with or without the prefix).
void processCommand(CloudStreamComAdapter& adapter, std::string name, const nlohmann::json& request,
                    const CommandContext& context);

// Whether a resolved absolute path lies in an allowed tree: equal to a root or below it.
bool pathAllowed(const std::filesystem::path& path);

// How long the reboot command waits after its reply before it runs the reboot commands.
inline constexpr long kRebootDelayMs = 2000;

}  // namespace zarn::cloud
