// The charging sessions that run on the station when an OCPP service comes up (OCPP switched on
// while a vehicle charges, a session taken up again after a restart): each becomes a transaction
// of its own, started where the central system has not billed it yet. A session whose history
// row carries no transaction id began unreported: its transaction starts at the session's start,
// with the energy register of that time. One that an earlier transaction already reported (its
// row has that transaction's id; the transaction ended with the service's stop or a crash)
// continues from now, so that no energy is billed twice.
//
// Lock: none of its own; the registry and the station database are read through their own
// locked accessors, so this must not be called from a charge-point event listener.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "zarn/cp/internal_id.h"

namespace zarn {

struct OcppOpenSession {
    std::string token;      // the session's authorization token: the transaction's idTag
    bool local = true;      // authorized on the station, not by the central system
    int64_t startMs = 0;    // UTC ms at which the transaction begins
    float deliveredWh = 0;  // energy of the session before startMs (0 when it begins now)
};

// The open session of a charge point that an OCPP transaction should carry: charging (or paused)
// with an authorization token. Empty for a charge point without one, or one whose session holds
// no token (there is no idTag to report it under).
std::optional<OcppOpenSession> ocppOpenSessionOf(const cp::InternalId& chargePoint);

// The energy register at the transaction's begin: the reading now less what was delivered before
// it, never below 0.
double ocppRegisterAtBegin(double registerNowWh, const OcppOpenSession& session);

}  // namespace zarn
