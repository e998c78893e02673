#include "ocpp/chargepoint/charge_point20.h"

namespace ocpp::chargepoint::ocpp20 {

// The charging station itself follows; until then no charge point can be made.
std::unique_ptr<IChargePoint20> IChargePoint20::create(ocpp::config::IChargePointConfig20&,
                                                       IChargePointEventsHandler20&)
{
    return nullptr;
}

}  // namespace ocpp::chargepoint::ocpp20
