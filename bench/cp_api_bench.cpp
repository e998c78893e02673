// The charge-point API of the built firmware under a station's worth of activity: the firmware
// runs as a child process in a temporary folder (free ports, data root inside the folder); 16
// simulated charge points are added over the API and driven through full sessions at once
// (remote authorization, vehicle, charging for a few simulator ticks, end, vehicle gone), while
// clients read POST /general/cp/status back to back. Prints the latency of those reads (p50,
// p99, maximum), the sessions completed and recorded in the history, and the firmware's CPU time
// and resident memory over the run.
//
//   bench_cp_api_bench [run seconds, default 30] [firmware binary, default <build>/zarn]
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr int kChargePoints = 16;
constexpr int kStatusClients = 4;
constexpr long kChargingMs = 3000;  // a few simulator ticks of energy per session
constexpr long kIdleMs = 1000;      // between two sessions of one charge point
constexpr long kStartTimeoutMs = 30000;

uint16_t freePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    uint16_t port = 0;
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port = ntohs(address.sin_port);
    }
    if (fd >= 0) {
        ::close(fd);
    }
    return port;
}

// The firmware binary beside this program's build folder: <build>/bench/<this> -> <build>/zarn.
std::string defaultFirmware()
{
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
    return (self.parent_path().parent_path() / "zarn").string();
}

// utime + stime of a process in clock ticks.
long cpuTicks(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const size_t end = text.rfind(')');
    if (end == std::string::npos) {
        return 0;
    }
    std::istringstream fields(text.substr(end + 2));
    std::string field;
    long utime = 0;
    long stime = 0;
    for (int i = 3; fields >> field; ++i) {
        if (i == 14) {
            utime = std::atol(field.c_str());
        } else if (i == 15) {
            stime = std::atol(field.c_str());
            break;
        }
    }
    return utime + stime;
}

