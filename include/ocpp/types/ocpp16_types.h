// OCPP 1.6 records that the configuration interface and the charge point exchange with the
// stack's users.
//
// Lock: none; value types.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "ocpp/types/ci_string_type.h"
#include "ocpp/types/date_time.h"
#include "ocpp/types/ocpp16_enums.h"
#include "ocpp/types/ocpp20_enums.h"

namespace ocpp::types::ocpp16 {

// One configuration key of a GetConfiguration answer; value is absent for keys that are not
// readable.
struct KeyValue {
    CiStringType<50> key;
    bool readonly = false;
    std::optional<CiStringType<500>> value;
};

struct SampledValue {
    std::string value;
    std::optional<ReadingContext> context;
    std::optional<ValueFormat> format;
    std::optional<Measurand> measurand;
    std::optional<Phase> phase;
    std::optional<Location> location;
    std::optional<UnitOfMeasure> unit;
};

struct MeterValue {
    DateTime timestamp;
    std::vector<SampledValue> sampledValue;
};

struct ChargingSchedulePeriod {
    int startPeriod = 0;
    float limit = 0.0f;
    std::optional<int> numberPhases;
};

struct ChargingSchedule {
    std::optional<int> duration;
    std::optional<DateTime> startSchedule;
    ChargingRateUnitType chargingRateUnit = ChargingRateUnitType::A;
    std::vector<ChargingSchedulePeriod> chargingSchedulePeriod;
    std::optional<float> minChargingRate;
};

// The answer to a CA certificate installation (InstallCertificate) uses the same values.
using CertificateStatusEnumType = InstallCertificateStatusEnumType;
// The ISO 15118 certificate messages of 1.6 carry the 2.0.1 certificate uses.
using GetCertificateIdUseEnumType = ocpp::types::ocpp20::GetCertificateIdUseEnumType;
using InstallCertificateUseEnumType = ocpp::types::ocpp20::InstallCertificateUseEnumType;

}  // namespace ocpp::types::ocpp16
