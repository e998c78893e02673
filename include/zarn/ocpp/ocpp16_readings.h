// The readings the OCPP 1.6 service reports for a connector: from the energy meter paired with the
// connector's charge point while that meter delivers readings, else from the charge point's own
// live status. Values pass unscaled (A, V, W, Wh).
//
// Lock: none of its own; the registry and the meter manager are read through their own locked
// accessors, so none of these may be called from a charge-point event listener.
#pragma once

#include <optional>
#include <utility>
#include <vector>

#include "drivers/energymeter/energymeter_device_base.h"
#include "ocpp/types/ocpp16_types.h"
#include "stl/optional.h"
#include "zarn/cp/cp_status.h"
#include "zarn/cp/internal_id.h"

namespace zarn {

// Both reading sources of one charge point (an unset id reads as neither); true when either
// delivered.
bool resolveConnectorReading(const stl::Optional<cp::InternalId>& chargePoint,
                             stl::driver::energymeter::Measurement& measurement, bool& meterOk,
                             cp::general::GeneralStatus& status, bool& statusOk);

// Appends one MeterValue of eight sampled values (voltage and current per phase, active power,
// energy register) with the given context; false, nothing appended, when the charge point's
// status cannot be read.
bool buildMeterValue(const cp::InternalId& chargePoint, ocpp::types::ocpp16::ReadingContext context,
                     std::vector<ocpp::types::ocpp16::MeterValue>& out);

// One sampled value for the stack (clock-aligned and triggered MeterValues); false for a
// measurand the station does not measure or a charge point without readings.
bool sampleMeterValue(
    const stl::Optional<cp::InternalId>& chargePoint,
    const std::pair<ocpp::types::ocpp16::Measurand, std::optional<ocpp::types::ocpp16::Phase>>& measurand,
    ocpp::types::ocpp16::MeterValue& meterValue);

// The energy register (whole Wh) at a transaction's start or stop; 0 without readings.
unsigned int txStartStopEnergy(const stl::Optional<cp::InternalId>& chargePoint, unsigned int connector);

}  // namespace zarn
