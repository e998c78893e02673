// The REST routes of topological and display sync: the topological sync status (with the sync
// session's part once POST /coordination/start made the session manager), a broadcast of every
// kind, a sync request to the group, switching single kinds on or off; the display sync status,
// an immediate signed broadcast of the local display state, and the display sync switch. The
// switches live in memory until the program ends.
//
// Lock: none of its own; the managers and the coordination service are called one at a time.
#pragma once

#include <httplib.h>

#include "zarn/http/router.h"

namespace zarn::http {

void handleTopologicalSyncStatus(const httplib::Request& request, httplib::Response& response);
void handleTopologicalSyncBroadcastAll(const httplib::Request& request, httplib::Response& response);
void handleTopologicalSyncRequest(const httplib::Request& request, httplib::Response& response);
void handleTopologicalSyncEnable(const httplib::Request& request, httplib::Response& response);
void handleDisplaySyncStatus(const httplib::Request& request, httplib::Response& response);
void handleDisplaySyncTrigger(const httplib::Request& request, httplib::Response& response);
void handleDisplaySyncEnable(const httplib::Request& request, httplib::Response& response);

void registerTopologicalSyncRoutes(Router& router);

}  // namespace zarn::http
