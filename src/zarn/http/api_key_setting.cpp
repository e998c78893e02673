#include "zarn/http/api_key_setting.h"

namespace zarn::http {

ApiKeySetting ApiKeySetting::read(const nlohmann::json& http)
{
    ApiKeySetting setting;
    if (!http.is_object()) {
        return setting;
    }
    const auto key = http.find("api_key");
    if (key == http.end()) {
        return setting;
    }
    if (key->is_string()) {
        setting.key = key->get<std::string>();
    } else {
        setting.refusal = std::string("\"services\"/\"http\"/\"api_key\" must be a text, but is ") +
                          (key->is_number() ? "a number" : std::string("of the kind ") + key->type_name());
    }
    return setting;
}

}  // namespace zarn::http
