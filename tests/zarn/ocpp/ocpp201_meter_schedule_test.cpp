// The sampling schedule of the OCPP 2.0.1 service's running transactions: the periodic series
// (5 s when the interval is not positive) and the clock-aligned one (multiples of the interval
// since the Unix epoch; the first look only records where the clock stands).
#include "zarn/ocpp/ocpp201_meter_schedule.h"

#include <gtest/gtest.h>

namespace zarn::test {
namespace {

struct Step {
    int64_t at;  // steady ms or Unix seconds
    bool due;
};

TEST(Ocpp201MeterSchedule, PeriodicSeriesKeepsOneClock)
{
    struct Case {
        const char* name;
        unsigned int interval;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"five seconds", 5, {{100000, true}, {104999, false}, {105000, true}, {109900, false}, {110050, true}}},
        // An interval of 0 samples every 5 s.
        {"zero means five", 0, {{100000, true}, {103000, false}, {105000, true}}},
        {"sixty seconds", 60, {{100000, true}, {159999, false}, {160000, true}}},
        // Up for less than one interval: the first due time is one interval after boot.
        {"young clock", 5, {{1200, false}, {4999, false}, {5000, true}}},
        // A pause with no transaction: due at once when the next one begins.
        {"after a pause", 5, {{100000, true}, {900000, true}, {901000, false}}},
    };
    for (const Case& c : cases) {
        Ocpp201MeterSchedule schedule;
        for (const Step& step : c.steps) {
            EXPECT_EQ(schedule.periodicDue(step.at, c.interval), step.due) << c.name << " at " << step.at;
        }
    }
}

TEST(Ocpp201MeterSchedule, ClockSeriesFiresOncePerPassedMultiple)
{
    struct Case {
        const char* name;
        unsigned int interval;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"hundred seconds",
         100,
         {{1767000050, false},  // the first look records the interval
          {1767000099, false},
          {1767000100, true},  // 10:15:00-like boundary passed
          {1767000100, false},
          {1767000150, false},
          {1767000203, true}}},
        // Two boundaries passed while idle: one event, not two.
        {"idle over two boundaries", 100, {{1767000000, false}, {1767000350, true}, {1767000399, false}}},
        {"quarter hours", 900, {{1767000600, false}, {1767001499, false}, {1767001500, true}}},
        {"off", 0, {{1767000000, false}, {1767000100, false}, {1767009999, false}}},
    };
    for (const Case& c : cases) {
        Ocpp201MeterSchedule schedule;
        for (const Step& step : c.steps) {
            EXPECT_EQ(schedule.clockDue(step.at, c.interval), step.due) << c.name << " at " << step.at;
        }
    }
}

}  // namespace
}  // namespace zarn::test
