#include "zarn/current_limiter/current_limiter_managed.h"

#include <gtest/gtest.h>

#include <initializer_list>

#include "support/current_limiter_fixture.h"

namespace {

using zarn::CurrentLimiterManaged;
using zarn::CurrentLimiterPrivateVars;
using zarn::CurrentLimiterSharedVars;
using zarn::EnergymeterGet;
using zarn::device::ChargingStrategyE;
using zarn::test::PhaseReading;

// The grid-current reading alone; the strategies' reactions are tested with Normal and Eco.
class ProbeLimiter : public CurrentLimiterManaged {
public:
    using CurrentLimiterManaged::CurrentLimiterManaged;
    void _eventUpdate() override {}
    void _reset() override {}
    void handleEnergymeterStatusUpdateEvent(const EnergymeterGet&) override {}
};

struct GridCase {
    const char* sentence;
    uint64_t phaseCount;
    std::initializer_list<PhaseReading> phases;
    float expected;
};

TEST(GridCurrentTest, LargestSignedPhaseCurrentOverThePhasesInUse)
{
    const GridCase cases[] = {
        {"one phase importing", 1, {{10.0F, 0.9F}}, 10.0F},
        {"one phase exporting", 1, {{10.0F, -0.9F}}, -10.0F},
        {"the sign comes from the power factor, not from the current", 1, {{-10.0F, 0.9F}}, 10.0F},
        {"a power factor of 0 counts as no current", 1, {{25.0F, 0.0F}}, 0.0F},
        {"the largest phase wins: one importing phase is import",
         3,
         {{8.0F, -1.0F}, {2.0F, 1.0F}, {9.0F, -1.0F}},
         2.0F},
        {"all phases exporting: the smallest export", 3, {{8.0F, -1.0F}, {3.0F, -1.0F}, {9.0F, -1.0F}}, -3.0F},
        {"phases beyond the phase count are not read", 1, {{4.0F, -1.0F}, {30.0F, 1.0F}, {30.0F, 1.0F}}, -4.0F},
        {"a phase count above three reads the three phases", 5, {{1.0F, 1.0F}, {2.0F, 1.0F}, {3.0F, 1.0F}}, 3.0F},
    };
    for (const GridCase& c : cases) {
        SCOPED_TRACE(c.sentence);
        CurrentLimiterPrivateVars limits = zarn::test::limitsAt(32.0F, c.phaseCount);
        CurrentLimiterSharedVars shared;
        ProbeLimiter limiter(ChargingStrategyE::Normal, limits, shared);
        EXPECT_FLOAT_EQ(limiter.getGridIOCurrent(zarn::test::gridReport(c.phases).status.measurement.get()),
                        c.expected);
    }
}

}  // namespace
