#include "zarn/ocpp/ocpp201_meter_schedule.h"

namespace zarn {

bool Ocpp201MeterSchedule::periodicDue(int64_t steadyMs, unsigned int sampleIntervalSec)
{
    const int64_t interval = sampleIntervalSec > 0 ? sampleIntervalSec : kDefaultSampleIntervalSec;
    if ((steadyMs - m_lastPeriodicMs) / 1000 < interval) {
        return false;
    }
    m_lastPeriodicMs = steadyMs;
    return true;
}

bool Ocpp201MeterSchedule::clockDue(int64_t unixSeconds, unsigned int alignedIntervalSec)
{
    if (alignedIntervalSec == 0) {
        return false;
    }
    const int64_t current = unixSeconds / static_cast<int64_t>(alignedIntervalSec);
    if (m_lastInterval == 0) {
        m_lastInterval = current;
        return false;
    }
    if (m_lastInterval < current) {
        m_lastInterval = current;
        return true;
    }
    return false;
}

}  // namespace zarn
