// REST API figures under load from wrk on loopback: requests per second and 99th-percentile
// latency of GET /ping (and GET /cp/list when that route is provided) on the firmware's HTTP
// service, beside a bare HTTP server of the same library answering the same bytes in the same
// run; and the resident memory of this process (which holds the firmware's service) before and
// after a long load on the service.
//
//   bench_http_bench [load seconds for the memory figure, default 60] [seconds per figure, default 10]
#include <benchmark/benchmark.h>

#include <unistd.h>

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
                                " -d" + std::to_string(seconds) + "s --latency http://127.0.0.1:" +
                                std::to_string(port) + path + " 2>&1";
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
    bare.Get("/ping", [&](const httplib::Request&, httplib::Response& res) { res.set_content(pong, "application/json"); });
    bare.Get("/cp/list", [](const httplib::Request&, httplib::Response& res) { res.set_content("[]", "application/json"); });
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
