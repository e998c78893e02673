// The station's own endpoints: its status, its station-group settings (replaced whole by a POST
// and saved at once) and its remote-support settings (the "support" section, every type checked
// before any value is applied).
//
// Lock: none of its own. The device manager's lock guards the group settings; the configuration
// manager's lock is held while the "support" section is read or changed, and released before the
// document is saved.
#pragma once

#include <httplib.h>

#include "zarn/http/router.h"

namespace zarn::http {

void handleDeviceStatusGet(const httplib::Request& request, httplib::Response& response);
void handleDeviceGroupConfigGet(const httplib::Request& request, httplib::Response& response);
void handleDeviceGroupConfigSet(const httplib::Request& request, httplib::Response& response);
void handleSupportConfigGet(const httplib::Request& request, httplib::Response& response);
void handleSupportConfigSet(const httplib::Request& request, httplib::Response& response);

void registerDeviceRoutes(Router& router);

}  // namespace zarn::http
