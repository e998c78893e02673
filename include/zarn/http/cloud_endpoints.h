// The cloud link's endpoints: GET /cloud/status (connection state text and whether the link
// runs), POST /cloud/start and POST /cloud/stop (the link itself; the stored switch is neither
// read nor changed), and GET/POST /cloud/config, the switch "zarn_info_communication" that is
// stored as "cloud_stream"."enabled" (absent reads as on). Writing the switch saves the file and
// restarts (on) or stops (off) the link; a save that fails changes nothing and answers 500.
//
// Lock: none of its own; the configuration manager and the protocol services manager take theirs.
#pragma once

#include <httplib.h>

#include "zarn/http/router.h"

namespace zarn::http {

void handleCloudConnectionStatus(const httplib::Request& request, httplib::Response& response);
void handleCloudServiceStart(const httplib::Request& request, httplib::Response& response);
void handleCloudServiceStop(const httplib::Request& request, httplib::Response& response);
void handleCloudConfigGet(const httplib::Request& request, httplib::Response& response);
void handleCloudConfigSet(const httplib::Request& request, httplib::Response& response);

void registerCloudRoutes(Router& router);

}  // namespace zarn::http
