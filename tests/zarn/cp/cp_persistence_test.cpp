#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/child_run.h"
#include "support/cp_station_fixture.h"
#include "support/log_capture.h"
#include "zarn/cp/cp_factory_registry.h"
#include "zarn/cp/general_cp_manager.h"
#include "zarn/cp/manufacturer/simulator/simulator_factory.h"
#include "zarn/cp/manufacturer/vector/vsecc/vector_vsecc_factory.h"

namespace zarn::cp {
namespace {

using common::CurrentFlowE;
using nlohmann::json;
using simulator::SimActionTypeE;
using simulator::SimulatorFactory;
using simulator::SimulatorManager;

// The factories that need no hardware: the Vector vSECC one and the simulator.
void registerSoftwareFactories(CPFactoryRegistry& factories)
{
    factories.registerFactory(&VectorVSECCFactory::instance());
    factories.registerFactory(&SimulatorFactory::instance());
}

class CPPersistenceTest : public test::CPStationTest {
protected:
    static constexpr long kIdleTickPeriodMs = 3600L * 1000L;

    void SetUp() override
    {
        CPStationTest::SetUp();
        SimulatorManager::instance().setRandom(&m_random);
        SimulatorManager::instance().setTickPeriodMs(kIdleTickPeriodMs);
    }
    void TearDown() override
    {
        SimulatorManager::instance().stop();
        SimulatorManager::instance().setRandom(nullptr);
    }

    // A station start with this "charging_points" section.
    void boot(const json& section, bool withFactories = true)
    {
        openStation(section);
        if (withFactories) {
            registry().addFactoryRegistrar(&registerSoftwareFactories);
        }
        registry().init();
    }

    static void save()
    {
        stl::LockGuard<stl::Mutex> guard(registry().cpMutex);
        registry().configSave();
    }

    static std::vector<uint32_t> registeredIds()
    {
        std::vector<uint32_t> ids;
        for (const InternalId& id : registry().getIds()) {
            ids.push_back(id.value());
        }
        return ids;
    }

