// ctest-labels: concurrency
// Concurrent POST /device/config requests of different keys at the wire: every change survives,
// in memory and in config.json.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/http_service_fixture.h"
#include "zarn/http/device_endpoints.h"

namespace zarn::test {
namespace {

using nlohmann::json;

class DeviceConfigConcurrencyTest : public HttpServiceTest {};

TEST_F(DeviceConfigConcurrencyTest, ConcurrentPostsOfDifferentKeysAllSurvive)
{
    loadConfig();
    http::Router router;
    http::registerDeviceRoutes(router);
    startService(std::move(router));

    const std::vector<std::string> keys = {"custom_name",
                                           "operator_name",
                                           "location_address",
                                           "location_city",
                                           "location_postal_code",
                                           "location_country",
                                           "cso_company_name",
                                           "cso_address",
                                           "cso_phone",
                                           "cso_email",
                                           "cso_website",
                                           "cso_registration_id",
                                           "cso_vat_id",
                                           "sp_company_name",
                                           "sp_address",
                                           "sp_phone",
                                           "sp_email",
                                           "sp_website",
                                           "log_level",
                                           "charging_strategy"};
    // Texts of their own, but "log_level" takes a level's name and "charging_strategy" a strategy's.
    const auto value = [](size_t i) {
        return i + 1 == 20 ? std::string("eco") : i + 1 == 19 ? std::string("Debug") : "value-" + std::to_string(i);
    };
    std::vector<int> statuses(keys.size(), 0);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < keys.size(); ++i) {
        threads.emplace_back([&, i] { statuses[i] = post("/device/config", {{keys[i], value(i)}}).status; });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    const json config = get("/device/config").json;
    const json file = json::parse(readFile(m_dir.file("config.json"))).at("device");
    for (size_t i = 0; i < keys.size(); ++i) {
        EXPECT_EQ(statuses[i], 200) << keys[i];
        EXPECT_EQ(config.at(keys[i]), value(i)) << keys[i] << " was lost";
        EXPECT_EQ(file.at(keys[i]), value(i)) << keys[i] << " was lost in the file";
    }
}

}  // namespace
}  // namespace zarn::test
