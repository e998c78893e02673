// The card endpoints of the REST API: card learning and the card whitelist.
//   GET  /rfid/card/load/start    starts (or restarts) card learning -> the learning state
//   GET  /rfid/card/load/cancel   ends a running card learning -> null
//   GET  /rfid/card/load/status   {"remaining_time_sec", "status", "uid"}
//   POST /rfid/card/add           a card {"uid", ...} -> {"internal_id", "success"}
//   POST /rfid/card/edit          {"uid", "name", "expire_at", "expires", "active"} -> null
//   POST /rfid/card/delete        {"uid"} -> null
//   POST /rfid/card/get-by-uid    {"uid"} -> the full card form, or null when no card has it
//   POST /rfid/card/get-by-name   {"name"} (ASCII case ignored) -> the full card form, or null
//   POST /rfid/card/list          {"offset", "limit"} -> {"limit","offset","rfid_cards","total"}
//   POST /rfid/card/search-by-name {"name", "limit"?} -> {"rfid_cards", "total"}
// A uid is stored once: adding a uid that a card has already answers 409
// {"error", "status":"invalid_arguments"} and stores nothing. A delete of a uid that no card has
// changes nothing and raises no event. Other failures are status replies {"status": text}.
//
// Lock: s_deleteLock (stl::Mutex "rfid_card_endpoints") serialises the deletes of this module
// from the look-up of the card to its removal. It is taken first; inside it, and in the other
// handlers, the RFID manager's lock comes next (taken by the handlers with stl::LockGuard or by
// the manager's operations), then the device manager's lock and the database's lock.
#pragma once

#include <httplib.h>

#include "zarn/http/router.h"

namespace zarn::http {

class RFIDCardEndpoints {
public:
    static constexpr unsigned long kSearchDefaultLimit = 32;  // cards a search returns unless asked
    static constexpr unsigned long kSearchMaxLimit = 256;     // most cards a search returns

    static void handleRFIDCardLoadStart(const httplib::Request& request, httplib::Response& response);
    static void handleRFIDCardLoadCancel(const httplib::Request& request, httplib::Response& response);
    static void handleRFIDCardLoadStatus(const httplib::Request& request, httplib::Response& response);
    static void handleRFIDCardAdd(const httplib::Request& request, httplib::Response& response);
    static void handleRFIDEdit(const httplib::Request& request, httplib::Response& response);
    static void handleRFIDCardDelete(const httplib::Request& request, httplib::Response& response);
    static void handleRFIDCardGetByUID(const httplib::Request& request, httplib::Response& response);
    static void handleRFIDCardGetByName(const httplib::Request& request, httplib::Response& response);
    static void handleRFIDCardList(const httplib::Request& request, httplib::Response& response);
    static void handleRFIDCardSearchByName(const httplib::Request& request, httplib::Response& response);
};

void registerRFIDCardRoutes(Router& router);

}  // namespace zarn::http
