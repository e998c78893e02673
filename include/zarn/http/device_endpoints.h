// The station's own endpoints: its identity with the charging strategies it can offer; its
// configuration, where a POST merges the keys of its body in the device manager's one
// read-merge-store operation, so that concurrent changes of different keys all survive; its
// status; its station-group settings (replaced whole by a POST and saved at once); and its
// remote-support settings (the "support" section, every type checked before any value is applied).
//
// Lock: none of its own. The device manager's locks guard the configuration and group settings
// (the merge of a POST runs inside them and takes no other lock); the configuration manager's lock
// is held while the "support" section is read or changed, and released before the document is
// saved.
#pragma once

#include <httplib.h>

#include "zarn/http/router.h"

namespace zarn::http {

void handleDeviceInfoGet(const httplib::Request& request, httplib::Response& response);
void handleDeviceConfigGet(const httplib::Request& request, httplib::Response& response);
void handleDeviceConfigSet(const httplib::Request& request, httplib::Response& response);
void handleDeviceStatusGet(const httplib::Request& request, httplib::Response& response);
void handleDeviceGroupConfigGet(const httplib::Request& request, httplib::Response& response);
void handleDeviceGroupConfigSet(const httplib::Request& request, httplib::Response& response);
void handleSupportConfigGet(const httplib::Request& request, httplib::Response& response);
void handleSupportConfigSet(const httplib::Request& request, httplib::Response& response);

void registerDeviceRoutes(Router& router);

}  // namespace zarn::http
