// The charge-point endpoints of the REST API that install, list, change, remove and authorize
// charge points of every maker:
//   POST /cp/authorize          {"internal_id", "token"?}: a remote authorization
//   POST /cp/deauthorize        {"internal_id"} or {"token"}: ends an authorization
//   GET  /cp/list, /general/cp/list   the registered charge points in ascending id order
//   POST /cp/add                a charge point of any maker, saved and activated at once
//   POST /cp/remove             {"internal_id", "manufacturer"?, "force"?}
//   POST /cp/update             {"internal_id", "privilege"?, ...}: a change at a level
//   GET  /cp/support-list       the fixed catalogue of supported makers and models
// Failures of add, update, remove, authorize and deauthorize are success replies
// {"success": false, "error", "status"}; the lists answer {"status":"general_error"}.
//
// Identifiers are JSON integers from 1 to 4294967295; any other value is refused with 400.
// "password" and the MQTT credentials of a body never reach a log line or a reply.
//
// Lock: none of its own. Add, update and remove hold cpChangeMutex (zarn/http/cp_change.h) from
// the connector check to the end of the change, then take the factories', the registry's and
// the configuration manager's locks through their operations.
#pragma once

#include <httplib.h>

#include "zarn/http/router.h"

namespace zarn::http {

class CPEndpoints {
public:
    static void handleCPAuthorize(const httplib::Request& request, httplib::Response& response);
    static void handleCPDeauthorize(const httplib::Request& request, httplib::Response& response);
    static void handleCPListGet(const httplib::Request& request, httplib::Response& response);
    static void handleGeneralCPListGet(const httplib::Request& request, httplib::Response& response);
    static void handleGenericCPAdd(const httplib::Request& request, httplib::Response& response);
    static void handleGenericCPRemove(const httplib::Request& request, httplib::Response& response);
    static void handleGenericCPUpdate(const httplib::Request& request, httplib::Response& response);
    static void handleCPSupportList(const httplib::Request& request, httplib::Response& response);
};

void registerCPRoutes(Router& router);

}  // namespace zarn::http
