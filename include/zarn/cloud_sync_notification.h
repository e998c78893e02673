// The cloud server's notifications as the cloud link client reads them: "server.sync_config"
// (the versions of the station's data the server holds) and "server.sync_invalidate" (the
// server withdraws the sync). The reader only checks and extracts; the client decides what a
// notification changes in its current phase. A notification whose "cmd", "args" or "reason" is of
// the wrong JSON type, or whose "sync_versions" is not an object of unsigned numbers, comes back
// as Malformed with the reason, so that the client drops it whole.
//
// Lock: none; plain functions on their arguments.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace zarn::cloud {

struct SyncNotification {
    enum class KindE {
        Ignored,         // no "cmd": not looked at
        SyncConfig,      // "server.sync_config"
        SyncInvalidate,  // "server.sync_invalidate"
        Unknown,         // any other command name
        Malformed,       // see problem
    };
    KindE kind = KindE::Ignored;
    std::string cmd;
    // SyncConfig: whether "args" holds "sync_versions", and that object (checked).
    bool hasVersions = false;
    nlohmann::json versions = nlohmann::json::object();
    // SyncInvalidate: the "reason" text, or "(unspecified)" without one.
    std::string reason;
    // Malformed: what is wrong, for the warning.
    std::string problem;
};

inline constexpr const char* kSyncConfigCmd = "server.sync_config";
inline constexpr const char* kSyncInvalidateCmd = "server.sync_invalidate";

// Reads one notification document as the transport delivers it. The command names are
// compared whole.
SyncNotification readSyncNotification(const nlohmann::json& document);

}  // namespace zarn::cloud
