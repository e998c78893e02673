#include "zarn/cloud/cloud_stream_com_adapter.h"

namespace zarn {

stl::ErrorE CloudStreamComAdapter::_sendOkResponse()
{
    replied = true;
    return transport.sendOkResponse(streamId);
}

stl::ErrorE CloudStreamComAdapter::_sendResponse(const nlohmann::json& body, stl::ErrorE status)
{
    replied = true;
    return transport.sendResponse(streamId, body, static_cast<uint32_t>(status));
}

stl::ErrorE CloudStreamComAdapter::_sendErrorResponse(const std::string& message, stl::ErrorE status)
{
    replied = true;
    return transport.sendErrorResponse(streamId, message, static_cast<uint32_t>(status));
}

}  // namespace zarn
