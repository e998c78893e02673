#include "zarn/protocol/mqtt_protocol_service.h"

#include "log/logging.h"
#include "zarn/protocol/cloud_stream_protocol_adapter.h"

namespace zarn::protocol {

bool MqttProtocolService::start()
{
    LOG_WARN("[MQTT] The MQTT client is not available in this build");
    return false;
}

nlohmann::json MqttProtocolService::statusJson() const { return protocolStatusJson(*this); }

}  // namespace zarn::protocol
