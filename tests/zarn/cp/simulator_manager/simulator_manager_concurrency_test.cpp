// ctest-labels: concurrency
// ctest-timeout: 300
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "support/cp_station_fixture.h"
#include "zarn/cp/manufacturer/simulator/simulator_factory.h"
#include "zarn/cp/manufacturer/simulator/simulator_manager.h"
#include "zarn/current_limiter/current_limit_manager.h"

namespace zarn::cp::simulator {
namespace {

using test::SimulatorTest;
using A = SimActionTypeE;

class SimulatorConcurrencyTest : public SimulatorTest {};

// The tick thread runs its scenarios while other threads apply actions, read the list and the
// registry, and create and remove charge points that hold a registered consumer. Afterwards every
// consumer is registered exactly while its charge point is active, and no removed consumer is
// left with the current limit manager.
TEST_F(SimulatorConcurrencyTest, TickActionsListsAndRemovalsRunTogether)
{
    std::vector<InternalId> ids;
    for (int i = 0; i < 4; ++i) {
        ids.push_back(create({{"auto_scenario", true}, {"current_flow", i % 2 == 0 ? "ac" : "dc"}}));
    }
    sim().setTickPeriodMs(2);

    // Every worker runs until the tick thread has been heard from often enough, and at least its
    // own minimum of rounds.
    std::atomic<bool> done{false};
    std::atomic<int> actionRounds{0};
    std::atomic<int> removalRounds{0};
    std::vector<std::thread> threads;
    threads.emplace_back([&] {
        const A actions[] = {A::ConnectVehicle, A::Authorize,         A::StartCharging, A::StopCharging,
                             A::Deauthorize,    A::InjectError,       A::ClearErrors,   A::EnableAuto,
                             A::DisableAuto,    A::DisconnectVehicle, A::Reset};
        for (size_t round = 0; !done.load(); ++round) {
            act(ids[round % ids.size()], actions[round % 11]);
            actionRounds.fetch_add(1);
        }
    });
    threads.emplace_back([&] {
        while (!done.load()) {
            const nlohmann::json list = sim().getAllCPsJSON();
            EXPECT_GE(list.size(), ids.size());
            general::GeneralStatus status;
            registry().userGetStatus(ids[0], status);
        }
    });
    threads.emplace_back([&] {
        while (!done.load()) {
            const InternalId extra = create({});
            act(extra, A::ConnectVehicle);
            act(extra, A::Authorize);
            act(extra, A::StartCharging);
            EXPECT_TRUE(sim().removeCP(extra));
            removalRounds.fetch_add(1);
        }
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    const size_t heardBefore = m_listener.events().size();
    while (std::chrono::steady_clock::now() < deadline &&
           (m_listener.events().size() < heardBefore + 200 || actionRounds.load() < 200 || removalRounds.load() < 20)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    done.store(true);
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_GE(actionRounds.load(), 200);
    EXPECT_GE(removalRounds.load(), 20);
    sim().stop();

    size_t active = 0;
    for (const InternalId& id : ids) {
        const SimulatedCP cp = peek(id);
        CurrentConsumerBase* consumer = sim().getConsumerPtr(id);
        ASSERT_NE(consumer, nullptr);
        EXPECT_EQ(CurrentLimitManager::instance().consumerRegistered(*consumer), cp.active());
        active += cp.active() ? 1 : 0;
    }
    EXPECT_EQ(CurrentLimitManager::instance().getConsumerCount(), active) << "no removed consumer is left";
    EXPECT_EQ(sim().count(), ids.size());
    EXPECT_EQ(registry().getIds().size(), ids.size());
}

TEST_F(SimulatorConcurrencyTest, ConcurrentStartsAndStopsLeaveOneThreadOrNone)
{
    create({});
    sim().setTickPeriodMs(1);
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < 100; ++i) {
                if ((i + t) % 2 == 0) {
                    sim().start();
                } else {
                    sim().stop();
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    sim().start();
    EXPECT_TRUE(sim().isRunning());
    sim().stop();
    EXPECT_FALSE(sim().isRunning());
}

TEST_F(SimulatorConcurrencyTest, ConcurrentCreationsStopAtTheMaximum)
{
    std::atomic<int> created{0};
    std::atomic<int> refused{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 4; ++i) {
                CPCreationContext context;
                context.config = {{"manufacturer", "ZARN tech"}, {"model", "Simulator"}};
                const CPCreationResult result = SimulatorFactory::instance().create(context);
                (result.status == stl::ErrorE::Ok ? created : refused).fetch_add(1);
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(created.load(), 16);
    EXPECT_EQ(refused.load(), 16);
    EXPECT_EQ(sim().count(), 16U);
}

}  // namespace
}  // namespace zarn::cp::simulator
