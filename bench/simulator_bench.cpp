// Simulator figures with 1, 8 and 16 simulated charge points charging: the cost of one simulator
// tick (scenario, charging model, status hand-over to the registry), and the cost of one
// ChargingUpdate through the registry's handleCPEvent, history row write to the station
// database (WAL journal) included, with how long the registry's lock cpMutex is held for it.
//
// The update takes cpMutex for its whole effect and has no vendor work after it, so the time of
// an uncontended handleCPEvent is the hold time of the lock; the counters report its median and
// its worst case.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

#include "log/logging.h"
#include "zarn/config_manager.h"
#include "zarn/cp/general_cp_manager.h"
#include "zarn/cp/manufacturer/simulator/simulator_factory.h"
#include "zarn/cp/manufacturer/simulator/simulator_manager.h"
#include "zarn/zarn_database.h"
#include "zarn/zarn_led_strip_manager.h"

namespace {

using zarn::cp::CPCreationContext;
using zarn::cp::CPEventData;
using zarn::cp::CPEventE;
using zarn::cp::GeneralCPManager;
using zarn::cp::InternalId;
using zarn::cp::simulator::SimAction;
using zarn::cp::simulator::SimActionTypeE;
using zarn::cp::simulator::SimulatorFactory;
using zarn::cp::simulator::SimulatorManager;

stl::random::SeededSource g_random(42);
std::vector<InternalId> g_charging;     // simulated charge points, all charging
std::map<InternalId, float> g_meterWh;  // meter reading of each, rising across the runs

void act(InternalId id, SimActionTypeE type)
{
    SimAction action;
    action.type = static_cast<uint32_t>(type);
    SimulatorManager::instance().applyAction(id, action);
}

// Brings the simulator to exactly `count` charging charge points.
void ensureCharging(size_t count)
{
    while (g_charging.size() > count) {
        SimulatorManager::instance().removeCP(g_charging.back());
        g_charging.pop_back();
    }
    while (g_charging.size() < count) {
        CPCreationContext context;
        context.config = {{"manufacturer", "ZARN tech"}, {"model", "Simulator"}, {"charging_mode", "3f"}};
        const InternalId id = SimulatorFactory::instance().create(context).internalId;
        act(id, SimActionTypeE::ConnectVehicle);
        act(id, SimActionTypeE::Authorize);
        act(id, SimActionTypeE::StartCharging);
        g_charging.push_back(id);
    }
}

void BM_SimulatorTick(benchmark::State& state)
{
    ensureCharging(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        SimulatorManager::instance().tickAll();
    }
    state.counters["charge_points"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_SimulatorTick)->Arg(1)->Arg(8)->Arg(16)->Unit(benchmark::kMicrosecond);

void BM_HandleChargingUpdate(benchmark::State& state)
{
    ensureCharging(static_cast<size_t>(state.range(0)));
    GeneralCPManager& registry = GeneralCPManager::instance();
    std::vector<double> holdUs;
    holdUs.reserve(1 << 16);
    size_t next = 0;
    for (auto _ : state) {
        const size_t index = next++ % g_charging.size();
        float& meter = g_meterWh[g_charging[index]];
        meter += 3.0F;  // about 11 kW for one second
        CPEventData event;
        event.event = CPEventE::ChargingUpdate;
        event.internalId = g_charging[index];
        event.session.energyWh = meter;
        event.session.activePowerW = 11000.0F;
        event.session.voltageV[0] = event.session.voltageV[1] = event.session.voltageV[2] = 230.0F;
        event.session.currentA[0] = event.session.currentA[1] = event.session.currentA[2] = 15.9F;
        const auto begin = std::chrono::steady_clock::now();
        registry.handleCPEvent(event);
        const auto end = std::chrono::steady_clock::now();
        if (holdUs.size() < holdUs.capacity()) {
            holdUs.push_back(std::chrono::duration<double, std::micro>(end - begin).count());
        }
    }
    if (!holdUs.empty()) {
        std::sort(holdUs.begin(), holdUs.end());
        state.counters["cpMutex_hold_us_median"] = holdUs[holdUs.size() / 2];
        state.counters["cpMutex_hold_us_p99"] = holdUs[holdUs.size() * 99 / 100];
        state.counters["cpMutex_hold_us_max"] = holdUs.back();
    }
    state.counters["charge_points"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_HandleChargingUpdate)->Arg(1)->Arg(8)->Arg(16)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv)
{
    char folder[] = "/tmp/zarn-simulator-bench-XXXXXX";
    if (::mkdtemp(folder) == nullptr || ::chdir(folder) != 0) {
        std::fprintf(stderr, "cannot make a working folder\n");
        return 1;
    }
    logging::getLogger();
    logging::setLevel(spdlog::level::warn);
    if (zarn::ConfigManager::instance().init("./config.json") != stl::ErrorE::Ok ||
        zarn::ZARNDatabase::instance().open() != stl::ErrorE::Ok) {
        std::fprintf(stderr, "cannot open the station files\n");
        return 1;
    }
    // One LED zone, the one every new charge point shows its effects on.
    zarn::ConfigManager::instance().setSection(
        "led", {{"led_zone", nlohmann::json::array({{{"led_offset", 0}, {"led_count", 1}, {"z_index", 0}}})}});
    zarn::LEDStripManager::instance().configLoad();
    SimulatorManager::instance().setRandom(&g_random);
    // The benchmark ticks by itself; the thread only waits.
    SimulatorManager::instance().setTickPeriodMs(3600L * 1000L);

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    ensureCharging(0);
    SimulatorManager::instance().stop();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return 0;
}
