// Sync session file figures: two built stations linked by tests/system/coord_relay.js, the
// master pushing one 32 MiB media file with POST /topological-sync/broadcast (each 64 KiB chunk
// in Base64, signed, verified, written, hashed and acknowledged before the next), beside the
// same relay carrying frames of the same size stop-and-wait between two bare Node ends
// (tests/system/stop_and_wait_ends.js: no signing, no disk) in the same run. Bound: at least
// half the bare rate.
//   bench_sync_bench [firmware binary]   (default: ../zarn beside the bench folder)
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <httplib.h>
#include <nlohmann/json.hpp>

namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr const char* kSeedHex = "8ab6448bf58f897d528a8de9f8e59329ac929a9cde7edf3e27e01bc9ef128a67";
constexpr size_t kFileBytes = 32U * 1024U * 1024U;
constexpr size_t kChunkBytes = 65536;
constexpr size_t kFrameBytes = (kChunkBytes + 2) / 3 * 4;  // one chunk in Base64

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

uint16_t freePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    uint16_t port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port = ntohs(address.sin_port);
    }
    ::close(fd);
    return port;
}

void writeText(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

pid_t spawn(const std::string& folder, const std::string& program, const std::vector<std::string>& args,
            const std::string& log)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, STDOUT_FILENO);
        ::dup2(fd, STDERR_FILENO);
        if (!folder.empty() && ::chdir(folder.c_str()) != 0) {
            ::_exit(126);
        }
        ::setenv("ZARN_DATA_ROOT", (folder + "/data").c_str(), 1);
        ::setenv("ZARN_MEDIA_DIR", (folder + "/media").c_str(), 1);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(program.c_str()));
        for (const std::string& arg : args) {
            argv.push_back(const_cast<char*>(arg.c_str()));
        }
        argv.push_back(nullptr);
        ::execvp(program.c_str(), argv.data());
        ::_exit(127);
    }
    return pid;
}

