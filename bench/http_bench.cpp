// REST API figures under load from wrk on loopback: requests per second and 99th-percentile
// latency of GET /ping (and GET /cp/list when that route is provided) on the firmware's HTTP
// service, beside a bare HTTP server of the same library answering the same bytes in the same
// run; GET /ping of the service again beside 64 idle connections and 40 clients sending one byte
// a second (from other addresses of the loopback network, eight connections each, reconnecting
// whenever the service closes them), against the same figure without them; and the resident
// memory of this process (which holds the firmware's service) before and after a long load on
// the service.
//
//   bench_http_bench [load seconds for the memory figure, default 60] [seconds per figure, default 10]
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <vector>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include <httplib.h>

#include "log/logging.h"
#include "zarn/config_manager.h"
#include "zarn/http/route_providers.h"
#include "zarn/zarn_database.h"
#include "zarn/zarn_device.h"
#include "zarn_http_service.h"

namespace {

constexpr int kWrkThreads = 4;
constexpr int kWrkConnections = 32;  // one per request worker of the service

struct WrkFigures {
    bool ok = false;
    double requestsPerSecond = 0.0;
    double p99Ms = 0.0;
    long non2xx = 0;
};

// "1.23ms", "850.00us", "1.02s" in milliseconds.
double toMillis(const std::string& text)
{
    const double value = std::atof(text.c_str());
    if (text.find("us") != std::string::npos) {
        return value / 1000.0;
    }
    if (text.find("ms") != std::string::npos) {
        return value;
    }
    if (text.find('s') != std::string::npos) {
        return value * 1000.0;
    }
    return value;
}

WrkFigures runWrk(uint16_t port, const std::string& path, int seconds)
{
    const std::string command = "wrk -t" + std::to_string(kWrkThreads) + " -c" + std::to_string(kWrkConnections) +
                                " -d" + std::to_string(seconds) +
                                "s --latency http://127.0.0.1:" + std::to_string(port) + path + " 2>&1";
    WrkFigures figures;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return figures;
    }
    char line[512];
    while (std::fgets(line, sizeof(line), pipe) != nullptr) {
        const std::string text(line);
        char unit[32] = {0};
        double value = 0.0;
        if (std::sscanf(line, " Requests/sec: %lf", &value) == 1) {
            figures.requestsPerSecond = value;
            figures.ok = true;
        } else if (std::sscanf(line, " 99%% %31s", unit) == 1) {
            figures.p99Ms = toMillis(unit);
        } else if (text.find("Non-2xx") != std::string::npos) {
            figures.non2xx = std::atol(text.c_str() + text.find(':') + 1);
        }
    }
    ::pclose(pipe);
    return figures;
}

// Keeps 64 idle connections and 40 one-byte-a-second clients open against a port, each opened
// again as soon as the server closes it, until stopped.
class Disturbance {
public:
    static constexpr int kIdle = 64;
    static constexpr int kSlow = 40;
    static constexpr int kPerAddress = 8;

    explicit Disturbance(uint16_t port) : m_port(port)
    {
        m_thread = std::thread([this] { run(); });
    }
    ~Disturbance()
    {
        m_stop.store(true);
        m_thread.join();
    }
    long reconnects() const { return m_reconnects.load(); }
    long idleClosed() const { return m_idleClosed.load(); }
    long slowCut() const { return m_slowCut.load(); }

private:
    struct Client {
        int fd = -1;
        std::string source;
        bool slow = false;
        size_t sent = 0;
    };

    void open(Client& client)
    {
        if (client.fd >= 0) {
            ::close(client.fd);
            m_reconnects.fetch_add(1);
            (client.slow ? m_slowCut : m_idleClosed).fetch_add(1);
        }
        client.sent = 0;
        client.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in from{};
        from.sin_family = AF_INET;
        ::inet_pton(AF_INET, client.source.c_str(), &from.sin_addr);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(m_port);
        ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
        if (::bind(client.fd, reinterpret_cast<sockaddr*>(&from), sizeof(from)) != 0 ||
            ::connect(client.fd, reinterpret_cast<sockaddr*>(&to), sizeof(to)) != 0) {
            ::close(client.fd);
            client.fd = -1;
        }
    }

