// The central system's URL as the connection needs it, and the identifier in its path.
#include "ocpp/rpc/ws_url.h"

#include <gtest/gtest.h>

namespace {

using ocpp::rpc::WsUrl;

TEST(WsUrl, AcceptedUrls)
{
    struct Case {
        const char* text;
        bool secure;
        const char* host;
        int port;
        const char* path;
    };
    const Case cases[] = {
        {"ws://127.0.0.1:9000/ocpp", false, "127.0.0.1", 9000, "/ocpp"},
        {"wss://csms.example/ocpp/v16", true, "csms.example", 443, "/ocpp/v16"},
        {"ws://csms.example", false, "csms.example", 80, "/"},
        {"wss://[::1]:8443/x", true, "::1", 8443, "/x"},
        {"ws://h:65535/", false, "h", 65535, "/"},
    };
    for (const Case& c : cases) {
        WsUrl url;
        ASSERT_TRUE(ocpp::rpc::parseWsUrl(c.text, url)) << c.text;
        EXPECT_EQ(url.secure, c.secure) << c.text;
        EXPECT_EQ(url.host, c.host) << c.text;
        EXPECT_EQ(url.port, c.port) << c.text;
        EXPECT_EQ(url.path, c.path) << c.text;
    }
}

TEST(WsUrl, RefusedUrls)
{
    const char* refused[] = {"",
                             "http://h/ocpp",
                             "ws://",
                             "ws://:9000/x",
                             "ws://h:0/x",
                             "ws://h:65536/x",
                             "ws://h:/x",
                             "ws://h:12a/x",
                             "ws://user:pw@h/x",
                             "ws://h/x?y=1",
                             "ws://h/x#f",
                             "ws://h/a b",
                             "wss://[::1/x",
                             "WS://h/x"};
    for (const char* text : refused) {
        WsUrl url;
        EXPECT_FALSE(ocpp::rpc::parseWsUrl(text, url)) << text;
    }
}

TEST(WsUrl, IdentifierIsOneEncodedPathSegment)
{
    EXPECT_EQ(ocpp::rpc::pathWithIdentifier("/ocpp", "CP-1"), "/ocpp/CP-1");
    EXPECT_EQ(ocpp::rpc::pathWithIdentifier("/ocpp/", "CP 1"), "/ocpp/CP%201");
    EXPECT_EQ(ocpp::rpc::pathWithIdentifier("/", "a/../b?c#d"), "/a%2F..%2Fb%3Fc%23d");
    EXPECT_EQ(ocpp::rpc::pathWithIdentifier("", "\xc3\xa9"), "/%C3%A9");
}

}  // namespace
