#include "support/readme_station.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "support/http_reply.h"

namespace zarn::test {

std::vector<uint32_t> addReadmeChargePoints(uint16_t port)
{
    using nlohmann::json;
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(10, 0);
    const json bodies[] = {
        {{"name", "Simulated AC"}, {"current_flow", "ac"}, {"charging_mode", "3f"}},
        {{"name", "Simulated DC"}, {"current_flow", "dc"}},
    };
    std::vector<uint32_t> ids;
    for (const json& body : bodies) {
        const HttpReply added =
            toHttpReply(client.Post("/simulator/add", body.dump(), "application/json"), "POST /simulator/add");
        const json id = added.json.is_object() ? added.json.value("internal_id", json()) : json();
        if (added.status != 200 || !id.is_number_unsigned()) {
            ADD_FAILURE() << "POST /simulator/add " << body.dump() << ": " << added.status << " " << added.body;
            continue;
        }
        ids.push_back(id.get<uint32_t>());
        const json action = {{"internal_id", ids.back()}, {"action", {{"type", "enable_auto"}}}};
        const HttpReply automatic =
            toHttpReply(client.Post("/simulator/action", action.dump(), "application/json"), "enable_auto");
        EXPECT_EQ(automatic.status, 200) << automatic.body;
    }
    return ids;
}

}  // namespace zarn::test
