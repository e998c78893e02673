// Helpers of the current limiter tests: grid meter reports built from per-phase currents, and a
// set of plain consumers with their priorities and requests.
#pragma once

#include <initializer_list>
#include <memory>
#include <vector>

#include "zarn/current_limiter/current_consumer_base.h"
#include "zarn/current_limiter/current_limiter_base.h"
#include "zarn/zarn_energymeter_manager.h"

namespace zarn::test {

// Identifier of the grid meter in the reports built below.
constexpr uint32_t kGridMeterId = 4242;

// One phase of a report: the current (A, magnitude) and the power factor (its sign is the
// direction: positive import, negative export).
struct PhaseReading {
    float current;
    float powerFactor;
    float voltage = 230.0F;
};

// A report of the grid meter: online unless told otherwise, with the phases given (the others 0).
inline EnergymeterGet gridReport(std::initializer_list<PhaseReading> phases, bool online = true,
                                 bool pauseOnLoss = false, uint32_t meterId = kGridMeterId)
{
    EnergymeterGet meter;
    meter.config.internal_id.set(cp::InternalId(meterId));
    meter.config.pause_charging_on_connection_loss.set(pauseOnLoss);
    meter.status.connectionState.set(online ? stl::driver::energymeter::ConnectionStateE::Online
                                            : stl::driver::energymeter::ConnectionStateE::Offline);
    stl::driver::energymeter::Measurement measurement;
    size_t i = 0;
    for (const PhaseReading& phase : phases) {
        measurement.phases[i].current = phase.current;
        measurement.phases[i].power_factor = phase.powerFactor;
        measurement.phases[i].voltage = phase.voltage;
        ++i;
    }
    meter.status.measurement.set(measurement);
    return meter;
}

// Single-phase shorthands: the site imports or exports `amperes`.
inline EnergymeterGet importing(float amperes)
{
    return gridReport({{amperes, 0.95F}});
}
inline EnergymeterGet exporting(float amperes)
{
    return gridReport({{amperes, -0.95F}});
}

// Plain consumers that belong to the test. They are put into the shared vars directly, so the
// process-wide manager never sees them (their setters still ask it to recompute, harmlessly).
class ConsumerSet {
public:
    struct Request {
        uint32_t priority;
        float requestedW;
    };

    ConsumerSet(CurrentLimiterSharedVars& shared, std::initializer_list<Request> requests) : m_shared(shared)
    {
        for (const Request& request : requests) {
            add(request.priority, request.requestedW);
        }
    }
    ~ConsumerSet()
    {
        for (const auto& consumer : m_consumers) {
            m_shared.m_consumers.erase(consumer.get());
        }
    }
    ConsumerSet(const ConsumerSet&) = delete;
    ConsumerSet& operator=(const ConsumerSet&) = delete;

    CurrentConsumerBase& add(uint32_t priority, float requestedW)
    {
        m_consumers.push_back(std::make_unique<CurrentConsumerBase>());
        CurrentConsumerBase& consumer = *m_consumers.back();
        consumer.setPriority(priority);
        consumer.setRequestedPower(requestedW);
        m_shared.m_consumers.insert(&consumer);
        return consumer;
    }

    // In the order they were given.
    CurrentConsumerBase& operator[](size_t i) { return *m_consumers.at(i); }
    size_t size() const { return m_consumers.size(); }

    std::vector<float> availablePowers() const
    {
        std::vector<float> powers;
        for (const auto& consumer : m_consumers) {
            powers.push_back(consumer->getAvailablePower());
        }
        return powers;
    }

private:
    CurrentLimiterSharedVars& m_shared;
    std::vector<std::unique_ptr<CurrentConsumerBase>> m_consumers;
};

// Station limits with every limit at `amperes`.
inline CurrentLimiterPrivateVars limitsAt(float amperes, uint64_t phases = 1, float volts = 230.0F)
{
    CurrentLimiterPrivateVars vars;
    vars.m_mainCBIMax = amperes;
    vars.m_chrgCBIMax = amperes;
    vars.m_userILimit = amperes;
    vars.m_externILimit = amperes;
    vars.m_phaseCount = phases;
    vars.m_nominalVoltage = volts;
    return vars;
}

}  // namespace zarn::test
