// The texts of the Dorvane board's enumerations and the field-by-field trace dumps of its
// requests and replies.
//
// Lock: none; the dumps log through the process logger and do nothing unless trace is enabled
// (the control-reply form checks log their errors at any level).
#pragma once

#include <cstdint>

#include "stl/string.h"
#include "zarn/cp/manufacturer/dorvane/evse/evse_protocol.h"

namespace zarn {

// Value-to-text tables; a value outside a table gives "<Unknown>".
stl::String chargingAuthorizedToString(uint8_t value);
stl::String externalRelayToString(uint8_t value);
stl::String defaultTypeOfChargingToString(uint8_t value);
stl::String stateOfEVToString(uint8_t value);
stl::String stateOfChargingToString(uint8_t value);
stl::String socketStateToString(uint8_t value);
stl::String emergencyStopToString(uint8_t value);
stl::String ppResistanceToString(uint8_t value);
stl::String inputAdapterToString(uint8_t value);
// 0..80 "<n>A signaled", 81..251 "Reserved (<n>)", 252..255 the special signals.
stl::String cpPwmToString(uint8_t value);
stl::String gridTypeToString(uint8_t value);
stl::String gridTypeConfirmToString(uint8_t value);
stl::String whMeasurementToString(uint8_t value);
stl::String whMeasurementConfirmToString(uint8_t value);
stl::String evseTypeToString(uint8_t value);
stl::String evseTypeConfirmToString(uint8_t value);
// Bit masks: the texts of the set bits, lowest first, joined by ", "; the table's "none" text
// when no listed bit is set.
stl::String warningToString(uint8_t value);
stl::String errorToString(uint8_t value);
stl::String warnings2ToString(uint8_t value);
stl::String errors2ToString(uint8_t value);

}  // namespace zarn

namespace zarn::dorvane {

// Trace dumps (nothing unless trace is enabled). A control request is dumped only in its 16-byte
// form; a configuration reply of another length than 36 bytes is not dumped and logs an error.
void traceControlRequest(const Frame& frame);
void traceConfigRequest(const Frame& frame);
void traceConfigResponse(const Frame& frame);
// Dumps a control reply by its form; malformed forms log an error at any level.
void traceControlResponse(const Frame& frame, uint32_t evseId);

}  // namespace zarn::dorvane
