// The history and time-window count endpoints at the wire against a real station database whose
// sessions are written through the database's own session operations.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fakes/fake_clock.h"
#include "support/http_service_fixture.h"
#include "support/log_capture.h"
#include "zarn/zarn_auth_timer.h"
#include "zarn/zarn_database.h"

namespace {

using nlohmann::json;
using stl::ErrorE;
using zarn::cp::common::AuthorizedByE;
using zarn::cp::common::StopReasonE;
using zarn::test::WireRequest;
using zarn::test::WireResponse;

constexpr const char* kGeneralError = "{\"status\":\"general_error\"}";
constexpr const char* kInvalidArguments = "{\"status\":\"invalid_arguments\"}";
constexpr long kDayMs = 24L * 3600L * 1000L;

class HistoryApi : public zarn::test::HttpServiceTest {
protected:
    zarn::ZARNDatabase& db() { return zarn::ZARNDatabase::instance(); }

    void SetUp() override { loadConfig(); }

    void openAndStart()
    {
        ASSERT_EQ(db().open(), ErrorE::Ok);
        startApiService();
    }

    // One finished session on charge point `evse`, started now.
    void session(const char* evse, float startWh, float stopWh)
    {
        ASSERT_EQ(db().writeChargingStart(stl::String("04AABB"), stl::String(""), startWh, stl::String(evse),
                                          AuthorizedByE::RFID, 1, zarn::ChargingRecordPricing()),
                  ErrorE::Ok);
        clock.advanceMs(60000);
        ASSERT_EQ(db().updateLastCharging(stl::String(evse), stopWh, StopReasonE::Local), ErrorE::Ok);
    }

    WireResponse call(const std::string& method, const std::string& path, const std::string& body = "")
    {
        WireRequest r;
        r.method = method;
        r.path = path;
        r.body = body;
        return from("127.0.0.1", r);
    }

    json callJson(const std::string& method, const std::string& path, const std::string& body = "")
    {
        const WireResponse response = call(method, path, body);
        EXPECT_EQ(response.status, 200) << method << " " << path << " " << body << ": " << response.body;
        EXPECT_EQ(response.header("Content-Type"), "application/json");
        return json::parse(response.body, nullptr, false);
    }

    // The JSON of the database's own page read, for comparison with the replies.
    json databasePage(unsigned long offset, unsigned long limit)
    {
        std::vector<zarn::HistoryRecord> records;
        EXPECT_EQ(db().getChargingHistoryPage(offset, limit, records), ErrorE::Ok);
        json array = json::array();
        for (const auto& record : records) {
            array.push_back(record.serialize());
        }
        return array;
    }

