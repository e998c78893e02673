// The REST routes of a charge point's three configuration layers, its general information and
// its live status. Every route is a POST with {"internal_id": <id>, ...}:
//   /user/cp/config, /general/user/cp/config            the user layer
//   /user/cp/config/set, /general/user/cp/config/set    user write (null on success)
//   /general/service/cp/config[/set]                    the service layer (user layer included)
//   /general/developer/cp/config[/set]                  the whole configuration
//   /user/cp/info, /general/cp/info                     power range, phase count, current flow
//   /user/cp/status, /general/cp/status                 the live status with its derived state
// The "/user/" routes refuse a missing or malformed id without a log line; the "/general/" ones
// log the refusal. Identifiers are JSON integers from 1 to 4294967295. Failures are status
// replies {"status": ...} with 400, 404, 409 or 500.
//
// Every successful write also reaches the charge point's saved "charging_points" entry, so the
// new values survive a restart; a failed save of the configuration file is answered 500.
//
// Lock: none of its own. The writes hold cpChangeMutex (zarn/http/cp_change.h) for the whole
// change; reads take only the registry's and the current limit manager's locks through their
// operations.
#pragma once

#include <httplib.h>

#include "zarn/http/router.h"

namespace zarn::http {

class CPConfigEndpoints {
public:
    static void handleUserCPConfigGet(const httplib::Request& request, httplib::Response& response);
    static void handleUserCPConfigSet(const httplib::Request& request, httplib::Response& response);
    static void handleUserCPStatusGet(const httplib::Request& request, httplib::Response& response);
    static void handleUserCPInfoGet(const httplib::Request& request, httplib::Response& response);
    static void handleGeneralUserCPConfigGet(const httplib::Request& request, httplib::Response& response);
    static void handleGeneralUserCPConfigSet(const httplib::Request& request, httplib::Response& response);
    static void handleServiceCPConfigGet(const httplib::Request& request, httplib::Response& response);
    static void handleServiceCPConfigSet(const httplib::Request& request, httplib::Response& response);
    static void handleDeveloperCPConfigGet(const httplib::Request& request, httplib::Response& response);
    static void handleDeveloperCPConfigSet(const httplib::Request& request, httplib::Response& response);
    static void handleGeneralCPStatusGet(const httplib::Request& request, httplib::Response& response);
    static void handleGeneralCPInfoGet(const httplib::Request& request, httplib::Response& response);
};

void registerCPConfigRoutes(Router& router);

}  // namespace zarn::http
