// A station for charge-point registry tests: a temporary working folder with its config.json and
// station database, three LED zones, a fake clock, a fake vendor manager owning every charge
// point, and helpers to build events and to read a record under the registry's lock.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "fakes/fake_clock.h"
#include "fakes/fake_vendor_manager.h"
#include "support/led_section.h"
#include "support/test_support.h"
#include "zarn/config_manager.h"
#include "zarn/cp/general_cp_manager.h"
#include "zarn/zarn_database.h"
#include "zarn/zarn_led_strip_manager.h"

namespace zarn::test {

class CPRegistryTest : public ::testing::Test {
protected:
    static constexpr size_t kLedZones = 3;

    void SetUp() override
    {
        m_cwd = std::make_unique<ScopedCwd>(m_dir.path());
        ASSERT_EQ(ConfigManager::instance().init("./config.json"), stl::ErrorE::Ok);
        ConfigManager::instance().setSection("led", ledSectionWithZones(kLedZones));
        ASSERT_EQ(LEDStripManager::instance().configLoad(), stl::ErrorE::Ok);
        ASSERT_EQ(ZARNDatabase::instance().open(), stl::ErrorE::Ok);
        registry().registerVendorManager(&m_vendor);
    }
    // The registry outlives the test: it must not keep asking this test's vendor manager.
    ~CPRegistryTest() override { registry().unregisterVendorManager(&m_vendor); }

    static cp::GeneralCPManager& registry() { return cp::GeneralCPManager::instance(); }

    // Registers an ac (or dc) charge point and gives it an LED zone of its own.
    void addCP(uint32_t id, cp::common::CurrentFlowE flow = cp::common::CurrentFlowE::AC,
               CurrentConsumerBase* consumer = nullptr,
               stl::Optional<unsigned int> zone = stl::Optional<unsigned int>())
    {
        ASSERT_EQ(registry().registerCP(cp::InternalId(id), flow, consumer), stl::ErrorE::Ok);
        withCP(id, [&](cp::RegisteredCP& record) { record.config.led_zone_index.set(zone); });
    }

    // Runs `fn` on the record with the registry's lock held.
    void withCP(uint32_t id, const std::function<void(cp::RegisteredCP&)>& fn)
    {
        stl::LockGuard<stl::Mutex> guard(registry().cpMutex);
        cp::RegisteredCP* record = registry().findCPNoLock(cp::InternalId(id));
        ASSERT_NE(record, nullptr) << "CP " << id << " is not registered";
        fn(*record);
    }

    // A copy of the record taken under the registry's lock.
    cp::RegisteredCP snapshot(uint32_t id)
    {
        cp::RegisteredCP copy;
        withCP(id, [&](cp::RegisteredCP& record) { copy = record; });
        return copy;
    }

    static cp::CPEventData event(cp::CPEventE code, uint32_t id)
    {
        cp::CPEventData ev;
        ev.event = code;
        ev.internalId = cp::InternalId(id);
        return ev;
    }

    static cp::CPEventData energyEvent(cp::CPEventE code, uint32_t id, float energyWh)
    {
        cp::CPEventData ev = event(code, id);
        ev.session.energyWh = energyWh;
        return ev;
    }

    void send(cp::CPEventE code, uint32_t id) { registry().handleCPEvent(event(code, id)); }

    static PersistentEffectE zoneEffect(size_t zone) { return LEDStripManager::instance().persistentEffect(zone); }

    FakeClock m_clock;
    TempDir m_dir;
    std::unique_ptr<ScopedCwd> m_cwd;
    FakeVendorManager m_vendor;
};

}  // namespace zarn::test