void stop(pid_t pid)
{
    if (pid > 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
}

struct Station {
    std::string folder;
    uint16_t http = 0;
    uint16_t ws = 0;
    pid_t pid = -1;

    json request(const std::string& method, const std::string& path, const json& body = json::object(),
                 long timeoutSec = 10) const
    {
        httplib::Client client("127.0.0.1", http);
        client.set_read_timeout(timeoutSec, 0);
        const auto reply =
            method == "GET" ? client.Get(path.c_str()) : client.Post(path.c_str(), body.dump(), "application/json");
        return reply ? json::parse(reply->body, nullptr, false) : json();
    }
};

bool waitFor(const std::function<bool()>& condition, double seconds)
{
    const auto start = Clock::now();
    while (!condition()) {
        if (secondsSince(start) > seconds) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return true;
}

Station makeStation(const std::string& root, const std::string& name, bool master, const std::string& firmware)
{
    Station station;
    station.folder = root + "/" + name;
    station.http = freePort();
    station.ws = freePort();
    std::filesystem::create_directories(station.folder + "/certs/coordination");
    std::filesystem::create_directories(station.folder + "/data/cert/client");
    std::filesystem::create_directories(station.folder + "/media");
    ::chmod((station.folder + "/certs").c_str(), 0700);
    ::chmod((station.folder + "/certs/coordination").c_str(), 0700);
    writeText(station.folder + "/certs/coordination/group.seed", std::string(kSeedHex) + "\n");
    ::chmod((station.folder + "/certs/coordination/group.seed").c_str(), 0600);
    writeText(
        station.folder + "/config.json",
        json{
            {"services", {{"http", {{"port", station.http}}}, {"websocket", {{"port", station.ws}}}}},
            {"device", {{"custom_name", name}}},
            {"group",
             {{"discovery_enabled", true}, {"is_master", master}, {"topological_group_id", 3}, {"energy_group_id", 7}}}}
            .dump());
    const std::string certs = station.folder + "/data/cert/client/device";
    (void)std::system(("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj /CN=bench-" +
                       name + " -keyout " + certs + ".key -out " + certs + ".crt >/dev/null 2>&1")
                          .c_str());
    station.pid = spawn(station.folder, firmware, {}, station.folder + "/stdout.log");
    return station;
}

std::string relayConfig(const std::string& root, uint16_t a, uint16_t b)
{
    const std::string path = root + "/relay.json";
    writeText(path, json{{"stations",
                          {{{"id", "A"}, {"url", "ws://127.0.0.1:" + std::to_string(a)}},
                           {{"id", "B"}, {"url", "ws://127.0.0.1:" + std::to_string(b)}}}}}
                        .dump());
    return path;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string self = std::filesystem::canonical("/proc/self/exe").parent_path().string();
    const std::string firmware = argc > 1 ? argv[1] : self + "/../zarn";
    const std::string scripts = std::string(ZARN_SOURCE_DIR) + "/tests/system";
    char pattern[] = "/tmp/sync_bench_XXXXXX";
    const std::string root = ::mkdtemp(pattern);

    // The bare relay: frames of one Base64 chunk, stop-and-wait, as many as the file has chunks.
    const size_t frames = kFileBytes / kChunkBytes;
    const uint16_t endA = freePort();
    const uint16_t endB = freePort();
    const pid_t ends = spawn("", "node",
                             {scripts + "/stop_and_wait_ends.js", std::to_string(endA), std::to_string(endB),
                              std::to_string(kFrameBytes), std::to_string(frames)},
                             root + "/ends.log");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const pid_t bareRelay =
        spawn("", "node", {scripts + "/coord_relay.js", relayConfig(root, endA, endB)}, root + "/bare_relay.log");
    ::waitpid(ends, nullptr, 0);
    stop(bareRelay);
    std::ifstream endsLog(root + "/ends.log");
    const json bare = json::parse(std::string(std::istreambuf_iterator<char>(endsLog), {}), nullptr, false);
    const double bareRate =
        bare.is_object() ? static_cast<double>(kFileBytes) / bare.value("seconds", 1.0) / (1024.0 * 1024.0) : 0.0;

    // The stations.
    Station master = makeStation(root, "A", true, firmware);
    Station target = makeStation(root, "B", false, firmware);
    std::string content(kFileBytes, '\0');
    for (size_t i = 0; i < kFileBytes; ++i) {
        content[i] = static_cast<char>((i * 131 + i / 4093) & 0xff);
    }
    writeText(master.folder + "/media/large.bin", content);
    const bool up = waitFor([&] { return master.request("GET", "/coordination/status").is_object(); }, 60) &&
                    waitFor([&] { return target.request("GET", "/coordination/status").is_object(); }, 60);
    for (const Station* station : {&master, &target}) {
        station->request("POST", "/coordination/stop");
        station->request("POST", "/coordination/start");
    }
    const pid_t relay =
        spawn("", "node", {scripts + "/coord_relay.js", relayConfig(root, master.ws, target.ws)}, root + "/relay.log");
    const std::string targetId = target.request("GET", "/coordination/status")["coordination"].value("station_id", "");
    const bool linked =
        up && waitFor(
                  [&] {
                      const json status = master.request("GET", "/coordination/status");
                      for (const json& s : status["coordination"].value("connected_stations", json::array())) {
                          if (s.value("station_id", "") == targetId && s.value("authenticated", false)) {
                              return true;
                          }
                      }
                      return false;
                  },
                  60);
    double syncRate = 0.0;
    json round;
    if (linked) {
        const auto start = Clock::now();
        round = master.request("POST", "/topological-sync/broadcast",
                               {{"data_types", {"timers"}}, {"timeout_per_station_sec", 600}}, 700);
        const double seconds = secondsSince(start);
        syncRate = static_cast<double>(kFileBytes) / seconds / (1024.0 * 1024.0);
    }
    std::ifstream received(target.folder + "/media/large.bin", std::ios::binary);
    const bool equal = std::string(std::istreambuf_iterator<char>(received), {}) == content;
    stop(relay);
    stop(master.pid);
    stop(target.pid);
    std::filesystem::remove_all(root);

    std::printf("bare relay, %zu-byte frames stop-and-wait: %.1f MB/s\n", kFrameBytes, bareRate);
    std::printf("sync session, 32 MiB file through the relay: %.1f MB/s (%s, byte-equal: %s)\n", syncRate,
                round.is_object() && round.value("success", false) ? "success" : "failed", equal ? "yes" : "no");
    const bool within = bareRate > 0 && syncRate >= bareRate / 2;
    std::printf("bound (at least half the bare rate): %s\n", within ? "met" : "not met");
    return linked && equal ? 0 : 1;
}
