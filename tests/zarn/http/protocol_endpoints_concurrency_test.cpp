// ctest-labels: concurrency
// Requests that change the "protocols" section at the same time: each one's load, change and save
// is one step, so no request loses another one's change.
#include "zarn/http/protocol_endpoints.h"

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fakes/fake_protocol_service.h"
#include "support/cp_api_fixture.h"
#include "zarn/http/protocols_apply.h"

namespace zarn::test {
namespace {

using nlohmann::json;

class ProtocolSettingsConcurrencyTest : public CPApiTest {
protected:
    void SetUp() override
    {
        CPApiTest::SetUp();
        registerFakeProtocolServices();
    }
};

TEST_F(ProtocolSettingsConcurrencyTest, WritersOfDifferentKeysKeepEachOthersChanges)
{
    constexpr int kRounds = 30;
    // Each writer sets its own key to its round number; the last round of each must be stored.
    const std::vector<std::pair<std::string, std::string>> writers = {
        {"/protocols/config", "topic"},
        {"/protocols/config", "client_id"},
        {"/protocols/developer", "username"},
        {"/protocols/developer", "broker_address"},
    };
    std::vector<std::thread> threads;
    for (const auto& [path, key] : writers) {
        threads.emplace_back([&, path = path, key = key] {
            for (int round = 1; round <= kRounds; ++round) {
                const Reply reply = post(path, {{"mqtt", {{key, std::to_string(round)}}}});
                EXPECT_EQ(reply.status, 200) << path << " " << reply.body;
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_TRUE(http::ProtocolsApplier::instance().waitIdle(5000));
    const json mqtt = json::parse(readFile(m_dir.file("config.json")))["protocols"]["mqtt"];
    for (const auto& writer : writers) {
        EXPECT_EQ(mqtt.value(writer.second, ""), std::to_string(kRounds)) << writer.second;
    }
}

}  // namespace
}  // namespace zarn::test
