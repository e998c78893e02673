// Clients of the npm package "ws" against the local WebSocket server on a loopback port: the
// events a client receives and in which form, client messages on their way to subscribers, and
// the limits that keep one client from disturbing the others.
// ctest-timeout: 180

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "stl/memory.h"
#include "system/ws_server_fixture.h"
#include "zarn/zarn_device_info.h"

namespace zarn::test {
namespace {

// An event of the test's own, sent to clients as {"event":"probe","n":...,"fill":"..."}.
class ProbeEvent : public stl::event::SerializableEventBase {
public:
    static constexpr uint32_t kId = 9001;
    ProbeEvent(long number, size_t fillBytes)
        : SerializableEventBase(kId, stl::event::kModeAppend, stl::event::kNotPersistent),
          m_number(number),
          m_fill(fillBytes, 'x')
    {
    }
    stl::UniquePtr<stl::event::EventBase> clone() const override { return stl::makeUnique<ProbeEvent>(*this); }
    nlohmann::json serialize() const override { return {{"event", "probe"}, {"n", m_number}, {"fill", m_fill}}; }

private:
    long m_number;
    std::string m_fill;
};

void emitDeviceStatus(device::StateE state)
{
    DeviceStatus status;
    status.status.set(state);
    ws::ZARNWebsocketService::instance().emit(stl::makeUnique<DeviceStatusEvent>(status));
}

void emitProbe(long number, size_t fillBytes = 0)
{
    ws::ZARNWebsocketService::instance().emit(stl::makeUnique<ProbeEvent>(number, fillBytes));
}

// Compact JSON with keys in ascending order at every level is exactly what the JSON library
// writes for the parsed value.
::testing::AssertionResult isCompactSortedJson(const std::string& text)
{
    const nlohmann::json parsed = nlohmann::json::parse(text, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) {
        return ::testing::AssertionFailure() << "not a JSON object: " << text.substr(0, 200);
    }
    if (parsed.dump() != text) {
        return ::testing::AssertionFailure() << "not compact with sorted keys: " << text.substr(0, 200);
    }
    return ::testing::AssertionSuccess();
}

std::vector<long> probeNumbers(const WsPeer& peer, const std::string& id)
{
    std::vector<long> numbers;
    for (const WsPeer::Frame& frame : peer.frames(id, "probe")) {
        numbers.push_back(nlohmann::json::parse(frame.text).at("n").get<long>());
    }
    return numbers;
}

using LocalWebsocket = WebsocketServerTest;

TEST_F(LocalWebsocket, NewClientGetsTheLatestDeviceEventFirstAndOnlyCompactSortedJson)
{
    // Two status changes while nobody listens: the later one is kept for clients to come.
    emitDeviceStatus(device::StateE::Operational);
    emitDeviceStatus(device::StateE::Maintenance);
    ASSERT_TRUE(connect("a"));
    ASSERT_TRUE(waitForFrames("a", "device_event", 1, 3000));
    emitProbe(1);
    ASSERT_TRUE(waitForFrames("a", "charge_point_event", 1, 3000)) << "the probe's duty pass pushes the status";
    ASSERT_TRUE(waitForFrames("a", "probe", 1, 3000));

    const std::vector<WsPeer::Frame> frames = peer().frames("a");
    const nlohmann::json first = parsed(frames.front());
    EXPECT_EQ(first.at("event"), "device_event");
    EXPECT_EQ(first.at("payload").at("status").at("status"), "maintenance");
    // The publish worker may still be sending the queued change as live traffic; either way the
    // client never sees the older status.
    for (const WsPeer::Frame& frame : peer().frames("a", "device_event")) {
        EXPECT_EQ(parsed(frame).at("payload").at("status").at("status"), "maintenance");
    }
    for (const WsPeer::Frame& frame : frames) {
        EXPECT_TRUE(isCompactSortedJson(frame.text));
    }
}

TEST_F(LocalWebsocket, ClientMessagesReachSubscribersAndAreNeverAnswered)
{
    stl::event::channel::EventReceiver subscriber;
    server().subscribe(subscriber);
    ASSERT_TRUE(connect("a"));
    ASSERT_TRUE(connect("b"));

    peer().send("a", "this is not JSON");
    peer().send("a", R"({"payload":{"leds":[{"index":0,"level":1}]}})");
    stl::Optional<stl::UniquePtr<stl::event::EventBase>> received;
    ASSERT_TRUE(peer().waitFor(
        [&] {
            received = subscriber.receive();
            return received.hasValue();
        },
        3000));
    const stl::event::EventBase& event = *received.value();
    EXPECT_EQ(event.id, ws::WebsocketMessageEvent::kEventId);
    EXPECT_EQ(static_cast<const ws::WebsocketMessageEvent&>(event).getJSON(),
              nlohmann::json::parse(R"({"payload":{"leds":[{"index":0,"level":1}]}})"));
    EXPECT_FALSE(subscriber.receive().hasValue()) << "the text that is not JSON went nowhere";

    // Neither message is answered or echoed, to the sender or anyone else.
    peer().drainFor(400);
    for (const char* id : {"a", "b"}) {
        for (const WsPeer::Frame& frame : peer().frames(id)) {
            EXPECT_EQ(frame.text.find("leds"), std::string::npos) << id << ": " << frame.text;
        }
    }
    EXPECT_FALSE(peer().has("a", "close")) << "a client sending garbage stays connected";
    peer().send("a", R"({"payload":{"leds":[]}})");
    EXPECT_TRUE(peer().waitFor([&] { return subscriber.receive().hasValue(); }, 3000));
}

TEST_F(LocalWebsocket, DeeplyNestedMessageIsRefusedWithoutHarm)
{
    stl::event::channel::EventReceiver subscriber;
    server().subscribe(subscriber);
    ASSERT_TRUE(connect("a"));
    // Far deeper than any copy or write of the value could recurse through.
    const size_t depth = 200000;
    peer().send("a", std::string(depth, '[') + std::string(depth, ']'));
    peer().send("a", R"({"after":true})");
    ASSERT_TRUE(peer().waitFor([&] { return subscriber.receive().hasValue(); }, 5000));
    EXPECT_FALSE(subscriber.receive().hasValue()) << "only the second message was passed on";
    EXPECT_FALSE(peer().has("a", "close"));
}

TEST_F(LocalWebsocket, FloodOfClientMessagesStaysBoundedAndTheServerStaysResponsive)
{
    // A subscriber that never takes anything: what waits for it must not grow.
    stl::event::channel::EventReceiver stuck;
    server().subscribe(stuck);
    emitDeviceStatus(device::StateE::Operational);
    ASSERT_TRUE(connect("flooder"));
    const size_t count = 5000;
    peer().flood("flooder", R"({"payload":{"leds":[{"index":1,"level":0}]}})", count);
    ASSERT_TRUE(peer().waitFor([&] { return peer().has("flooder", "flooded"); }, 20000));
    const ws::ClientMessageRelay& relay = server().messageRelay();
    ASSERT_TRUE(peer().waitFor([&] { return relay.dropped() + relay.waiting() + relay.inFlight() >= count; }, 20000))
        << "every message was taken off the wire";

    EXPECT_EQ(relay.inFlight(), ws::ClientMessageRelay::kMaxInFlight);
    EXPECT_EQ(relay.waiting(), ws::ClientMessageRelay::kMaxWaiting);
    EXPECT_EQ(relay.dropped(), count - ws::ClientMessageRelay::kMaxInFlight - ws::ClientMessageRelay::kMaxWaiting);
    size_t queued = 0;
    while (stuck.receive().hasValue()) {
        ++queued;
    }
    EXPECT_EQ(queued, ws::ClientMessageRelay::kMaxInFlight);

    // The server still serves: a new client gets its first frame at once.
    const auto before = std::chrono::steady_clock::now();
    ASSERT_TRUE(connect("late"));
    ASSERT_TRUE(waitForFrames("late", "device_event", 1, 3000));
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(2));

