// How the end of a charging session reads in OCPP: the station's stop reason (the one its
// charging history records) as the Reason of an OCPP 1.6 StopTransaction and as the
// stoppedReason and triggerReason of an OCPP 2.0.1 TransactionEvent Ended. Both services map
// every end through here, so that the central system and the history name the same cause.
//
// Lock: none; pure functions.
#pragma once

#include "ocpp/types/ocpp16_enums.h"
#include "ocpp/types/ocpp20_enums.h"
#include "zarn/zarn_enums.h"

namespace zarn {

// The 1.6 Reason of the same name; an unknown reason is Other.
ocpp::types::ocpp16::Reason ocpp16StopReason(cp::common::StopReasonE reason);

struct Ocpp201StopReason {
    ocpp::types::ocpp20::ReasonEnumType stoppedReason;
    ocpp::types::ocpp20::TriggerReasonEnumType trigger;
};

// The 2.0.1 stoppedReason and triggerReason of an end: unplugged EVDisconnected /
// EVCommunicationLost, a remote stop Remote / RemoteStop, a deauthorization DeAuthorized /
// Deauthorized, a local stop Local / StopAuthorized, a reset ImmediateReset / ResetCommand, an
// unlock Other / UnlockCommand, the other causes their own reason (Other when 2.0.1 has none)
// with AbnormalCondition.
Ocpp201StopReason ocpp201StopReason(cp::common::StopReasonE reason);

}  // namespace zarn
