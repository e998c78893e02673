#include "ocpp/rpc/ws_url.h"

#include <cctype>

namespace ocpp::rpc {

bool parseWsUrl(const std::string& text, WsUrl& out)
{
    WsUrl url;
    std::string rest;
    if (text.rfind("ws://", 0) == 0) {
        rest = text.substr(5);
    } else if (text.rfind("wss://", 0) == 0) {
        url.secure = true;
        rest = text.substr(6);
    } else {
        return false;
    }
    if (rest.find_first_of("?#@ \t\r\n") != std::string::npos) {
        return false;
    }
    const auto slash = rest.find('/');
    const std::string authority = rest.substr(0, slash);
    url.path = slash == std::string::npos ? "/" : rest.substr(slash);
    std::string portText;
    bool hasPort = false;
    if (!authority.empty() && authority.front() == '[') {
        const auto close = authority.find(']');
        if (close == std::string::npos) {
            return false;
        }
        url.host = authority.substr(1, close - 1);
        const std::string after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') {
                return false;
            }
            hasPort = true;
            portText = after.substr(1);
        }
    } else {
        const auto colon = authority.find(':');
        url.host = authority.substr(0, colon);
        if (colon != std::string::npos) {
            hasPort = true;
            portText = authority.substr(colon + 1);
        }
    }
    if (url.host.empty()) {
        return false;
    }
    url.port = url.secure ? 443 : 80;
    if (hasPort) {
        if (portText.empty() || portText.size() > 5) {
            return false;
        }
        int port = 0;
        for (char c : portText) {
            if (!std::isdigit(static_cast<unsigned char>(c))) {
                return false;
            }
            port = port * 10 + (c - '0');
        }
        if (port < 1 || port > 65535) {
            return false;
        }
        url.port = port;
    }
    out = url;
    return true;
}

std::string percentEncode(const std::string& text)
{
    static const char* const kHex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0x0f];
        }
    }
    return out;
}

std::string pathWithIdentifier(const std::string& path, const std::string& identifier)
{
    std::string base = path.empty() ? "/" : path;
    if (base.back() != '/') {
        base += '/';
    }
    return base + percentEncode(identifier);
}

}  // namespace ocpp::rpc
