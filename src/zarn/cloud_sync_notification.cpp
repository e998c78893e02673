#include "zarn/cloud_sync_notification.h"

#include <cstdint>
#include <string>
#include <utility>

namespace zarn::cloud {

namespace {

using nlohmann::json;

constexpr const char* kVersionKeys[] = {"config", "timer", "rfid_card", "energymeter", "evse", "rfid_card_reader"};

bool isUnsignedNumber(const json& value)
{
    return value.is_number_unsigned() || (value.is_number_integer() && value.get<int64_t>() >= 0);
}

SyncNotification malformed(SyncNotification notification, std::string problem)
{
    notification.kind = SyncNotification::KindE::Malformed;
    notification.problem = std::move(problem);
    return notification;
}

}  // namespace

SyncNotification readSyncNotification(const json& document)
{
    SyncNotification notification;
    if (!document.is_object()) {
        return malformed(notification, "not a JSON object");
    }
    const auto cmd = document.find("cmd");
    if (cmd == document.end()) {
        return notification;
    }
    if (!cmd->is_string()) {
        return malformed(notification, "\"cmd\" is not text");
    }
    notification.cmd = cmd->get<std::string>();
    const json empty = json::object();
    const auto argsAt = document.find("args");
    const json& args = argsAt == document.end() ? empty : *argsAt;
    if (!args.is_object()) {
        return malformed(notification, "\"args\" of " + notification.cmd + " is not an object");
    }

    if (notification.cmd == kSyncConfigCmd) {
        notification.kind = SyncNotification::KindE::SyncConfig;
        const auto versions = args.find("sync_versions");
        if (versions == args.end()) {
            return notification;
        }
        if (!versions->is_object()) {
            return malformed(notification, "\"sync_versions\" is not an object");
        }
        for (const char* key : kVersionKeys) {
            const auto value = versions->find(key);
            if (value != versions->end() && !isUnsignedNumber(*value)) {
                return malformed(notification, std::string("sync_versions.") + key + " is not an unsigned number");
            }
        }
        notification.hasVersions = true;
        notification.versions = *versions;
        return notification;
    }
    if (notification.cmd == kSyncInvalidateCmd) {
        notification.kind = SyncNotification::KindE::SyncInvalidate;
        const auto reason = args.find("reason");
        if (reason == args.end()) {
            notification.reason = "(unspecified)";
        } else if (reason->is_string()) {
            notification.reason = reason->get<std::string>();
        } else {
            return malformed(notification, "\"reason\" is not text");
        }
        return notification;
    }
    notification.kind = SyncNotification::KindE::Unknown;
    return notification;
}

}  // namespace zarn::cloud
