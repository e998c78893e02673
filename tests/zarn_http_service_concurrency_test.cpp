// ctest-labels: concurrency
// The HTTP service under many clients at once: parallel keep-alive clients all served, the
// admission limit exact under parallel requests of one host, history reads racing a delete, and
// stop while requests are in flight.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "fakes/fake_clock.h"
#include "support/http_service_fixture.h"
#include "zarn/http/ping_endpoint.h"
#include "zarn/zarn_database.h"

namespace {

using zarn::http::MethodE;
using zarn::http::Router;
using zarn::test::WireRequest;

Router pingRouter()
{
    Router router;
    router.add(MethodE::Get, "/ping", zarn::http::handlePing);
    return router;
}

class HttpServiceConcurrency : public zarn::test::HttpServiceTest {
protected:
    // The HTTP library (not built for the thread sanitizer) sets up state of its own on its first
    // requests; the sanitizer cannot see that set-up ordered before the other workers' reads, so
    // a few requests from the station itself go first, one at a time.
    void warmUp()
    {
        httplib::Client client = local();
        for (int i = 0; i < 2; ++i) {
            ASSERT_TRUE(client.Get("/ping"));
            ASSERT_TRUE(client.Post("/ping", "{}", "application/json"));
        }
    }
};

TEST_F(HttpServiceConcurrency, ParallelKeepAliveClientsAreAllServed)
{
    loadConfig();
    startService(pingRouter());
    warmUp();
    constexpr int kClients = 16;
    constexpr int kRequests = 40;
    std::atomic<int> ok{0};
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c) {
        clients.emplace_back([&] {
            httplib::Client client = local();
            client.set_keep_alive(true);
            for (int r = 0; r < kRequests; ++r) {
                const auto result = client.Get("/ping");
                if (result && result->status == 200 && result->body == "{\"message\":\"pong\",\"status\":\"ok\"}") {
                    ++ok;
                }
            }
        });
    }
    for (auto& client : clients) {
        client.join();
    }
    EXPECT_EQ(ok.load(), kClients * kRequests);
}

TEST_F(HttpServiceConcurrency, BurstOfNewConnectionsIsServedWhole)
{
    loadConfig();
    startService(pingRouter());
    warmUp();
    // More connections at once than a small listen backlog holds: none may be dropped or reset.
    constexpr int kClients = 200;
    std::atomic<bool> go{false};
    std::atomic<int> ok{0};
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c) {
        clients.emplace_back([&] {
            httplib::Client client = local();
            while (!go.load()) {
                std::this_thread::yield();
            }
            const auto result = client.Get("/ping");
            if (result && result->status == 200) {
                ++ok;
            }
        });
    }
    go.store(true);
    for (auto& client : clients) {
        client.join();
    }
    EXPECT_EQ(ok.load(), kClients);
}

TEST_F(HttpServiceConcurrency, ParallelRequestsOfOneHostAreAdmittedExactlyUpToTheBurst)
{
    zarn::test::FakeClock clock;  // no token is earned while the test runs
    loadConfig();
    startService(pingRouter());
    warmUp();
    // Four clients at once: a non-loopback address may hold at most eight connections, and a
    // connection a client has just closed still counts until the server has seen it close.
    constexpr int kThreads = 4;
    constexpr int kRequests = 10;
    std::atomic<int> admitted{0};
    std::atomic<int> refused{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int r = 0; r < kRequests; ++r) {
                const int status = from("127.0.0.2", WireRequest()).status;
                if (status == 200) {
                    ++admitted;
                } else if (status == 429) {
                    ++refused;
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(admitted.load(), 10);
    EXPECT_EQ(refused.load(), kThreads * kRequests - 10);
}

TEST_F(HttpServiceConcurrency, HistoryReadsRacingADeleteSeeBeforeOrAfter)
{
    loadConfig();
    ASSERT_EQ(zarn::ZARNDatabase::instance().open(), stl::ErrorE::Ok);
    for (int i = 0; i < 20; ++i) {
        ASSERT_EQ(zarn::ZARNDatabase::instance().writeChargingStart(
                      stl::String("04AA"), stl::String(""), 0.0F, stl::String(std::to_string(100 + i).c_str()),
                      zarn::cp::common::AuthorizedByE::RFID, 1, zarn::ChargingRecordPricing()),
                  stl::ErrorE::Ok);
    }
    startApiService();
    warmUp();
    std::atomic<bool> bad{false};
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t) {
        readers.emplace_back([&] {
            httplib::Client client = local();
            for (int r = 0; r < 30; ++r) {
                const auto page = client.Post("/history/page", "{\"offset\":0,\"limit\":50}", "application/json");
                if (!page || page->status != 200) {
                    bad = true;
                    continue;
                }
                const size_t n = nlohmann::json::parse(page->body).at("records").size();
                if (n != 20 && n != 0) {
                    bad = true;
                }
            }
        });
    }
    httplib::Client client = local();
    const auto cleared = client.Delete("/history");
    for (auto& reader : readers) {
        reader.join();
    }
    ASSERT_TRUE(cleared);
    EXPECT_EQ(cleared->status, 200);
    EXPECT_FALSE(bad.load());
    EXPECT_EQ(client.Get("/history/count")->body, "0");
}

TEST_F(HttpServiceConcurrency, StopWhileRequestsAreInFlightEndsInTime)
{
    loadConfig();
    Router router = pingRouter();
    router.add(MethodE::Get, "/cp/list", [](const httplib::Request&, httplib::Response& res) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));  // a handler that takes its time
        res.set_content("[]", "application/json");
    });
    startService(std::move(router));
    warmUp();
    std::atomic<bool> done{false};
    std::vector<std::thread> clients;
    for (int c = 0; c < 8; ++c) {
        clients.emplace_back([&, c] {
            httplib::Client client = local();
            client.set_keep_alive(true);
            while (!done.load()) {
                (void)client.Get(c % 2 == 0 ? "/ping" : "/cp/list");
            }
        });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto before = std::chrono::steady_clock::now();
    m_service->stop();
    const auto took = std::chrono::steady_clock::now() - before;
    done = true;
    for (auto& client : clients) {
        client.join();
    }
    EXPECT_FALSE(m_service->running());
    EXPECT_LT(took, std::chrono::seconds(8));
}

}  // namespace
