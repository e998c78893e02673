#include "zarn/ws/client_message_relay.h"

#include <utility>

#include "log/logging.h"
#include "stl/memory.h"
#include "zarn/ws/websocket_message_event.h"

namespace zarn::ws {

ClientMessageRelay::ClientMessageRelay() : m_inFlight(std::make_shared<std::atomic<size_t>>(0))
{
}

bool ClientMessageRelay::subscribe(stl::event::channel::EventReceiver& receiver, stl::event::EventFilter filter)
{
    return m_channel.subscribe(receiver, std::move(filter));
}

void ClientMessageRelay::publish(nlohmann::json message)
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    if (m_waiting.size() >= kMaxWaiting) {
        m_waiting.pop_front();
        ++m_dropped;
        // One warning when a backlog starts dropping, one summary when it has drained.
        if (m_droppedSinceWarning++ == 0) {
            LOG_WARN("Client message queue full ({} waiting), dropping the oldest message", kMaxWaiting);
        }
    }
    m_waiting.push_back(std::move(message));
    _forwardLocked();
}

void ClientMessageRelay::pump()
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    _forwardLocked();
}

size_t ClientMessageRelay::waiting() const
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    return m_waiting.size();
}

uint64_t ClientMessageRelay::dropped() const
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    return m_dropped;
}

void ClientMessageRelay::_forwardLocked()
{
    while (!m_waiting.empty() && m_inFlight->load() < kMaxInFlight) {
        // The ticket counts the message as in flight until its last copy is destroyed; with no
        // subscriber taking a copy that happens as soon as the channel has seen it.
        std::shared_ptr<std::atomic<size_t>> counter = m_inFlight;
        counter->fetch_add(1);
        std::shared_ptr<const void> ticket(counter.get(), [counter](const void*) { counter->fetch_sub(1); });
        stl::UniquePtr<stl::event::EventBase> event(new WebsocketMessageEvent(std::move(m_waiting.front()), ticket));
        m_waiting.pop_front();
        ticket.reset();
        m_channel.emit(std::move(event));
    }
    if (m_waiting.empty() && m_droppedSinceWarning > 0) {
        LOG_WARN("{} client messages were dropped while the subscribers were behind", m_droppedSinceWarning);
        m_droppedSinceWarning = 0;
    }
}

}  // namespace zarn::ws