    void run()
    {
        std::vector<Client> clients(kIdle + kSlow);
        for (int i = 0; i < kIdle + kSlow; ++i) {
            clients[i].slow = i >= kIdle;
            clients[i].source = "127.0.0." + std::to_string(2 + i / kPerAddress);
            open(clients[i]);
        }
        const std::string head = "GET /ping HTTP/1.1\r\nHost: station\r\nX-Padding: aaaaaaaaaaaaaaaaaaaa\r\n\r\n";
        auto nextByte = std::chrono::steady_clock::now();
        while (!m_stop.load()) {
            std::vector<pollfd> fds;
            for (const Client& client : clients) {
                fds.push_back({client.fd, POLLIN, 0});
            }
            ::poll(fds.data(), fds.size(), 100);
            for (size_t i = 0; i < clients.size(); ++i) {
                char buffer[512];
                if (clients[i].fd < 0 ||
                    (fds[i].revents != 0 && ::recv(clients[i].fd, buffer, sizeof(buffer), MSG_DONTWAIT) <= 0)) {
                    open(clients[i]);
                }
            }
            if (std::chrono::steady_clock::now() >= nextByte) {
                nextByte += std::chrono::seconds(1);
                for (Client& client : clients) {
                    if (client.slow && client.fd >= 0 && client.sent < head.size()) {
                        ::send(client.fd, head.data() + client.sent++, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
                    }
                }
            }
        }
        for (Client& client : clients) {
            if (client.fd >= 0) {
                ::close(client.fd);
            }
        }
    }

    uint16_t m_port;
    std::atomic<bool> m_stop{false};
    std::atomic<long> m_reconnects{0};
    std::atomic<long> m_idleClosed{0};
    std::atomic<long> m_slowCut{0};
    std::thread m_thread;
};

long residentKiB()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::atol(line.c_str() + 6);
        }
    }
    return -1;
}

void printRow(const char* server, const std::string& path, const WrkFigures& f)
{
    if (!f.ok) {
        std::printf("%-10s %-10s wrk did not run\n", server, path.c_str());
        return;
    }
    std::printf("%-10s %-10s %12.0f req/s   p99 %8.3f ms   non-2xx %ld\n", server, path.c_str(), f.requestsPerSecond,
                f.p99Ms, f.non2xx);
}

}  // namespace

