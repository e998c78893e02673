// Device endpoint figures under load from wrk on loopback, against the built firmware run as a
// child process with 16 simulated charge points in charging sessions: requests per second and
// 99th-percentile latency of GET /ping, /device/info, /device/status, /device/services/status and
// /device/current-limiter/status of the same server in one run, each with its ratio to /ping.
// Bound: info and status at least 0.7 of /ping's rate with a p99 within 2x of /ping's; services
// and limiter status at least 0.4 with a p99 within 3x.
//
//   bench_device_endpoints_bench [seconds per figure, default 10]
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

namespace {

constexpr int kWrkThreads = 4;
constexpr int kWrkConnections = 32;
constexpr int kChargePoints = 16;
constexpr long kStartLimitMs = 20000;

struct WrkFigures {
    bool ok = false;
    double requestsPerSecond = 0.0;
    double p99Ms = 0.0;
};

double toMillis(const std::string& text)
{
    const double value = std::atof(text.c_str());
    if (text.find("us") != std::string::npos) {
        return value / 1000.0;
    }
    if (text.find("ms") != std::string::npos) {
        return value;
    }
    return text.find('s') != std::string::npos ? value * 1000.0 : value;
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
        char unit[32] = {0};
        double value = 0.0;
        if (std::sscanf(line, " Requests/sec: %lf", &value) == 1) {
            figures.requestsPerSecond = value;
            figures.ok = true;
        } else if (std::sscanf(line, " 99%% %31s", unit) == 1) {
            figures.p99Ms = toMillis(unit);
        }
    }
    ::pclose(pipe);
    return figures;
}

uint16_t freePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    uint16_t port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port = ntohs(address.sin_port);
    }
    ::close(fd);
    return port;
}

// The firmware next to this program's folder (build/bench/.. holds build/zarn).
std::string firmwarePath()
{
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    return (self.parent_path().parent_path() / "zarn").string();
}

class Firmware {
public:
    Firmware(const std::string& dir, const std::string& binary)
    {
        m_pid = ::fork();
        if (m_pid == 0) {
            const int log = ::open((dir + "/firmware.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (log < 0 || ::chdir(dir.c_str()) != 0 || ::dup2(log, STDOUT_FILENO) < 0 ||
                ::dup2(log, STDERR_FILENO) < 0) {
                ::_exit(121);
            }
            ::setenv("ZARN_DATA_ROOT", (dir + "/data").c_str(), 1);
            ::execl(binary.c_str(), binary.c_str(), static_cast<char*>(nullptr));
            ::_exit(122);
        }
    }
    ~Firmware()
    {
        if (m_pid <= 0) {
            return;
        }
        ::kill(m_pid, SIGTERM);
        for (int i = 0; i < 200; ++i) {
            int status = 0;
            if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
    }
    Firmware(const Firmware&) = delete;
    Firmware& operator=(const Firmware&) = delete;
    bool started() const { return m_pid > 0; }

private:
    pid_t m_pid = -1;
};

bool waitForPing(uint16_t port)
{
    httplib::Client client("127.0.0.1", port);
    client.set_connection_timeout(1, 0);
    for (long waited = 0; waited < kStartLimitMs; waited += 100) {
        const auto reply = client.Get("/ping");
        if (reply && reply->status == 200) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

// 16 simulated charge points, each with a vehicle charging.
int startSessions(uint16_t port)
{
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(10, 0);
    int charging = 0;
    for (int i = 0; i < kChargePoints; ++i) {
        const auto added = client.Post("/simulator/add", "{}", "application/json");
        if (!added || added->status != 200) {
            continue;
        }
        const auto id = nlohmann::json::parse(added->body, nullptr, false).value("internal_id", 0U);
        bool ok = id != 0;
        for (const char* type : {"connect_vehicle", "authorize", "start_charging"}) {
            const nlohmann::json body = {{"internal_id", id}, {"action", {{"type", type}, {"power", 7400}}}};
            const auto reply = client.Post("/simulator/action", body.dump(), "application/json");
            ok = ok && reply && reply->status == 200;
        }
        charging += ok ? 1 : 0;
    }
    return charging;
}

}  // namespace

int main(int argc, char** argv)
{
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    if (std::system("command -v wrk >/dev/null 2>&1") != 0) {
        std::fprintf(stderr, "wrk is not installed\n");
        return 1;
    }
    const std::string binary = firmwarePath();
    if (::access(binary.c_str(), X_OK) != 0) {
        std::fprintf(stderr, "no firmware at %s (build the zarn target)\n", binary.c_str());
        return 1;
    }
    char dirTemplate[] = "/tmp/zarn-device-bench-XXXXXX";
    if (::mkdtemp(dirTemplate) == nullptr) {
        return 1;
    }
    const std::string dir = dirTemplate;
    const uint16_t port = freePort();
    {
        std::ofstream config(dir + "/config.json");
        config << nlohmann::json{{"version", "1.0"},
                                 {"services", {{"http", {{"port", port}}}, {"websocket", {{"port", freePort()}}}}}}
                      .dump();
    }
    int result = 0;
    {
        Firmware firmware(dir, binary);
        if (!firmware.started() || !waitForPing(port)) {
            std::fprintf(stderr, "the firmware did not start (see %s/firmware.log)\n", dir.c_str());
            return 1;
        }
        const int charging = startSessions(port);
        std::printf(
            "Device endpoints under wrk (%d threads, %d connections, %d s a figure), %d of %d charge "
            "points charging\n",
            kWrkThreads, kWrkConnections, seconds, charging, kChargePoints);
        std::printf("%-32s %12s %10s %10s %10s  %s\n", "path", "req/s", "p99 ms", "rate/ping", "p99/ping", "bound");
        struct Row {
            const char* path;
            double minRate;
            double maxP99;
        };
        const Row rows[] = {
            {"/ping", 1.0, 1.0},
            {"/device/info", 0.7, 2.0},
            {"/device/status", 0.7, 2.0},
            {"/device/services/status", 0.4, 3.0},
            {"/device/current-limiter/status", 0.4, 3.0},
        };
        WrkFigures ping;
        for (const Row& row : rows) {
            const WrkFigures f = runWrk(port, row.path, seconds);
            if (std::string(row.path) == "/ping") {
                ping = f;
            }
            if (!f.ok || !ping.ok || ping.requestsPerSecond <= 0.0 || ping.p99Ms <= 0.0) {
                std::printf("%-32s wrk did not run\n", row.path);
                result = 1;
                continue;
            }
            const double rate = f.requestsPerSecond / ping.requestsPerSecond;
            const double p99 = f.p99Ms / ping.p99Ms;
            const bool within = rate >= row.minRate && p99 <= row.maxP99;
            std::printf("%-32s %12.0f %10.3f %10.2f %10.2f  %s (>= %.1f, <= %.1fx)\n", row.path, f.requestsPerSecond,
                        f.p99Ms, rate, p99, within ? "ok" : "MISSED", row.minRate, row.maxP99);
        }
    }
    std::filesystem::remove_all(dir);
    return result;
}
