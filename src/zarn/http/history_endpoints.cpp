#include "zarn/http/history_endpoints.h"

#include <vector>

#include "zarn/http/http_utils.h"
#include "zarn/zarn_database.h"

namespace zarn::http {

namespace {

void replyFailure(httplib::Response& response, nlohmann::json& reply, long place, stl::ErrorE code)
{
    logFailure(place, code);
    reply = statusReply("general_error");
    response.status = 500;
}

// Reads a required number of the body; false, with the 400 reply set, when the key is missing.
// A present key that is no number throws (the reply frame answers 500).
bool readRequired(const nlohmann::json& body, const char* key, uint32_t& value, httplib::Response& response,
                  nlohmann::json& reply, long place)
{
    if (!body.is_object() || !body.contains(key)) {
        LOG_WARN("HTTP service error [{}] {}", place, static_cast<uint32_t>(stl::ErrorE::InvalidArgument));
        reply = statusReply("invalid_arguments");
        response.status = 400;
        return false;
    }
    value = toUInt32(body.at(key));
    return true;
}

nlohmann::json serializeRecords(const std::vector<HistoryRecord>& records)
{
    nlohmann::json array = nlohmann::json::array();
    for (const HistoryRecord& record : records) {
        array.push_back(record.serialize());
    }
    return array;
}

// A count operation of the database as a bare-number reply.
template <typename CountFn>
void serveCount(const httplib::Request& request, httplib::Response& response, long place, CountFn count)
{
    serveJson(request, response, place, [&](nlohmann::json& reply) {
        unsigned long value = 0;
        const stl::ErrorE result = count(value);
        if (result != stl::ErrorE::Ok) {
            replyFailure(response, reply, place, result);
            return;
        }
        reply = value;
    });
}

}  // namespace

void HistoryEndpoints::handleHistoryRecordsCount(const httplib::Request& request, httplib::Response& response)
{
    serveCount(request, response, __LINE__,
               [](unsigned long& count) { return ZARNDatabase::instance().getChargingHistoryCount(count); });
}

void HistoryEndpoints::handleHistoryPageGet(const httplib::Request& request, httplib::Response& response)
{
    serveJson(request, response, __LINE__, [&](nlohmann::json& reply) {
        const nlohmann::json body = readObjectBody(request);
        uint32_t offset = 0;
        uint32_t limit = 0;
        if (!readRequired(body, "offset", offset, response, reply, __LINE__) ||
            !readRequired(body, "limit", limit, response, reply, __LINE__)) {
            return;
        }
        std::vector<HistoryRecord> records;
        const stl::ErrorE result = ZARNDatabase::instance().getChargingHistoryPage(offset, limit, records);
        if (result != stl::ErrorE::Ok) {
            replyFailure(response, reply, __LINE__, result);
            return;
        }
        reply = {{"records", serializeRecords(records)}, {"offset", offset}, {"limit", limit}};
    });
}

void HistoryEndpoints::handleHistoryMonthGet(const httplib::Request& request, httplib::Response& response)
{
    serveJson(request, response, __LINE__, [&](nlohmann::json& reply) {
        const nlohmann::json body = readObjectBody(request);
        uint32_t month = 0;
        uint32_t year = 0;
        if (!readRequired(body, "month", month, response, reply, __LINE__) ||
            !readRequired(body, "year", year, response, reply, __LINE__)) {
            return;
        }
        std::vector<HistoryRecord> records;
        const stl::ErrorE result = ZARNDatabase::instance().getChargingHistoryMonthRecords(month, year, records);
        if (result != stl::ErrorE::Ok) {
            replyFailure(response, reply, __LINE__, result);
            return;
        }
        reply = {{"records", serializeRecords(records)}};
    });
}

void HistoryEndpoints::handleHistoryResendGet(const httplib::Request& request, httplib::Response& response)
{
    serveJson(request, response, __LINE__, [&](nlohmann::json& reply) {
        const stl::ErrorE result = ZARNDatabase::instance().markChargingRecordsAsUnsent();
        if (result != stl::ErrorE::Ok) {
            replyFailure(response, reply, __LINE__, result);
        }
    });
}

void HistoryEndpoints::handleHistoryClear(const httplib::Request& request, httplib::Response& response)
{
    serveJson(request, response, __LINE__, [&](nlohmann::json& reply) {
        const stl::ErrorE result = ZARNDatabase::instance().clearAllChargingRecords();
        if (result != stl::ErrorE::Ok) {
            replyFailure(response, reply, __LINE__, result);
            return;
        }
        reply = statusReply("ok");
    });
}

void HistoryEndpoints::handleTimerCount(const httplib::Request& request, httplib::Response& response)
{
    serveCount(request, response, __LINE__,
               [](unsigned long& count) { return ZARNDatabase::instance().getAuthTimerCount(count); });
}

void registerHistoryRoutes(Router& router)
{
    router.add(MethodE::Get, "/history/count", HistoryEndpoints::handleHistoryRecordsCount);
    router.add(MethodE::Post, "/history/page", HistoryEndpoints::handleHistoryPageGet);
    router.add(MethodE::Post, "/history/month", HistoryEndpoints::handleHistoryMonthGet);
    router.add(MethodE::Get, "/history/resend", HistoryEndpoints::handleHistoryResendGet);
    router.add(MethodE::Delete, "/history", HistoryEndpoints::handleHistoryClear);
    router.add(MethodE::Get, "/timer/count", HistoryEndpoints::handleTimerCount);
}

}  // namespace zarn::http
