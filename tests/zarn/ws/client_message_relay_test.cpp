#include "zarn/ws/client_message_relay.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "support/log_capture.h"
#include "zarn/ws/websocket_message_event.h"

namespace zarn::ws {
namespace {

nlohmann::json message(int n)
{
    return {{"n", n}};
}

// The numbers of the messages a subscriber has queued, taking them (and so releasing them).
std::vector<int> take(stl::event::channel::EventReceiver& receiver, size_t atMost = 1000)
{
    std::vector<int> numbers;
    while (numbers.size() < atMost) {
        auto event = receiver.receive();
        if (!event.hasValue()) {
            break;
        }
        EXPECT_EQ(event.value()->id, WebsocketMessageEvent::kEventId);
        numbers.push_back(static_cast<const WebsocketMessageEvent&>(*event.value()).getJSON().at("n").get<int>());
    }
    return numbers;
}

std::vector<int> range(int from, int to)
{
    std::vector<int> out;
    for (int n = from; n <= to; ++n) {
        out.push_back(n);
    }
    return out;
}

constexpr int kInFlight = static_cast<int>(ClientMessageRelay::kMaxInFlight);
constexpr int kWaiting = static_cast<int>(ClientMessageRelay::kMaxWaiting);

TEST(ClientMessageRelay, SlowSubscriberGetsEveryMessageInOrderAsItCatchesUp)
{
    ClientMessageRelay relay;
    stl::event::channel::EventReceiver subscriber;
    ASSERT_TRUE(relay.subscribe(subscriber));
    for (int n = 1; n <= 20; ++n) {
        relay.publish(message(n));
    }
    EXPECT_EQ(relay.inFlight(), ClientMessageRelay::kMaxInFlight);
    EXPECT_EQ(relay.waiting(), 20U - ClientMessageRelay::kMaxInFlight);

    std::vector<int> seen = take(subscriber, 3);
    relay.pump();
    EXPECT_EQ(relay.inFlight(), ClientMessageRelay::kMaxInFlight) << "three taken, three more handed out";
    for (int round = 0; round < 10 && seen.size() < 20; ++round) {
        const std::vector<int> more = take(subscriber);
        seen.insert(seen.end(), more.begin(), more.end());
        relay.pump();
    }
    EXPECT_EQ(seen, range(1, 20));
    EXPECT_EQ(relay.inFlight(), 0U);
    EXPECT_EQ(relay.dropped(), 0U);
}

TEST(ClientMessageRelay, StuckSubscriberMakesTheOldestWaitingMessagesGoWithOneWarning)
{
    ClientMessageRelay relay;
    stl::event::channel::EventReceiver stuck;
    relay.subscribe(stuck);
    const int total = kInFlight + kWaiting + 5;
    test::LogCapture log;
    for (int n = 1; n <= total; ++n) {
        relay.publish(message(n));
    }
    EXPECT_EQ(relay.dropped(), 5U);
    EXPECT_EQ(relay.waiting(), ClientMessageRelay::kMaxWaiting);
    EXPECT_EQ(log.count("warning", "Client message queue full"), 1U) << log.text();

    // The subscriber got the first ones; of the rest the newest survived.
    std::vector<int> seen = take(stuck);
    EXPECT_EQ(seen, range(1, kInFlight));
    for (int round = 0; round < 20 && relay.waiting() > 0; ++round) {
        relay.pump();
        const std::vector<int> more = take(stuck);
        seen.insert(seen.end(), more.begin(), more.end());
    }
    std::vector<int> expected = range(1, kInFlight);
    const std::vector<int> newest = range(kInFlight + 6, total);
    expected.insert(expected.end(), newest.begin(), newest.end());
    EXPECT_EQ(seen, expected);
    EXPECT_TRUE(log.contains("warning", "5 client messages were dropped")) << log.text();
}

TEST(ClientMessageRelay, MessageStaysInFlightUntilEverySubscriberTookIt)
{
    ClientMessageRelay relay;
    stl::event::channel::EventReceiver first;
    stl::event::channel::EventReceiver second;
    relay.subscribe(first);
    relay.subscribe(second);
    relay.publish(message(1));
    EXPECT_EQ(relay.inFlight(), 1U);
    EXPECT_EQ(take(first), std::vector<int>{1});
    EXPECT_EQ(relay.inFlight(), 1U) << "the second copy still waits";
    EXPECT_EQ(take(second), std::vector<int>{1});
    EXPECT_EQ(relay.inFlight(), 0U);
}

TEST(ClientMessageRelay, WithoutSubscribersNothingIsHeld)
{
    ClientMessageRelay relay;
    for (int n = 0; n < 500; ++n) {
        relay.publish(message(n));
    }
    EXPECT_EQ(relay.inFlight(), 0U);
    EXPECT_EQ(relay.waiting(), 0U);
    EXPECT_EQ(relay.dropped(), 0U);
}

TEST(ClientMessageRelay, CopiesMayOutliveTheRelay)
{
    stl::event::channel::EventReceiver subscriber;
    auto relay = std::make_unique<ClientMessageRelay>();
    relay->subscribe(subscriber);
    relay->publish(message(1));
    relay->publish(message(2));
    relay.reset();
    EXPECT_EQ(take(subscriber), (std::vector<int>{1, 2}));
}

TEST(WebsocketMessageEvent, CopiesCarryTheMessageAndTheIdFields)
{
    const WebsocketMessageEvent event(nlohmann::json::parse(R"({"payload":{"leds":[]}})"));
    EXPECT_EQ(event.id, 30U);
    EXPECT_EQ(event.mode, stl::event::kModeAppend) << "client messages are never coalesced";
    EXPECT_EQ(event.persistence, stl::event::kNotPersistent);
    EXPECT_TRUE(event.serializable);
    const stl::UniquePtr<stl::event::EventBase> copy = event.clone();
    const auto& typed = static_cast<const WebsocketMessageEvent&>(*copy);
    EXPECT_EQ(typed.getJSON(), event.getJSON());
    EXPECT_EQ(typed.serialize(), event.getJSON());
    EXPECT_EQ(copy->mode, event.mode);
}

}  // namespace
}  // namespace zarn::ws
