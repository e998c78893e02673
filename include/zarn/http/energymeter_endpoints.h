// The REST routes of the energy meters:
//   GET  /energymeter/support-list       the fixed catalogue of makers, models and connections
//   GET  /energymeter/config             {"energymeter": [meter, ...]}, 19 keys per meter
//   POST /energymeter/config             {"energymeter": [entry, ...]} replaces the whole list
//   POST /energymeter/add                one meter; a grid meter becomes the station's main meter
//   POST /energymeter/remove             {"internal_id"}
//   GET  /energymeter/simulator/list     the simulated meters with their readings and scenario
//   POST /energymeter/simulator/action   {"internal_id": "<id>", "scenario": "<name>"}
// The configuration, add and remove routes answer under "/user/energymeter/" as well.
//
// An entry of the configuration set that names a configured meter's "internal_id" keeps that
// meter's id and the settings the API does not show (its pause-on-loss flag), so a GET followed
// by a POST of the same list keeps ids, sync versions, the main meter and the pairings. A body
// without an "energymeter" array is refused and changes nothing. When a change leaves no meter
// with the main meter's id, the device configuration's main meter is cleared.
//
// Lock: none of its own. Set, add and remove hold energymeterChangeMutex
// (zarn/http/energymeter_change.h) from their read of the meter list to the end of their
// change; the manager, the device manager and the configuration manager take their own locks
// inside.
#pragma once

#include <httplib.h>

#include "zarn/http/router.h"

namespace zarn::http {

class EnergymeterEndpoints {
public:
    static void handleEnergymeterSupportList(const httplib::Request& request, httplib::Response& response);
    static void handleEnergymeterConfigGet(const httplib::Request& request, httplib::Response& response);
    static void handleEnergymeterConfigSet(const httplib::Request& request, httplib::Response& response);
    static void handleEnergymeterAdd(const httplib::Request& request, httplib::Response& response);
    static void handleEnergymeterRemove(const httplib::Request& request, httplib::Response& response);
    static void handleEnergymeterSimulatorList(const httplib::Request& request, httplib::Response& response);
    static void handleEnergymeterSimulatorAction(const httplib::Request& request, httplib::Response& response);
};

void registerEnergymeterRoutes(Router& router);

}  // namespace zarn::http
