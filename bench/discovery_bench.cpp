// Discovery server figures:
//  1. frames per second through the server's handling of one datagram (checks, rate limit,
//     payload, group filter, table update) beside the bare CRC-32C plus JSON parsing of the same
//     bytes; bound: at least half the bare rate. The rate limit is passed by a clock that moves
//     2 s per frame; the log threshold is "warning", so the per-frame info line is not written.
//  2. the real server in a network namespace of this program's own, fed from 250 loopback
//     sources at 2,000 frames/s for 5 s: the accepted, rate-limited and lost counts.
#include <sched.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>
#include <spdlog/sinks/base_sink.h>

#include "log/logging.h"
#include "stl/time.h"
#include "zarn/coordination/discovery_frame.h"
#include "zarn/ws/crc32c.h"
#include "zarn_discovery_server.h"

namespace {

namespace discovery = zarn::coordination::discovery;
using Clock = std::chrono::steady_clock;

// Wall clock that moves 2 s at every reading of the UTC time, so that one sender passes the rate
// limit every time.
class SteppingClock final : public stl::time::IClock {
public:
    long monotonicNanos() const override { return m_mono.fetch_add(1000000) + 1; }
    long utcSeconds() const override { return m_utc.fetch_add(2); }
    bool localTime(long utc, std::tm& out) const override
    {
        const time_t t = utc;
        return gmtime_r(&t, &out) != nullptr;
    }

private:
    mutable std::atomic<long> m_mono{1000000000L};
    mutable std::atomic<long> m_utc{1767225600L};
};

// Counts the server's rate-limit and added lines.
class CountingSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    std::atomic<long> rateLimited{0};
    std::atomic<long> added{0};

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override
    {
        const std::string_view text(msg.payload.data(), msg.payload.size());
        if (text.find("Discovery: Rate-limited packet") != std::string_view::npos) {
            ++rateLimited;
        } else if (text.find("Discovery: Added/updated device") != std::string_view::npos) {
            ++added;
        }
    }
    void flush_() override {}
};

std::vector<uint8_t> frameOf(const std::string& serial)
{
    nlohmann::json payload = {
        {"device", {{"serial_number", serial}, {"fw_version", "3.0.0"}, {"model", "Vireo"}}},
        {"status", {{"status", "operational"}, {"runtime", 1234}}},
        {"config", {{"custom_name", "Bay " + serial}, {"auto_authorize", false}, {"timezone_gmt", 1}}},
        {"group",
         {{"topological_group_id", 3}, {"energy_group_id", 7}, {"is_master", false}, {"station_priority", 100}}},
        {"network",
         {{{"name", "eth0"},
           {"ip", "10.77.0.1"},
           {"netmask", "255.255.255.0"},
           {"broadcast", "10.77.0.255"},
           {"flags", 4163}}}}};
    return discovery::encodeFrame(discovery::payloadText(payload));
}

template <typename Fn>
double perSecond(Fn&& fn)
{
    const auto start = Clock::now();
    long count = 0;
    while (Clock::now() - start < std::chrono::seconds(1)) {
        for (int i = 0; i < 64; ++i) {
            fn();
        }
        count += 64;
    }
    return count / std::chrono::duration<double>(Clock::now() - start).count();
}

void frameHandling()
{
    const std::vector<uint8_t> frame = frameOf("BENCH-1");
    logging::setLevel(spdlog::level::warn);
    SteppingClock clock;
    stl::time::setClock(&clock);
    ZARNDiscoveryServer& server = ZARNDiscoveryServer::instance();
    server.setOwnGroupsSource([] { return ZARNDiscoveryServer::OwnGroups{7, 3}; });
    const network::NetworkAddress sender("127.0.0.9", 40000);
    volatile size_t sink = 0;
    // Alternating rounds, best of each, so that a busy machine does not favour one side.
    double handled = 0;
    double bare = 0;
    for (int round = 0; round < 3; ++round) {
        handled = std::max(handled, perSecond([&] { server.handleDatagram(frame.data(), frame.size(), sender); }));
        bare = std::max(bare, perSecond([&] {
                            const uint32_t crc = zarn::ws::crc32c(frame.data(), frame.size() - 4, 0);
                            const nlohmann::json j = nlohmann::json::parse(frame.begin() + 256, frame.end() - 4);
                            sink = sink + crc + j.size();
                        }));
    }
    stl::time::resetClock();
    server.clearResults();
    std::printf("frame handling (%zu-byte frame)\n", frame.size());
    std::printf("  server handleDatagram : %10.0f frames/s\n", handled);
    std::printf("  bare crc32c + parse   : %10.0f frames/s\n", bare);
    std::printf("  ratio                 : %10.2f (bound: >= 0.50) %s\n", handled / bare,
                handled / bare >= 0.5 ? "ok" : "BELOW BOUND");
}

void loopbackFlood()
{
    if (::unshare(CLONE_NEWNET) != 0 ||
        std::system("ip link set lo up && ip link set lo multicast on && ip route add 224.0.0.0/4 dev lo") != 0) {
        std::printf("loopback flood: skipped (no network namespace here)\n");
        return;
    }
    constexpr int kSources = 250;
    constexpr int kRate = 2000;
    constexpr int kSeconds = 5;
    auto sink = std::make_shared<CountingSink>();
    logging::setLevel(spdlog::level::debug);
    logging::attachSink(sink);
    ZARNDiscoveryServer& server = ZARNDiscoveryServer::instance();
    server.setOwnGroupsSource([] { return ZARNDiscoveryServer::OwnGroups{}; });
    if (!server.start()) {
        std::printf("loopback flood: the server did not start\n");
        return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::vector<int> fds;
    std::vector<std::vector<uint8_t>> frames;
    for (int i = 0; i < kSources; ++i) {
        const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in source{};
        source.sin_family = AF_INET;
        ::inet_pton(AF_INET, ("127.0.9." + std::to_string(i + 1)).c_str(), &source.sin_addr);
        ::bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof source);
        fds.push_back(fd);
        frames.push_back(frameOf("FLOOD-" + std::to_string(i)));
    }
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(discovery::kPort);
    ::inet_pton(AF_INET, "127.0.0.1", &target.sin_addr);
    long sent = 0;
    const auto start = Clock::now();
    for (long n = 0; n < static_cast<long>(kRate) * kSeconds; ++n) {
        const auto due = start + std::chrono::microseconds(n * 1000000 / kRate);
        std::this_thread::sleep_until(due);
        const int i = static_cast<int>(n % kSources);
        if (::sendto(fds[i], frames[i].data(), frames[i].size(), 0, reinterpret_cast<sockaddr*>(&target),
                     sizeof target) > 0) {
            ++sent;
        }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    server.stop();
    logging::detachSink(sink);
    for (int fd : fds) {
        ::close(fd);
    }
    const long accepted = sink->added.load();
    const long limited = sink->rateLimited.load();
    std::printf("loopback flood: %d sources, %d frames/s for %d s\n", kSources, kRate, kSeconds);
    std::printf("  sent %ld, accepted %ld, rate-limited %ld, lost %ld; stations listed %zu\n", sent, accepted, limited,
                sent - accepted - limited, server.getDeviceCount());
    std::printf("  (one frame per source every 2 s can pass: at most about %d accepted)\n",
                kSources * (kSeconds / 2 + 1));
}

}  // namespace

int main()
{
    frameHandling();
    loopbackFlood();
    return 0;
}
