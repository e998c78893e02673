// OCPP 1.6 records that the configuration interface exchanges with the stack.
//
// Lock: none; value types.
#pragma once

#include <optional>

#include "ocpp/types/ci_string_type.h"
#include "ocpp/types/ocpp16_enums.h"

namespace ocpp::types::ocpp16 {

// One configuration key of a GetConfiguration answer; value is absent for keys that are not
// readable.
struct KeyValue {
    CiStringType<50> key;
    bool readonly = false;
    std::optional<CiStringType<500>> value;
};

}  // namespace ocpp::types::ocpp16
