// What a station answered to a test's HTTP request, read once from the client's result.
#pragma once

#include <string>

#include <httplib.h>
#include <nlohmann/json.hpp>

namespace zarn::test {

// The status, the body, and the body as JSON (null when it is no JSON).
struct HttpReply {
    int status = 0;
    std::string body;
    nlohmann::json json;
};

// The reply in `result`. No response at all is a test failure (named by `what`, when given) and
// gives status 0 with an empty body.
HttpReply toHttpReply(const httplib::Result& result, const std::string& what = std::string());

}  // namespace zarn::test
