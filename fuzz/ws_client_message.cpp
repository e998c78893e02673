// Text frames of local WebSocket clients as the server's message handler takes them: the
// bounded parse, the test that tells a coordination message from a client message, and the
// relay that hands a client message on as an event (copied, serialised and written back as a
// frame text, as a subscriber and the server would).
#include <cstddef>
#include <cstdint>

#include "fuzz_input.h"
#include "zarn/ws/client_message_relay.h"
#include "zarn/ws/frame_text.h"
#include "zarn/ws/websocket_message_event.h"
#include "zarn_websocket_service.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static zarn::ws::ClientMessageRelay relay;
    nlohmann::json message;
    std::string error;
    if (!zarn::ws::parseClientFrame(zarn::fuzz::inputText(data, size), message, error)) {
        return 0;
    }
    if (zarn::ws::ZARNWebsocketService::isCoordinationMessage(message)) {
        return 0;
    }
    const zarn::ws::WebsocketMessageEvent event(message);
    const auto copy = event.clone();
    zarn::ws::toFrameText(event.serialize());
    relay.publish(std::move(message));
    relay.pump();
    return 0;
}