    stl::random::SeededSource m_random{7};
};

TEST_F(CPPersistenceTest, BootCreatesTheGoodEntryAndAChangeKeepsTheOnesItCouldNotCreate)
{
    const json good = {{"internal_id", 101}, {"manufacturer", "vector"}, {"name", "HPC"}};
    const json badlyTyped = {{"internal_id", "102"}, {"manufacturer", "vector"}};
    const json noFactory = {{"internal_id", 103}, {"manufacturer", "acme"}};
    const json duplicate = {{"internal_id", 101}, {"manufacturer", "vector"}, {"name", "second"}};
    test::LogCapture log;
    boot(json::array({good, badlyTyped, noFactory, duplicate}));

    EXPECT_EQ(log.count("warning", "[GeneralCPManager] Skipping CP config with invalid internal_id"), 1U);
    EXPECT_EQ(log.count("warning", "[GeneralCPManager] No factory found for CP 103 config"), 1U);
    EXPECT_EQ(log.count("debug", "[GeneralCPManager] CP 101 already exists, skipping"), 1U);
    // The duplicate is neither created nor counted.
    EXPECT_EQ(log.count("info", "[GeneralCPManager] CP bootstrap complete: 1 succeeded, 2 failed"), 1U);
    EXPECT_EQ(log.count("info", "[GeneralCPManager] Initialized with 1 charging points"), 1U);
    EXPECT_EQ(registeredIds(), std::vector<uint32_t>{101});
    RegisteredCP record;
    ASSERT_TRUE(snapshot(101, record));
    EXPECT_EQ(record.config.name.get(), "HPC");
    EXPECT_EQ(record.status.charging_state.get(), "not_charging");
    {
        stl::LockGuard<stl::Mutex> guard(InternalId::registryMutex());
        EXPECT_EQ(InternalId::registry().count(103), 1U) << "the id of the entry kept in the file stays reserved";
    }

    ASSERT_EQ(registry().updateCP(InternalId(101), {{"name", "Renamed"}}, PrivilegesE::User), stl::ErrorE::Ok);
    json section = fileSection();
    ASSERT_EQ(section.size(), 3U) << section.dump();
    EXPECT_EQ(section[0]["internal_id"], 101);
    EXPECT_EQ(section[0]["name"], "Renamed");
    EXPECT_EQ(section[1], badlyTyped);
    EXPECT_EQ(section[2], noFactory);

    // Only a removal on purpose takes an entry out.
    ASSERT_EQ(registry().removeCP(InternalId(101), false), stl::ErrorE::Ok);
    EXPECT_EQ(fileSection(), json::array({badlyTyped, noFactory}));
}

TEST_F(CPPersistenceTest, OneGoodAndOneBadEntryBootWithoutWarning)
{
    test::LogCapture log;
    boot(json::array({{{"internal_id", 5}, {"manufacturer", "vector"}}, {{"internal_id", -3}}}));
    EXPECT_EQ(log.count("info", "[GeneralCPManager] CP bootstrap complete: 1 succeeded, 1 failed"), 1U);
    EXPECT_EQ(log.count("warning", "CP bootstrap from config returned"), 0U);
}

TEST_F(CPPersistenceTest, EntriesThatCannotBeCreatedAreCountedAndKeptInOrder)
{
    const struct {
        json entry;
        const char* warning;
    } rows[] = {
        {7, "Skipping non-object CP config entry"},
        {json::object(), "Skipping CP config without internal_id"},
        {{{"internal_id", "12"}}, "Skipping CP config with invalid internal_id"},
        {{{"internal_id", -4}}, "Skipping CP config with invalid internal_id"},
        {{{"internal_id", 2.5}}, "Skipping CP config with invalid internal_id"},
        {{{"internal_id", 4294967296ULL}}, "Skipping CP config with invalid internal_id"},
        {{{"internal_id", 14}, {"manufacturer", "acme"}}, "No factory found for CP 14 config"},
        // An AC entry without maker belongs to the board factory, which this station lacks.
        {{{"internal_id", 15}}, "No factory found for CP 15 config"},
    };
    json section = json::array();
    for (const auto& row : rows) {
        section.push_back(row.entry);
    }
    test::LogCapture log;
    boot(section);
    for (const auto& row : rows) {
        EXPECT_TRUE(log.text().find(row.warning) != std::string::npos) << row.entry.dump() << ": " << row.warning;
    }
    EXPECT_TRUE(registeredIds().empty());
    save();
    EXPECT_EQ(fileSection(), section) << "nothing the station could not create is lost";
}

TEST_F(CPPersistenceTest, RefusalOfAFactoryCountsAsFailedWithItsMessage)
{
    json section = json::array();
    for (uint32_t id = 1; id <= 9; ++id) {
        section.push_back({{"internal_id", id}, {"manufacturer", "vector"}});
    }
    test::LogCapture log;
    boot(section);
    EXPECT_EQ(log.count("warning", "Failed to bootstrap CP 9: Maximum Vector vSECC CP count reached"), 1U);
    EXPECT_EQ(log.count("info", "CP bootstrap complete: 8 succeeded, 1 failed"), 1U);
    save();
    EXPECT_EQ(fileIds().size(), 9U);
}

TEST_F(CPPersistenceTest, JsonTypeErrorEndsTheWalkAndKeepsTheRest)
{
    const json first = {{"internal_id", 1}, {"manufacturer", "vector"}};
    const json broken = {{"internal_id", 2}, {"manufacturer", "vector"}, {"current_flow", 5}};
    const json after = {{"internal_id", 3}, {"manufacturer", "vector"}};
    test::LogCapture log;
    boot(json::array({first, broken, after}));
    EXPECT_EQ(log.count("error", "[GeneralCPManager] Exception during CP bootstrap"), 1U);
    EXPECT_EQ(log.count("warning", "[GeneralCPManager] CP bootstrap from config returned: 83"), 1U);
    EXPECT_EQ(registeredIds(), std::vector<uint32_t>{1});
    save();
    const json section = fileSection();
    ASSERT_EQ(section.size(), 3U);
    EXPECT_EQ(section[1], broken);
    EXPECT_EQ(section[2], after);
}

TEST_F(CPPersistenceTest, CurrentFlowIsDcOnlyForTheTextDcInAnyCase)
{
    const struct {
        json flow;
        CurrentFlowE expected;
    } rows[] = {{"DC", CurrentFlowE::DC}, {"dc", CurrentFlowE::DC},  {"dC", CurrentFlowE::DC},
                {"ac", CurrentFlowE::AC}, {"d c", CurrentFlowE::AC}, {json(), CurrentFlowE::AC}};
    json section = json::array();
    uint32_t id = 1;
    for (const auto& row : rows) {
        json entry = {{"internal_id", id++}, {"manufacturer", "vector"}};
        if (!row.flow.is_null()) {
            entry["current_flow"] = row.flow;
        }
        section.push_back(entry);
    }
    boot(section);
    id = 1;
    for (const auto& row : rows) {
        RegisteredCP record;
        ASSERT_TRUE(snapshot(id, record)) << id;
        EXPECT_EQ(record.currentFlow, row.expected) << row.flow.dump();
        EXPECT_EQ(record.status.current_flow.get(), row.expected);
        ++id;
    }
    save();
    EXPECT_EQ(fileSection()[0]["current_flow"], "dc");
    EXPECT_EQ(fileSection()[3]["current_flow"], "ac");
}

TEST_F(CPPersistenceTest, EmptySectionLogsTheDefaultsAndStartsWithNoChargePoints)
{
    test::LogCapture log;
    boot(json::array());
    const char* expected[] = {
        "info|[GeneralCPManager] Initializing...",
        "info|[GeneralCPManager] Registering CP factories...",
        "info|[GeneralCPManager] CP factories registered successfully",
        "info|[GeneralCPManager] CP config section empty, using defaults",
        "warning|[GeneralCPManager] Failed to load CP config, using defaults",
        "info|[GeneralCPManager] Bootstrapping charging points from config...",
        "info|[GeneralCPManager] No charging points in config to bootstrap",
        "warning|[GeneralCPManager] CP bootstrap from config returned: 35",
        "info|[GeneralCPManager] Initialized with 0 charging points",
    };
    std::vector<std::string> lines;
    for (const std::string& line : log.lines()) {
        if (line.find("[GeneralCPManager]") != std::string::npos) {
            lines.push_back(line);
        }
    }
    EXPECT_EQ(lines, std::vector<std::string>(std::begin(expected), std::end(expected)));
}

TEST_F(CPPersistenceTest, WithoutFactoriesNothingIsCreatedAndNothingIsLost)
{
    const json section = json::array({{{"internal_id", 1}, {"manufacturer", "vector"}}, {{"internal_id", 2}}});
    test::LogCapture log;
    boot(section, false);
    EXPECT_EQ(log.count("warning", "[GeneralCPManager] No CP factories were registered"), 1U);
    EXPECT_EQ(log.count("warning", "[GeneralCPManager] No CP factories registered yet - skipping bootstrap"), 1U);
    ASSERT_EQ(registry().registerCP(InternalId(9), CurrentFlowE::AC, nullptr), stl::ErrorE::Ok);
    save();
    EXPECT_EQ(fileIds(), (std::vector<uint64_t>{9, 1, 2}));
}

TEST_F(CPPersistenceTest, SavedEntryIsTheStoredEntryWithItsIdAndFlowOrElseTheConfiguration)
{
    openStation(json::array());
    ASSERT_EQ(registry().registerCP(InternalId(20), CurrentFlowE::DC, nullptr), stl::ErrorE::Ok);
    ASSERT_EQ(registry().registerCP(InternalId(10), CurrentFlowE::AC, nullptr), stl::ErrorE::Ok);
    {
        stl::LockGuard<stl::Mutex> guard(registry().cpMutex);
        registry().findCPNoLock(InternalId(20))->vendorConfig =
            json{{"internal_id", 1}, {"current_flow", "ac"}, {"vendor_key", "kept"}};
        registry().findCPNoLock(InternalId(10))->vendorConfig = json::object();
        registry().findCPNoLock(InternalId(10))->config.name.set(stl::String("Plain"));
    }
    save();
    const json section = fileSection();
    ASSERT_EQ(section.size(), 2U);
    EXPECT_EQ(section[0]["internal_id"], 10) << "ascending identifiers";
    EXPECT_EQ(section[0]["name"], "Plain");
    EXPECT_TRUE(section[0].contains("charging_power_limit")) << "the serialized configuration";
    EXPECT_EQ(section[1]["internal_id"], 20);
    EXPECT_EQ(section[1]["current_flow"], "dc");
    EXPECT_EQ(section[1]["vendor_key"], "kept") << "the keys of the stored entry stay";
    EXPECT_EQ(section[1]["charging_power_max"], 150000) << "the registry's keys show its configuration";
}

TEST_F(CPPersistenceTest, VendorKeysAreMergedIntoTheStoredEntryAndSaved)
{
    boot(json::array({{{"internal_id", 4}, {"manufacturer", "vector"}, {"bus", 1}, {"keep", true}}}));
    ASSERT_EQ(registry().registerCP(InternalId(5), CurrentFlowE::AC, nullptr), stl::ErrorE::Ok);
    const std::vector<std::pair<InternalId, json>> updates = {
        {InternalId(4), {{"bus", 2}, {"serial", "A1"}}},
        {InternalId(999), {{"bus", 9}}},
        {InternalId(5), {{"serial", "B2"}}},
    };
    EXPECT_EQ(registry().updateVendorConfigsAndSave(updates), stl::ErrorE::Ok);
    const json stored = registry().vendorConfigJsonGet(InternalId(4));
    EXPECT_EQ(stored["bus"], 2);
    EXPECT_EQ(stored["serial"], "A1");
    EXPECT_EQ(stored["keep"], true) << "keys the update does not name stay";
    EXPECT_EQ(registry().vendorConfigJsonGet(InternalId(5)), (json{{"serial", "B2"}})) << "no entry yet: a new one";
    const json section = fileSection();
    ASSERT_EQ(section.size(), 2U);
    EXPECT_EQ(section[0]["bus"], 2);
    EXPECT_EQ(section[1]["serial"], "B2");
}

TEST_F(CPPersistenceTest, LoadAppliesEntriesToRegisteredChargePointsOnly)
{
    openStation(json::array(
        {{{"internal_id", 5}, {"name", "Loaded"}, {"priority", 3}}, {{"internal_id", 6}, {"name", "Nobody"}}, "junk"}));
    ASSERT_EQ(registry().registerCP(InternalId(5), CurrentFlowE::AC, nullptr), stl::ErrorE::Ok);
    stl::ErrorE result = stl::ErrorE::NotFound;
    {
        stl::LockGuard<stl::Mutex> guard(registry().cpMutex);
        result = registry().configLoad();
    }
    EXPECT_EQ(result, stl::ErrorE::Ok);
    RegisteredCP record;
    ASSERT_TRUE(snapshot(5, record));
    EXPECT_EQ(record.config.name.get(), "Loaded");
    EXPECT_EQ(record.config.priority.get(), 3U);
    EXPECT_EQ(registeredIds(), std::vector<uint32_t>{5});
}

// The first process creates simulated charge points at run time, changes and removes some, and
// ends; the second starts from the file the first one left.
TEST_F(CPPersistenceTest, SimulatedChargePointsComeBackAfterARestartExceptTheRemovedOne)
{
    const test::ChildResult first = test::runInChild([&] {
        openStation();
        registry().addFactoryRegistrar(&registerSoftwareFactories);
        registry().init();
        CPCreationContext context;
        context.config = {{"manufacturer", "ZARN tech"},
                          {"model", "Simulator"},
                          {"charging_mode", "1f"},
                          {"name", "One phase"},
                          {"auto_scenario", true}};
        const CPCreationResult onePhase = SimulatorFactory::instance().create(context);
        context.config = {{"manufacturer", "ZARN tech"}, {"model", "Simulator"}, {"name", "Removed"}};
        const CPCreationResult removed = SimulatorFactory::instance().create(context);
        context.config = {{"manufacturer", "ZARN tech"},
                          {"model", "Simulator"},
                          {"current_flow", "dc"},
                          {"name", "Fast"},
                          {"auto_scenario", true}};
        const CPCreationResult dc = SimulatorFactory::instance().create(context);
        simulator::SimAction disable;
        disable.type = static_cast<uint32_t>(SimActionTypeE::DisableAuto);
        if (onePhase.status != stl::ErrorE::Ok || removed.status != stl::ErrorE::Ok || dc.status != stl::ErrorE::Ok ||
            !SimulatorManager::instance().applyAction(dc.internalId, disable) ||
            SimulatorFactory::instance().remove(removed.internalId, false) != stl::ErrorE::Ok) {
            std::_Exit(3);
        }
        SimulatorManager::instance().stop();
    });
    ASSERT_TRUE(first.exited);
    ASSERT_EQ(first.exitCode, 0);
    const std::vector<uint64_t> ids = fileIds();
    ASSERT_EQ(ids.size(), 2U);

    boot(json());
    EXPECT_EQ(registeredIds(), (std::vector<uint32_t>{static_cast<uint32_t>(ids[0]), static_cast<uint32_t>(ids[1])}));
    ASSERT_EQ(SimulatorManager::instance().count(), 2U);
    for (const json& entry : SimulatorManager::instance().getAllCPsJSON()) {
        if (entry["name"] == "One phase") {
            EXPECT_EQ(entry["config"]["charging_mode"], "1f") << "still one phase after the restart";
            EXPECT_EQ(entry["simulation"]["autoScenario"], true);
        } else {
            EXPECT_EQ(entry["name"], "Fast");
            EXPECT_EQ(entry["current_flow"], "dc");
            EXPECT_EQ(entry["simulation"]["autoScenario"], false) << "the switch made before the restart";
        }
    }
    EXPECT_TRUE(SimulatorManager::instance().isRunning());
}

}  // namespace
}  // namespace zarn::cp
