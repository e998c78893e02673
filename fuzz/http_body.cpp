// Bodies of REST requests as the device routes read them: the shared body reader (depth, NUL,
// trailing bytes, object check, numbers no key can take), the field checks that run before
// anything is stored, the charge-point id reader and the masking of secrets for the log.
// Only what every route's catch set answers is caught (a refused body, an error of the JSON
// library): any other exception is a finding.
#include <cstddef>
#include <cstdint>

#include <httplib.h>

#include "fuzz_input.h"
#include "zarn/http/device_endpoint_frame.h"
#include "zarn/http/http_utils.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    namespace zh = zarn::http;
    httplib::Request request;
    request.method = "POST";
    request.path = "/api/device";
    request.body = zarn::fuzz::inputText(data, size);
    request.set_header("Content-Type", "application/json");

    zh::bodyForDeviceLog(request);
    try {
        zh::readJsonBody(request);
    } catch (const nlohmann::json::exception&) {
    } catch (const zh::BadBody&) {
    }
    nlohmann::json body;
    try {
        body = zh::parseBody(request);
    } catch (const nlohmann::json::exception&) {
        return 0;
    } catch (const zh::BadBody&) {
        return 0;
    }
    for (const char* key : {"id", "device_id", "cp_id"}) {
        const auto found = body.find(key);
        if (found != body.end()) {
            zh::readDeviceId(*found);
        }
    }
    try {
        zh::requireTexts(body, {"name", "model", "address"});
        zh::requireTextsOrNumbers(body, {"value"});
        zh::requireNumbers(body, {"max_current", "port"});
        zh::limitChargePointTexts(body);
        zh::requireFlatObject(body, "settings");
    } catch (const zh::BadBody&) {
    }
    zh::maskCredentials(body);
    return 0;
}
