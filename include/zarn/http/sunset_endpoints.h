// The REST routes of the sunrise/sunset scheduler:
//   GET  /sunset/status   the scheduler's status document
//   POST /sunset/fetch    one fetch of the day's times now, on the request worker
// Every reply has HTTP status 200; a failed fetch shows in the body, its reason in the status.
//
// Lock: none of its own. The fetch holds the scheduler's fetch lock for the whole exchange with
// the web service (inside SunsetScheduler::fetchNow), so it waits for a scheduled fetch that is
// under way; the status takes only the scheduler's status lock.
#pragma once

#include <httplib.h>

#include "zarn/http/router.h"

namespace zarn::http {

class SunsetEndpoints {
public:
    static void handleSunsetSchedulerStatus(const httplib::Request& request, httplib::Response& response);
    static void handleSunsetSchedulerFetch(const httplib::Request& request, httplib::Response& response);
};

void registerSunsetRoutes(Router& router);

}  // namespace zarn::http
