// ctest-labels: concurrency
// The RS-485 channel endpoints beside removes of the same channel: the list, the edit and the
// in-use check hold the channel they look at and copy its settings, so a channel let go
// meanwhile is never read through a dangling pointer, and every request gets one of its answers.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "drivers/board/rs485_manager.h"
#include "fakes/fake_direction_line.h"
#include "support/http_service_fixture.h"
#include "support/pty_pair.h"
#include "zarn/http/rs485_endpoints.h"
#include "zarn/zarn_paths.h"

namespace zarn::test {
namespace {

using nlohmann::json;
using stl::driver::board::RS485Manager;

class RS485EndpointsConcurrency : public HttpServiceTest {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_pty.valid());
        paths::setExtraSerialPrefix("/dev/pts/");
        RS485Manager::instance().stopAll();
        loadConfig();
        http::Router router;
        http::registerRS485Routes(router);
        startService(std::move(router));
        ASSERT_EQ(get("/rs485/channels").status, 200);  // the HTTP library's first-request set-up
    }

    void TearDown() override
    {
        HttpServiceTest::TearDown();
        RS485Manager::instance().stopAll();
        paths::resetExtraSerialPrefix();
    }

    FakeDirectionLine m_line;  // the port opens on a pseudo-terminal
    PtyPair m_pty;
};

TEST_F(RS485EndpointsConcurrency, ListsAndEditsBesideRemovesOfTheSameChannel)
{
    constexpr int kRounds = 25;
    constexpr uint32_t kChannel = 3;
    const std::string port = m_pty.slavePath();
    std::atomic<bool> done{false};
    std::vector<int> unexpected;
    std::mutex unexpectedLock;
    const auto expectOneOf = [&](int status, const std::set<int>& allowed) {
        if (allowed.count(status) == 0) {
            std::lock_guard<std::mutex> guard(unexpectedLock);
            unexpected.push_back(status);
        }
    };

    std::thread changer([&] {
        for (int i = 0; i < kRounds; ++i) {
            expectOneOf(post("/rs485/channel/add", {{"channel_id", kChannel}, {"serial_port", port}}).status,
                        {200, 400, 500});
            expectOneOf(post("/rs485/channel/remove", {{"channel_id", kChannel}}).status, {200, 404, 409});
        }
        done = true;
    });
    std::thread lister([&] {
        while (!done) {
            const Reply reply = get("/rs485/channels");
            expectOneOf(reply.status, {200});
            if (reply.status == 200 && reply.json.at("count") != reply.json.at("channels").size()) {
                expectOneOf(-1, {});
            }
        }
    });
    std::thread editor([&] {
        uint32_t baud = 9600;
        while (!done) {
            baud = baud == 9600 ? 19200 : 9600;
            // 404 when the remove came first, 409 when it came between the check and the stop.
            expectOneOf(
                post("/rs485/channel/edit", {{"channel_id", kChannel}, {"serial_port", port}, {"baud_rate", baud}})
                    .status,
                {200, 404, 409, 500});
        }
    });
    changer.join();
    lister.join();
    editor.join();

    EXPECT_TRUE(unexpected.empty()) << "unexpected answers: " << json(unexpected).dump();
    // The registry and the list agree at the end, whichever request came last.
    const std::vector<uint32_t> ids = RS485Manager::instance().getActiveChannels();
    EXPECT_EQ(get("/rs485/channels").json.at("count"), ids.size() + (ids.empty() || ids.front() != 0 ? 1 : 0));
}

}  // namespace
}  // namespace zarn::test
