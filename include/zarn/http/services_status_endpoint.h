// GET /device/services/status: one overview of the station's services in a single reply, each
// section gathered from its owner: charge points, energy meters and card readers (configured and
// online), cards, time windows, discovery, the OCPP, MQTT and Modbus TCP services, the cloud link,
// the RS-485 service and the card-reader flasher of HID mode. It only reads.
//
// Lock: none of its own. Each value is read through its owner's lock, one owner at a time (the
// time windows' list under its m_lock, the protocol services under the manager's lock); no lock is
// held across two sections, so the reply is not one atomic snapshot.
#pragma once

#include <httplib.h>

#include "zarn/http/router.h"

namespace zarn::http {

void handleServicesStatus(const httplib::Request& request, httplib::Response& response);

void registerServicesStatusRoutes(Router& router);

}  // namespace zarn::http
