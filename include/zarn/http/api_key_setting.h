// The API key of the REST API and the local WebSocket server as "services"/"http"/"api_key" gives
// it: a text is the key (an empty one: no key); a value of any other JSON kind is refused rather
// than taken for no key, so that a key written as a number is reported at start (in the log and
// in GET /device/services/status) instead of remote access simply going off.
//
// Lock: none; a pure reader.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace zarn::http {

struct ApiKeySetting {
    std::string key;      // the key; empty: none configured
    std::string refusal;  // why the configured value was refused; empty when none was

    // From the "http" object of the "services" section; anything but an object holds no key.
    static ApiKeySetting read(const nlohmann::json& http);
};

}  // namespace zarn::http
