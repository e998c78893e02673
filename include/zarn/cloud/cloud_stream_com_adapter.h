// The reply adapter of one cloud link request: every command handler answers through it, on the
// request's stream. It also carries the binary part that came with the request (a file upload)
// and remembers whether a reply went out, so that the dispatcher can answer a request whose
// handler failed before replying.
//
// Lock: none; built per request on the cloud link worker thread and used only there. The
// transport takes its own locks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "stl/error.h"
#include "zarn/ws/cloud_stream_websocket.h"

namespace zarn {

struct CloudStreamComAdapter {
    ws::CloudStreamWebSocket& transport;
    uint32_t streamId = 0;
    std::vector<uint8_t> binary;
    bool hasBinary = false;
    bool replied = false;

    // Body {} with the frame status 0.
    stl::ErrorE _sendOkResponse();
    // The body with the given status number.
    stl::ErrorE _sendResponse(const nlohmann::json& body, stl::ErrorE status);
    // Body {"error": message} with the given status number.
    stl::ErrorE _sendErrorResponse(const std::string& message, stl::ErrorE status);
};

}  // namespace zarn
