// The OCPP 2.0.1 stack settings: what never changes, the meter intervals, and the security
// profile that the connection's material gives.
#include "zarn/ocpp/ocpp201_config.h"

#include <gtest/gtest.h>

#include "zarn/ocpp/ocpp_ini_builder.h"

namespace {

using nlohmann::json;

zarn::Ocpp201Config make(const json& settings)
{
    return zarn::Ocpp201Config(buildIniFromJson(settings, false, OcppStationData{}));
}

TEST(Ocpp201Config, PingIntervalAndMeterIntervals)
{
    const zarn::Ocpp201Config config = make(json{{"server_url", "ws://a/ocpp"}});
    EXPECT_EQ(config.webSocketPingInterval(), std::chrono::seconds(10)) << "a dead link is noticed";
    EXPECT_EQ(config.transactionRequestTimeout(), std::chrono::milliseconds(30000));
    const zarn::Ocpp201Config set = make(json{{"websocket_ping_interval", 3}, {"transaction_request_timeout", 45}});
    EXPECT_EQ(set.webSocketPingInterval(), std::chrono::seconds(3));
    EXPECT_EQ(set.transactionRequestTimeout(), std::chrono::milliseconds(45000));
    EXPECT_EQ(config.meterValueSampleIntervalSec(), 5u);
    EXPECT_EQ(config.clockAlignedDataIntervalSec(), 100u);
    EXPECT_EQ(config.basicAuthPassword(), "");
}

TEST(Ocpp201Config, SecurityProfileFromTheMaterialAndTheScheme)
{
    struct Case {
        json settings;
        unsigned int profile;
    };
    const Case cases[] = {
        {json{{"server_url", "ws://a/ocpp"}}, 0},
        {json{{"server_url", "wss://a/ocpp"}}, 0},
        {json{{"server_url", "ws://a/ocpp"}, {"basic_auth_password", "pw"}}, 1},
        {json{{"server_url", "wss://a/ocpp"}, {"basic_auth_password", "pw"}}, 2},
        {json{{"server_url", "wss://a/ocpp"}, {"client_cert", "c.pem"}, {"client_key", "k.pem"}}, 3},
        {json{{"server_url", "wss://a/ocpp"},
              {"client_cert", "c.pem"},
              {"client_key", "k.pem"},
              {"basic_auth_password", "pw"}},
         3},
        // A certificate without its key, or over plain ws, authenticates nothing.
        {json{{"server_url", "wss://a/ocpp"}, {"client_cert", "c.pem"}}, 0},
        {json{{"server_url", "ws://a/ocpp"}, {"client_cert", "c.pem"}, {"client_key", "k.pem"}}, 0},
        {json{{"server_url", "http://a/ocpp"}, {"basic_auth_password", "pw"}}, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(make(c.settings).securityProfile(), c.profile) << c.settings.dump();
    }
}

}  // namespace