long residentKiB(pid_t pid)
{
    std::ifstream statm("/proc/" + std::to_string(pid) + "/statm");
    long size = 0;
    long resident = 0;
    statm >> size >> resident;
    return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

class Firmware {
public:
    Firmware(const std::string& binary, const std::string& folder)
    {
        m_pid = ::fork();
        if (m_pid == 0) {
            if (::chdir(folder.c_str()) != 0) {
                ::_exit(127);
            }
            const int out = ::open("output.log", O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (out >= 0) {
                ::dup2(out, STDOUT_FILENO);
                ::dup2(out, STDERR_FILENO);
                ::close(out);
            }
            ::setenv("ZARN_DATA_ROOT", (folder + "/data").c_str(), 1);
            ::execl(binary.c_str(), binary.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
    }
    ~Firmware() { stop(); }

    pid_t pid() const { return m_pid; }

    int stop()
    {
        if (m_pid <= 0) {
            return m_status;
        }
        ::kill(m_pid, SIGTERM);
        const auto deadline = Clock::now() + std::chrono::seconds(20);
        int status = 0;
        while (::waitpid(m_pid, &status, WNOHANG) == 0) {
            if (Clock::now() > deadline) {
                ::kill(m_pid, SIGKILL);
                ::waitpid(m_pid, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        m_pid = -1;
        return m_status;
    }

private:
    pid_t m_pid = -1;
    int m_status = -1;
};

httplib::Client client(uint16_t port)
{
    httplib::Client c("127.0.0.1", port);
    c.set_keep_alive(true);
    c.set_read_timeout(10, 0);
    c.set_tcp_nodelay(true);
    return c;
}

bool postOk(httplib::Client& c, const std::string& path, const json& body)
{
    const auto result = c.Post(path.c_str(), body.dump(), "application/json");
    return result && result->status == 200;
}

void action(httplib::Client& c, uint32_t id, const char* type)
{
    postOk(c, "/simulator/action", {{"internal_id", id}, {"action", {{"type", type}}}});
}

double percentile(std::vector<double>& values, double share)
{
    if (values.empty()) {
        return 0.0;
    }
    std::sort(values.begin(), values.end());
    const size_t index = std::min(values.size() - 1, static_cast<size_t>(share * static_cast<double>(values.size())));
    return values[index];
}

}  // namespace

int main(int argc, char** argv)
{
    const long runSeconds = argc > 1 ? std::atol(argv[1]) : 30;
    const std::string binary = argc > 2 ? argv[2] : defaultFirmware();
    if (!std::filesystem::exists(binary)) {
        std::fprintf(stderr, "firmware binary %s not found (build the target zarn first)\n", binary.c_str());
        return 2;
    }

    char pattern[] = "/tmp/zarn-cp-bench-XXXXXX";
    const char* made = ::mkdtemp(pattern);
    if (made == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string folder = made;
    const uint16_t port = freePort();
    {
        std::ofstream config(folder + "/config.json");
        config << json{{"version", "1.0"},
                       {"services", {{"http", {{"port", port}}}, {"websocket", {{"port", freePort()}}}}}}
                      .dump();
    }

    int exitCode = 0;
    {
        Firmware firmware(binary, folder);
        httplib::Client setup = client(port);
        const auto startDeadline = Clock::now() + std::chrono::milliseconds(kStartTimeoutMs);
        while (!setup.Get("/ping") && Clock::now() < startDeadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }

        std::vector<uint32_t> ids;
        for (int i = 0; i < kChargePoints; ++i) {
            const auto result = setup.Post("/simulator/add", json{{"name", "Bench " + std::to_string(i + 1)}}.dump(),
                                           "application/json");
            if (result && result->status == 200) {
                ids.push_back(json::parse(result->body).at("internal_id").get<uint32_t>());
            }
        }
        if (ids.size() != static_cast<size_t>(kChargePoints)) {
            std::fprintf(stderr, "only %zu simulated charge points could be added\n", ids.size());
            exitCode = 1;
        } else {
            std::atomic<bool> stop{false};
            std::atomic<long> sessions{0};
            std::mutex samplesMutex;
            std::vector<double> samplesMs;
            std::atomic<long> failedReads{0};
            std::atomic<long> refusedAuthorizations{0};
            std::atomic<long> charged{0};  // sessions seen charging before their end

            const long ticksBefore = cpuTicks(firmware.pid());
            const auto started = Clock::now();

            std::vector<std::thread> drivers;
            for (const uint32_t id : ids) {
                drivers.emplace_back([&, id] {
                    httplib::Client c = client(port);
                    while (!stop.load()) {
                        if (!postOk(c, "/cp/authorize",
                                    {{"internal_id", id}, {"token", "bench-" + std::to_string(id)}})) {
                            refusedAuthorizations.fetch_add(1);
                        }
                        action(c, id, "connect_vehicle");
                        action(c, id, "start_charging");
                        std::this_thread::sleep_for(std::chrono::milliseconds(kChargingMs));
                        const auto state =
                            c.Post("/general/cp/status", json{{"internal_id", id}}.dump(), "application/json");
                        if (state && state->status == 200 && json::parse(state->body).value("charging", false)) {
                            charged.fetch_add(1);
                        }
                        if (postOk(c, "/cp/deauthorize", {{"internal_id", id}})) {
                            sessions.fetch_add(1);
                        }
                        action(c, id, "disconnect_vehicle");
                        std::this_thread::sleep_for(std::chrono::milliseconds(kIdleMs));
                    }
                });
            }
            std::vector<std::thread> readers;
            for (int r = 0; r < kStatusClients; ++r) {
                readers.emplace_back([&, r] {
                    httplib::Client c = client(port);
                    std::mt19937 random(static_cast<unsigned>(r + 1));
                    std::vector<double> own;
                    while (!stop.load()) {
                        const uint32_t id = ids[random() % ids.size()];
                        const auto begin = Clock::now();
                        const auto result =
                            c.Post("/general/cp/status", json{{"internal_id", id}}.dump(), "application/json");
                        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - begin).count();
                        if (result && result->status == 200) {
                            own.push_back(ms);
                        } else {
                            failedReads.fetch_add(1);
                        }
                    }
                    std::lock_guard<std::mutex> guard(samplesMutex);
                    samplesMs.insert(samplesMs.end(), own.begin(), own.end());
                });
            }

            std::this_thread::sleep_for(std::chrono::seconds(runSeconds));
            stop.store(true);
            for (std::thread& thread : drivers) {
                thread.join();
            }
            for (std::thread& thread : readers) {
                thread.join();
            }
            const double elapsedS = std::chrono::duration<double>(Clock::now() - started).count();
            const long ticks = cpuTicks(firmware.pid()) - ticksBefore;
            const long rss = residentKiB(firmware.pid());
            const auto history = setup.Get("/history/count");

            const size_t reads = samplesMs.size();
            const double p50 = percentile(samplesMs, 0.50);
            const double p99 = percentile(samplesMs, 0.99);
            const double worst = samplesMs.empty() ? 0.0 : samplesMs.back();
            const double cpuS = static_cast<double>(ticks) / static_cast<double>(::sysconf(_SC_CLK_TCK));

            std::printf("firmware:                        %s\n", binary.c_str());
            std::printf("simulated charge points:         %d, driven through sessions for %.1f s\n", kChargePoints,
                        elapsedS);
            std::printf(
                "sessions ended over the API:     %ld, %ld of them seen charging; history records: %s;\n"
                "                                 refused authorizations: %ld\n",
                sessions.load(), charged.load(), history && history->status == 200 ? history->body.c_str() : "?",
                refusedAuthorizations.load());
            std::printf("POST /general/cp/status:         %zu reads by %d clients (%.0f/s), %ld failed\n", reads,
                        kStatusClients, static_cast<double>(reads) / elapsedS, failedReads.load());
            std::printf("  latency p50 / p99 / max:       %.3f / %.3f / %.3f ms\n", p50, p99, worst);
            std::printf("firmware CPU time:               %.2f s (%.1f %% of one core)\n", cpuS,
                        100.0 * cpuS / elapsedS);
            std::printf("firmware resident memory:        %ld KiB\n", rss);
        }
        const int status = firmware.stop();
        if (status != 0) {
            std::fprintf(stderr, "the firmware exited with status %d\n", status);
        }
    }
    std::filesystem::remove_all(folder);
    return exitCode;
}
