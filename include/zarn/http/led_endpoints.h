// The LED endpoints of the REST API: the common LED settings with the night-mode and location
// keys (/led/config, /led/config/reset), the strips (/led-strip/...) and the zones
// (/led-zone/...), whose "internal_id" is a position in the LED strip manager's list. Each change
// copies the whole LED configuration, changes the copy and hands it back; every key of a body is
// type-checked before anything changes. Failures of the success-style replies carry HTTP 200.
//
// Lock: ledChangeMutex (zarn/http/led_change.h, shared with the cloud link's LED command) is
// held by every change from the copy to the replace, so that concurrent changes all land. It is
// taken first; inside it the LED strip manager's lock, the configuration manager's lock and, for
// zone assignments, the charge-point registry's, the device manager's and the energy-meter
// manager's locks are taken through their operations, one after another. A zone assignment's
// read and write of a charge point's record also holds cpChangeMutex, and a change of the meter
// list (zone assignment or renumbering of meters) the meter endpoints' energymeterChangeMutex,
// each taken after ledChangeMutex, from the read to the write.
#pragma once

#include <string>

#include <httplib.h>

#include "stl/color.h"
#include "zarn/http/router.h"

namespace zarn::http {

class LedEndpoints {
public:
    // "#RRGGBB" in upper-case hexadecimal.
    static std::string rgbToHex(const stl::color::RGB& colour);
    // Six hexadecimal digits, with or without a leading "#", either case; black otherwise.
    static stl::color::RGB hexToRgb(const std::string& text);

    static void handleLedConfigGet(const httplib::Request& request, httplib::Response& response);
    static void handleLedConfigSet(const httplib::Request& request, httplib::Response& response);
    static void handleLedConfigReset(const httplib::Request& request, httplib::Response& response);

    static void handleLedStripListGet(const httplib::Request& request, httplib::Response& response);
    static void handleLedStripConfigGet(const httplib::Request& request, httplib::Response& response);
    static void handleLedStripAdd(const httplib::Request& request, httplib::Response& response);
    static void handleLedStripEdit(const httplib::Request& request, httplib::Response& response);
    static void handleLedStripDelete(const httplib::Request& request, httplib::Response& response);

    static void handleLedZoneListGet(const httplib::Request& request, httplib::Response& response);
    static void handleLedZoneConfigGet(const httplib::Request& request, httplib::Response& response);
    static void handleLedZoneAdd(const httplib::Request& request, httplib::Response& response);
    static void handleLedZoneEdit(const httplib::Request& request, httplib::Response& response);
    static void handleLedZoneDelete(const httplib::Request& request, httplib::Response& response);

    // Takes the zone from every charge point, the station and every meter that names it.
    static void clearLedZoneAffiliations(unsigned int zone);
    // After zone `zone` was removed: clears it everywhere and lowers every higher reference by one.
    static void renumberLedZoneAffiliations(unsigned int zone);
};

void registerLedRoutes(Router& router);

}  // namespace zarn::http
