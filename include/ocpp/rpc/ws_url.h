// The central system's URL as the WebSocket layer needs it: scheme, host, port and path, and
// the station's identifier appended to the path as one percent-encoded segment.
//
// Lock: none; pure functions.
#pragma once

#include <string>

namespace ocpp::rpc {

struct WsUrl {
    bool secure = false;
    std::string host;  // without IPv6 brackets
    int port = 0;
    std::string path;  // starts with "/"
};

// False for anything but "ws://" or "wss://" with a host and a port from 1 to 65535 (default
// 80 or 443); no user information, query or fragment.
bool parseWsUrl(const std::string& text, WsUrl& out);
// Every byte outside the unreserved characters (letters, digits, "-", ".", "_", "~") as %XX.
std::string percentEncode(const std::string& text);
// The path with the identifier as its last segment ("/ocpp" + "CP 1" -> "/ocpp/CP%201").
std::string pathWithIdentifier(const std::string& path, const std::string& identifier);

}  // namespace ocpp::rpc
