// The simulated meter with a fixed seed: the first reading, the invariants of a long run, the
// scenario table and the forced disconnect.
#include "drivers/energymeter/energymeter_simulator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <vector>

#include "support/log_capture.h"

namespace {

using namespace stl::driver::energymeter;
using zarn::test::LogCapture;

struct Report {
    Measurement m;
    ConnectionStateE state;
};

// Collects the reports of one simulator (called on the simulator's thread or the test's).
struct Recorder {
    std::vector<Report> reports;
    static void cb(Measurement m, ConnectionStateE state, void* arg)
    {
        static_cast<Recorder*>(arg)->reports.push_back({m, state});
    }
};

std::unique_ptr<EnergymeterSimulator> seeded(Recorder& recorder, uint32_t seed = 7)
{
    auto sim =
        std::make_unique<EnergymeterSimulator>(UsageE::ENetMonitor, std::make_unique<stl::random::SeededSource>(seed));
    sim->setArg(&recorder);
    sim->setStatusUpdateCb(&Recorder::cb);
    return sim;
}

TEST(EnergymeterSimulator, FirstReadingIsTheBaseLoads)
{
    Recorder recorder;
    auto sim = seeded(recorder);
    EXPECT_TRUE(sim->isSimulator());
    EXPECT_EQ(sim->getScenario(), "normal");
    ASSERT_EQ(sim->configureHardwareCustom(), stl::ErrorE::Ok);
    EXPECT_EQ(sim->configureHardwareCustom(), stl::ErrorE::Ok);  // a second start does nothing
    sim->deinitHardwareCustom();
    ASSERT_GE(recorder.reports.size(), 1U);
    const Report& first = recorder.reports.front();
    EXPECT_EQ(first.state, ConnectionStateE::Online);
    const float loads[3] = {80.0F, 60.0F, 70.0F};
    for (int i = 0; i < 3; ++i) {
        EXPECT_FLOAT_EQ(first.m.phases[i].current, loads[i] / 230.0F);
        EXPECT_FLOAT_EQ(first.m.phases[i].voltage, 230.0F);
        EXPECT_FLOAT_EQ(first.m.phases[i].frequency, 50.0F);
        EXPECT_FLOAT_EQ(first.m.phases[i].power_factor, 0.95F);
    }
    EXPECT_FLOAT_EQ(first.m.total_power, 210.0F);
    EXPECT_FLOAT_EQ(first.m.total_energy, 0.0F);
}

TEST(EnergymeterSimulator, InvariantsHoldOverTenThousandTicks)
{
    Recorder recorder;
    auto sim = seeded(recorder, 12345);
    sim->setScenario("reconnect");  // no automatic disconnect for 600 ticks; drawn anew afterwards
    const float lo[3] = {60.0F, 40.0F, 50.0F};
    const float hi[3] = {100.0F, 80.0F, 90.0F};
    float before[3] = {sim->baseLoad(0), sim->baseLoad(1), sim->baseLoad(2)};
    size_t maxActive = 0;
    for (int tick = 0; tick < 10000; ++tick) {
        const float energy = sim->energy();
        recorder.reports.clear();
        sim->tick();
        ASSERT_EQ(recorder.reports.size(), 1U);
        const Report& r = recorder.reports.front();
        const std::vector<size_t> types = sim->activeTypes();
        ASSERT_LE(types.size(), 5U);
        maxActive = std::max(maxActive, types.size());
        ASSERT_EQ(std::set<size_t>(types.begin(), types.end()).size(), types.size()) << "two of one type";
        for (const size_t type : types) {
            ASSERT_LE(sim->cooldown(type), 0.0F) << "a type ran during its cooldown";
        }
        ASSERT_GE(sim->frequency(), 49.95F);
        ASSERT_LE(sim->frequency(), 50.05F);
        for (int i = 0; i < 3; ++i) {
            // The first ticks still drift in from the start values, which lie in range.
            ASSERT_LE(std::abs(sim->baseLoad(i) - before[i]), 2.0F + 1e-3F);
            ASSERT_GE(sim->baseLoad(i), lo[i] - 1e-3F);
            ASSERT_LE(sim->baseLoad(i), hi[i] + 1e-3F);
            before[i] = sim->baseLoad(i);
        }
        if (r.state == ConnectionStateE::Online) {
            ASSERT_NEAR(sim->energy(), energy + r.m.total_power / 3600.0F, 1e-2F);
            ASSERT_FLOAT_EQ(r.m.total_energy, sim->energy());
            if (types.empty()) {
                ASSERT_NEAR(r.m.total_power, sim->baseLoad(0) + sim->baseLoad(1) + sim->baseLoad(2), 1e-2F);
            }
        } else {
            ASSERT_EQ(r.m, Measurement{});
            ASSERT_FLOAT_EQ(sim->energy(), energy);
        }
    }
    EXPECT_GT(maxActive, 0U) << "no appliance ever switched on";
}

TEST(EnergymeterSimulator, ScenarioTable)
{
    struct Case {
        const char* name;
        const char* after;
        float l1Extra;  // W added to L1 beyond its base load
        float scale;
    };
    const Case cases[] = {
        {"normal", "normal", 0.0F, 1.0F},       {"grid_overload", "grid_overload", 0.0F, 4.0F},
        {"low_power", "low_power", 0.0F, 0.2F}, {"phase_imbalance", "phase_imbalance", 8000.0F, 1.0F},
        {"Normal", "normal", 0.0F, 1.0F},  // names are case-sensitive: unknown
        {"storm", "normal", 0.0F, 1.0F},
    };
    for (const Case& c : cases) {
        Recorder recorder;
        auto sim = seeded(recorder);
        sim->setScenario("reconnect");
        LogCapture log;
        sim->setScenario(c.name);
        EXPECT_EQ(sim->getScenario(), c.after) << c.name;
        const bool unknown = std::string(c.after) != c.name;
        EXPECT_EQ(log.contains("warning", std::string("EnergymeterSimulator: unknown scenario '") + c.name + "'"),
                  unknown)
            << c.name;
        sim->tick();
        ASSERT_EQ(recorder.reports.size(), 1U);
        const Measurement& m = recorder.reports.back().m;
        ASSERT_EQ(sim->activeAppliances(), 0U) << "seed chosen so that nothing runs on the first tick";
        const float p1 = m.phases[0].current * m.phases[0].voltage;
        const float p2 = m.phases[1].current * m.phases[1].voltage;
        EXPECT_NEAR(p1, sim->baseLoad(0) * c.scale + c.l1Extra, 0.05F) << c.name;
        EXPECT_NEAR(p2, sim->baseLoad(1) * c.scale, 0.05F) << c.name;
    }
}

TEST(EnergymeterSimulator, DisconnectGivesTwentyNineOfflineReportsThenOnline)
{
    Recorder recorder;
    auto sim = seeded(recorder);
    sim->setScenario("reconnect");
    sim->tick();
    recorder.reports.clear();
    LogCapture log;
    sim->setScenario("disconnect");
    for (int i = 0; i < 30; ++i) {
        sim->tick();
    }
    ASSERT_EQ(recorder.reports.size(), 30U);
    for (int i = 0; i < 29; ++i) {
        EXPECT_EQ(recorder.reports[i].state, ConnectionStateE::Offline) << i;
        EXPECT_EQ(recorder.reports[i].m, Measurement{}) << i;
    }
    EXPECT_EQ(recorder.reports[29].state, ConnectionStateE::Online);
    EXPECT_TRUE(log.contains("info", "EnergymeterSimulator: reconnected, next disconnect in"));
    EXPECT_EQ(sim->getScenario(), "disconnect");

    // "reconnect" during a disconnect: the next tick is online and the name reads "normal".
    sim->setScenario("disconnect");
    sim->tick();
    recorder.reports.clear();
    sim->setScenario("reconnect");
    sim->tick();
    ASSERT_EQ(recorder.reports.size(), 1U);
    EXPECT_EQ(recorder.reports[0].state, ConnectionStateE::Online);
    EXPECT_EQ(sim->getScenario(), "normal");
}

TEST(EnergymeterSimulator, SameSeedSameRun)
{
    Recorder a;
    Recorder b;
    auto first = seeded(a, 99);
    auto second = seeded(b, 99);
    for (int i = 0; i < 200; ++i) {
        first->tick();
        second->tick();
    }
    ASSERT_EQ(a.reports.size(), b.reports.size());
    for (size_t i = 0; i < a.reports.size(); ++i) {
        ASSERT_EQ(a.reports[i].m, b.reports[i].m) << i;
    }
}

}  // namespace
