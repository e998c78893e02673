// The session accounting of the charge-point registry: opening a charging session on a charge
// point's record, counting its energy from the readings its driver reports, the session energy
// cap, closing the session, and the charging-history rows of the station database that follow
// every step (one row per session, added at the start, refreshed on every update and completed
// at the close). At the close the energy is booked on the card that authorized the session.
//
// Lock: none of its own, and no state beside its records' fields. Every operation works on a
// record of GeneralCPManager and runs with the registry's cpMutex held by its caller (the event
// dispatch, the removals, the session restoration and the close at stop); it calls the station
// database and the RFID manager's card energy booking (which takes no lock of that manager),
// neither of which calls back into the registry. It never calls a vendor manager: update reports
// a reached energy cap, and the registry makes the vendor call after releasing cpMutex.
#pragma once

#include <cstdint>

#include "stl/string.h"
#include "zarn/cp/cp_event.h"
#include "zarn/cp/registered_cp.h"
#include "zarn/zarn_enums.h"

namespace zarn::cp {

class CPSessionRecorder {
public:
    // ChargingStarted: opens a session with the event's values (a session still open is closed
    // first) and adds its history row. The session takes the registry's record of the
    // authorization when the charge point holds one.
    void start(RegisteredCP& cp, const CPEventData& event);
    // ChargingUpdate: the lifetime counter, and with an open session its running values, energy
    // step, charging state, power sample and history row. True when this update reached the
    // session energy cap and ended the authorization: the vendor manager must then be told.
    bool update(RegisteredCP& cp, const CPEventData& event);
    // A running reading (Wh) of the open session from a driver that hands over its whole status
    // instead of raising ChargingUpdate: the energy step and the history row, nothing of the
    // status (the driver's own). Nothing when no session is open.
    void follow(RegisteredCP& cp, float readingWh);
    // Closes the open session with the event's values and completes its history row; nothing
    // when no session is open. A close without a stop reason is recorded as "other".
    void close(RegisteredCP& cp, const CPEventData& event);
    // Closes the open session with its own last values (the latest reading is the stop reading).
    void closeWithOwnValues(RegisteredCP& cp);
    // Books a closed session's energy on the whitelisted card that authorized it: only for the
    // card source with a card uid; a card that is not in the whitelist books nothing.
    static void creditAuthorizingCard(common::AuthorizedByE source, const stl::String& cardUid, float energyWh);
};

}  // namespace zarn::cp
