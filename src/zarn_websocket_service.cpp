#include "zarn_websocket_service.h"

namespace zarn::ws {

ZARNWebsocketService& ZARNWebsocketService::instance()
{
    static ZARNWebsocketService s_instance;
    return s_instance;
}

}  // namespace zarn::ws
