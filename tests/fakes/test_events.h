// Small events for the event queue tests: an id, the two modes and a payload that tells copies
// apart.
#pragma once

#include "zarn/event/event_queue.h"

#include <nlohmann/json.hpp>

#include <utility>
#include <vector>

namespace zarn::test {

class TestEvent : public stl::event::EventBase {
public:
    TestEvent(uint32_t id, uint32_t mode, uint32_t persistence, long payload)
        : EventBase(id, mode, persistence), payload(payload)
    {
    }
    stl::UniquePtr<stl::event::EventBase> clone() const override { return stl::makeUnique<TestEvent>(*this); }

    long payload;
};

class TestJsonEvent : public stl::event::SerializableEventBase {
public:
    explicit TestJsonEvent(long payload) : SerializableEventBase(7, stl::event::kModeAppend, 0), payload(payload) {}
    stl::UniquePtr<stl::event::EventBase> clone() const override { return stl::makeUnique<TestJsonEvent>(*this); }
    nlohmann::json serialize() const override { return {{"event", "test"}, {"payload", payload}}; }

    long payload;
};

inline stl::UniquePtr<stl::event::EventBase> event(uint32_t id, uint32_t mode, long payload, uint32_t persistence = 0)
{
    return stl::makeUnique<TestEvent>(id, mode, persistence, payload);
}

// (id, payload) of a received event.
using Seen = std::pair<uint32_t, long>;

inline Seen seen(const stl::event::EventBase& e)
{
    return {e.id, static_cast<const TestEvent&>(e).payload};
}

// Takes everything queued in a receiver (either flavour), oldest first.
template <typename Receiver>
std::vector<Seen> drain(Receiver& receiver)
{
    std::vector<Seen> out;
    for (auto next = receiver.receive(); next.hasValue(); next = receiver.receive()) {
        out.push_back(seen(**next));
    }
    return out;
}

}  // namespace zarn::test
