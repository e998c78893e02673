// Hands the messages of local WebSocket clients to the subscribers of the server's message
// channel without letting any queue grow with what the clients send. A subscriber drains its
// queue at its own pace (the button manager takes one message per 100 ms), so the relay lets at
// most kMaxInFlight messages have copies waiting in subscribers' queues at a time; later messages
// wait here, at most kMaxWaiting of them, and when that list is full the oldest waiting message
// is dropped with a warning. A message counts as in flight until the last copy of it is gone,
// whichever subscriber thread drops it.
//
// Lock: m_lock (stl::Mutex, not recursive) guards the waiting list and the drop counters; it is
// taken before the channel's lock (which takes its receivers' locks). Subscriber filters run
// under the channel's lock and must not call back into the relay. The in-flight count is an
// atomic shared with the messages' tickets.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>

#include <nlohmann/json.hpp>

#include "stl/mutex.h"
#include "zarn/event/event_channel.h"

namespace zarn::ws {

class ClientMessageRelay {
public:
    // Messages whose copies may wait in subscribers' queues at the same time.
    static constexpr size_t kMaxInFlight = 8;
    // Messages held back here while the subscribers are behind.
    static constexpr size_t kMaxWaiting = 64;

    ClientMessageRelay();
    ClientMessageRelay(const ClientMessageRelay&) = delete;
    ClientMessageRelay& operator=(const ClientMessageRelay&) = delete;

    // Subscribes a receiver to the channel; false (logged by the channel) when it already is.
    bool subscribe(stl::event::channel::EventReceiver& receiver,
                   stl::event::EventFilter filter = stl::event::EventFilter());
    // Queues a client message and forwards what the in-flight limit allows.
    void publish(nlohmann::json message);
    // Forwards waiting messages as far as subscribers have taken earlier ones; called periodically
    // so that messages held back move on once the subscribers catch up.
    void pump();

    size_t inFlight() const { return m_inFlight->load(); }
    size_t waiting() const;
    // Messages dropped since construction.
    uint64_t dropped() const;

private:
    void _forwardLocked();

    mutable stl::Mutex m_lock{stl::String("ClientMessageRelay")};
    stl::event::channel::EventSource m_channel;
    std::deque<nlohmann::json> m_waiting;
    // Shared with the tickets of the messages handed out, which may outlive the relay.
    std::shared_ptr<std::atomic<size_t>> m_inFlight;
    uint64_t m_dropped = 0;
    uint64_t m_droppedSinceWarning = 0;
};

}  // namespace zarn::ws
