// A station for tests of the charge-point and simulator endpoints at the wire: the HTTP service
// with every endpoint module on a free port of its own temporary folder, the station database,
// the vendor managers of the makers that need no hardware, and a simulator whose tick thread
// does not tick by itself (its state changes through actions only). Helpers send JSON requests
// and read the saved "charging_points" section back from the file.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "support/http_service_fixture.h"
#include "zarn/cp/general_cp_manager.h"
#include "zarn/cp/manufacturer/simulator/simulator_factory.h"
#include "zarn/cp/manufacturer/simulator/simulator_manager.h"
#include "zarn/cp/manufacturer/vector/vsecc/vector_vsecc_factory.h"
#include "zarn/zarn_database.h"

namespace zarn::test {

class CPApiTest : public HttpServiceTest {
protected:
    static constexpr long kIdleTickPeriodMs = 3600L * 1000L;

    void SetUp() override
    {
        loadConfig();
        ASSERT_EQ(ZARNDatabase::instance().open(), stl::ErrorE::Ok);
        cp::GeneralCPManager& registry = cp::GeneralCPManager::instance();
        registry.registerVendorManager(&cp::simulator::SimulatorVendorManager::instance());
        registry.registerVendorManager(&cp::vector::vsecc::VectorVendorManager::instance());
        cp::simulator::SimulatorManager::instance().setTickPeriodMs(kIdleTickPeriodMs);
        startApiService();
    }

    void TearDown() override
    {
        HttpServiceTest::TearDown();
        cp::simulator::SimulatorManager::instance().stop();
    }

    // A simulated charge point added through the API; 0 when the add failed.
    uint32_t addSimulator(const nlohmann::json& body = nlohmann::json::object()) const
    {
        const Reply reply = post("/simulator/add", body);
        EXPECT_EQ(reply.status, 200) << reply.body;
        return reply.json.is_object() ? reply.json.value("internal_id", 0U) : 0U;
    }

    // One action on a simulated charge point, expected to succeed.
    void act(uint32_t id, const nlohmann::json& action) const
    {
        const Reply reply = post("/simulator/action", {{"internal_id", id}, {"action", action}});
        EXPECT_EQ(reply.status, 200) << action.dump() << " " << reply.body;
    }

    // The "charging_points" section as it is on disk now.
    nlohmann::json savedSection() const
    {
        const nlohmann::json document = nlohmann::json::parse(readFile(m_dir.file("config.json")));
        return document.value("charging_points", nlohmann::json::array());
    }

    // The saved entry of a charge point; null when the file has none.
    nlohmann::json savedEntry(uint32_t id) const
    {
        for (const nlohmann::json& entry : savedSection()) {
            if (entry.is_object() && entry.value("internal_id", 0U) == id) {
                return entry;
            }
        }
        return nullptr;
    }

    // Makes every later save of the configuration file fail: its temporary file cannot be made.
    void breakConfigSaves() const { ASSERT_TRUE(std::filesystem::create_directory(m_dir.file("config.json.tmp"))); }
    void repairConfigSaves() const { std::filesystem::remove(m_dir.file("config.json.tmp")); }
};

}  // namespace zarn::test
