#include "zarn/ocpp/ocpp_stop_reasons.h"

namespace zarn {

using cp::common::StopReasonE;

ocpp::types::ocpp16::Reason ocpp16StopReason(StopReasonE reason)
{
    using ocpp::types::ocpp16::Reason;
    switch (reason) {
    case StopReasonE::Deauthorized:
        return Reason::DeAuthorized;
    case StopReasonE::EmergencyStop:
        return Reason::EmergencyStop;
    case StopReasonE::EVDisconnected:
        return Reason::EVDisconnected;
    case StopReasonE::HardReset:
        return Reason::HardReset;
    case StopReasonE::Local:
        return Reason::Local;
    case StopReasonE::PowerLoss:
        return Reason::PowerLoss;
    case StopReasonE::Reboot:
        return Reason::Reboot;
    case StopReasonE::Remote:
        return Reason::Remote;
    case StopReasonE::SoftReset:
        return Reason::SoftReset;
    case StopReasonE::UnlockCommand:
        return Reason::UnlockCommand;
    case StopReasonE::Other:
    case StopReasonE::Unknown:
    default:
        return Reason::Other;
    }
}

Ocpp201StopReason ocpp201StopReason(StopReasonE reason)
{
    using ocpp::types::ocpp20::ReasonEnumType;
    using ocpp::types::ocpp20::TriggerReasonEnumType;
    switch (reason) {
    case StopReasonE::Deauthorized:
        return {ReasonEnumType::DeAuthorized, TriggerReasonEnumType::Deauthorized};
    case StopReasonE::EmergencyStop:
        return {ReasonEnumType::EmergencyStop, TriggerReasonEnumType::AbnormalCondition};
    case StopReasonE::EVDisconnected:
        return {ReasonEnumType::EVDisconnected, TriggerReasonEnumType::EVCommunicationLost};
    case StopReasonE::HardReset:
    case StopReasonE::SoftReset:
        return {ReasonEnumType::ImmediateReset, TriggerReasonEnumType::ResetCommand};
    case StopReasonE::Local:
        return {ReasonEnumType::Local, TriggerReasonEnumType::StopAuthorized};
    case StopReasonE::PowerLoss:
        return {ReasonEnumType::PowerLoss, TriggerReasonEnumType::AbnormalCondition};
    case StopReasonE::Reboot:
        return {ReasonEnumType::Reboot, TriggerReasonEnumType::AbnormalCondition};
    case StopReasonE::Remote:
        return {ReasonEnumType::Remote, TriggerReasonEnumType::RemoteStop};
    case StopReasonE::UnlockCommand:
        return {ReasonEnumType::Other, TriggerReasonEnumType::UnlockCommand};
    case StopReasonE::Other:
    case StopReasonE::Unknown:
    default:
        return {ReasonEnumType::Other, TriggerReasonEnumType::AbnormalCondition};
    }
}

}  // namespace zarn
