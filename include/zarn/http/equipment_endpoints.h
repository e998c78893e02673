// The station's equipment endpoints, all read-only: GET /device/equipment/list names the station
// and lists its charge points (with the board address of a Dorvane board), energy meters and card
// readers; GET /device/measurement gives every meter's last reading phase by phase; GET
// /device/current-limiter/status shows the limits, the power they allow and, per charge point,
// the power asked for and granted.
//
// Lock: none of its own. Each list is a copy handed out by its owner; the consumer powers are
// read under the registry's lock and, nested in it, each consumer's lock; the current limit
// manager's values each under its lock.
#pragma once

#include <httplib.h>

#include "zarn/http/router.h"

namespace zarn::http {

void handleDeviceEquipmentListGet(const httplib::Request& request, httplib::Response& response);
void handleDeviceMeasurementGet(const httplib::Request& request, httplib::Response& response);
void handleCurrentLimiterStatusGet(const httplib::Request& request, httplib::Response& response);

void registerEquipmentRoutes(Router& router);

}  // namespace zarn::http
