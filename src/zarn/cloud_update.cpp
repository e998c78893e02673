#include "zarn/cloud_update.h"

#include <utility>

#include "zarn/http/http_utils.h"

namespace zarn::cloud {

namespace {

bool endsWithKey(const std::string& name)
{
    static const std::string suffix = "_key";
    return name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

void maskKeyMembers(nlohmann::json& value)
{
    if (value.is_object()) {
        for (auto it = value.begin(); it != value.end(); ++it) {
            if (endsWithKey(it.key())) {
                it.value() = http::kSecretMask;
            } else {
                maskKeyMembers(it.value());
            }
        }
    } else if (value.is_array()) {
        for (auto& element : value) {
            maskKeyMembers(element);
        }
    }
}

}  // namespace

nlohmann::json updateRequest(nlohmann::json args, const std::string& serial)
{
    nlohmann::json request = nlohmann::json::object();
    request["args"] = std::move(args);
    request["cmd"] = "update";
    request["serial_number"] = serial;
    return request;
}

void maskUpdateSecrets(nlohmann::json& value)
{
    http::maskSecrets(value);
    maskKeyMembers(value);
}

std::string fullUpdateDump(const nlohmann::json& args)
{
    nlohmann::json shown = args;
    maskUpdateSecrets(shown);
    return "[FULL-UPDATE-DUMP-BEGIN]\n" + shown.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) +
           "\n[FULL-UPDATE-DUMP-END]";
}

}  // namespace zarn::cloud
