#include "zarn/cp/manufacturer/dorvane/evse/evse_enums.h"

namespace hardware::evse {

using zarn::cp::common::AuthorizedByE;

stl::String toString(EVSEAuthorizedByE value)
{
    switch (value) {
    case EVSEAuthorizedByE::Unknown:
        return "Unknown";
    case EVSEAuthorizedByE::NotCharging:
        return "NotCharging";
    case EVSEAuthorizedByE::RFID:
        return "RFID";
    case EVSEAuthorizedByE::Remote:
        return "Remote";
    case EVSEAuthorizedByE::Local:
        return "Local";
    case EVSEAuthorizedByE::OCPP:
        return "OCPP";
    case EVSEAuthorizedByE::Timer:
        return "Timer";
    case EVSEAuthorizedByE::PnC:
        return "PnC";
    case EVSEAuthorizedByE::Auto:
        return "Auto";
    }
    return "Invalid";
}

stl::String toString(EVSEChargingModeE value)
{
    switch (value) {
    case EVSEChargingModeE::Unknown:
        return "Unknown";
    case EVSEChargingModeE::Off:
        return "Off";
    case EVSEChargingModeE::Mode1F:
        return "Mode1F";
    case EVSEChargingModeE::Mode3F:
        return "Mode3F";
    }
    return "Invalid";
}

AuthorizedByE toAuthorizedBy(EVSEAuthorizedByE value)
{
    switch (value) {
    case EVSEAuthorizedByE::NotCharging:
        return AuthorizedByE::NotCharging;
    case EVSEAuthorizedByE::RFID:
        return AuthorizedByE::RFID;
    case EVSEAuthorizedByE::Remote:
        return AuthorizedByE::Remote;
    case EVSEAuthorizedByE::Local:
        return AuthorizedByE::Auto;
    case EVSEAuthorizedByE::OCPP:
        return AuthorizedByE::OCPP;
    case EVSEAuthorizedByE::Timer:
        return AuthorizedByE::Timer;
    case EVSEAuthorizedByE::PnC:
        return AuthorizedByE::Remote;
    case EVSEAuthorizedByE::Auto:
        return AuthorizedByE::Auto;
    case EVSEAuthorizedByE::Unknown:
        break;
    }
    return AuthorizedByE::Unknown;
}

EVSEAuthorizedByE fromAuthorizedBy(AuthorizedByE value)
{
    switch (value) {
    case AuthorizedByE::NotCharging:
        return EVSEAuthorizedByE::NotCharging;
    case AuthorizedByE::RFID:
        return EVSEAuthorizedByE::RFID;
    case AuthorizedByE::Timer:
        return EVSEAuthorizedByE::Timer;
    case AuthorizedByE::Remote:
        return EVSEAuthorizedByE::Remote;
    case AuthorizedByE::Auto:
        return EVSEAuthorizedByE::Auto;
    case AuthorizedByE::Modbus:
        return EVSEAuthorizedByE::Remote;
    case AuthorizedByE::MQTT:
        return EVSEAuthorizedByE::Remote;
    case AuthorizedByE::OCPP:
        return EVSEAuthorizedByE::OCPP;
    case AuthorizedByE::Unknown:
        break;
    }
    return EVSEAuthorizedByE::Unknown;
}

}  // namespace hardware::evse
