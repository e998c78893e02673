// The local WebSocket server's interface to the rest of the firmware: the event hand-over
// (emit) and the request flag for a charge-point status push. The listener, the connections and
// the publish thread that sends the events to the local clients are added behind it.
//
// Lock: m_mutex (stl::Mutex, not recursive) is held while an event is handed to the event source;
// lock order: server lock, then the event source's lock. The status-push flag is an atomic and
// is set without any lock, so the charge-point registry may set it while holding its own locks.
#pragma once

#include <atomic>
#include <cstdint>

#include "log/logging.h"
#include "stl/memory.h"
#include "stl/mutex.h"
#include "zarn/event/event_queue.h"

namespace zarn::ws {

class ZARNWebsocketService {
public:
    static ZARNWebsocketService& instance();

    ZARNWebsocketService(const ZARNWebsocketService&) = delete;
    ZARNWebsocketService& operator=(const ZARNWebsocketService&) = delete;

    // Hands a copy of the event to the server's event source; the caller keeps its event. False
    // for a null pointer.
    template <typename EventT>
    bool emit(const stl::UniquePtr<EventT>& event)
    {
        if (!event) {
            LOG_WARN("Cannot emit null event");
            return false;
        }
        LOG_DEBUG("Emitting websocket event: {}", event->id);
        stl::LockGuard<stl::Mutex> guard(m_mutex);
        LOG_DEBUG("Event is serializable: {}", event->serializable);
        return m_eventSource.emit(event->clone());
    }

    // Asks for a charge-point status push on the publish thread's next cycle.
    void requestCPStatusPush() { m_cpStatusPending.store(1); }
    // Reads and clears the request (the publish thread's step at the start of each cycle).
    bool takeCPStatusPush() { return m_cpStatusPending.exchange(0) != 0; }

private:
    ZARNWebsocketService() = default;

    stl::Mutex m_mutex;
    // Until the publish thread and its receiver exist, an emitted event reaches no receiver; the
    // source keeps only the persistent ones (the latest of each id).
    stl::event::EventSource m_eventSource;
    std::atomic<uint8_t> m_cpStatusPending{0};
};

}  // namespace zarn::ws
