// The connections of the REST API's clients between their requests. The HTTP library's own model
// gives each connection one request worker for as long as it stays open, and restarts its read
// time-out with every byte: idle keep-alive connections and clients that send a byte now and then
// held every worker, and nobody else was answered. Here a connection holds a worker only while
// one of its requests is served:
//
// - one waiting thread watches every connection that has no complete request head yet (new and
//   kept-alive ones) with epoll, reads what arrives without blocking, and hands a connection to
//   the worker pool only once its whole head is buffered;
// - a connection that sends no byte for the idle time-out is closed, and one whose head is not
//   complete within the head deadline (counted from the start of its wait, not per byte) is cut;
// - a worker (zarn/http/worker_pool.h: a few kept, more started on demand up to the limit)
//   serves the buffered request through ConnectionStream (the body within its own
//   deadline), waits a moment (`lingerMs`) for the next request of the connection, and then
//   gives the connection back to the waiting thread, or closes it;
// - one address other than the exempt (loopback) ones holds at most `maxPerAddress`
//   connections; beyond the total `maxOpen` the connection that has waited longest without a
//   byte of a request gives way to the new one, so idle connections never starve new clients.
//
// Lock: m_lock (std::mutex) guards the connection table, the deadlines and the counts; the
// waiting thread reads sockets under it (non-blocking reads only). The worker pool's own lock is
// taken under it (enqueue). A connection being served belongs to its worker alone; the serve
// callback runs without m_lock. The refusal callback is called without m_lock.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>

#include <httplib.h>

#include "zarn/http/worker_pool.h"

namespace zarn::http {

struct ConnectionLimits {
    long idleTimeoutMs = 2000;    // a connection without a byte of a request is closed after this
    long headDeadlineMs = 5000;   // a request head must be complete this long after its wait began
    long bodyDeadlineMs = 15000;  // a request body must be complete this long after its head
    long readTimeoutMs = 5000;    // longest wait for one read of a body
    long writeTimeoutMs = 5000;   // longest wait for one write of a response
    size_t maxHeadBytes = 64 * 1024;
    size_t maxPerAddress = 8;  // open connections of one address that is not exempt
    size_t maxOpen = 256;      // open connections in all
    size_t workers = 32;       // request workers at most
    size_t keptWorkers = 2;    // workers kept while idle; the others end after idleWorkerMs
    long idleWorkerMs = 30000;
    size_t maxRequestsPerConnection = 20;
    long lingerMs = 2;  // a worker waits this long for the next request before handing back
};

// One connection's state; defined in the source.
struct ClientConnection;

// The stream one request is served from: the buffered head first, then the socket, within the
// deadline of the request's current part.
class ConnectionStream final : public httplib::Stream {
public:
    ConnectionStream(ClientConnection& connection, const ConnectionLimits& limits);

    bool is_readable() const override;
    bool is_writable() const override;
    ssize_t read(char* ptr, size_t size) override;
    ssize_t write(const char* ptr, size_t size) override;
    void get_remote_ip_and_port(std::string& ip, int& port) const override;
    void get_local_ip_and_port(std::string& ip, int& port) const override;
    socket_t socket() const override;

    // The head has been read: from now on the body's deadline holds, and what is read counts
    // towards the length the request announced.
    void startBody(const httplib::Request& request);
    // The request announced a body that was not read whole (a request refused before its body):
    // its bytes are still on the connection, so it cannot carry another request.
    bool bodyLeftUnread() const;
    // This request is the last one the connection may carry.
    bool lastRequest() const;

private:
    bool waitReadable(long deadlineMs) const;
    long readDeadlineMs() const;

    ClientConnection& m_connection;
    const ConnectionLimits& m_limits;
    bool m_inBody = false;
    long m_bodyDeadlineMs = 0;
    uint64_t m_expectedBody = 0;  // body bytes the request announced (1 for a chunked body)
    uint64_t m_bodyRead = 0;
};

class ClientConnections {
public:
    // Serves the request buffered on the stream; true when the connection may carry another.
    using Serve = std::function<bool(ConnectionStream&)>;
    // Whether an address is exempt from the per-address limit.
    using IsExempt = std::function<bool(const std::string&)>;
    // Called with the address of every connection refused at admission.
    using OnRefused = std::function<void(const std::string&)>;

    ClientConnections(ConnectionLimits limits, IsExempt isExempt, OnRefused onRefused, Serve serve);
    ~ClientConnections();
    ClientConnections(const ClientConnections&) = delete;
    ClientConnections& operator=(const ClientConnections&) = delete;

    // Starts the waiting thread and the workers; false when epoll cannot be set up.
    bool start();
    // Closes every waiting connection, lets the workers finish the requests they serve (their
    // connections are closed after them) and joins every thread. Connections admitted later are
    // closed at once.
    void stop();

    // Takes an accepted socket (from the library's accept loop): admitted to the waiting thread,
    // or closed at once when its address or the server holds too many connections.
    void admit(int fd);

    // Connections open now (waiting or being served).
    size_t openCount() const;
    const ConnectionLimits& limits() const { return m_limits; }

private:
    using Id = uint64_t;
    using Deadline = std::pair<long, Id>;

    void _loop();
    void _serve(ClientConnection* connection);
    void _onReadable(Id id);
    void _expire(long nowMs);
    void _wait(ClientConnection& connection, long nowMs);  // m_lock held
    void _close(Id id);                                    // m_lock held
    void _wake();
    void _closeAll();

    const ConnectionLimits m_limits;
    const IsExempt m_isExempt;
    const OnRefused m_onRefused;
    const Serve m_serve;

    mutable std::mutex m_lock;
    std::unordered_map<Id, std::unique_ptr<ClientConnection>> m_connections;
    std::set<Deadline> m_deadlines;  // of the waiting connections
    std::unordered_map<std::string, size_t> m_perAddress;
    Id m_nextId = 1;
    long m_plannedWakeMs = -1;  // when the waiting thread wakes by itself; -1 never
    bool m_running = false;
    std::atomic<bool> m_stopping{false};

    int m_epoll = -1;
    int m_wakeFd = -1;
    std::thread m_thread;
    std::unique_ptr<WorkerPool> m_workers;
};

}  // namespace zarn::http