    zarn::test::FakeClock clock;  // 2026-01-01 00:00:00 UTC
};

TEST_F(HistoryApi, EmptyHistoryAnswersZeroAndEmptyPages)
{
    openAndStart();
    EXPECT_EQ(call("GET", "/history/count").body, "0");
    EXPECT_EQ(call("GET", "/timer/count").body, "0");
    EXPECT_EQ(call("POST", "/history/page", "{\"offset\":0,\"limit\":20}").body,
              "{\"limit\":20,\"offset\":0,\"records\":[]}");
    EXPECT_EQ(call("POST", "/history/month", "{\"month\":1,\"year\":2026}").body, "{\"records\":[]}");
    const WireResponse resend = call("GET", "/history/resend");
    EXPECT_EQ(resend.status, 200);
    EXPECT_EQ(resend.body, "null");
}

TEST_F(HistoryApi, SessionsAreCountedPagedNewestFirstAndReadByMonth)
{
    ASSERT_EQ(db().open(), ErrorE::Ok);
    session("101", 1000.0F, 3000.0F);  // 2026-01-01
    clock.advanceMs(10 * kDayMs);
    session("102", 0.0F, 500.0F);  // 2026-01-11
    clock.advanceMs(30 * kDayMs);
    session("101", 3000.0F, 4200.0F);  // 2026-02-10
    startApiService();

    EXPECT_EQ(call("GET", "/history/count").body, "3");
    EXPECT_EQ(call("GET", "/history/count", "{\"ignored\":true}").body, "3") << "the body is not read";

    const json all = callJson("POST", "/history/page", "{\"offset\":0,\"limit\":10}");
    ASSERT_EQ(all.at("records").size(), 3U);
    EXPECT_EQ(all.at("records"), databasePage(0, 10)) << "records are the database's serialised rows";
    const json& records = all.at("records");
    EXPECT_GT(records[0].at("start_timestamp").get<long>(), records[1].at("start_timestamp").get<long>());
    EXPECT_GT(records[1].at("start_timestamp").get<long>(), records[2].at("start_timestamp").get<long>());
    EXPECT_EQ(records[0].at("stop_energy").get<float>(), 4200.0F);
    EXPECT_EQ(records[2].at("evse_id"), "101");

    const struct {
        const char* body;
        unsigned offset;
        unsigned limit;
        size_t count;
    } pages[] = {
        {"{\"offset\":0,\"limit\":2}", 0, 2, 2},
        {"{\"offset\":2,\"limit\":10}", 2, 10, 1},
        {"{\"offset\":5,\"limit\":0}", 5, 0, 0},
        {"{\"offset\":2.9,\"limit\":10}", 2, 10, 1},  // fraction dropped, value echoed as used
        {"{\"offset\":true,\"limit\":1}", 1, 1, 1},
        {"{\"limit\":1,\"offset\":1,\"extra\":\"x\"}", 1, 1, 1},
    };
    for (const auto& p : pages) {
        const json page = callJson("POST", "/history/page", p.body);
        EXPECT_EQ(page.at("offset").get<unsigned>(), p.offset) << p.body;
        EXPECT_EQ(page.at("limit").get<unsigned>(), p.limit) << p.body;
        EXPECT_EQ(page.at("records"), databasePage(p.offset, p.limit)) << p.body;
        EXPECT_EQ(page.at("records").size(), p.count) << p.body;
    }

    const struct {
        const char* body;
        size_t count;
    } months
        [] =
            {
                {"{\"month\":1,\"year\":2026}", 2},  {"{\"month\":2,\"year\":2026}", 1},
                {"{\"month\":3,\"year\":2026}", 0},  {"{\"month\":1,\"year\":2025}", 0},
                {"{\"month\":13,\"year\":2026}", 0},  // passed on unchecked; the database finds nothing
            };
    for (const auto& m : months) {
        const json reply = callJson("POST", "/history/month", m.body);
        EXPECT_EQ(reply.size(), 1U) << m.body;
        EXPECT_EQ(reply.at("records").size(), m.count) << m.body;
    }
}

TEST_F(HistoryApi, ResendMarksEveryRecordForUploadAgain)
{
    ASSERT_EQ(db().open(), ErrorE::Ok);
    session("101", 0.0F, 100.0F);
    session("101", 100.0F, 200.0F);
    json batch;
    ASSERT_EQ(db().getOldestUnsentChargingRecords(batch), ErrorE::Ok);
    ASSERT_EQ(batch.size(), 2U);
    ASSERT_EQ(db().markOldestChargingRecordsAsSent(2), ErrorE::Ok);
    ASSERT_EQ(db().getOldestUnsentChargingRecords(batch), ErrorE::Ok);
    ASSERT_EQ(batch.size(), 0U);
    startApiService();

    const WireResponse resend = call("GET", "/history/resend");
    EXPECT_EQ(resend.status, 200);
    EXPECT_EQ(resend.body, "null");
    ASSERT_EQ(db().getOldestUnsentChargingRecords(batch), ErrorE::Ok);
    EXPECT_EQ(batch.size(), 2U);
}

TEST_F(HistoryApi, DeleteClearsTheHistoryAndLeavesTimeWindows)
{
    ASSERT_EQ(db().open(), ErrorE::Ok);
    session("101", 0.0F, 100.0F);
    session("102", 0.0F, 100.0F);
    for (const char* name : {"night", "weekend"}) {
        zarn::AuthTimer timer;
        timer.name.set(stl::String(name));
        zarn::cp::InternalId id;
        ASSERT_EQ(db().addAuthTimer(timer, id), ErrorE::Ok);
    }
    startApiService();
    EXPECT_EQ(call("GET", "/history/count").body, "2");
    EXPECT_EQ(call("GET", "/timer/count").body, "2");

    const WireResponse cleared = call("DELETE", "/history");
    EXPECT_EQ(cleared.status, 200);
    EXPECT_EQ(cleared.body, "{\"status\":\"ok\"}");
    EXPECT_EQ(call("GET", "/history/count").body, "0");
    EXPECT_EQ(call("POST", "/history/page", "{\"offset\":0,\"limit\":5}").body,
              "{\"limit\":5,\"offset\":0,\"records\":[]}");
    EXPECT_EQ(call("GET", "/timer/count").body, "2");
}

TEST_F(HistoryApi, BadBodiesAreRefusedWithoutTouchingTheHistory)
{
    ASSERT_EQ(db().open(), ErrorE::Ok);
    session("101", 0.0F, 100.0F);
    startApiService();
    const struct {
        const char* path;
        const char* body;
        int status;
        const char* reply;
    } cases[] = {
        {"/history/page", "{\"offset\":\"5\",\"limit\":10}", 500, kGeneralError},  // a string does not convert
        {"/history/page", "{\"offset\":null,\"limit\":10}", 500, kGeneralError},
        {"/history/page", "{\"offset\":[1],\"limit\":10}", 500, kGeneralError},
        {"/history/page", "{\"offset\":1e300,\"limit\":10}", 500, kGeneralError},  // beyond any counter
        {"/history/page", "{\"limit\":10}", 400, kInvalidArguments},
        {"/history/page", "{\"offset\":0}", 400, kInvalidArguments},
        {"/history/page", "{}", 400, kInvalidArguments},
        {"/history/page", "[0,10]", 400, kInvalidArguments},  // not an object
        {"/history/page", "5", 400, kInvalidArguments},
        {"/history/page", "", 500, kGeneralError},  // not JSON
        {"/history/page", "{\"offset\":0,", 500, kGeneralError},
        {"/history/page", "{\"offset\":0,\"limit\":1} // c", 400, kInvalidArguments},  // no comments
        {"/history/month",
         "[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]"
         "]]]]]]]]]]]]]]]]]]]]]]]]]]]]",
         400, kInvalidArguments},
        {"/history/month", "{\"year\":2026}", 400, kInvalidArguments},
        {"/history/month", "{\"month\":1}", 400, kInvalidArguments},
        {"/history/month", "{\"month\":\"1\",\"year\":2026}", 500, kGeneralError},
        {"/history/month", "", 500, kGeneralError},
    };
    for (const auto& c : cases) {
        const WireResponse response = call("POST", c.path, c.body);
        ASSERT_TRUE(response.complete) << c.path << " " << c.body;
        EXPECT_EQ(response.status, c.status) << c.path << " " << c.body;
        EXPECT_EQ(response.body, c.reply) << c.path << " " << c.body;
    }
    EXPECT_EQ(call("GET", "/history/count").body, "1");
}

TEST_F(HistoryApi, MissingKeyIsLoggedWithTheArgumentCode)
{
    openAndStart();
    zarn::test::LogCapture log;
    EXPECT_EQ(call("POST", "/history/page", "{\"limit\":1}").status, 400);
    m_service->stop();
    EXPECT_TRUE(log.contains("warning", "] 7"));
    EXPECT_TRUE(log.contains("warning", "handler-set status=400 for /history/page (body preserved)"));
}

TEST_F(HistoryApi, DatabaseFailuresAnswerGeneralError)
{
    startApiService();  // the database is not open
    zarn::test::LogCapture log;
    const struct {
        const char* method;
        const char* path;
    } cases[] = {
        {"GET", "/history/count"},
        {"GET", "/history/resend"},
        {"DELETE", "/history"},
        {"GET", "/timer/count"},
    };
    for (const auto& c : cases) {
        const WireResponse response = call(c.method, c.path);
        EXPECT_EQ(response.status, 500) << c.method << " " << c.path;
        EXPECT_EQ(response.body, kGeneralError) << c.method << " " << c.path;
    }
    m_service->stop();
    EXPECT_EQ(log.count("warning", "InvalidState"), 4U);
}

}  // namespace
