#include "zarn/ocpp/ocpp16_readings.h"

#include <cmath>
#include <cstdio>
#include <string>

#include "log/logging.h"
#include "zarn/cp/general_cp_manager.h"
#include "zarn/zarn_energymeter_manager.h"

using namespace ocpp::types::ocpp16;

namespace zarn {

namespace {

// The eight quantities of one reading, from whichever source delivered.
struct Reading {
    float voltage[3] = {0.0F, 0.0F, 0.0F};
    float current[3] = {0.0F, 0.0F, 0.0F};
    float power = 0.0F;
    float energy = 0.0F;
};

Reading readingOf(const stl::driver::energymeter::Measurement& measurement, bool meterOk,
                  const cp::general::GeneralStatus& status)
{
    Reading r;
    if (meterOk) {
        for (int i = 0; i < 3; ++i) {
            r.voltage[i] = measurement.phases[i].voltage;
            r.current[i] = measurement.phases[i].current;
        }
        r.power = measurement.total_power;
        r.energy = measurement.total_energy;
        return r;
    }
    r.voltage[0] = status.voltage_l1.get();
    r.voltage[1] = status.voltage_l2.get();
    r.voltage[2] = status.voltage_l3.get();
    r.current[0] = status.current_l1.get();
    r.current[1] = status.current_l2.get();
    r.current[2] = status.current_l3.get();
    r.power = status.active_power.get();
    r.energy = status.overall_energy.get();
    return r;
}

std::string decimal(float value)
{
    char text[64];
    std::snprintf(text, sizeof(text), "%f", static_cast<double>(value));
    return text;
}

// Whole watt-hours, cut toward zero; negative or not a number reads as 0.
unsigned int wholeWh(float energy)
{
    if (!(energy > 0.0F)) {
        return 0;
    }
    if (energy >= 4294967295.0F) {
        return 4294967295U;
    }
    return static_cast<unsigned int>(energy);
}

SampledValue sampled(std::string value, Measurand measurand, UnitOfMeasure unit, std::optional<Phase> phase)
{
    SampledValue v;
    v.value = std::move(value);
    v.context = ReadingContext::SamplePeriodic;
    v.measurand = measurand;
    v.phase = phase;
    v.unit = unit;
    return v;
}

}  // namespace

bool resolveConnectorReading(const stl::Optional<cp::InternalId>& chargePoint,
                             stl::driver::energymeter::Measurement& measurement, bool& meterOk,
                             cp::general::GeneralStatus& status, bool& statusOk)
{
    meterOk = false;
    statusOk = false;
    if (!chargePoint.hasValue()) {
        return false;
    }
    meterOk = EnergymeterManager::instance().getMeterReadingForCP(*chargePoint, measurement);
    statusOk = cp::GeneralCPManager::instance().userGetStatus(*chargePoint, status) == stl::ErrorE::Ok;
    return meterOk || statusOk;
}

bool buildMeterValue(const cp::InternalId& chargePoint, ReadingContext context, std::vector<MeterValue>& out)
{
    stl::driver::energymeter::Measurement measurement;
    cp::general::GeneralStatus status;
    bool meterOk = false;
    bool statusOk = false;
    resolveConnectorReading(stl::Optional<cp::InternalId>(chargePoint), measurement, meterOk, status, statusOk);
    if (!statusOk) {
        return false;
    }
    const Reading r = readingOf(measurement, meterOk, status);
    MeterValue value;
    value.timestamp = ocpp::types::DateTime(std::time(nullptr));
    const Phase phases[3] = {Phase::L1, Phase::L2, Phase::L3};
    for (int i = 0; i < 3; ++i) {
        value.sampledValue.push_back(sampled(decimal(r.voltage[i]), Measurand::Voltage, UnitOfMeasure::V, phases[i]));
    }
    for (int i = 0; i < 3; ++i) {
        value.sampledValue.push_back(
            sampled(decimal(r.current[i]), Measurand::CurrentImport, UnitOfMeasure::A, phases[i]));
    }
    value.sampledValue.push_back(sampled(decimal(r.power), Measurand::PowerActiveImport, UnitOfMeasure::W, {}));
    value.sampledValue.push_back(
        sampled(decimal(r.energy), Measurand::EnergyActiveImportRegister, UnitOfMeasure::Wh, {}));
    for (SampledValue& v : value.sampledValue) {
        v.context = context;
    }
    out.push_back(std::move(value));
    return true;
}

bool sampleMeterValue(const stl::Optional<cp::InternalId>& chargePoint,
                      const std::pair<Measurand, std::optional<Phase>>& measurand, MeterValue& meterValue)
{
    stl::driver::energymeter::Measurement measurement;
    cp::general::GeneralStatus status;
    bool meterOk = false;
    bool statusOk = false;
    if (!resolveConnectorReading(chargePoint, measurement, meterOk, status, statusOk)) {
        return false;
    }
    int phase = 0;
    if (measurand.second == Phase::L2) {
        phase = 1;
    } else if (measurand.second == Phase::L3) {
        phase = 2;
    }
    const Reading r = readingOf(measurement, meterOk, status);
    std::string text;
    UnitOfMeasure unit = UnitOfMeasure::Wh;
    switch (measurand.first) {
    case Measurand::CurrentImport:
        text = decimal(r.current[phase]);
        unit = UnitOfMeasure::A;
        break;
    case Measurand::Voltage:
        text = decimal(r.voltage[phase]);
        unit = UnitOfMeasure::V;
        break;
    case Measurand::PowerActiveImport:
        text = decimal(r.power);
        unit = UnitOfMeasure::W;
        break;
    case Measurand::EnergyActiveImportRegister:
        text = std::to_string(wholeWh(r.energy));
        unit = UnitOfMeasure::Wh;
        break;
    default:
        return false;
    }
    SampledValue value = sampled(std::move(text), measurand.first, unit, measurand.second);
    value.location = Location::Outlet;
    meterValue.sampledValue.push_back(std::move(value));
    meterValue.timestamp = ocpp::types::DateTime(std::time(nullptr));
    return true;
}

unsigned int txStartStopEnergy(const stl::Optional<cp::InternalId>& chargePoint, unsigned int connector)
{
    stl::driver::energymeter::Measurement measurement;
    cp::general::GeneralStatus status;
    bool meterOk = false;
    bool statusOk = false;
    if (!resolveConnectorReading(chargePoint, measurement, meterOk, status, statusOk)) {
        LOG_WARN("OCPP 1.6: No reading source for connector {}", connector);
        return 0;
    }
    return wholeWh(meterOk ? measurement.total_energy : status.overall_energy.get());
}

}  // namespace zarn