    // Once the subscriber has caught up, the held-back messages move on.
    EXPECT_TRUE(peer().waitFor([&] { return relay.inFlight() == ws::ClientMessageRelay::kMaxInFlight; }, 3000));
    EXPECT_EQ(relay.waiting(), ws::ClientMessageRelay::kMaxWaiting - ws::ClientMessageRelay::kMaxInFlight);
}

TEST_F(LocalWebsocket, TenClientsEachReceiveEveryFrameWhileOneClientStopsReading)
{
    ASSERT_TRUE(connect("stalled"));
    peer().pause("stalled");
    std::vector<std::string> readers;
    for (int i = 0; i < 10; ++i) {
        readers.push_back("r" + std::to_string(i));
        ASSERT_TRUE(connect(readers.back()));
    }
    const long events = 15;
    for (long n = 1; n <= events; ++n) {
        emitProbe(n, 64 * 1024);
    }
    // One event per publish cycle of 100 ms.
    ASSERT_TRUE(peer().waitFor(
        [&] {
            for (const std::string& id : readers) {
                if (peer().count(id, "probe") < static_cast<size_t>(events)) {
                    return false;
                }
            }
            return true;
        },
        20000));
    std::vector<long> expected;
    for (long n = 1; n <= events; ++n) {
        expected.push_back(n);
    }
    for (const std::string& id : readers) {
        EXPECT_EQ(probeNumbers(peer(), id), expected) << id;
    }
}

TEST_F(LocalWebsocket, BurstBeyondTheEventQueueDropsItsOldestEvents)
{
    ASSERT_TRUE(connect("a"));
    // The publish thread sends one event per 100 ms cycle; 64 wait at most.
    const long events = 100;
    for (long n = 1; n <= events; ++n) {
        emitProbe(n);
    }
    ASSERT_TRUE(peer().waitFor(
        [&] { return probeNumbers(peer(), "a").size() >= 64 && probeNumbers(peer(), "a").back() == events; }, 20000));
    const std::vector<long> got = probeNumbers(peer(), "a");
    ASSERT_LE(got.size(), 66U) << "at most the queue and what the publish thread had taken";
    for (size_t i = 1; i < got.size(); ++i) {
        EXPECT_LT(got[i - 1], got[i]) << "in order";
    }
    // The newest 64 all arrive.
    const std::vector<long> newest(got.end() - 64, got.end());
    for (long i = 0; i < 64; ++i) {
        EXPECT_EQ(newest[static_cast<size_t>(i)], events - 63 + i);
    }
}

TEST_F(LocalWebsocket, ClientThatStopsReadingIsDisconnectedOnceItsBacklogIsTooLarge)
{
    ASSERT_TRUE(connect("stalled"));
    ASSERT_TRUE(connect("reader"));
    peer().pause("stalled");
    // Far more than the socket buffers and the backlog limit together hold.
    const long events = 40;
    for (long n = 1; n <= events; ++n) {
        emitProbe(n, 1024 * 1024);
    }
    ASSERT_TRUE(peer().waitFor([&] { return peer().count("reader", "probe") == events; }, 30000))
        << peer().count("reader", "probe") << " of " << events;
    // The paused client cannot notice; the server drops it once its close handshake times out.
    EXPECT_TRUE(peer().waitFor([&] { return server().connections().size() == 1; }, 15000));
    EXPECT_FALSE(peer().has("reader", "close"));
    emitProbe(events + 1);
    EXPECT_TRUE(waitForFrames("reader", "probe", events + 1, 3000));
}

TEST_F(LocalWebsocket, ClientsBeyondTheLimitAreRefusedAtTheHandshake)
{
    const size_t limit = ws::ZARNWebsocketService::kMaxConnections;
    for (size_t i = 0; i < limit; ++i) {
        ASSERT_TRUE(connect("c" + std::to_string(i))) << i;
    }
    EXPECT_FALSE(connect("one-too-many"));
    EXPECT_TRUE(peer().has("one-too-many", "error"));
    EXPECT_EQ(server().connections().size(), limit);

    peer().close("c0");
    ASSERT_TRUE(peer().waitFor([&] { return server().connections().size() == limit - 1; }, 3000));
    EXPECT_TRUE(connect("next")) << "a freed place can be taken";
}

TEST_F(LocalWebsocket, MessageAboveTheSizeLimitClosesOnlyThatConnection)
{
    stl::event::channel::EventReceiver subscriber;
    server().subscribe(subscriber);
    ASSERT_TRUE(connect("big"));
    ASSERT_TRUE(connect("other"));
    const std::string huge = "{\"x\":\"" + std::string(ws::ZARNWebsocketService::kMaxMessageBytes, 'y') + "\"}";
    peer().send("big", huge);
    // The server answers with a close frame (1009); a client still busy sending the rest may
    // only see the connection end.
    ASSERT_TRUE(peer().waitFor([&] { return peer().has("big", "close"); }, 5000));
    EXPECT_FALSE(subscriber.receive().hasValue());
    peer().send("other", R"({"still":"served"})");
    EXPECT_TRUE(peer().waitFor([&] { return subscriber.receive().hasValue(); }, 3000));
}

TEST_F(LocalWebsocket, EachConnectionHasItsOwnEntryAndClosingRemovesIt)
{
    ASSERT_TRUE(connect("a"));
    ASSERT_TRUE(connect("b"));
    std::vector<ws::ZARNWebsocketService::ConnectionInfo> infos = server().connections();
    ASSERT_EQ(infos.size(), 2U);
    EXPECT_NE(infos[0].ip, infos[1].ip) << "same host, different ports";
    for (const auto& info : infos) {
        const std::string ip(info.ip.c_str());
        EXPECT_EQ(ip.rfind("[::ffff:127.0.0.1]:", 0), 0U) << ip;
        EXPECT_FALSE(info.isStation);
    }
    peer().close("a");
    ASSERT_TRUE(peer().waitFor([&] { return server().connections().size() == 1; }, 3000));
}

}  // namespace
}  // namespace zarn::test
