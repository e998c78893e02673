// The RS-485 channel endpoints beside a Dorvane board on the emulated bus: the channel that
// carries the board's charge point is neither edited nor removed while the charge point stays
// online, and the equipment list shows the charge point with its board address.
#include <gtest/gtest.h>

#include <memory>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "support/dorvane_board_fixture.h"
#include "support/http_reply.h"
#include "zarn/http/cp_endpoints.h"
#include "zarn/http/equipment_endpoints.h"
#include "zarn/http/router.h"
#include "zarn/http/rs485_endpoints.h"
#include "zarn/zarn_device.h"
#include "zarn/zarn_paths.h"
#include "zarn_http_service.h"

namespace zarn::test {
namespace {

using nlohmann::json;

class RS485BoardChannelTest : public DorvaneStationTest {
protected:
    void SetUp() override
    {
        DorvaneStationTest::SetUp();
        paths::setExtraSerialPrefix("/dev/pts/");
        ConfigManager::instance().setSection("services", {{"http", {{"port", 0}}}});
        http::Router router;
        http::registerCPRoutes(router);
        http::registerRS485Routes(router);
        http::registerEquipmentRoutes(router);
        m_service = std::make_unique<http::ZARNHTTPService>(std::move(router));
        ASSERT_TRUE(m_service->start(DeviceManager::instance()));
    }

    void TearDown() override
    {
        if (m_service != nullptr) {
            m_service->stop();
        }
        paths::resetExtraSerialPrefix();
        DorvaneStationTest::TearDown();
    }

    HttpReply get(const char* path) const
    {
        httplib::Client client("127.0.0.1", m_service->port());
        return toHttpReply(client.Get(path));
    }
    HttpReply post(const char* path, const json& body) const
    {
        httplib::Client client("127.0.0.1", m_service->port());
        client.set_read_timeout(10, 0);
        return toHttpReply(client.Post(path, body.dump(), "application/json"));
    }

    std::unique_ptr<http::ZARNHTTPService> m_service;
};

TEST_F(RS485BoardChannelTest, ChannelOfAnOnlineBoardIsInUse)
{
    // The board's charge point, added as an installer does.
    const HttpReply added = post("/cp/add", {{"manufacturer", "dorvane"}, {"evse_id", 1}, {"rs485_channel_id", 1}});
    ASSERT_EQ(added.status, 200) << added.body;
    const cp::InternalId id(added.json.at("internal_id").get<uint32_t>());
    ASSERT_TRUE(m_recorder.waitFor(cp::CPEventE::ConnectionStateChanged, 8000));

    for (const char* path : {"/rs485/channel/edit", "/rs485/channel/remove"}) {
        const HttpReply reply =
            post(path, {{"channel_id", 1}, {"serial_port", m_emulator.slavePath()}, {"baud_rate", 9600}});
        EXPECT_EQ(reply.status, 409) << path << ": " << reply.body;
        EXPECT_EQ(reply.json, (json{{"ok", false}, {"error", "Channel in use"}})) << path;
    }
    cp::general::GeneralStatus status;
    ASSERT_EQ(registry().userGetStatus(id, status), stl::ErrorE::Ok);
    EXPECT_EQ(status.connection_state.get(), cp::common::ConnectionStateE::Online);

    const HttpReply list = get("/device/equipment/list");
    ASSERT_EQ(list.status, 200) << list.body;
    ASSERT_EQ(list.json.at("cp_list").size(), 1u) << list.body;
    const json& entry = list.json.at("cp_list").at(0);
    EXPECT_EQ(entry.at("internal_id"), id.value());
    EXPECT_EQ(entry.at("manufacturer"), "dorvane");
    EXPECT_EQ(entry.value("evse_id", 0u), 1u) << entry;
}

}  // namespace
}  // namespace zarn::test
