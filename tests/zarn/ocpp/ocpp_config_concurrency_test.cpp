// ctest-labels: concurrency
// The central system's ChangeConfiguration writes the document while the stack's threads and
// the service's worker read it: every read sees a whole value, old or new.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "zarn/ocpp/charge_point_config.h"
#include "zarn/ocpp/ocpp_ini_builder.h"

namespace {

TEST(OcppConfigConcurrency, ChangeConfigurationAgainstReaders)
{
    ChargePointDemoConfig demo(
        buildIniFromJson(nlohmann::json{{"server_url", "ws://a/ocpp"}}, true, OcppStationData{}));
    std::atomic<bool> stop{false};
    std::atomic<int> torn{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < 3; ++i) {
        readers.emplace_back([&] {
            std::vector<ocpp::types::ocpp16::KeyValue> values;
            std::vector<ocpp::types::CiStringType<50>> unknown;
            while (!stop.load()) {
                const auto interval = demo.ocppConfig.heartbeatInterval().count();
                const std::string url = demo.stackConfig.connexionUrl();
                if ((interval != 300 && interval != 1000 && interval != 2000) ||
                    (url != "ws://a/ocpp" && url != "ws://bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb/ocpp")) {
                    ++torn;
                }
                values.clear();
                demo.ocppConfig.getConfiguration({}, values, unknown);
            }
        });
    }
    for (int round = 0; round < 2000; ++round) {
        demo.ocppConfig.setConfiguration("HeartbeatInterval", round % 2 ? "1000" : "2000");
        demo.ocppConfig.setConfiguration(
            "ConnectionUrl",
            round % 2 ? "ws://a/ocpp" : "ws://bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb/ocpp");
        demo.ocppConfig.heartbeatInterval(std::chrono::seconds(round % 2 ? 1000 : 2000));
        demo.stackConfig.setConfigValue("TlsServerCertificateCa", round % 2 ? "a.pem" : "b.pem");
    }
    stop.store(true);
    for (auto& t : readers) {
        t.join();
    }
    EXPECT_EQ(torn.load(), 0);
}

}  // namespace
