// ctest-labels: concurrency
// ctest-timeout: 180
// The local WebSocket server under traffic from every side at once: producers emitting on their
// own threads, coordination sends and status requests, clients that send, connect and go away,
// and a subscriber draining on its own thread; then a stop while all of it is still going on.

#include "zarn_websocket_service.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "stl/memory.h"
#include "system/ws_server_fixture.h"
#include "zarn/zarn_device_info.h"

namespace zarn::test {
namespace {

class CounterEvent : public stl::event::SerializableEventBase {
public:
    CounterEvent(uint32_t id, long n) : SerializableEventBase(id, stl::event::kModeAppend, 0), m_n(n) {}
    stl::UniquePtr<stl::event::EventBase> clone() const override { return stl::makeUnique<CounterEvent>(*this); }
    nlohmann::json serialize() const override { return {{"event", "counter"}, {"id", id}, {"n", m_n}}; }

private:
    long m_n;
};

using WebsocketServiceConcurrency = WebsocketServerTest;

TEST_F(WebsocketServiceConcurrency, TrafficFromAllSidesAndAStopUnderLoad)
{
    ws::ZARNWebsocketService& service = server();
    for (const char* id : {"a", "b", "c"}) {
        ASSERT_TRUE(connect(id));
    }
    stl::event::channel::EventReceiver subscriber;
    service.subscribe(subscriber);
    service.setCoordinationHandler([](const nlohmann::json& message, const stl::String& address) {
        ws::ZARNWebsocketService::instance().sendCoordinationMessage(address, message);
        ws::ZARNWebsocketService::instance().updateConnectionInfo(address, {{"energy_group_id", 1}});
    });

    std::atomic<bool> stop{false};
    std::atomic<long> drained{0};
    std::vector<std::thread> threads;
    for (uint32_t producer = 0; producer < 3; ++producer) {
        threads.emplace_back([&, producer] {
            for (long n = 0; !stop.load(); ++n) {
                service.emit(stl::makeUnique<CounterEvent>(9100 + producer, n));
                if (n % 10 == 0) {
                    DeviceStatus status;
                    status.status.set(n % 20 == 0 ? device::StateE::Operational : device::StateE::Maintenance);
                    service.emit(stl::makeUnique<DeviceStatusEvent>(status));
                }
                // The publish thread takes one event per cycle; the rest wait in its queue.
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
    }
    threads.emplace_back([&] {
        while (!stop.load()) {
            service.requestCPStatusPush();
            service.broadcastCoordinationMessage({{"type", "HEARTBEAT"}});
            service.broadcastToEnergyGroup(1, {{"type", "HEARTBEAT"}, {"group", 1}});
            for (const auto& info : service.connections()) {
                service.sendCoordinationMessage(info.ip, {{"type", "SYNC_DATA_ACK"}});
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    threads.emplace_back([&] {
        while (!stop.load()) {
            while (subscriber.receive().hasValue()) {
                drained.fetch_add(1);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });

    // Clients send, come and go meanwhile.
    peer().flood("a", R"({"payload":{"leds":[{"index":0,"level":1}]}})", 300);
    peer().flood("b", R"({"type":"STATION_ANNOUNCE","station_id":"B"})", 100);
    for (int round = 0; round < 5; ++round) {
        const std::string id = "short" + std::to_string(round);
        // Other short connections are closing meanwhile, so the table's size tells nothing here.
        ASSERT_TRUE(peer().open(id, server().port()));
        peer().send(id, R"({"type":"HEARTBEAT"})");
        peer().close(id);
    }
    EXPECT_TRUE(peer().waitFor([&] { return peer().has("a", "flooded") && peer().has("b", "flooded"); }, 20000));
    EXPECT_TRUE(peer().waitFor([&] { return drained.load() > 0 && peer().count("c", "counter") > 5; }, 20000));

    // The stop comes while the producers and the clients are still busy.
    service.stop();
    EXPECT_FALSE(service.running());
    stop.store(true);
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_GT(peer().count("c", "charge_point_event"), 0U);
    EXPECT_GT(peer().count("c", "device_event"), 0U);
}

}  // namespace
}  // namespace zarn::test
