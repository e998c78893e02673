#include "zarn/protocol/ocpp_version.h"

namespace zarn::protocol {

ProtocolTypeE ocppTypeForVersion(const std::string& version)
{
    return version == "2.0.1" || version == "2.1" ? ProtocolTypeE::Ocpp201 : ProtocolTypeE::Ocpp16;
}

ProtocolTypeE ocppTypeForStartVersion(const std::string& version)
{
    return version == "2.0.1" || version == "2.0" ? ProtocolTypeE::Ocpp201 : ProtocolTypeE::Ocpp16;
}

OcppSelection readOcppSelection(const nlohmann::json& protocols)
{
    OcppSelection selection;
    if (protocols.is_object()) {
        const auto ocpp = protocols.find("ocpp");
        if (ocpp != protocols.end() && ocpp->is_object()) {
            const auto flag = ocpp->find("enabled");
            selection.enabled = flag != ocpp->end() && flag->is_boolean() && flag->get<bool>();
            const auto text = ocpp->find("version");
            if (text != ocpp->end() && text->is_string()) {
                selection.version = text->get<std::string>();
            }
        }
    }
    selection.type = ocppTypeForVersion(selection.version);
    return selection;
}

}  // namespace zarn::protocol
