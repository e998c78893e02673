// The REST routes of station coordination and the group current limit: the coordination status
// (with the display sync status), a change of the master and discovery flags, start and stop,
// the group key (POST /coordination/key: stored, never shown; the reply and the audit log name
// only its key id), and the group current limit's status, election, enable and disable.
//
// Lock: none of its own; the device manager, the coordination service and the group current
// limit manager are called one at a time, never with two of their locks held together.
#pragma once

#include <httplib.h>

#include "zarn/http/router.h"

namespace zarn::http {

void handleCoordinationStatusGet(const httplib::Request& request, httplib::Response& response);
void handleCoordinationConfigSet(const httplib::Request& request, httplib::Response& response);
void handleCoordinationStart(const httplib::Request& request, httplib::Response& response);
void handleCoordinationStop(const httplib::Request& request, httplib::Response& response);
void handleCoordinationKeySet(const httplib::Request& request, httplib::Response& response);
void handleGroupLimitStatusGet(const httplib::Request& request, httplib::Response& response);
void handleGroupLimitEnable(const httplib::Request& request, httplib::Response& response);
void handleGroupLimitDisable(const httplib::Request& request, httplib::Response& response);
void handleGroupLimitElectionGet(const httplib::Request& request, httplib::Response& response);

void registerCoordinationRoutes(Router& router);
void registerGroupLimitRoutes(Router& router);

}  // namespace zarn::http
