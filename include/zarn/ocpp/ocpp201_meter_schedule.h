// When the OCPP 2.0.1 service samples the running transactions: the periodic series (one clock
// for the whole station, every MeterValueSampleInterval seconds, 5 s when that is not positive)
// and the clock-aligned series (each time the Unix time passes a multiple of
// ClockAlignedDataInterval; off when that is 0). The service asks only while a transaction runs,
// so a series that was idle is due at once when the next transaction begins.
//
// Lock: none; the service's worker alone asks.
#pragma once

#include <cstdint>

namespace zarn {

class Ocpp201MeterSchedule {
public:
    static constexpr unsigned int kDefaultSampleIntervalSec = 5;  // for a sample interval <= 0

    // True when the periodic values are due at `steadyMs` (monotonic milliseconds); a due
    // answer starts the next interval there.
    bool periodicDue(int64_t steadyMs, unsigned int sampleIntervalSec);
    // True when a clock-aligned instant has passed since the last one seen. The first call
    // after construction only records the current interval; interval 0 is never due.
    bool clockDue(int64_t unixSeconds, unsigned int alignedIntervalSec);

private:
    int64_t m_lastPeriodicMs = 0;
    int64_t m_lastInterval = 0;
};

}  // namespace zarn
