// One message of a local WebSocket client (any JSON value that is not a station coordination
// message), as it travels to the in-process subscribers of the server's message channel (the
// button manager takes its LED commands from these).
//
// Lock: none of its own; an event is a value owned by one queue at a time.
#pragma once

#include <cstdint>
#include <memory>

#include <nlohmann/json.hpp>

#include "stl/memory.h"
#include "zarn/event/event_queue.h"

namespace zarn::ws {

class WebsocketMessageEvent : public stl::event::SerializableEventBase {
public:
    static constexpr uint32_t kEventId = 30;

    // `ticket` is shared by the event and all its copies; whoever hands the event out can tell
    // from it whether any copy still waits somewhere (see ClientMessageRelay).
    explicit WebsocketMessageEvent(nlohmann::json message, std::shared_ptr<const void> ticket = nullptr);

    // Same id fields, same JSON, same ticket.
    stl::UniquePtr<stl::event::EventBase> clone() const override;
    // A copy of the client's JSON.
    nlohmann::json serialize() const override;

    const nlohmann::json& getJSON() const { return m_json; }

private:
    WebsocketMessageEvent(const WebsocketMessageEvent&) = default;

    nlohmann::json m_json;
    std::shared_ptr<const void> m_ticket;
};

}  // namespace zarn::ws
