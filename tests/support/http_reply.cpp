#include "support/http_reply.h"

#include <gtest/gtest.h>

namespace zarn::test {

HttpReply toHttpReply(const httplib::Result& result, const std::string& what)
{
    HttpReply reply;
    if (!result) {
        ADD_FAILURE() << (what.empty() ? std::string() : what + ": ")
                      << "no response: " << httplib::to_string(result.error());
        return reply;
    }
    reply.status = result->status;
    reply.body = result->body;
    reply.json = nlohmann::json::parse(result->body, nullptr, false);
    if (reply.json.is_discarded()) {
        reply.json = nullptr;
    }
    return reply;
}

}  // namespace zarn::test
