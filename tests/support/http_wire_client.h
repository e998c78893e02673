// A small HTTP/1.1 client at the socket level for the REST API tests: it can connect from a
// chosen loopback source address (127.0.0.2 is a host other than the station for the server),
// send any method and raw bytes, keep one connection for several requests and tell when the
// server closed it. Every wait has a deadline.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace zarn::test {

struct WireResponse {
    bool complete = false;  // a whole response was read
    int status = 0;
    std::multimap<std::string, std::string> headers;  // names in lower case
    std::string body;

    // The first value of a header (name in any case); empty when absent.
    std::string header(const std::string& name) const;
    bool hasHeader(const std::string& name) const;
};

struct WireRequest {
    std::string method = "GET";
    std::string path = "/ping";
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    bool keepAlive = false;  // without it the request asks the server to close the connection

    std::string text() const;
};

class WireConnection {
public:
    // Connects from `sourceIp` (port chosen by the system) to destIp:port.
    WireConnection(const std::string& sourceIp, uint16_t port, const std::string& destIp = "127.0.0.1");
    ~WireConnection();
    WireConnection(const WireConnection&) = delete;
    WireConnection& operator=(const WireConnection&) = delete;

    bool connected() const { return m_fd >= 0; }
    bool sendRaw(const std::string& bytes);
    // Reads one response; `headRequest` tells that the response has no body whatever its length.
    WireResponse read(bool headRequest = false, long timeoutMs = 5000);
    WireResponse roundTrip(const WireRequest& request, long timeoutMs = 5000);
    // Waits until the server closes the connection; false when it is still open at the deadline.
    bool waitClosed(long timeoutMs);

private:
    bool fill(long deadlineMs);  // reads more bytes into m_buffer; false on close, error or deadline

    int m_fd = -1;
    std::string m_buffer;
};

// One request on a fresh connection from `sourceIp`.
WireResponse wireRequest(const std::string& sourceIp, uint16_t port, const WireRequest& request);

}  // namespace zarn::test
