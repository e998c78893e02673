// Meter values of the OCPP 2.0.1 service's transactions: one value from the paired energy meter
// or the charge point's own status, and the periodic and clock-aligned Updated events.
#include <algorithm>
#include <chrono>
#include <vector>

#include "log/logging.h"
#include "ocpp201_service_impl.h"
#include "zarn/cp/general_cp_manager.h"
#include "zarn/zarn_energymeter_manager.h"

namespace zarn {

namespace messages = ocpp::messages::ocpp20;
namespace types = ocpp::types::ocpp20;

namespace {

// The eight values of one reading, in the order they are sent.
struct Reading {
    float voltage[3] = {0.0F, 0.0F, 0.0F};  // V, L1 to L3
    float current[3] = {0.0F, 0.0F, 0.0F};  // A, L1 to L3
    float powerW = 0.0F;
    float energyWh = 0.0F;
};

types::SampledValueType sample(float value, types::ReadingContextEnumType context, types::MeasurandEnumType measurand,
                               std::optional<types::PhaseEnumType> phase, const char* unit)
{
    types::SampledValueType out;
    out.value = value;
    out.context = context;
    out.measurand = measurand;
    out.phase = phase;
    out.unitOfMeasure.emplace();
    out.unitOfMeasure->unit.emplace();
    out.unitOfMeasure->unit->assign(unit);
    return out;
}

}  // namespace

bool Ocpp201Service::Ocpp201ServiceImpl::buildMeterValue(const cp::InternalId& id,
                                                         types::ReadingContextEnumType context,
                                                         std::vector<types::MeterValueType>& out) const
{
    stl::driver::energymeter::Measurement measurement;
    const bool fromMeter = EnergymeterManager::instance().getMeterReadingForCP(id, measurement);
    cp::general::GeneralStatus status;
    if (cp::GeneralCPManager::instance().userGetStatus(id, status) != stl::ErrorE::Ok) {
        return false;
    }
    Reading reading;
    if (fromMeter) {
        for (int phase = 0; phase < 3; ++phase) {
            reading.voltage[phase] = measurement.phases[phase].voltage;
            reading.current[phase] = measurement.phases[phase].current;
        }
        reading.powerW = measurement.total_power;
        reading.energyWh = measurement.total_energy;
    } else {
        reading.voltage[0] = status.voltage_l1.get();
        reading.voltage[1] = status.voltage_l2.get();
        reading.voltage[2] = status.voltage_l3.get();
        reading.current[0] = status.current_l1.get();
        reading.current[1] = status.current_l2.get();
        reading.current[2] = status.current_l3.get();
        reading.powerW = status.active_power.get();
        reading.energyWh = status.overall_energy.get();
    }
    const types::PhaseEnumType phases[3] = {types::PhaseEnumType::L1, types::PhaseEnumType::L2,
                                            types::PhaseEnumType::L3};
    types::MeterValueType value;
    value.timestamp = ocpp::types::DateTime::now();
    value.sampledValue.reserve(8);
    for (int phase = 0; phase < 3; ++phase) {
        value.sampledValue.push_back(
            sample(reading.voltage[phase], context, types::MeasurandEnumType::Voltage, phases[phase], "V"));
    }
    for (int phase = 0; phase < 3; ++phase) {
        value.sampledValue.push_back(
            sample(reading.current[phase], context, types::MeasurandEnumType::CurrentImport, phases[phase], "A"));
    }
    value.sampledValue.push_back(
        sample(reading.powerW, context, types::MeasurandEnumType::PowerActiveImport, std::nullopt, "W"));
    value.sampledValue.push_back(
        sample(reading.energyWh, context, types::MeasurandEnumType::EnergyActiveImportRegister, std::nullopt, "Wh"));
    out.push_back(std::move(value));
    return true;
}

void Ocpp201Service::Ocpp201ServiceImpl::sendPeriodicMeterValues()
{
    if (chargePoint() == nullptr || m_transactions.empty()) {
        return;
    }
    const int64_t steadyMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    if (!m_meterSchedule.periodicDue(steadyMs, m_config.meterValueSampleIntervalSec())) {
        return;
    }
    sendUpdated(types::ReadingContextEnumType::SamplePeriodic, Trigger::MeterValuePeriodic);
}

void Ocpp201Service::Ocpp201ServiceImpl::sendClockAlignedMeterValues()
{
    if (chargePoint() == nullptr || m_transactions.empty()) {
        return;
    }
    const int64_t unixSeconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    if (!m_meterSchedule.clockDue(unixSeconds, m_config.clockAlignedDataIntervalSec())) {
        return;
    }
    sendUpdated(types::ReadingContextEnumType::SampleClock, Trigger::MeterValueClock);
}

std::chrono::microseconds Ocpp201Service::Ocpp201ServiceImpl::nextSleep() const
{
    const int64_t intervalUs = static_cast<int64_t>(m_config.clockAlignedDataIntervalSec()) * 1000000;
    if (intervalUs <= 0 || m_transactions.empty()) {
        return kCycle;
    }
    const int64_t nowUs =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    const std::chrono::microseconds untilAligned(intervalUs - nowUs % intervalUs);
    return std::min<std::chrono::microseconds>(kCycle, untilAligned);
}

void Ocpp201Service::Ocpp201ServiceImpl::sendUpdated(types::ReadingContextEnumType context, Trigger trigger)
{
    const auto station = chargePoint();
    if (station == nullptr) {
        return;
    }
    std::vector<messages::TransactionEventReq> requests;
    // Nothing here needs the answers: events are queued without waiting for one to be answered,
    // and a refusal in an answer comes back as a late one.
    const auto queue = [&] {
        std::string error;
        std::string message;
        if (!requests.empty() && !station->queueTransactionEvents(requests, error, message)) {
            LOG_DEBUG("OCPP 2.0.1: TransactionEvent.Updated{} failed on {} EVSEs: {} - {}",
                      trigger == Trigger::MeterValueClock ? "(Clock)" : "", requests.size(), error, message);
        }
        requests.clear();
    };
    bool firstQueued = false;
    for (auto& [evseId, record] : m_transactions) {
        if (!record.active) {
            continue;
        }
        std::vector<types::MeterValueType> meterValues;
        if (!buildMeterValue(record.chargePoint, context, meterValues)) {
            continue;
        }
        ++record.seqNo;
        messages::TransactionEventReq request;
        request.eventType = types::TransactionEventEnumType::Updated;
        request.timestamp = ocpp::types::DateTime::now();
        request.triggerReason = trigger;
        request.seqNo = record.seqNo;
        request.transactionInfo.transactionId.assign(record.transactionId);
        request.transactionInfo.chargingState = types::ChargingStateEnumType::Charging;
        request.evse.emplace();
        request.evse->id = evseId;
        request.evse->connectorId = 1;
        request.meterValue = std::move(meterValues);
        requests.push_back(std::move(request));
        if (!firstQueued) {
            // The first goes on its own: the sender starts on it while the others are built.
            firstQueued = true;
            queue();
        }
    }
    queue();  // the rest in one commit
}

}  // namespace zarn
