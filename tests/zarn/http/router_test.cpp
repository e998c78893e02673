// The route table's shape (154 routes: 96 POST, 57 GET, one DELETE; the paths bound for both GET
// and POST; no route twice) and the router's rules: only routes of the table, one handler each,
// exact paths, HEAD served by GET, bound routes listed in table order.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "zarn/http/route_providers.h"
#include "zarn/http/route_table.h"
#include "zarn/http/router.h"

namespace {

using zarn::http::MethodE;
using zarn::http::Router;
using zarn::http::RouteSpec;

void noop(const httplib::Request&, httplib::Response&)
{
}

TEST(RouteTable, HasTheApiRoutesEachOnceWithItsMethod)
{
    std::map<MethodE, size_t> perMethod;
    std::set<std::string> seen;
    std::map<std::string, std::set<MethodE>> methodsOfPath;
    for (const RouteSpec* route = zarn::http::routeTableBegin(); route != zarn::http::routeTableEnd(); ++route) {
        ++perMethod[route->method];
        const std::string key = std::string(zarn::http::methodToString(route->method)) + " " + route->path;
        EXPECT_TRUE(seen.insert(key).second) << key << " is listed twice";
        methodsOfPath[route->path].insert(route->method);
        EXPECT_EQ(route->path[0], '/') << key;
        EXPECT_EQ(std::string(route->handler).rfind("handle", 0), 0U) << key;
    }
    EXPECT_EQ(seen.size(), zarn::http::kRouteCount);
    EXPECT_EQ(perMethod[MethodE::Post], 96U);
    EXPECT_EQ(perMethod[MethodE::Get], 57U);
    EXPECT_EQ(perMethod[MethodE::Delete], 1U);

    std::set<std::string> readAndWrite;
    for (const auto& entry : methodsOfPath) {
        if (entry.second.size() > 1) {
            readAndWrite.insert(entry.first);
        }
    }
    const std::set<std::string> expected = {
        "/device/config", "/device/support/config", "/device/group/config",     "/rfid/config",   "/cloud/config",
        "/led/config",    "/energymeter/config",    "/user/energymeter/config", "/buttons/config"};
    EXPECT_EQ(readAndWrite, expected);

    // Spot checks of the order and of the methods of reads and actions that surprise.
    EXPECT_STREQ(zarn::http::routeTableBegin()->path, "/cp/authorize");
    EXPECT_STREQ((zarn::http::routeTableEnd() - 1)->path, "/protocols/modbus_tcp/registers");
    EXPECT_NE(zarn::http::findRoute(MethodE::Delete, "/history"), nullptr);
    EXPECT_NE(zarn::http::findRoute(MethodE::Get, "/timer/delete"), nullptr);
    EXPECT_NE(zarn::http::findRoute(MethodE::Post, "/rfid/card/list"), nullptr);
    EXPECT_EQ(zarn::http::findRoute(MethodE::Post, "/ping"), nullptr);
    EXPECT_STREQ(zarn::http::findRoute(MethodE::Post, "/user/energymeter/add")->handler, "handleEnergymeterAdd");
    EXPECT_STREQ(zarn::http::findRoute(MethodE::Post, "/energymeter/add")->handler, "handleEnergymeterAdd");
}

TEST(RouteTable, RequestMethodsMapToRouteMethods)
{
    const struct {
        const char* text;
        bool known;
        MethodE method;
    } cases[] = {
        {"GET", true, MethodE::Get},       {"HEAD", true, MethodE::Get}, {"POST", true, MethodE::Post},
        {"DELETE", true, MethodE::Delete}, {"PUT", false, MethodE::Get}, {"OPTIONS", false, MethodE::Get},
        {"get", false, MethodE::Get},
    };
    for (const auto& c : cases) {
        MethodE method = MethodE::Get;
        EXPECT_EQ(zarn::http::methodFromRequest(c.text, method), c.known) << c.text;
        if (c.known) {
            EXPECT_EQ(method, c.method) << c.text;
        }
    }
}

TEST(Router, AcceptsOnlyRoutesOfTheTableOnceEach)
{
    Router router;
    EXPECT_TRUE(router.add(MethodE::Get, "/ping", noop));
    EXPECT_FALSE(router.add(MethodE::Get, "/ping", noop)) << "already bound";
    EXPECT_FALSE(router.add(MethodE::Post, "/ping", noop)) << "not a route of the table";
    EXPECT_FALSE(router.add(MethodE::Get, "/ping/", noop));
    EXPECT_FALSE(router.add(MethodE::Get, "/secret/backdoor", noop));
    EXPECT_FALSE(router.add(MethodE::Get, "/device/config", zarn::http::Handler())) << "empty handler";
    EXPECT_TRUE(router.add(MethodE::Get, "/device/config", noop));
    EXPECT_TRUE(router.add(MethodE::Post, "/device/config", noop)) << "the write of the same path";
    EXPECT_EQ(router.size(), 3U);
}

TEST(Router, FindsExactPathsAndServesHeadByGet)
{
    Router router;
    int hits = 0;
    ASSERT_TRUE(router.add(MethodE::Get, "/cp/list", [&](const httplib::Request&, httplib::Response&) { ++hits; }));
    ASSERT_TRUE(router.add(MethodE::Delete, "/history", noop));
    const struct {
        const char* method;
        const char* path;
        bool found;
    } cases[] = {
        {"GET", "/cp/list", true},      {"HEAD", "/cp/list", true}, {"POST", "/cp/list", false},
        {"GET", "/cp/list/", false},    {"GET", "/cp/lis", false},  {"GET", "/CP/LIST", false},
        {"DELETE", "/history", true},   {"GET", "/history", false}, {"PUT", "/cp/list", false},
        {"OPTIONS", "/cp/list", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(router.find(c.method, c.path) != nullptr, c.found) << c.method << " " << c.path;
    }
    httplib::Request request;
    httplib::Response response;
    (*router.find("HEAD", "/cp/list"))(request, response);
    EXPECT_EQ(hits, 1);
}

TEST(Router, ListsBoundRoutesInTableOrder)
{
    Router router;
    ASSERT_TRUE(router.add(MethodE::Get, "/protocols/modbus_tcp/registers", noop));
    ASSERT_TRUE(router.add(MethodE::Get, "/ping", noop));
    ASSERT_TRUE(router.add(MethodE::Post, "/cp/authorize", noop));
    const auto routes = router.routes();
    ASSERT_EQ(routes.size(), 3U);
    EXPECT_STREQ(routes[0].path, "/cp/authorize");
    EXPECT_STREQ(routes[1].path, "/ping");
    EXPECT_STREQ(routes[2].path, "/protocols/modbus_tcp/registers");
}

TEST(Router, ApiRouterHoldsTheProvidedModulesRoutes)
{
    const Router router = zarn::http::buildApiRouter();
    std::set<std::string> bound;
    for (const RouteSpec& route : router.routes()) {
        bound.insert(std::string(zarn::http::methodToString(route.method)) + " " + route.path + " " + route.handler);
    }
    const std::set<std::string> expected = {
        "GET /history/count handleHistoryRecordsCount",
        "POST /history/page handleHistoryPageGet",
        "POST /history/month handleHistoryMonthGet",
        "GET /history/resend handleHistoryResendGet",
        "DELETE /history handleHistoryClear",
        "GET /timer/count handleTimerCount",
        "GET /ping handlePing",
    };
    for (const std::string& route : expected) {
        EXPECT_EQ(bound.count(route), 1U) << route;
    }
}

}  // namespace
