#include "zarn/ws/websocket_message_event.h"

#include <utility>

namespace zarn::ws {

WebsocketMessageEvent::WebsocketMessageEvent(nlohmann::json message, std::shared_ptr<const void> ticket)
    : SerializableEventBase(kEventId, stl::event::kModeAppend, stl::event::kNotPersistent),
      m_json(std::move(message)),
      m_ticket(std::move(ticket))
{
}

stl::UniquePtr<stl::event::EventBase> WebsocketMessageEvent::clone() const
{
    return stl::UniquePtr<stl::event::EventBase>(new WebsocketMessageEvent(*this));
}

nlohmann::json WebsocketMessageEvent::serialize() const
{
    return m_json;
}

}  // namespace zarn::ws
