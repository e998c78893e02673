// The weekly authorization time-window endpoints of the REST API:
//   POST /timer/add            a window -> {"internal_id": n}
//   POST /timer/edit?internal_id=n   a window (a body "internal_id" wins over the query) -> null
//   GET  /timer/delete?internal_id=n -> null
//   POST /timer/page           {"offset","limit"} -> {"auth_timers":[...],"limit","offset","total"}
// A window is {"internal_id", "name", "enable", "sync_version", "start_time", "stop_time",
// "day_of_week"}; "enable", "start_time", "stop_time" and "day_of_week" are required. Times are
// minutes after local midnight (0 to 1439) and week days 0 (Monday) to 6 (Sunday); other values
// are refused with 400 {"status":"invalid_arguments"}. An edit or delete of an id that no window
// has answers 404 {"status":"resource_not_found"} and changes nothing (no tombstone). An edit
// without "name" keeps the window's stored name. Failures are status replies {"status": text}.
//
// Lock: s_changeLock (stl::Mutex "timer_endpoints") serialises the edit and delete requests from
// the existence check to the end of the change. It is taken first; inside it the time-window
// manager's lock (AuthTimerManager::m_lock), then the station database's and the device manager's
// locks are taken through their operations.
#pragma once

#include <httplib.h>

#include "zarn/http/router.h"

namespace zarn::http {

class TimerEndpoints {
public:
    static void handleAuthTimerPageGet(const httplib::Request& request, httplib::Response& response);
    static void handleAuthTimerEdit(const httplib::Request& request, httplib::Response& response);
    static void handleAuthTimerAdd(const httplib::Request& request, httplib::Response& response);
    static void handleAuthTimerDelete(const httplib::Request& request, httplib::Response& response);
};

void registerTimerRoutes(Router& router);

}  // namespace zarn::http
