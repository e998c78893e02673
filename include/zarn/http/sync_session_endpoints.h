// The REST route of the sync sessions: POST /topological-sync/broadcast runs one session after
// another with every authenticated station of the own topological group and answers with the
// round's outcome. It holds its request worker for the whole round (each station bounded by
// "timeout_per_station_sec", 1 to 3600 s, 60 s by default).
//
// Lock: none of its own; the coordination service's lock is taken only to read its sync session
// manager, and released before the manager is called.
#pragma once

#include <httplib.h>

#include "zarn/http/router.h"

namespace zarn::http {

void handleTopologicalSyncBroadcast(const httplib::Request& request, httplib::Response& response);

void registerSyncSessionRoutes(Router& router);

}  // namespace zarn::http