int main(int argc, char** argv)
{
    const int memorySeconds = argc > 1 ? std::atoi(argv[1]) : 60;
    const int figureSeconds = argc > 2 ? std::atoi(argv[2]) : 10;
    if (std::system("wrk --version >/dev/null 2>&1") == -1) {
        std::fprintf(stderr, "wrk is not installed\n");
        return 1;
    }

    char dirTemplate[] = "/tmp/zarn-http-bench-XXXXXX";
    if (::mkdtemp(dirTemplate) == nullptr || ::chdir(dirTemplate) != 0) {
        std::fprintf(stderr, "cannot make a working folder\n");
        return 1;
    }
    {
        std::ofstream config("config.json");
        config << "{\"version\":\"1.0\",\"services\":{\"http\":{\"port\":0}}}";
    }
    logging::getLogger();
    logging::setLevel(spdlog::level::info);  // the running level of the firmware: no request banners
    zarn::ConfigManager::instance().init("./config.json");
    zarn::ZARNDatabase::instance().open();

    zarn::http::ZARNHTTPService& service = zarn::http::ZARNHTTPService::instance();
    if (!service.start(zarn::DeviceManager::instance())) {
        std::fprintf(stderr, "the HTTP service did not start\n");
        return 1;
    }

    // The bare server: the same worker pool, keep-alive and socket settings, the same reply bytes
    // and headers on GET /ping and GET /cp/list, but no hooks, no admission limit and the
    // library's own routing.
    httplib::Server bare;
    bare.new_task_queue = [] { return new httplib::ThreadPool(zarn::http::ZARNHTTPService::kWorkerThreads); };
    bare.set_tcp_nodelay(true);
    bare.set_keep_alive_max_count(20);
    bare.set_keep_alive_timeout(2);
    bare.set_idle_interval(0, 100000);
    const std::string pong = "{\"message\":\"pong\",\"status\":\"ok\"}";
    bare.set_default_headers({{"Access-Control-Allow-Origin", "*"},
                              {"Access-Control-Allow-Headers",
                               "Content-Type, X-Key, Authorization, Access-Control-Allow-Origin, Origin, "
                               "X-Requested-With, Access-Control-Allow-Credentials"},
                              {"Access-Control-Allow-Credentials", "true"},
                              {"Access-Control-Allow-Methods", "POST"}});
    bare.Get("/ping",
             [&](const httplib::Request&, httplib::Response& res) { res.set_content(pong, "application/json"); });
    bare.Get("/cp/list",
             [](const httplib::Request&, httplib::Response& res) { res.set_content("[]", "application/json"); });
    const int barePort = bare.bind_to_any_port("127.0.0.1");
    std::thread bareThread([&] { bare.listen_after_bind(); });

    std::printf("HTTP API under wrk (%d threads, %d connections, %d s a figure)\n", kWrkThreads, kWrkConnections,
                figureSeconds);
    // One second of load on each server first, so that neither figure pays for first use.
    runWrk(service.port(), "/ping", 1);
    runWrk(static_cast<uint16_t>(barePort), "/ping", 1);
    const zarn::http::Router routes = zarn::http::buildApiRouter();
    for (const std::string path : {"/ping", "/cp/list"}) {
        if (!routes.has(zarn::http::MethodE::Get, path)) {
            std::printf("%-10s %-10s not provided yet\n", "firmware", path.c_str());
            continue;
        }
        printRow("firmware", path, runWrk(service.port(), path, figureSeconds));
        printRow("bare", path, runWrk(static_cast<uint16_t>(barePort), path, figureSeconds));
    }

    // A normal client's figure beside idle and slow clients, against the same without them.
    {
        const WrkFigures alone = runWrk(service.port(), "/ping", figureSeconds);
        printRow("undisturbed", "/ping", alone);
        long idleClosed = 0;
        long slowCut = 0;
        WrkFigures disturbed;
        {
            Disturbance disturbance(service.port());
            std::this_thread::sleep_for(std::chrono::seconds(1));
            disturbed = runWrk(service.port(), "/ping", figureSeconds);
            idleClosed = disturbance.idleClosed();
            slowCut = disturbance.slowCut();
        }
        printRow("disturbed", "/ping", disturbed);
        const double ratio =
            alone.requestsPerSecond > 0.0 ? disturbed.requestsPerSecond / alone.requestsPerSecond : 0.0;
        std::printf(
            "beside %d idle and %d slow clients (%ld idle closes, %ld slow cuts): %.2f of the undisturbed "
            "rate, p99 %.3f ms (bound: >= 0.80, < 10 ms) %s\n",
            Disturbance::kIdle, Disturbance::kSlow, idleClosed, slowCut, ratio, disturbed.p99Ms,
            ratio >= 0.8 && disturbed.p99Ms < 10.0 ? "ok" : "OUT OF BOUND");
    }

    const long before = residentKiB();
    const WrkFigures load = runWrk(service.port(), "/ping", memorySeconds);
    const long after = residentKiB();
    std::printf("resident memory: %ld KiB before, %ld KiB after %d s of load (%.0f req/s)\n", before, after,
                memorySeconds, load.requestsPerSecond);

    bare.stop();
    bareThread.join();
    service.stop();
    benchmark::DoNotOptimize(after);
    return 0;
}
