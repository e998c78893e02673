// The REST routes of station discovery: the list of stations heard, the counters and running
// state of the discovery server and client, their start and stop (the client always with the
// 5 s announce period), emptying the list and removing one station from it.
//
// Lock: none of its own; every call goes to the discovery server's or client's own operations,
// one at a time.
#pragma once

#include <httplib.h>

#include "zarn/http/router.h"

namespace zarn::http {

void handleDiscoveryGet(const httplib::Request& request, httplib::Response& response);
void handleDiscoveryStatusGet(const httplib::Request& request, httplib::Response& response);
void handleDiscoveryServerStart(const httplib::Request& request, httplib::Response& response);
void handleDiscoveryServerStop(const httplib::Request& request, httplib::Response& response);
void handleDiscoveryClientStart(const httplib::Request& request, httplib::Response& response);
void handleDiscoveryClientStop(const httplib::Request& request, httplib::Response& response);
void handleDiscoveryClear(const httplib::Request& request, httplib::Response& response);
void handleDiscoveryRemoveDevice(const httplib::Request& request, httplib::Response& response);

void registerDiscoveryRoutes(Router& router);

}  // namespace zarn::http
